#pragma once

// The two built VST3 modules as a host sees them, for the conformance suite: one table row per
// bundle with what the module must report, a shared sound library and home folder for the whole
// run, and the host move that JUCE's hosting layer does not offer directly (calling the module's
// audio processor before it is activated).
//
// Every test of the suite is a table over both rows: TEST_P with INSTANTIATE_TEST_SUITE_P over
// conformance::bundles().

#include "support/hosted_restore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace conformance
{
/** What one module must look like to a host. */
struct Bundle
{
    std::string name; ///< class and display name
    std::string path; ///< the built .vst3 bundle
    bool instrument = false;
    std::string category;
    int numPrograms = 0;
    std::pair<int, std::string> sampleProgram; ///< one program's index and name
    /** The plug-in's own parameters in host order: string identifier and display name. */
    std::vector<std::pair<std::string, std::string>> parameters;
};

const std::vector<Bundle>& bundles();

/** How a row shows in a test's message. */
inline void PrintTo (const Bundle& bundle, std::ostream* os) { *os << bundle.name; }

/** Test-name suffix for a row ("BrakTarn", "BrakTarnGuitar"). */
std::string rowName (const ::testing::TestParamInfo<Bundle>& info);

/** The suite's library folder (a pedal and an amp capture, a cabinet and every guitar pickup). */
const juce::File& libraryRoot();

/** A fresh hosted instance of the row's module. The amp starts with the library's pedal, amp
    and cabinet loaded, the guitar with the library's recordings. Null (and a test failure) when
    the module cannot be loaded. */
std::unique_ptr<juce::AudioPluginInstance> createInstance (const Bundle& bundle, double rate = 48000.0, int block = 512);

/** The hosted parameters that are the plug-in's own (JUCE's Bypass, Program and hidden MIDI
    controller parameters left out), in host order. */
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance, const Bundle& bundle);

/** The latency the module reports after a preparation (announced on the message thread). */
int settledLatency (juce::AudioPluginInstance& instance);

/** Normalised values of the given parameters. */
std::vector<float> valuesOf (const juce::Array<juce::AudioProcessorParameter*>& parameters);

/** Something to play: for the amp a guitar-like signal on every input channel, for the guitar
    a few notes (a chord at the start and a note every 0.2 s). `position` is the sample index
    of the block's first sample since the start of the render. */
struct Stimulus
{
    explicit Stimulus (const Bundle& bundle, double rate) : instrument (bundle.instrument), sampleRate (rate) {}

    /** Fills the block's input and MIDI for samples [position, position + numSamples). */
    void fill (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::int64 position) const;

    bool instrument;
    double sampleRate;
    bool silentInput = false; ///< amp: feed silence instead of the signal
    bool noNotes = false;     ///< guitar: no new notes
};

/** What a rendered stretch of audio held. */
struct RenderStats
{
    bool finite = true;
    juce::int64 subnormals = 0;
    float peak = 0.0f;
    std::vector<float> channelPeaks; ///< the largest magnitude of each channel
    std::vector<float> firstChannel; ///< kept only when asked for
};

/** Renders `numSamples` through the instance in host blocks of the given sizes (cycled). */
RenderStats render (juce::AudioPluginInstance& instance, const Stimulus& stimulus, juce::int64 numSamples,
                    const std::vector<int>& blockSizes, int numChannels, juce::int64& position, bool keep = false);

/** The module's VST3 audio processor interface, straight from its component (null when it has none). */
struct Vst3Processor
{
    explicit Vst3Processor (juce::AudioPluginInstance& instance) : processor (testsupport::hostedComponent (instance)) {}

    /** IAudioProcessor::process with 32-bit buffers of the given channel counts (0 inputs: no
        input bus). Returns the result code; the output stays in `outputs`. */
    int process (std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs, int numSamples);

    bool valid() const noexcept { return processor.get() != nullptr; }

private:
    Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor;
};

} // namespace conformance
