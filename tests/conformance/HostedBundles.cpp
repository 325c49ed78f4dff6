/*
 * Sets up the world the conformance suite's hosted modules run in, and the helpers the tests drive
 * them with. A global gtest environment starts JUCE and points HOME at a temporary folder for the
 * whole run. The sound library is built once, on the first call of libraryRoot, and its folder is
 * exported through BRAKTARN_LIBRARY. createInstance then sets per-file variables only around the
 * moment an amp instance is made. Stimulus::fill derives each sample and MIDI event from its
 * absolute position, so render gives the same stimulus however the host blocks are cut.
 * Vst3Processor bypasses JUCE and calls the module's IAudioProcessor directly.
 */
#include "HostedBundles.h"

#include "SynthLibrary.h"
#include "support/nam_file_writer.h"
#include "support/wav_writer.h"

#include <cmath>
#include <cstdlib>

namespace conformance
{
namespace
{
/** JUCE's message thread and a home folder of the suite's own for the whole run: the plug-ins'
    settings file and presets folders are made under it, never in the user's. */
class HostEnvironment : public ::testing::Environment
{
public:
    // The GUI initialiser comes first so a message manager exists. HOME and the variables are set
    // before libraryRoot and before any plug-in is loaded, so every settings lookup sees the
    // suite's folder.
    void SetUp() override
    {
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        home = synthlib::uniqueTemporaryFolder ("braktarn_conformance_home");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        // With XDG_CONFIG_HOME unset, any path derived from it falls back to one under the new
        // HOME.
        unsetenv ("XDG_CONFIG_HOME");
        for (auto* name : { "BRAKTARN_PRESET", "BRAKTARN_SAVE_PRESET", "BRAKTARN_USER_PRESET" })
            unsetenv (name);
        // Building the library here exports BRAKTARN_LIBRARY before the first test runs.
        libraryRoot();
    }

    void TearDown() override
    {
        // The library's folder is not removed here: it belongs to a function-static SuiteLibrary,
        // whose destructor deletes it at program exit.
        gui.reset();
        home.deleteRecursively();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    juce::File home;
};

// Registered during static initialisation; gtest owns the environment, and the pointer exists only
// to force the call.
[[maybe_unused]] auto* const hostEnvironment = ::testing::AddGlobalTestEnvironment (new HostEnvironment);

/** A small LSTM capture (one layer of four units) with fixed pseudo-random weights. */
void writeLstmCapture (const juce::File& file)
{
    constexpr int hidden = 4;
    // With hidden = 4: 80 + 16 + 8 + 4 + 1 = 109 weights.
    const int count = 4 * hidden * (1 + hidden) + 4 * hidden + 2 * hidden + hidden + 1;
    std::vector<float> weights;
    juce::Random random (20);
    for (int i = 0; i < count; ++i)
        weights.push_back (0.6f * random.nextFloat() - 0.3f);
    // No biases and a zero start state: silence in stays silence out.
    const int gates = 4 * hidden * (1 + hidden);
    // Zeroes indices 80 to 103 and index 108, the last one, keeping the first 80 random.
    for (int i = gates; i < count; ++i)
        if (i < gates + 6 * hidden || i == count - 1)
            weights[(size_t) i] = 0.0f;
    // count - 5 is index 104, the first entry after the zeroed run.
    weights[(size_t) count - 5] = 2.0f; // a head that passes the first unit on clearly
    testsupport::writeNamFile (file.getFullPathName().toStdString(), "LSTM",
                               { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", hidden } }, weights);
}

// Created on the first call of libraryRoot and kept until program exit. The destructor removes
// every file written here.
struct SuiteLibrary
{
    SuiteLibrary()
    {
        root.createDirectory();
        const auto amps = root.getChildFile ("amps/Conformance");
        const auto cabs = root.getChildFile ("cabs/Conformance");
        amps.createDirectory();
        cabs.createDirectory();

        // A Linear model whose receptive field of 8 matches its eight taps; no bias, so silence in
        // gives silence out.
        auto pedal = testsupport::makeNamModel ("Linear", { { "receptive_field", 8 }, { "bias", false } },
                                                { 0.8f, 0.1f, -0.05f, 0.02f, 0.0f, 0.0f, 0.01f, 0.0f });
        pedal["metadata"] = { { "gear_type", "pedal" } };
        testsupport::writeNamFile (amps.getChildFile ("Pedal.nam").getFullPathName().toStdString(), pedal);
        writeLstmCapture (amps.getChildFile ("Amp.nam"));

        // A 480-sample impulse whose envelope falls from 0.7 to about 0.7·e⁻⁸ ≈ 0.0002 by its end,
        // written as 32-bit float at 48000 Hz.
        std::vector<float> cabinet (480);
        for (size_t i = 0; i < cabinet.size(); ++i)
            cabinet[i] = 0.7f * std::exp (-(float) i / 60.0f) * std::cos (0.3f * (float) i);
        testsupport::writeWav (cabs.getChildFile ("Cab.wav").getFullPathName().toStdString(), { cabinet }, 48000,
                               testsupport::WavSampleFormat::float32);

        // One folder per pickup position, each filled with synthlib's recordings.
        for (auto* pickup : { "Neck", "Middle-Neck", "Middle", "Bridge-Middle", "Bridge" })
            synthlib::writeFullPickup (synthlib::pickupFolder (root, pickup), 9600);
    }

    ~SuiteLibrary() { root.deleteRecursively(); }

    juce::File root = synthlib::uniqueTemporaryFolder ("braktarn_conformance_library");
};
} // namespace

const std::vector<Bundle>& bundles()
{
    // A function static, so the table is built once and the reference stays valid for the whole
    // run. Each row's parameter list pairs identifiers with display names, and ownParameters looks
    // them up by display name.
    static const std::vector<Bundle> rows {
        // clang-format off
        { "BrakTarn", BRAKTARN_VST3, false, "Fx|Distortion", 23, { 7, "Chime (AC15 style)" },
          { { "input", "Input" }, { "gate", "Gate" }, { "boost", "Boost" }, { "output", "Output" },
            { "pedalOn", "Pedal" }, { "ampOn", "Amp" }, { "cabOn", "Cab" }, { "levelMatch", "Level Match" },
            { "delayOn", "Delay" }, { "delayTime", "Delay Time" }, { "delayFeedback", "Delay Repeats" },
            { "delayMix", "Delay Mix" }, { "reverbOn", "Reverb" }, { "reverbDecay", "Reverb Decay" },
            { "reverbMix", "Reverb Mix" } } },
        { "BrakTarn Guitar", BRAKTARN_GUITAR_VST3, true, "Instrument", 16, { 7, "Stinging Vibrato (fast, wide)" },
          { { "pickup", "Pickup" }, { "mode", "Mode" }, { "legato", "Legato" }, { "bendTime", "Bend Time" },
            { "vibDepth", "Vibrato Depth" }, { "vibRate", "Vibrato Rate" }, { "vibDelay", "Vibrato Delay" },
            { "mute", "Palm Mute" }, { "release", "Release" }, { "strum", "Strum" }, { "tone", "Tone" },
            { "volume", "Volume" }, { "wheelRange", "Wheel Range" } } },
        // clang-format on
    };
    return rows;
}

std::string rowName (const ::testing::TestParamInfo<Bundle>& info)
{
    // Goes only by the instrument flag, so names are unique only while there is one row of each
    // kind; gtest rejects duplicate parameter names.
    return info.param.instrument ? "Guitar" : "Amp";
}

const juce::File& libraryRoot()
{
    static const SuiteLibrary library;
    // Runs on every call, so the variable is exported again even if something has unset it since.
    setenv ("BRAKTARN_LIBRARY", library.root.getFullPathName().toRawUTF8(), 1);
    return library.root;
}

std::unique_ptr<juce::AudioPluginInstance> createInstance (const Bundle& bundle, double rate, int block)
{
    const auto& root = libraryRoot();
    if (! bundle.instrument)
    {
        // These three variables exist only for the construction of an amp instance and are unset
        // just below. The guitar finds its recordings through BRAKTARN_LIBRARY alone.
        setenv ("BRAKTARN_PEDAL", root.getChildFile ("amps/Conformance/Pedal.nam").getFullPathName().toRawUTF8(), 1);
        setenv ("BRAKTARN_MODEL", root.getChildFile ("amps/Conformance/Amp.nam").getFullPathName().toRawUTF8(), 1);
        setenv ("BRAKTARN_CAB", root.getChildFile ("cabs/Conformance/Cab.wav").getFullPathName().toRawUTF8(), 1);
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.path);
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
    // Anything other than exactly one type in the bundle leaves the instance null, which the
    // expectations below report.
    if (types.size() == 1)
        instance = format.createInstanceFromDescription (*types[0], rate, block, error);

    // Unset whether or not creation succeeded, so no later instance inherits them.
    for (auto* name : { "BRAKTARN_PEDAL", "BRAKTARN_MODEL", "BRAKTARN_CAB" })
        unsetenv (name);

    EXPECT_EQ (types.size(), 1) << bundle.path;
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance, const Bundle& bundle)
{
    juce::Array<juce::AudioProcessorParameter*> own;
    // Names are matched by display name. Names the instance does not report are skipped, so the
    // result can be shorter than the table. JUCE's Bypass and Program are absent from the table,
    // so they are never included.
    for (const auto& [id, name] : bundle.parameters)
        if (auto* p = testsupport::findHostedParameter (instance, name))
            own.add (p);
    return own;
}

int settledLatency (juce::AudioPluginInstance& instance)
{
    int last = -1;
    // Pumps the message loop ten times for 5 ms each and keeps the last reading, since a latency
    // change is announced on the message thread.
    for (int i = 0; i < 10; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        last = instance.getLatencySamples();
    }
    return last;
}

std::vector<float> valuesOf (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    std::vector<float> values;
    for (auto* p : parameters)
        values.push_back (p->getValue());
    return values;
}

//==============================================================================
void Stimulus::fill (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::int64 position) const
{
    const int n = buffer.getNumSamples();
    // Any events already in `midi` are discarded, so each block carries only its own events.
    midi.clear();
    if (instrument)
    {
        buffer.clear();
        if (noNotes)
            return;
        // A chord at the start, then a rising line, a note every 0.2 s, each let go after 0.15 s.
        const auto step = (juce::int64) std::llround (0.2 * sampleRate);
        const auto hold = (juce::int64) std::llround (0.15 * sampleRate);
        for (int i = 0; i < n; ++i)
        {
            const auto t = position + i;
            // Events are placed at the index whose absolute time matches, so any split into blocks
            // yields the same events at the same times.
            if (t == 0)
                for (int note : { 40, 47, 52 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), i);
            if (t > 0 && t % step == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 52 + (int) ((t / step) % 12), (juce::uint8) 90), i);
            if (t > hold && (t - hold) % step == 0)
            {
                const auto k = (t - hold) / step;
                if (k == 0)
                    for (int note : { 40, 47, 52 })
                        midi.addEvent (juce::MidiMessage::noteOff (1, note), i);
                else
                    midi.addEvent (juce::MidiMessage::noteOff (1, 52 + (int) (k % 12)), i);
            }
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        // Plucks every half second: two partials under a decaying envelope.
        const double t = (double) (position + i) / sampleRate;
        // The envelope restarts every 0.5 s while the sines run on absolute time, so their phase
        // carries on across plucks. Every channel gets the same value.
        const double local = std::fmod (t, 0.5);
        const double x = silentInput ? 0.0
                                     : 0.3 * std::exp (-local * 6.0)
                                           * (std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                              + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t));
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, (float) x);
    }
}

RenderStats render (juce::AudioPluginInstance& instance, const Stimulus& stimulus, juce::int64 numSamples,
                    const std::vector<int>& blockSizes, int numChannels, juce::int64& position, bool keep)
{
    RenderStats stats;
    stats.channelPeaks.assign ((size_t) numChannels, 0.0f);
    // One allocation at the largest block size; each block only wraps its pointers with the
    // current length.
    const int largest = *std::max_element (blockSizes.begin(), blockSizes.end());
    juce::AudioBuffer<float> storage (numChannels, largest);
    juce::MidiBuffer midi;
    size_t next = 0;
    for (juce::int64 done = 0; done < numSamples;)
    {
        // Block sizes cycle, for example {512, 100} gives 512, 100, 512, … with the last block cut
        // to what remains.
        const int n = (int) std::min<juce::int64> (blockSizes[next++ % blockSizes.size()], numSamples - done);
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, n);
        stimulus.fill (block, midi, position);
        instance.processBlock (block, midi);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* y = block.getReadPointer (c);
            for (int i = 0; i < n; ++i)
            {
                const auto kind = std::fpclassify (y[i]);
                // One NaN or infinity anywhere makes `finite` false for the whole render.
                stats.finite = stats.finite && kind != FP_NAN && kind != FP_INFINITE;
                stats.subnormals += kind == FP_SUBNORMAL ? 1 : 0;
                stats.channelPeaks[(size_t) c] = std::max (stats.channelPeaks[(size_t) c], std::abs (y[i]));
            }
        }
        for (const float peak : stats.channelPeaks)
            stats.peak = std::max (stats.peak, peak);
        if (keep)
            stats.firstChannel.insert (stats.firstChannel.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        done += n;
        // `position` is the caller's variable, so a second render continues the stimulus where the
        // first stopped.
        position += n;
    }
    return stats;
}

//==============================================================================
int Vst3Processor::process (std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs, int numSamples)
{
    using namespace Steinberg::Vst;
    // The pointer lists point into the caller's vectors, so each vector must hold at least
    // numSamples values.
    std::vector<float*> in, out;
    for (auto& c : inputs)
        in.push_back (c.data());
    for (auto& c : outputs)
        out.push_back (c.data());

    AudioBusBuffers inBus {}, outBus {};
    inBus.numChannels = (Steinberg::int32) in.size();
    inBus.channelBuffers32 = in.data();
    outBus.numChannels = (Steinberg::int32) out.size();
    outBus.channelBuffers32 = out.data();

    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = numSamples;
    // With no input channels, no input bus is passed at all. One output bus is always passed, even
    // with zero channels.
    data.numInputs = in.empty() ? 0 : 1;
    data.inputs = in.empty() ? nullptr : &inBus;
    data.numOutputs = 1;
    data.outputs = &outBus;
    // The module's result code as an int; 0 is kResultOk.
    return (int) processor->process (data);
}
} // namespace conformance
