#include "amp_plugin/AmpEngine.h"

#include "amp_plugin/CabinetFile.h"
#include "amp_plugin/NonFinite.h"

#include <cmath>

namespace
{
float gainFromDecibels (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, 0.05f * dB);
}

/** How long JUCE's convolution crossfades from one impulse response to the next. */
constexpr double convolutionCrossfadeSeconds = 0.05;

/** The peak of a sub-block, from its minimum and maximum. */
float peakOf (const float* x, int n) noexcept
{
    const auto range = juce::FloatVectorOperations::findMinAndMax (x, n);
    return juce::jmax (-range.getStart(), range.getEnd());
}
} // namespace

AmpEngine::AmpEngine() = default;
AmpEngine::~AmpEngine() = default;

//==============================================================================
void AmpEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    const std::lock_guard<std::mutex> preparing (preparationMutex);
    const double fs = spec.sampleRate;
    blockSize = juce::jmax (16, (int) spec.maximumBlockSize);

    monoBuffer.assign ((size_t) blockSize, 0.0f);
    leftBuffer.assign ((size_t) blockSize, 0.0f);
    rightBuffer.assign ((size_t) blockSize, 0.0f);

    delay.prepare (fs);
    reverb.prepare (fs);

    const auto wetSteps = (int) std::floor (fs * 0.05);
    delayMix.reset (wetSteps);
    reverbMix.reset (wetSteps);
    delayMix.setCurrentAndTargetValue (settings.delayOn ? settings.delayMixPercent * 0.01f : 0.0f);
    reverbMix.setCurrentAndTargetValue (settings.reverbOn ? settings.reverbMixPercent * 0.01f : 0.0f);

    fixedRate.prepare (fs, blockSize);
    const int fixedBlock = fixedRate.getMaxFixedRateBlock();
    fixedRateBlockSize = fixedBlock;
    flushBuffer.assign ((size_t) fixedBlock, 0.0f);

    // No block runs now: whatever waits is taken at once, and the current captures are reset
    // for the new block size.
    if (cabinetHandoff.hasPending())
        if (auto* response = cabinetHandoff.adoptPending())
            installCabinet (*response);

    // The response was made for the rate prepared last (publishCabinet()); for another rate it is
    // made again (the convolution would only resample it, at the other rate's level and bandwidth).
    if (cabinetSource.samples.getNumSamples() > 0 && fs > 0.0 && fs != preparedRate)
    {
        CabinetResponse atThisRate { cabinetResponseAt (cabinetSource.samples, cabinetSource.sampleRate, fs), fs };
        installCabinet (atThisRate);
    }
    preparedRate = fs;

    for (auto* handoff : { &pedalHandoff, &ampHandoff })
        if (auto* capture = handoff->adoptPending())
            prepareCapture (*capture, fixedBlock);

    processSpec = { fs, (juce::uint32) blockSize, 1 };
    reprepareConvolution = false;
    convolution.prepare (processSpec); // runs every command still queued for its loader thread
    cabinetIntervalSamples = (int) std::ceil (fs * convolutionCrossfadeSeconds);
    samplesUntilCabinetMayChange = 0;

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
    boostGain.setCurrentAndTargetValue (gainFromDecibels (settings.boostDb));
}

void AmpEngine::releaseResources()
{
    convolution.reset();
}

int AmpEngine::getLatencyInSamples() const noexcept
{
    return fixedRate.getLatencyInSamples();
}

//==============================================================================
void AmpEngine::publishCapture (CaptureSlot slot, std::unique_ptr<LoadedCapture> capture)
{
    // Resetting a model allocates: done here, on a capture nobody else sees yet. A host that
    // prepares for a larger block meanwhile (a program change on the message thread while the
    // host re-prepares) waits until the capture is published, then resets it again for its size;
    // without the lock the capture could be prepared for the old size and published after that.
    const std::lock_guard<std::mutex> preparing (preparationMutex);
    if (const int fixedBlock = fixedRateBlockSize.load(); capture != nullptr && fixedBlock > 0)
        prepareCapture (*capture, fixedBlock);

    (slot == CaptureSlot::pedal ? pedalHandoff : ampHandoff).publish (std::move (capture));
}

void AmpEngine::publishCabinet (juce::AudioBuffer<float>&& response, double sampleRate)
{
    auto trimmed = trimCabinetResponse (response, sampleRate);
    response.setSize (0, 0);

    // Made for the prepared rate under the lock, so that a host preparing for another rate
    // meanwhile makes it again for that rate.
    const std::lock_guard<std::mutex> preparing (preparationMutex);
    cabinetSource.samples = std::move (trimmed);
    cabinetSource.sampleRate = sampleRate;
    if (preparedRate > 0.0)
    {
        auto published = std::make_unique<CabinetResponse>();
        published->samples = cabinetResponseAt (cabinetSource.samples, sampleRate, preparedRate);
        published->sampleRate = preparedRate;
        cabinetHandoff.publish (std::move (published));
    }
    cabinetLoaded = true;
    reprepareConvolution = true;
}

void AmpEngine::clearCabinet() noexcept
{
    cabinetLoaded = false;
}

void AmpEngine::installCabinet (CabinetResponse& response) noexcept
{
    // Moves the samples into the convolution's command queue: no allocation, no copy. The
    // convolution builds its new engine on its own loader thread. The response is trimmed,
    // normalised and at the session's rate already (publishCabinet(), prepare()): the
    // convolution takes it as it is.
    convolution.loadImpulseResponse (std::move (response.samples), response.sampleRate, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
}

void AmpEngine::takePublishedObjects (Rendering rendering) noexcept
{
    // Offline, the convolution's queue is emptied in the same block (see process()).
    const bool cabinetMayChange = rendering == Rendering::offline || samplesUntilCabinetMayChange <= 0;

    // One try of the lock, only when something waits.
    if (! (pedalHandoff.hasPending() || ampHandoff.hasPending() || (cabinetMayChange && cabinetHandoff.hasPending())))
        return;

    if (! handoffLock.tryEnter())
        return;

    if (cabinetMayChange && cabinetHandoff.takeWhileLocked())
    {
        installCabinet (*cabinetHandoff.getCurrent());
        samplesUntilCabinetMayChange = cabinetIntervalSamples;
    }
    pedalHandoff.takeWhileLocked();
    ampHandoff.takeWhileLocked();
    handoffLock.exit();
}

//==============================================================================
void AmpEngine::applySettings() noexcept
{
    const auto& s = settings;
    inputGain.setTargetValue (gainFromDecibels (s.inputDb));
    outputGain.setTargetValue (gainFromDecibels (s.outputDb));
    boostGain.setTargetValue (gainFromDecibels (s.boostDb));
    noiseGate.setThreshold (s.gateDb);
    delay.setDelayMilliseconds (s.delayTimeMs);
    delay.setFeedbackPercent (s.delayFeedbackPercent);
    reverb.setDecay (s.reverbDecaySeconds);
    delayMix.setTargetValue (s.delayOn ? s.delayMixPercent * 0.01f : 0.0f);
    reverbMix.setTargetValue (s.reverbOn ? s.reverbMixPercent * 0.01f : 0.0f);

    // Level matching follows the amp capture when it plays, else the pedal capture.
    const auto* pedalCapture = s.pedalOn ? pedalHandoff.getCurrent() : nullptr;
    const auto* ampCapture = s.ampOn ? ampHandoff.getCurrent() : nullptr;
    const auto* reference = ampCapture != nullptr ? ampCapture : pedalCapture;
    float levelTarget = 1.0f;
    if (s.levelMatch && reference != nullptr && reference->levelValid)
    {
        // A multiplicative ramp cannot reach 0: an absurdly loud capture is held at -100 dB.
        levelTarget = juce::jmax (1.0e-5f, gainFromDecibels ((float) (-18.0 - reference->levelDb)));
    }
    levelMatchGain.setTargetValue (levelTarget);
}

OutputPeaks AmpEngine::process (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, Rendering rendering) noexcept
{
    const int in = juce::jmin (buffer.getNumChannels(), numInputs);
    const int out = juce::jmin (buffer.getNumChannels(), numOutputs);
    const int n = buffer.getNumSamples();
    if (blockSize == 0 || in <= 0 || n == 0)
        return {};

    takePublishedObjects (rendering);
    samplesUntilCabinetMayChange -= juce::jmin (n, samplesUntilCabinetMayChange);

    // Offline, a newly loaded cabinet is built at once (preparing runs the convolution's queued
    // loads on this thread) so the render uses it from here on.
    if (rendering == Rendering::offline && ! cabinetHandoff.hasPending() && reprepareConvolution.exchange (false))
        convolution.prepare (processSpec);

    applySettings();
    const bool gateActive = settings.gateDb > -89.75f;
    const bool cabinetActive = cabinetLoaded && settings.cabOn;
    const float inverseInputs = 1.0f / (float) in;
    float* mono = monoBuffer.data();
    OutputPeaks peaks;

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

        inputGain.applyGain (mono, m);

        // A NaN or infinity from upstream (another plug-in glitching) costs only its own samples:
        // every stage after this sees finite input.
        nonfinite::replaceWithSilence (mono, m);

        if (gateActive) // at its lowest setting the gate is skipped and its state does not move
            for (int i = 0; i < m; ++i)
                mono[i] = noiseGate.processSample (0, mono[i]);

        fixedRate.process (mono, m, [this] (float* block, int k) { runCaptures (block, k); });

        levelMatchGain.applyGain (mono, m);

        if (cabinetActive)
        {
            float* channels[] = { mono };
            juce::dsp::AudioBlock<float> block (channels, 1, (size_t) m);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        runEffects (m);
        clearStagesIfNotFinite (m);

        const float* left = leftBuffer.data();
        const float* right = rightBuffer.data();
        peaks.left = juce::jmax (peaks.left, peakOf (left, m));
        peaks.right = juce::jmax (peaks.right, peakOf (right, m));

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
    return peaks;
}

void AmpEngine::runCaptures (float* block, int k) noexcept
{
    // A capture published while the chain was being prepared for larger blocks waits out
    // (passes the signal) rather than overrun its buffers.
    auto fits = [k] (const LoadedCapture* c) { return c != nullptr && k <= (int) c->output.size(); };

    if (auto* pedalCapture = pedalHandoff.getCurrent(); fits (pedalCapture) && settings.pedalOn)
    {
        processCapture (*pedalCapture, block, k);
        silenceIfNotFinite (*pedalCapture, block, k);
        for (int i = 0; i < k; ++i)
            block[i] *= boostGain.getNextValue();
    }
    else
    {
        boostGain.skip (k);
    }

    if (auto* ampCapture = ampHandoff.getCurrent(); fits (ampCapture) && settings.ampOn)
    {
        processCapture (*ampCapture, block, k);
        silenceIfNotFinite (*ampCapture, block, k);
    }
}

void AmpEngine::silenceIfNotFinite (LoadedCapture& capture, float* block, int k) noexcept
{
    // Finite input can still overflow a capture (a loud signal through large weights). Its
    // histories then hold the NaN: they are flushed with silence, as reset() does, and the block
    // is silenced, so the capture plays on from the next block.
    if (nonfinite::allFinite (block, k))
        return;
    std::fill (block, block + k, 0.0f);
    flushCapture (capture, flushBuffer.data(), juce::jmin ((int) flushBuffer.size(), (int) capture.output.size()));
}

void AmpEngine::clearStagesIfNotFinite (int m) noexcept
{
    // The delay and the reverb feed back and the convolution remembers its input: a value that
    // overflowed in one of them would stay for the rest of the session, so they start again.
    float* left = leftBuffer.data();
    float* right = rightBuffer.data();
    if (nonfinite::allFinite (left, m) && nonfinite::allFinite (right, m))
        return;
    std::fill (left, left + m, 0.0f);
    std::fill (right, right + m, 0.0f);
    noiseGate.reset();
    fixedRate.reset();
    convolution.reset();
    delay.reset();
    reverb.reset();
}

void AmpEngine::runEffects (int m) noexcept
{
    // The delay and the reverb run on every sample whatever their switches; the switches only
    // take their wet levels to 0.
    // The mono buffer takes the signal after the delay; the reverb runs over the whole block.
    float* mono = monoBuffer.data();
    float* left = leftBuffer.data();
    float* right = rightBuffer.data();

    for (int i = 0; i < m; ++i)
    {
        const float x = mono[i];
        const float wet = delay.processSample (x);
        mono[i] = x + delayMix.getNextValue() * wet;
    }

    reverb.process (mono, left, right, m);

    if (! reverbMix.isSmoothing() && ! outputGain.isSmoothing())
    {
        const float r = reverbMix.getTargetValue(), g = outputGain.getTargetValue();
        for (int i = 0; i < m; ++i)
        {
            left[i] = g * (mono[i] + r * left[i]);
            right[i] = g * (mono[i] + r * right[i]);
        }
        return;
    }

    for (int i = 0; i < m; ++i)
    {
        const float r = reverbMix.getNextValue();
        const float g = outputGain.getNextValue();
        left[i] = g * (mono[i] + r * left[i]);
        right[i] = g * (mono[i] + r * right[i]);
    }
}

//==============================================================================
void AmpEngine::reset() noexcept
{
    if (blockSize == 0)
        return;

    // The gains start where a preparation leaves them (input, output and level match at 1,
    // ramping to their settings with the next block), so a bounce made after a host's stop is
    // the same as one made after the preparation.
    for (auto* gain : { &inputGain, &outputGain, &levelMatchGain })
        gain->setCurrentAndTargetValue (1.0f);
    boostGain.setCurrentAndTargetValue (boostGain.getTargetValue());
    for (auto* mix : { &delayMix, &reverbMix })
        mix->setCurrentAndTargetValue (mix->getTargetValue());

    noiseGate.reset();
    fixedRate.reset();

    for (auto* handoff : { &pedalHandoff, &ampHandoff })
        if (auto* capture = handoff->getCurrent(); capture != nullptr && ! capture->output.empty())
            flushCapture (*capture, flushBuffer.data(),
                          juce::jmin ((int) flushBuffer.size(), (int) capture->output.size()));

    convolution.reset();
    delay.reset();
    reverb.reset();
}
