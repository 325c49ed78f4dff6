/*
 * Loads the built VST3 module through JUCE's plug-in host and checks it end to end: delay and
 * reverb tails at two sample rates, a host-style flush that must erase them, and a capture named
 * by an environment variable at start-up. Each test gets an instance from loadHosted, sets
 * parameters by their host names, calls prepareToPlay with the same rate and block size it was
 * created with, feeds blocks of a test tone and then silence through processBlock, and inspects
 * the output before releaseResources. Everything is compiled only when BRAKTARN_VST3 names the
 * module.
 */
#include "AmpTestSupport.h"

#include "support/hosted_restore.h"
#include "support/nam_file_writer.h"

#ifdef BRAKTARN_VST3

using namespace amptest;

namespace
{
// Returns null when the module does not yield exactly one plug-in description, so each caller's
// ASSERT_NE ends the test; a creation error is reported as a failure, but the instance is still
// returned.
std::unique_ptr<juce::AudioPluginInstance> loadHosted (double rate, int block)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, BRAKTARN_VST3);
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, block, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

} // namespace

TEST (HostedPlugin, RendersFiniteNonSilentAudioWithDelayAndReverbOn)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        auto plugin = loadHosted (rate, 256);
        ASSERT_NE (plugin, nullptr);
        for (auto name : { "Delay", "Reverb" })
            ASSERT_TRUE (testsupport::setHostedParameter (*plugin, name, 1.0f)) << name;
        plugin->prepareToPlay (rate, 256);

        const auto tone = testTone (256, rate);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        double energy = 0.0;
        bool finite = true;
        // 200 blocks of 256 samples, about 1.16 s at 44.1 kHz. The tone fills only the first 20
        // blocks.
        for (int block = 0; block < 200; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                if (block < 20)
                    buffer.copyFrom (ch, 0, tone.data(), 256);
                else
                    buffer.clear (ch, 0, 256); // afterwards only the echoes and the reverb tail
            }
            plugin->processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    const float y = buffer.getSample (ch, i);
                    // Once any sample on either channel is not finite, this stays false for the
                    // rest of the run.
                    finite = finite && std::isfinite (y);
                    // Counting starts 20 blocks (5120 samples) after the input stopped, so only
                    // what the delay and reverb still produce is measured.
                    if (block >= 40)
                        energy += (double) y * y;
                }
        }
        EXPECT_TRUE (finite);
        EXPECT_GT (energy, 1e-3); // the tail is heard after the input stopped
        plugin->releaseResources();
    }
}

TEST (HostedPlugin, AHostsFlushSilencesTheEchoesAndTheTailOfEarlierInput)
{
    // Delay (380 ms, so the echo of a short burst comes after about 65 blocks) and reverb on,
    // at 44.1 kHz so the converters and their FIFO run too.
    auto plugin = loadHosted (44100.0, 256);
    ASSERT_NE (plugin, nullptr);
    for (auto name : { "Delay", "Reverb" })
        ASSERT_TRUE (testsupport::setHostedParameter (*plugin, name, 1.0f)) << name;
    plugin->prepareToPlay (44100.0, 256);

    const auto tone = testTone (256, 44100.0);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Reuses the one instance for both calls. It plays the tone in blocks 0 to 3, then silence,
    // and sums left-channel energy from block 10 on, so the optional flush comes before every
    // counted block and also clears anything left over from the previous call.
    auto energyOfBurstThenSilence = [&] (bool flushAfterBurst) {
        double energy = 0.0;
        for (int block = 0; block < 100; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                if (block < 4)
                    buffer.copyFrom (ch, 0, tone.data(), 256);
                else
                    buffer.clear (ch, 0, 256);
            }
            // What a host such as Ardour does when it stops or starts an export.
            if (block == 10 && flushAfterBurst)
                EXPECT_TRUE (testsupport::flushLikeAHost (*plugin));
            plugin->processBlock (buffer, midi);
            for (int i = 0; block >= 10 && i < 256; ++i)
                energy += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
        }
        return energy;
    };

    EXPECT_GT (energyOfBurstThenSilence (false), 1e-2); // the echoes and the tail ring on
    // Compared with exactly 0.0: a single non-zero sample after the flush fails the test.
    EXPECT_EQ (energyOfBurstThenSilence (true), 0.0);   // after the flush: nothing of the burst
    plugin->releaseResources();
}

TEST (HostedPlugin, ACaptureNamedAtStartUpRunsInsideTheModule)
{
    // The module carries its own registry: a Linear capture of gain 0.5 loads and plays there.
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("half.nam");
    testsupport::writeNamFile (file.getFullPathName().toStdString(), "Linear",
                               { { "receptive_field", 1 }, { "bias", false } }, { 0.5f });
    // Set only around loadHosted, while the instance is constructed, and unset straight after so
    // later tests load without it.
    setenv ("BRAKTARN_MODEL", file.getFullPathName().toRawUTF8(), 1);
    auto plugin = loadHosted (48000.0, 256);
    unsetenv ("BRAKTARN_MODEL");
    ASSERT_NE (plugin, nullptr);
    // Switched off so the output can be compared with the capture's gain alone.
    for (auto name : { "Level Match", "Cab", "Pedal" })
        ASSERT_TRUE (testsupport::setHostedParameter (*plugin, name, 0.0f)) << name;
    plugin->prepareToPlay (48000.0, 256);

    const auto tone = testTone (256, 48000.0);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Four blocks give the chain time to settle; only the last block is checked.
    for (int block = 0; block < 4; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data(), 256);
        plugin->processBlock (buffer, midi);
    }
    // Each sample must be exactly half the tone within 1e-6, so the 0.5 capture is applied with no
    // added latency.
    for (int i = 0; i < 256; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), 0.5f * tone[(size_t) i], 1e-6f) << i;
    plugin->releaseResources();
}

#endif
