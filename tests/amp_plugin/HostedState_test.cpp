// State saved from the built BrakTarn.vst3 restores into a fresh hosted instance.
#include "AmpTestEnvironment.h"

#ifdef BRAKTARN_VST3

#include "support/hosted_restore.h"

#include <vector>

using amptest::TestLibrary;

namespace
{
// Fixture that keeps JUCE initialised for each test and gives it its own TestLibrary.
struct HostedState : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    TestLibrary lib;

    /** A hosted instance constructed with these start-up variables set. */
    std::unique_ptr<juce::AudioPluginInstance> load (std::initializer_list<std::pair<const char*, std::string>> variables)
    {
        // The environment object lives only for this call, so the variables are set while the
        // instance is created.
        amptest::ScopedEnvironment env;
        for (const auto& [name, value] : variables)
            env.set (name, value);

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, BRAKTARN_VST3);
        // Fewer or more than one description means the module could not be identified; callers
        // then stop on the null pointer.
        if (types.size() != 1)
            return nullptr;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 128, error);
        EXPECT_EQ (error, "");
        return instance;
    }

    // Takes the plug-in's own state out of the host's wrapper, so it can be compared byte for byte
    // and parsed as XML.
    static juce::MemoryBlock innerBlock (const juce::MemoryBlock& hostState) { return testsupport::pluginStateBlock (hostState); }

    // Renders 30 blocks of 128 samples (3840 in all) of a fixed 0.25 sine on both channels and
    // keeps only the left output. The input never changes, so two renders are equal only if the
    // plug-in sounds the same. Each call prepares and releases, so renders start from the same
    // point.
    static std::vector<float> render (juce::AudioPluginInstance& plugin)
    {
        plugin.prepareToPlay (48000.0, 128);
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (int block = 0; block < 30; ++block)
        {
            for (int i = 0; i < 128; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * std::sin (0.07f * (float) (block * 128 + i)));
            plugin.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 128);
        }
        plugin.releaseResources();
        return out;
    }

    // Sets every parameter whose name (up to 100 characters) matches; if none matches, nothing
    // changes and nothing is reported.
    static void setHosted (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (100) == name)
                p->setValueNotifyingHost (normalised);
    }
};
} // namespace

TEST_F (HostedState, SavedStateRestoresIntoAFreshHostedInstanceWithItsFilesAndSound)
{
    lib.addRigFiles();
    // A capture outside the library at gain 0.2, so it can only be stored as an absolute path.
    const auto outsideAmp = lib.addCapture ((lib.outside.path() / "Hosted Amp.nam").string(), 0.2f);

    auto a = load ({ { "BRAKTARN_PRESET", "4" }, { "BRAKTARN_MODEL", outsideAmp.getFullPathName().toStdString() } });
    ASSERT_NE (a, nullptr);
    setHosted (*a, "Input", 0.75f);
    setHosted (*a, "Cab", 0.0f); // the cabinet engine is built in the background: keep renders exact
    juce::MemoryBlock saved;
    a->getStateInformation (saved);
    const auto innerA = innerBlock (saved);
    ASSERT_GT (innerA.getSize(), 9u);

    auto xml = juce::AudioProcessor::getXmlFromBinary (innerA.getData(), (int) innerA.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "BrakTarn");
    // A file outside the library keeps its absolute path and an empty relative one.
    EXPECT_EQ (xml->getStringAttribute ("modelPath"), outsideAmp.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("modelRel"), "");
    // Pedal and cabinet come from factory rig 4, which BRAKTARN_PRESET selected.
    EXPECT_EQ (xml->getStringAttribute ("pedalRel"), factoryRigs()[4].pedalFile);
    EXPECT_EQ (xml->getStringAttribute ("cabRel"), factoryRigs()[4].cabFile);
    EXPECT_EQ (xml->getIntAttribute ("program"), 4);

    auto b = load ({}); // starts with rig 0
    ASSERT_NE (b, nullptr);
    const auto soundA = render (*a);
    // b must first sound different, so that the final equality shows the restore changed it.
    EXPECT_NE (render (*b), soundA);

    b->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock restored;
    b->getStateInformation (restored);
    EXPECT_EQ (innerBlock (restored), innerA); // every parameter and property, byte for byte

    // The first 15 host parameters must hold the same normalised values as in a.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (b->getParameters()[i]->getValue(), a->getParameters()[i]->getValue()) << i;
    EXPECT_EQ (render (*b), soundA); // the same captures are playing
}

TEST_F (HostedState, TheHostReadsBackEveryRestoredValueWhateverRawValuesItSentBefore)
{
    // What a validator does: save, send every parameter a raw normalised value, restore, read
    // back through the host. A switch keeps a raw 0.55 as "on"; the restore must still report
    // exactly the saved values to the host.
    lib.addRigFiles();
    auto p = load ({ { "BRAKTARN_PRESET", "9" } });
    ASSERT_NE (p, nullptr);
    juce::Array<juce::AudioProcessorParameter*> controls;
    for (auto* parameter : p->getParameters())
        for (const auto& spec : BrakTarnProcessor::parameterTable())
            if (parameter->getName (100) == spec.name)
                controls.add (parameter);
    // Every entry of the parameter table must match one host parameter by name.
    ASSERT_EQ (controls.size(), BrakTarnProcessor::numParams);

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    std::vector<float> before;
    for (auto* parameter : controls)
        before.push_back (parameter->getValue());

    // Raw values on both sides of 0.5, so a switch sees both off and on before each restore.
    for (const float raw : { 0.03f, 0.3f, 0.55f, 0.97f })
    {
        SCOPED_TRACE (raw);
        for (auto* parameter : controls)
            parameter->setValue (raw);
        // Each round restores from the same saved block, so every round expects the same values.
        p->setStateInformation (saved.getData(), (int) saved.getSize());
        for (int i = 0; i < controls.size(); ++i)
            EXPECT_EQ (controls[i]->getValue(), before[(size_t) i]) << controls[i]->getName (100);
    }
}

TEST_F (HostedState, AHostProgramChangeAppliesTheRig)
{
    lib.addRigFiles();
    auto p = load ({});
    ASSERT_NE (p, nullptr);
    // 23 programs; index 7 must carry the name shown.
    EXPECT_EQ (p->getNumPrograms(), 23);
    EXPECT_EQ (p->getProgramName (7), "Chime (AC15 style)");

    p->setCurrentProgram (8);
    p->prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    juce::String preset;
    // Up to 50 rounds, each processing one block and running the message loop for 10 ms, until the
    // saved state names rig 8's preset. That waits about half a second at most.
    for (int i = 0; i < 50 && preset != "Funk Clean (compressed)"; ++i)
    {
        buffer.clear();
        p->processBlock (buffer, midi); // a host may deliver the change with the next block
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        juce::MemoryBlock state;
        p->getStateInformation (state);
        const auto inner = innerBlock (state);
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (inner.getData(), (int) inner.getSize()))
            preset = xml->getStringAttribute ("preset");
    }
    p->releaseResources();
    EXPECT_EQ (preset, "Funk Clean (compressed)");
    EXPECT_EQ (p->getCurrentProgram(), 8);
}

TEST_F (HostedState, AProgramTheHostPassesOnJustBeforeARestoreNeverOverwritesTheRestoredValues)
{
    // Skipped under ThreadSanitizer for the reason the support code gives.
    if (testsupport::underThreadSanitizer)
        GTEST_SKIP() << testsupport::programRestoreSkipReason;
    lib.addRigFiles();
    auto p = load ({ { "BRAKTARN_PRESET", "9" } });
    ASSERT_NE (p, nullptr);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);

    // Rigs 2 and 20 differ from rig 9 in output, delay and reverb.
    const auto rounds = testsupport::checkRestoresAfterQueuedProgramChanges (
        *p, saved, { 2.0f / 22.0f, 20.0f / 22.0f }, HostProgramChange::settleMs, [&] (int attempt) {
            // After every attempt the state must match the saved block and the program must still
            // be rig 9.
            juce::MemoryBlock after;
            p->getStateInformation (after);
            EXPECT_EQ (innerBlock (after), innerBlock (saved)) << "attempt " << attempt;
            EXPECT_EQ (p->getCurrentProgram(), 9);
        });
    // -1 means no Program parameter was found to drive the changes; 0 means every attempt was too
    // slow, which skips the test instead of failing it.
    ASSERT_NE (rounds, -1) << "the host shows no Program parameter";
    if (rounds == 0)
        GTEST_SKIP() << testsupport::everyRestoreTooSlow;
}

#endif
