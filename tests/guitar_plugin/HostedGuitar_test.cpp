#include "GuitarTestSupport.h"
#include "support/hosted_restore.h"

#include <gtest/gtest.h>

#include <vector>

#ifdef BRAKTARN_GUITAR_VST3

using namespace guitarsupport;
using testsupport::findHostedParameter;

namespace
{
// Loads the built "BrakTarn Guitar.vst3" through JUCE's own VST3 host (no editor, no display).
class HostedGuitar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        libraryRoot();
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, BRAKTARN_GUITAR_VST3);
        ASSERT_EQ (found.size(), 1) << BRAKTARN_GUITAR_VST3;
        description = *found[0];
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description, 48000.0, 256, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    /** The normalised values of the first `count` parameters, in order. */
    static std::vector<float> parameterValues (juce::AudioPluginInstance& instance, int count)
    {
        std::vector<float> values;
        for (int i = 0; i < count; ++i)
            values.push_back (instance.getParameters()[i]->getValue());
        return values;
    }

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
};
} // namespace

TEST_F (HostedGuitar, ANoteSentByTheHostSoundsAtItsPitch)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Offline rendering waits for the sample bank before the first block.
    instance->setNonRealtime (true);
    instance->prepareToPlay (48000.0, 256);
    findHostedParameter (*instance, "Vibrato Depth")->setValueNotifyingHost (0.0f);

    constexpr int note = 50; // D3
    juce::AudioBuffer<float> block (2, 256);
    std::vector<float> out;

    for (int b = 0; b < 60; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);

        block.clear();
        instance->processBlock (block, midi);
        out.insert (out.end(), block.getReadPointer (1), block.getReadPointer (1) + 256);
    }

    instance->releaseResources();

    ASSERT_GT (synthlib::peakOf (out.data(), (int) out.size()), 0.01f);
    const double measured = synthlib::measureFrequency (out.data() + 1000, (int) out.size() - 1000, 48000.0);
    EXPECT_NEAR (measured / synthlib::noteFrequency (note), 1.0, 0.0025);
}

TEST_F (HostedGuitar, TheHostReadsBackEveryRestoredValueWhateverRawValuesItSentBefore)
{
    // What a validator does: save, send every parameter a raw normalised value, restore, read
    // back through the host: exactly the saved values, choices included.
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    findHostedParameter (*instance, "Mode")->setValueNotifyingHost (1.0f);
    findHostedParameter (*instance, "Tone")->setValueNotifyingHost (0.25f);
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    const auto saved = parameterValues (*instance, GuitarProcessor::numParams);

    for (const float raw : { 0.03f, 0.3f, 0.55f, 0.97f })
    {
        SCOPED_TRACE (raw);
        for (int i = 0; i < GuitarProcessor::numParams; ++i)
            instance->getParameters()[i]->setValue (raw);
        instance->setStateInformation (state.getData(), (int) state.getSize());
        for (int i = 0; i < GuitarProcessor::numParams; ++i)
            EXPECT_EQ (instance->getParameters()[i]->getValue(), saved[(size_t) i]) << instance->getParameters()[i]->getName (100);
    }
}

TEST_F (HostedGuitar, AStyleTheHostPassesOnJustBeforeARestoreNeverOverwritesTheRestoredValues)
{
    if (testsupport::underThreadSanitizer)
        GTEST_SKIP() << testsupport::programRestoreSkipReason;
    // A validator sets the Program parameter among the others, then restores: the host passes
    // the program on first. A style applied at once would have its edits sent back by the host
    // after the restore.
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    findHostedParameter (*instance, "Tone")->setValueNotifyingHost (0.25f);
    findHostedParameter (*instance, "Pickup")->setValueNotifyingHost (0.5f);
    findHostedParameter (*instance, "Vibrato Rate")->setValueNotifyingHost (0.9f);
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto savedValues = parameterValues (*instance, GuitarProcessor::numParams);

    const auto rounds = testsupport::checkRestoresAfterQueuedProgramChanges (
        *instance, saved, { 3.0f / 15.0f, 14.0f / 15.0f }, HostProgramChange::settleMs, [&] (int attempt) {
            juce::MemoryBlock after;
            instance->getStateInformation (after);
            EXPECT_EQ (testsupport::pluginStateBlock (after), testsupport::pluginStateBlock (saved)) << "attempt " << attempt;
            for (int i = 0; i < GuitarProcessor::numParams; ++i)
                EXPECT_EQ (instance->getParameters()[i]->getValue(), savedValues[(size_t) i])
                    << "attempt " << attempt << ": " << instance->getParameters()[i]->getName (100);
        });
    ASSERT_NE (rounds, -1) << "the host shows no Program parameter";
    if (rounds == 0)
        GTEST_SKIP() << testsupport::everyRestoreTooSlow;
}

TEST_F (HostedGuitar, AHostStoppingTheProcessingSilencesEveryRingingNote)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    instance->setNonRealtime (true);
    instance->prepareToPlay (48000.0, 256);
    findHostedParameter (*instance, "Release")->setValueNotifyingHost (1.0f); // 800 ms

    juce::AudioBuffer<float> block (2, 256);
    auto render = [&] (juce::MidiBuffer midi) {
        block.clear();
        instance->processBlock (block, midi);
        return block.getMagnitude (0, 256);
    };

    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0); // sustain pedal down
    for (int note : { 40, 52, 64 })
        notes.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
    render (notes);
    for (int b = 0; b < 4; ++b)
        render ({});
    ASSERT_GT (render ({}), 0.01f);

    // A DAW flushes a plug-in by switching its processing off and on again (at a stop, or
    // before a bounce), without deactivating it: only reset() runs then, no preparation.
    ASSERT_TRUE (testsupport::flushLikeAHost (*instance));

    for (int b = 0; b < 4; ++b)
        EXPECT_EQ (render ({}), 0.0f) << "block " << b;

    instance->releaseResources();
}

#endif
