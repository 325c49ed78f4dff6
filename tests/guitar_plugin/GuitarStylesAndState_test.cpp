/*
 * Tests how the guitar processor's sixteen factory styles serve as host programs and how its state
 * and preset files are saved and restored. A program change only records a pending style; the
 * eleven style parameters change when applyPendingProgram runs, standing in for the message
 * thread. The tests then check the ways that pending change must be dropped or must lose: to an
 * equal or out-of-range program, to a restore, to a preset load, and to a restore racing it on
 * another thread. State blocks use JUCE's binary XML wrapping, so stateBlockOf can build
 * hand-written blocks, including malformed ones.
 */
#include "GuitarTestSupport.h"
#include "guitar_plugin/FactoryStyle.h"
#include "plugin_kit/StateFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace guitarsupport;

namespace
{
// Parameter IDs in the same order as the style fields, so index i pairs an ID with the i-th value
// of a style row.
const char* const styleIds[] = { "pickup", "mode", "legato", "bendTime", "vibDepth", "vibRate",
                                 "vibDelay", "mute", "release", "strum", "tone" };

void applyPendingStyle (GuitarProcessor& processor)
{
    processor.applyPendingProgram(); // what the message thread does once the change settled
}

juce::String stateXml (GuitarProcessor& processor)
{
    // Compares whole states as XML text, so any stray change to a parameter or property makes two
    // snapshots differ.
    return processor.parameters.copyState().toXmlString();
}

juce::MemoryBlock stateBlockOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    // Wraps the XML in the same binary form a host would pass back, so tests can feed crafted or
    // damaged states to setStateInformation.
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}
} // namespace

TEST (GuitarStyles, SixteenStylesAreTheHostProgramsWithTheirNames)
{
    libraryRoot();
    GuitarProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 16);
    EXPECT_EQ (processor.getProgramName (0), "Blues Lead (bends)");
    EXPECT_EQ (processor.getProgramName (7), "Stinging Vibrato (fast, wide)");
    EXPECT_EQ (processor.getProgramName (15), "Jangle Chords (ringing)");
    // Indices outside 0 to 15 give an empty name instead of failing, at both ends.
    EXPECT_EQ (processor.getProgramName (16), "");
    EXPECT_EQ (processor.getProgramName (-1), "");

    for (int i = 0; i < 16; ++i)
        EXPECT_FALSE (processor.getProgramName (i).isEmpty()) << i;
}

TEST (GuitarStyles, StyleZeroEqualsTheParameterDefaults)
{
    libraryRoot();
    GuitarProcessor processor;
    const auto& s = factoryStyles[0];
    // Casts the integer choice fields to float so all eleven values can be compared against the
    // raw parameter values in one loop.
    const float row[] = { (float) s.pickup, (float) s.mode, (float) s.legato, s.bendTime, s.vibDepth, s.vibRate,
                          s.vibDelay, s.mute, s.release, s.strum, s.tone };

    for (int i = 0; i < 11; ++i)
        EXPECT_FLOAT_EQ (parameterValue (processor, styleIds[i]), row[i]) << styleIds[i];
}

TEST (GuitarStyles, ChoosingAProgramSetsTheElevenStyleParametersOnTheMessageThread)
{
    libraryRoot();
    GuitarProcessor processor;
    setParameter (processor, "volume", -6.0f);
    setParameter (processor, "wheelRange", 7.0f);
    processor.parameters.state.setProperty ("presetName", "Mine", nullptr);

    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 5);
    // Still 4, the default pickup, because the style only lands when applyPendingStyle runs.
    EXPECT_FLOAT_EQ (parameterValue (processor, "pickup"), 4.0f); // not applied on the caller's thread
    applyPendingStyle (processor);

    // "Open Chords (strummed)": Neck + Middle, chords, hammer-on, 160 ms, no vibrato, 400 ms release, 18 ms strum, 90 % tone.
    const float expected[] = { 1, 1, 0, 160, 0, 5.4f, 350, 0, 400, 18, 90 };
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR (parameterValue (processor, styleIds[i]), expected[i], 1.0e-4f) << styleIds[i];

    // Volume and wheel range are not style fields, so a program change leaves them as set.
    EXPECT_FLOAT_EQ (parameterValue (processor, "volume"), -6.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "wheelRange"), 7.0f);
    EXPECT_EQ ((int) processor.parameters.state.getProperty ("program"), 5);
    // The preset name property is kept on the tree, but currentPresetName reports empty once a
    // style is applied.
    EXPECT_TRUE (processor.parameters.state.hasProperty ("presetName"));
    EXPECT_EQ (processor.currentPresetName(), "");

    // The same program again does nothing, even after a change by hand; out-of-range ones neither.
    setParameter (processor, "tone", 30.0f);
    // 5 is already current and 16 and -1 are out of range; none may reapply a style, so the
    // hand-set tone of 30 survives and the program stays 5.
    for (int index : { 5, 16, -1 })
    {
        processor.setCurrentProgram (index);
        applyPendingStyle (processor);
        EXPECT_FLOAT_EQ (parameterValue (processor, "tone"), 30.0f) << index;
        EXPECT_EQ (processor.getCurrentProgram(), 5);
    }

    processor.setCurrentProgram (14); // "Ballad Chords (slow strum)"
    applyPendingStyle (processor);
    EXPECT_FLOAT_EQ (parameterValue (processor, "pickup"), 0.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "release"), 700.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "strum"), 34.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "tone"), 75.0f);
}

TEST (GuitarStyles, ChoosingAStyleFromTheEditorAppliesItEvenWhenItIsCurrent)
{
    libraryRoot();
    GuitarProcessor processor;
    processor.setCurrentProgram (3);
    applyPendingStyle (processor);
    setParameter (processor, "bendTime", 500.0f);
    processor.parameters.state.setProperty ("presetName", "Mine", nullptr);

    // Unlike setCurrentProgram, chooseStyle reapplies the current style, so the hand-set 500 ms
    // goes back to the style's 140 ms.
    processor.chooseStyle (3); // "Slide Lead" again: its 140 ms come back
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    applyPendingStyle (processor);
    EXPECT_FLOAT_EQ (parameterValue (processor, "bendTime"), 140.0f);
    EXPECT_EQ (processor.currentPresetName(), "");

    for (int index : { 16, -1 })
    {
        processor.chooseStyle (index);
        applyPendingStyle (processor);
        EXPECT_EQ (processor.getCurrentProgram(), 3) << index;
    }
}

//==============================================================================
TEST (GuitarState, RoundTripsIntoAFreshInstance)
{
    libraryRoot();
    juce::MemoryBlock block;
    juce::String savedXml;
    {
        GuitarProcessor source;
        source.setCurrentProgram (9);
        applyPendingStyle (source);
        setParameter (source, "volume", -7.5f);
        setParameter (source, "tone", 42.0f);
        source.parameters.state.setProperty ("windowWidth", 912, nullptr);
        source.getStateInformation (block);
        savedXml = stateXml (source);
    }

    // The block must hold more than JUCE's header before the first four bytes are compared with
    // the expected header.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (0, std::memcmp (block.getData(), "VC2!", 4));

    GuitarProcessor fresh;
    fresh.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (stateXml (fresh), savedXml);
    EXPECT_EQ (fresh.getCurrentProgram(), 9);
    EXPECT_FLOAT_EQ (parameterValue (fresh, "volume"), -7.5f);
    EXPECT_FLOAT_EQ (parameterValue (fresh, "tone"), 42.0f);
    // Program 9's pickup is 0, and the restored value also reaches the loader as the requested
    // pickup.
    EXPECT_FLOAT_EQ (parameterValue (fresh, "pickup"), 0.0f);
    EXPECT_EQ (fresh.getLoaderState().requestedPickup, 0);
    // Extra tree properties such as the editor width travel with the state.
    EXPECT_EQ ((int) fresh.parameters.state.getProperty ("windowWidth"), 912);
}

TEST (GuitarState, EveryParameterTakesExactlyItsStoredValueWhateverRawValueTheHostLeft)
{
    libraryRoot();
    GuitarProcessor processor;
    processor.setCurrentProgram (9);
    applyPendingStyle (processor);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    std::vector<float> stored;
    for (auto* parameter : processor.getParameters())
        stored.push_back (parameter->getValue());

    // Arbitrary normalised values spread over the range; the restore must override each one
    // exactly, with EXPECT_EQ rather than a tolerance.
    for (const float raw : { 0.03f, 0.3f, 0.55f, 0.97f })
    {
        SCOPED_TRACE (raw);
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (raw);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        for (auto* parameter : processor.getParameters())
            EXPECT_EQ (parameter->getValue(), stored[(size_t) parameter->getParameterIndex()]) << parameter->getName (30);
    }
}

TEST (GuitarState, AStyleAppliedOnAnotherThreadDuringARestoreNeverOutlivesTheRestoredState)
{
    // A host may restore its state on its own thread while the message thread applies the
    // style it asked for just before: whichever starts first, the restored state stays.
    libraryRoot();
    GuitarProcessor processor;
    setParameter (processor, "tone", 42.0f);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto savedXml = stateXml (processor);

    // Alternates programs 7 and 9 so that each round asks for a different style than the round
    // before.
    for (int i = 0; i < 100; ++i)
    {
        processor.setCurrentProgram (i % 2 == 0 ? 7 : 9);
        std::atomic<int> ready { 0 };
        std::thread messageThread ([&] {
            // Both threads increment ready and spin until it reaches 2, so the style application
            // and the restore start at almost the same moment.
            ++ready;
            while (ready < 2) {}
            applyPendingStyle (processor);
        });
        ++ready;
        while (ready < 2) {}
        // Applying a style takes microseconds: the restore starts at varying points of it.
        for (volatile int spin = 0; spin < 100 * (i % 30); spin = spin + 1) {}
        processor.setStateInformation (block.getData(), (int) block.getSize());
        messageThread.join();
        // Stops at the first round in which the style outlived the restore.
        ASSERT_EQ (stateXml (processor), savedXml) << "round " << i;
    }
}

TEST (GuitarState, TheStoredProgramIsClampedAndDefaultsToZero)
{
    libraryRoot();
    struct Case
    {
        const char* xml;
        int program;
    };
    // An out-of-range program clamps to 0 to 15: 42 gives 15 and -3 gives 0, and a missing
    // attribute gives 0.
    const Case cases[] = {
        { "<BrakTarnGuitar program=\"42\"/>", 15 },
        { "<BrakTarnGuitar program=\"-3\"/>", 0 },
        { "<BrakTarnGuitar program=\"7\"/>", 7 },
        { "<braktarnguitar program=\"3\"/>", 3 }, // the tag's letter case does not matter
        { "<BrakTarnGuitar/>", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        GuitarProcessor processor;
        // Queues program 11 so the test can check that the restore drops the pending change.
        processor.setCurrentProgram (11);
        const auto block = stateBlockOf (c.xml);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (processor.getCurrentProgram(), c.program);

        // A style change that was still waiting is dropped.
        applyPendingStyle (processor);
        // The test expects mute to stay at 0 after applying, which shows the queued program 11
        // style never landed.
        EXPECT_FLOAT_EQ (parameterValue (processor, "mute"), 0.0f);
    }
}

TEST (GuitarState, ForeignOrBrokenBlocksAreIgnored)
{
    libraryRoot();
    GuitarProcessor processor;
    setParameter (processor, "tone", 33.0f);
    const auto before = stateXml (processor);

    // Its root tag differs from the guitar's, so it stands for another plug-in's state and must be
    // refused despite its tone entry.
    const auto ampBlock = stateBlockOf ("<BrakTarn program=\"4\"><PARAM id=\"tone\" value=\"1\"/></BrakTarn>");
    juce::MemoryBlock zeroLength = stateBlockOf ("<BrakTarnGuitar program=\"4\"/>");
    // Zeroes the four bytes after the header, which in JUCE's binary XML layout hold the text
    // length, so the block claims an empty document.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    const char garbage[] = "not a state block at all";

    processor.setStateInformation (ampBlock.getData(), (int) ampBlock.getSize());
    processor.setStateInformation (zeroLength.getData(), (int) zeroLength.getSize());
    // Only the first 8 bytes: a header and a length with no XML behind them.
    processor.setStateInformation (ampBlock.getData(), 8);
    processor.setStateInformation (garbage, (int) sizeof (garbage));
    processor.setStateInformation (nullptr, 0);

    EXPECT_EQ (stateXml (processor), before);
    // None of the refused blocks moved the program away from 0.
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (GuitarState, RestoringAStateWakesTheLoaderEvenForAnUnchangedPickup)
{
    libraryRoot();
    GuitarProcessor processor;
    // The initial sample load must finish first, otherwise its busy flag could not be told apart
    // from the one the restore causes.
    ASSERT_TRUE (waitUntil ([&] { return processor.getLoadStatus() == sampleLoadLoaded && ! processor.getLoaderState().busy; }));

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    // Nothing to load: the loader goes back to sleep with the same pickup loaded.
    EXPECT_TRUE (waitUntil ([&] { return ! processor.getLoaderState().busy; }));
    // Pickup 4 is the default style's pickup, so the same folder stays loaded.
    EXPECT_EQ (processor.getLoaderState().loadedPickup, 4);
    EXPECT_EQ (processor.getLoadStatus(), sampleLoadLoaded);
}

//==============================================================================
TEST (GuitarPresets, LoadingAPresetTakesItsValuesAndFileNameKeepingWidthAndProgram)
{
    libraryRoot();
    synthlib::TemporaryFolder tmp;
    const auto file = tmp.get().getChildFile ("Lead 2.btpreset");
    {
        GuitarProcessor source;
        setParameter (source, "pickup", 0.0f);
        setParameter (source, "tone", 40.0f);
        setParameter (source, "volume", 3.0f);
        ASSERT_TRUE (writePresetFile (makePresetTree (source.parameters.copyState(), "presetName", "Old Name"), file));
    }
    // Preset files are written with an XML declaration and CRLF line endings.
    ASSERT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    GuitarProcessor processor;
    processor.setCurrentProgram (3);
    processor.parameters.state.setProperty ("windowWidth", 800, nullptr);

    ASSERT_TRUE (processor.loadPresetFile (file));
    // loadPresetFile must have dropped the program 3 change queued above, or this call would
    // overwrite the preset's values.
    applyPendingStyle (processor); // the style change that was waiting is dropped

    // The preset name comes from the file name without its extension, not from the "Old Name"
    // stored inside.
    EXPECT_EQ (processor.currentPresetName(), "Lead 2");
    EXPECT_EQ ((int) processor.parameters.state.getProperty ("windowWidth"), 800);
    // Window width and program belong to the session, so the preset leaves them as they were.
    EXPECT_EQ ((int) processor.parameters.state.getProperty ("program"), 3);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_FLOAT_EQ (parameterValue (processor, "tone"), 40.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "volume"), 3.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "pickup"), 0.0f);
    EXPECT_EQ (processor.getLoaderState().requestedPickup, 0);
    // The preset's pickup 0 is requested at once; the wait covers the loader actually finishing
    // that load.
    EXPECT_TRUE (waitUntil ([&] { return processor.getLoaderState().loadedPickup == 0; }));
}

TEST (GuitarPresets, UnreadableOrForeignPresetsAreIgnoredWithoutChange)
{
    libraryRoot();
    synthlib::TemporaryFolder tmp;
    const auto notXml = tmp.get().getChildFile ("broken.btpreset");
    notXml.replaceWithText ("this is not XML <<<");
    const auto ampPreset = tmp.get().getChildFile ("amp.btpreset");
    ampPreset.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BrakTarn preset=\"amp\">\r\n  <PARAM id=\"tone\" value=\"5\"/>\r\n</BrakTarn>\r\n");

    GuitarProcessor processor;
    setParameter (processor, "tone", 66.0f);
    const auto before = stateXml (processor);

    // Each refused file is paired with the exact message loadPresetFile must report through its
    // problem argument.
    const std::pair<juce::File, const char*> refused[] = {
        { tmp.get().getChildFile ("missing.btpreset"), "does not exist" },
        { notXml, "is not a preset of this plug-in" },
        { ampPreset, "is not a preset of this plug-in" },
        { tmp.get(), "is not a regular file" }, // a folder
    };
    for (const auto& [file, reason] : refused)
    {
        juce::String problem;
        EXPECT_FALSE (processor.loadPresetFile (file, &problem)) << file.getFileName();
        EXPECT_EQ (problem, reason) << file.getFileName();
    }

    // A refused preset changes nothing, not even partly.
    EXPECT_EQ (stateXml (processor), before);
}
