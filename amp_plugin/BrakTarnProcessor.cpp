#include "amp_plugin/BrakTarnProcessor.h"

#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/ParameterTable.h"

#include <cmath>

namespace
{
float gainFromDecibels (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * dB);
}

} // namespace

const std::array<ParameterSpec, BrakTarnProcessor::numParams>& BrakTarnProcessor::parameterTable()
{
    using P = ParameterSpec;
    static const std::array<ParameterSpec, numParams> table {
        P::number ("input", "Input", -24.0f, 24.0f, 0.1f, 0.0f, "dB"),
        P::number ("gate", "Gate", -90.0f, -20.0f, 0.5f, -90.0f, "dB"),
        P::number ("boost", "Boost", -18.0f, 18.0f, 0.1f, 0.0f, "dB"),
        P::number ("output", "Output", -24.0f, 24.0f, 0.1f, 0.0f, "dB"),
        P::toggle ("pedalOn", "Pedal", true),
        P::toggle ("ampOn", "Amp", true),
        P::toggle ("cabOn", "Cab", true),
        P::toggle ("levelMatch", "Level Match", true),
        P::toggle ("delayOn", "Delay", false),
        P::centred ("delayTime", "Delay Time", 40.0f, 1200.0f, 1.0f, 380.0f, 380.0f, "ms"),
        P::number ("delayFeedback", "Delay Repeats", 0.0f, 90.0f, 0.1f, 30.0f, "%"),
        P::number ("delayMix", "Delay Mix", 0.0f, 100.0f, 0.1f, 20.0f, "%"),
        P::toggle ("reverbOn", "Reverb", false),
        P::centred ("reverbDecay", "Reverb Decay", 0.3f, 8.0f, 0.01f, 2.0f, 2.0f, "s"),
        P::number ("reverbMix", "Reverb Mix", 0.0f, 100.0f, 0.1f, 20.0f, "%"),
    };
    return table;
}

juce::AudioProcessorValueTreeState::ParameterLayout BrakTarnProcessor::createParameterLayout()
{
    return makeParameterLayout (parameterTable());
}

BrakTarnProcessor::BrakTarnProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "BrakTarn", createParameterLayout())
{
    parameterValues = findRawValues (parameters, parameterTable());

    library.scan (findLibraryRoot());
    applyStartupEnvironment();
}

BrakTarnProcessor::~BrakTarnProcessor()
{
    cancelPendingUpdate();
}

//==============================================================================
const char* BrakTarnProcessor::slotWord (Slot slot)
{
    static const char* const words[] { "pedal", "amp", "cabinet" };
    return words[(int) slot];
}

const char* BrakTarnProcessor::slotPathProperty (Slot slot)
{
    static const char* const names[] { "pedalPath", "modelPath", "cabPath" };
    return names[(int) slot];
}

const char* BrakTarnProcessor::slotRelProperty (Slot slot)
{
    static const char* const names[] { "pedalRel", "modelRel", "cabRel" };
    return names[(int) slot];
}

bool BrakTarnProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* BrakTarnProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

//==============================================================================
bool BrakTarnProcessor::loadSlotFile (Slot slot, const juce::File& file)
{
    if (slot == cabinet)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr || reader->lengthInSamples < 8)
        {
            lastError = "Could not read cabinet IR: " + file.getFileName();
            return false;
        }
        // Read here, as the convolution would read it (one or two channels, the whole file).
        // JUCE's convolution must not be loaded while it processes, so the response goes to the
        // audio thread, which passes it on at its next block; the convolution then builds the
        // new engine (trimmed, normalised, mono) on its own loader thread.
        auto response = std::make_unique<CabinetResponse>();
        response->samples.setSize (juce::jlimit (1, 2, (int) reader->numChannels), (int) reader->lengthInSamples);
        reader->read (response->samples.getArrayOfWritePointers(), response->samples.getNumChannels(), 0,
                      response->samples.getNumSamples());
        response->sampleRate = reader->sampleRate;
        reader.reset();

        cabinetHandoff.publish (std::move (response));
        irLoaded = true;
        reprepareConvolution = true;
    }
    else
    {
        juce::String error;
        auto capture = loadCapture (file, error);
        if (capture == nullptr)
        {
            lastError = error;
            return false;
        }
        publishCapture (slot, std::move (capture));
    }

    const auto fullPath = file.getFullPathName();
    slotPaths[(size_t) slot] = fullPath;
    lastError.clear();
    ++changeCount;

    auto& state = parameters.state;
    state.setProperty ("preset", juce::String(), nullptr);
    state.setProperty (slotPathProperty (slot), fullPath, nullptr);

    juce::String relative;
    if (library.root != juce::File() && file.isAChildOf (library.root))
        relative = file.getRelativePathFrom (library.root).replaceCharacter ('\\', '/');
    state.setProperty (slotRelProperty (slot), relative, nullptr);
    return true;
}

void BrakTarnProcessor::clearSlot (Slot slot)
{
    if (slot == cabinet)
        irLoaded = false; // the convolution keeps its engine; the chain stops using it
    else
        publishCapture (slot, nullptr);

    slotPaths[(size_t) slot].clear();
    ++changeCount;

    auto& state = parameters.state;
    state.setProperty ("preset", juce::String(), nullptr);
    state.setProperty (slotPathProperty (slot), juce::String(), nullptr);
    state.setProperty (slotRelProperty (slot), juce::String(), nullptr);
}

void BrakTarnProcessor::publishCapture (Slot slot, std::unique_ptr<LoadedCapture> capture)
{
    jassert (slot != cabinet);
    // Resetting a model allocates: done here, on a capture nobody else sees yet.
    if (capture != nullptr && sampleRate > 0.0)
        prepareCapture (*capture, blockSize48);

    (slot == pedal ? pedalHandoff : ampHandoff).publish (std::move (capture));
}

//==============================================================================
int BrakTarnProcessor::latencyForSampleRate (double fs)
{
    if (std::abs (fs - 48000.0) < 0.5)
        return 0;
    return (int) std::ceil (fs * 32.0 / 48000.0) + 36;
}

void BrakTarnProcessor::prepareToPlay (double fs, int maximumExpectedSamplesPerBlock)
{
    sampleRate = fs;
    blockSize = juce::jmax (16, maximumExpectedSamplesPerBlock);

    monoBuffer.assign ((size_t) blockSize, 0.0f);
    leftBuffer.assign ((size_t) blockSize, 0.0f);
    rightBuffer.assign ((size_t) blockSize, 0.0f);

    delay.prepare (fs);
    reverb.prepare (fs);

    const auto wetSteps = (int) std::floor (fs * 0.05);
    delayMix.reset (wetSteps);
    reverbMix.reset (wetSteps);
    delayMix.setCurrentAndTargetValue (isOn (pDelayOn) ? rawValue (pDelayMix) * 0.01f : 0.0f);
    reverbMix.setCurrentAndTargetValue (isOn (pReverbOn) ? rawValue (pReverbMix) * 0.01f : 0.0f);

    resampling = std::abs (fs - 48000.0) >= 0.5;
    if (resampling)
    {
        upsampler.prepare (fs, 48000.0, blockSize);
        blockSize48 = (int) (blockSize / upsampler.getRatio()) + 4;
        downsampler.prepare (48000.0, fs, blockSize48);
        buffer48k.assign ((size_t) blockSize48, 0.0f);
        returnBuffer.assign ((size_t) ((int) (blockSize48 / downsampler.getRatio()) + 4), 0.0f);

        // The FIFO starts with L samples of silence so that every block finds enough converted
        // samples; L is the latency reported to the host.
        outputFifo.clear();
        outputFifo.reserve (returnBuffer.size() + 2 * (size_t) blockSize + 256);
        outputFifo.assign ((size_t) latencyForSampleRate (fs), 0.0f);
    }
    else
    {
        blockSize48 = blockSize;
    }

    const auto latency = latencyForSampleRate (fs);
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // No block runs now: whatever waits is taken at once, and the current captures are reset
    // for the new block size.
    if (cabinetHandoff.hasPending())
        if (auto* response = cabinetHandoff.adoptPending())
            installCabinet (*response);

    for (auto* handoff : { &pedalHandoff, &ampHandoff })
        if (auto* capture = handoff->adoptPending())
            prepareCapture (*capture, blockSize48);

    processSpec = { fs, (juce::uint32) blockSize, 1 };
    reprepareConvolution = false;
    convolution.prepare (processSpec);

    noiseGate.prepare (processSpec);
    noiseGate.setRatio (8.0f);
    noiseGate.setAttack (1.0f);
    noiseGate.setRelease (80.0f);

    const auto gainSteps = (int) std::floor (fs * 0.03);
    for (auto* gain : { &inputGain, &outputGain, &levelMatchGain })
    {
        gain->reset (gainSteps);
        gain->setCurrentAndTargetValue (1.0f);
    }
    boostGain.reset (1440); // 30 ms at 48 kHz, the rate the boost runs at
    boostGain.setCurrentAndTargetValue (gainFromDecibels (rawValue (pBoost)));
}

void BrakTarnProcessor::installCabinet (CabinetResponse& response) noexcept
{
    // Moves the samples into the convolution's command queue: no allocation, no copy.
    convolution.loadImpulseResponse (std::move (response.samples), response.sampleRate, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::yes, juce::dsp::Convolution::Normalise::yes);
}

void BrakTarnProcessor::releaseResources()
{
    convolution.reset();
}

double BrakTarnProcessor::getTailLengthSeconds() const
{
    double tail = isOn (pReverbOn) ? (double) rawValue (pReverbDecay) : 0.0;
    if (isOn (pDelayOn))
        tail += juce::jmin (8.0, ((double) rawValue (pDelayFeedback) * 0.1 + 1.0) * (double) rawValue (pDelayTime) * 0.001);
    return tail;
}

//==============================================================================
void BrakTarnProcessor::runCaptures (float* block, int k) noexcept
{
    if (auto* pedalCapture = pedalHandoff.getCurrent(); pedalCapture != nullptr && isOn (pPedalOn))
    {
        processCapture (*pedalCapture, block, k);
        for (int i = 0; i < k; ++i)
            block[i] *= boostGain.getNextValue();
    }
    else
    {
        boostGain.skip (k);
    }

    if (auto* ampCapture = ampHandoff.getCurrent(); ampCapture != nullptr && isOn (pAmpOn))
        processCapture (*ampCapture, block, k);
}

void BrakTarnProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int in = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels());
    const int out = juce::jmin (buffer.getNumChannels(), getTotalNumOutputChannels());
    const int n = buffer.getNumSamples();
    if (blockSize == 0 || in == 0 || n == 0)
        return;

    // One try of the lock, only when something waits: new captures, and a new cabinet response.
    if (pedalHandoff.hasPending() || ampHandoff.hasPending() || cabinetHandoff.hasPending())
    {
        if (handoffLock.tryEnter())
        {
            if (cabinetHandoff.takeWhileLocked())
                installCabinet (*cabinetHandoff.getCurrent());
            pedalHandoff.takeWhileLocked();
            ampHandoff.takeWhileLocked();
            handoffLock.exit();
        }
    }

    // Offline, a newly loaded cabinet is built at once (preparing runs the convolution's queued
    // loads on this thread) so the render uses it from here on.
    if (isNonRealtime() && ! cabinetHandoff.hasPending() && reprepareConvolution.exchange (false))
        convolution.prepare (processSpec);

    // Controls, once per block.
    const bool pedalActive = pedalHandoff.getCurrent() != nullptr && isOn (pPedalOn);
    const bool ampActive = ampHandoff.getCurrent() != nullptr && isOn (pAmpOn);
    inputGain.setTargetValue (gainFromDecibels (rawValue (pInput)));
    outputGain.setTargetValue (gainFromDecibels (rawValue (pOutput)));
    boostGain.setTargetValue (gainFromDecibels (rawValue (pBoost)));
    const float gateDb = rawValue (pGate);
    noiseGate.setThreshold (gateDb);
    delay.setDelayMilliseconds (rawValue (pDelayTime));
    delay.setFeedbackPercent (rawValue (pDelayFeedback));
    reverb.setDecay (rawValue (pReverbDecay));
    delayMix.setTargetValue (isOn (pDelayOn) ? rawValue (pDelayMix) * 0.01f : 0.0f);
    reverbMix.setTargetValue (isOn (pReverbOn) ? rawValue (pReverbMix) * 0.01f : 0.0f);

    const LoadedCapture* reference = ampActive ? ampHandoff.getCurrent()
                                               : (pedalActive ? pedalHandoff.getCurrent() : nullptr);
    float levelTarget = 1.0f;
    if (isOn (pLevelMatch) && reference != nullptr && reference->levelValid)
    {
        // A multiplicative ramp cannot reach 0: an absurdly loud capture is held at -100 dB.
        levelTarget = juce::jmax (1.0e-5f, gainFromDecibels ((float) (-18.0 - reference->levelDb)));
    }
    levelMatchGain.setTargetValue (levelTarget);

    const bool gateActive = gateDb > -89.75f;
    const float inverseInputs = 1.0f / (float) in;
    float* mono = monoBuffer.data();
    float* left = leftBuffer.data();
    float* right = rightBuffer.data();

    for (int start = 0; start < n; start += blockSize)
    {
        const int m = juce::jmin (n - start, blockSize);

        juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (0, start), m);
        if (in >= 2)
        {
            for (int ch = 1; ch < in; ++ch)
                juce::FloatVectorOperations::add (mono, buffer.getReadPointer (ch, start), m);
            juce::FloatVectorOperations::multiply (mono, inverseInputs, m);
        }

        for (int i = 0; i < m; ++i)
            mono[i] *= inputGain.getNextValue();

        if (gateActive)
            for (int i = 0; i < m; ++i)
                mono[i] = noiseGate.processSample (0, mono[i]);

        if (! resampling)
        {
            runCaptures (mono, m);
        }
        else
        {
            const int k = upsampler.process (mono, m, buffer48k.data());
            runCaptures (buffer48k.data(), k);
            const int r = downsampler.process (buffer48k.data(), k, returnBuffer.data());
            jassert (outputFifo.size() + (size_t) r <= outputFifo.capacity());
            outputFifo.insert (outputFifo.end(), returnBuffer.begin(), returnBuffer.begin() + r);

            const int a = juce::jmin ((int) outputFifo.size(), m);
            std::fill (mono, mono + (m - a), 0.0f);
            std::copy (outputFifo.begin(), outputFifo.begin() + a, mono + (m - a));
            outputFifo.erase (outputFifo.begin(), outputFifo.begin() + a);
        }

        for (int i = 0; i < m; ++i)
            mono[i] *= levelMatchGain.getNextValue();

        if (irLoaded && isOn (pCabOn))
        {
            float* channels[] = { mono };
            juce::dsp::AudioBlock<float> block (channels, 1, (size_t) m);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        for (int i = 0; i < m; ++i)
        {
            const float x = mono[i];
            const float wet = delay.processSample (x);
            const float d = x + delayMix.getNextValue() * wet;
            const auto [reverbLeft, reverbRight] = reverb.processSample (d);
            const float r = reverbMix.getNextValue();
            const float g = outputGain.getNextValue();
            left[i] = g * (d + r * reverbLeft);
            right[i] = g * (d + r * reverbRight);
        }

        const auto leftRange = juce::FloatVectorOperations::findMinAndMax (left, m);
        const auto rightRange = juce::FloatVectorOperations::findMinAndMax (right, m);
        const float peakL = juce::jmax (-leftRange.getStart(), leftRange.getEnd());
        const float peakR = juce::jmax (-rightRange.getStart(), rightRange.getEnd());
        peakLeft.exchange (juce::jmax (peakLeft.load(), peakL));
        peakRight.exchange (juce::jmax (peakRight.load(), peakR));

        if (out == 1)
        {
            float* dest = buffer.getWritePointer (0, start);
            for (int i = 0; i < m; ++i)
                dest[i] = 0.5f * (left[i] + right[i]);
        }
        else if (out >= 2)
        {
            juce::FloatVectorOperations::copy (buffer.getWritePointer (0, start), left, m);
            juce::FloatVectorOperations::copy (buffer.getWritePointer (1, start), right, m);
            for (int ch = 2; ch < out; ++ch)
                juce::FloatVectorOperations::clear (buffer.getWritePointer (ch, start), m);
        }
    }
}
