/*
 * Checks the factory rigs that the host sees as programs: their count and names, how a host
 * program change is deferred to the message thread and settles before it is applied, and what
 * applying a rig sets. The fixture holds a JUCE GUI initialiser, which provides the message queue,
 * and a TestLibrary. Rig files are added to the library before the processor is made, because a
 * new processor applies rig 0 when its files are present. Results are read from parameter values,
 * the state's "preset" text, slot paths and getLastError.
 */
#include "AmpTestEnvironment.h"

using amptest::plainValue;
using amptest::stateText;
using amptest::TestLibrary;
using Slot = BrakTarnProcessor::Slot;

namespace
{
struct RigPrograms : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit; // a message queue for the async program change
    TestLibrary lib;

    // Called after the test has added its library files, so the constructor sees them.
    std::unique_ptr<BrakTarnProcessor> makeProcessor() { return std::make_unique<BrakTarnProcessor>(); }
};
} // namespace

TEST_F (RigPrograms, AreTheTwentyThreeRigsByName)
{
    auto p = makeProcessor(); // empty library: no rig applied
    EXPECT_EQ (p->getNumPrograms(), 23);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    // Indices 0 to 22 name rigs. Index 23 and −1 return empty names instead of failing.
    EXPECT_EQ (p->getProgramName (22), "Swedish Chainsaw (HM-2 style)");
    EXPECT_EQ (p->getProgramName (6), "Crystal Clean (Twin style)");
    EXPECT_EQ (p->getProgramName (23), "");
    EXPECT_EQ (p->getProgramName (-1), "");
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ (p->getProgramName (i), factoryRigs()[(size_t) i].name);
}

TEST_F (RigPrograms, AHostProgramChangeIsAppliedLaterOnTheMessageThread)
{
    lib.addRigFiles();
    auto p = makeProcessor(); // rig 0 applied at start
    ASSERT_EQ (stateText (*p, "preset"), factoryRigs()[0].name);

    // The program number updates at once, but the rig itself is not applied yet.
    p->setCurrentProgram (8);
    EXPECT_EQ (p->getCurrentProgram(), 8);
    EXPECT_EQ (stateText (*p, "preset"), factoryRigs()[0].name); // nothing applied yet
    // Even after settling begins, the preset name and rig 0's gate of −70 dB stay in place.
    p->getProgramChange().beginSettlingNow();
    EXPECT_EQ (stateText (*p, "preset"), factoryRigs()[0].name); // the change settles first
    EXPECT_EQ (plainValue (*p, "gate"), -70.0f);

    // Pumps the message loop in 10 ms steps, up to about 2 s, until the new rig's name appears.
    for (int i = 0; i < 200 && stateText (*p, "preset") != "Funk Clean (compressed)"; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_EQ (stateText (*p, "preset"), "Funk Clean (compressed)");
    EXPECT_EQ (plainValue (*p, "gate"), -90.0f);
    // Rig 8 has no pedal, so that slot is cleared. Its amp and cabinet paths point into the test
    // library.
    EXPECT_EQ (p->getSlotPath (Slot::pedal), "");
    EXPECT_EQ (p->getSlotPath (Slot::amp), amptest::rigFilePath (lib, 8, Slot::amp));
    EXPECT_EQ (p->getSlotPath (Slot::cabinet), amptest::rigFilePath (lib, 8, Slot::cabinet));
    EXPECT_EQ (p->getLastError(), "");
}

TEST_F (RigPrograms, OnlyTheLastOfTwoPendingChangesIsApplied)
{
    auto p = makeProcessor();
    // Rig 3 would move the delay time and rig 8 would not. A delay time still at the default 380
    // ms after applying shows that only the later request took effect.
    p->setCurrentProgram (3); // would set the delay time to 130 ms
    p->setCurrentProgram (8); // leaves the delay time alone
    // Applies the pending change directly, without running the message loop.
    p->applyPendingProgram();

    EXPECT_EQ (p->getCurrentProgram(), 8);
    EXPECT_EQ (stateText (*p, "preset"), "Funk Clean (compressed)");
    EXPECT_EQ (plainValue (*p, "delayTime"), 380.0f);
    EXPECT_EQ (plainValue (*p, "output"), 0.0f);
}

TEST_F (RigPrograms, TheCurrentOrAnOutOfRangeProgramChangesNothing)
{
    auto p = makeProcessor();
    const auto changes = p->changeCount.load();
    // 0 is already current, and the other indices lie outside 0 to 22. None of them moves the
    // current program.
    for (int index : { 0, 23, -1, 1000 })
    {
        SCOPED_TRACE (index);
        p->setCurrentProgram (index);
        EXPECT_EQ (p->getCurrentProgram(), 0);
    }
    p->applyPendingProgram(); // nothing was asked for
    p->loadFactoryRig (23);
    p->loadFactoryRig (-1);
    // Nothing was counted as a change, and no preset name was written.
    EXPECT_EQ (p->changeCount.load(), changes);
    EXPECT_FALSE (p->parameters.state.hasProperty ("preset"));
}

TEST_F (RigPrograms, AProgramChangePendingWhenTheProcessorIsDestroyedIsDropped)
{
    lib.addRigFiles();
    for (const bool settling : { false, true })
    {
        SCOPED_TRACE (settling ? "settling" : "queued");
        auto p = makeProcessor();
        p->setCurrentProgram (5);
        if (settling)
            p->getProgramChange().beginSettlingNow();
        // Destroys the processor while a change is still queued or settling. The test passes if
        // the loop below runs to its end without a crash.
        p.reset();
        // Neither the queued message nor the settle time's end may reach the destroyed processor.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (3 * HostProgramChange::settleMs);
    }
    SUCCEED();
}

TEST_F (RigPrograms, EveryRigSetsItsLevelsSwitchesFilesAndName)
{
    lib.addRigFiles();
    auto p = makeProcessor();

    for (int i = 0; i < 23; ++i)
    {
        SCOPED_TRACE ("rig " + std::to_string (i));
        const auto& rig = factoryRigs()[(size_t) i];
        // Level match is turned off first, so the check below proves that the rig turns it on.
        p->setParameterValue ("levelMatch", 0.0f);
        const auto changes = p->changeCount.load();

        p->loadFactoryRig (i);

        EXPECT_EQ (p->getCurrentProgram(), i);
        EXPECT_NEAR (plainValue (*p, "input"), rig.inputDb, 1e-5f);
        EXPECT_NEAR (plainValue (*p, "gate"), rig.gateDb, 1e-5f);
        EXPECT_NEAR (plainValue (*p, "boost"), rig.boostDb, 1e-5f);
        EXPECT_NEAR (plainValue (*p, "output"), rig.outputDb, 1e-5f);
        EXPECT_EQ (plainValue (*p, "levelMatch"), 1.0f);
        // A rig turns the delay on only when its mix is above zero. Its delay settings are
        // compared only in that case.
        EXPECT_EQ (plainValue (*p, "delayOn"), rig.delayMixPercent > 0 ? 1.0f : 0.0f);
        EXPECT_EQ (plainValue (*p, "reverbOn"), 1.0f); // every rig has some reverb
        EXPECT_NEAR (plainValue (*p, "reverbDecay"), rig.reverbDecaySeconds, 1e-5f);
        EXPECT_NEAR (plainValue (*p, "reverbMix"), rig.reverbMixPercent, 1e-5f);
        if (rig.delayMixPercent > 0)
        {
            EXPECT_EQ (plainValue (*p, "delayTime"), rig.delayTimeMs);
            EXPECT_NEAR (plainValue (*p, "delayFeedback"), rig.delayFeedbackPercent, 1e-5f);
            EXPECT_NEAR (plainValue (*p, "delayMix"), rig.delayMixPercent, 1e-5f);
        }
        for (auto slot : { Slot::pedal, Slot::amp, Slot::cabinet })
            EXPECT_EQ (p->getSlotPath (slot), amptest::rigFilePath (lib, i, slot)) << "slot " << slot;
        EXPECT_EQ (stateText (*p, "preset"), rig.name);
        EXPECT_EQ (p->getLastError(), "");
        // Every load must raise the change count.
        EXPECT_GT (p->changeCount.load(), changes);
    }
}

TEST_F (RigPrograms, AnEffectTheRigLeavesOffKeepsItsSettingsAndEmptySlotsAreCleared)
{
    lib.addRigFiles();
    auto p = makeProcessor(); // rig 0: pedal, amp and cabinet
    // These values are not among the ones rig 1 sets, so the checks below show that loading leaves
    // them alone.
    p->setParameterValue ("delayTime", 1000.0f);
    p->setParameterValue ("delayFeedback", 60.0f);
    p->setParameterValue ("cabOn", 0.0f);

    p->loadFactoryRig (1); // no pedal, delay mix 0
    EXPECT_EQ (plainValue (*p, "delayOn"), 0.0f);
    EXPECT_EQ (plainValue (*p, "delayTime"), 1000.0f);
    EXPECT_EQ (plainValue (*p, "delayFeedback"), 60.0f);
    EXPECT_EQ (p->getSlotPath (Slot::pedal), "");
    EXPECT_EQ (stateText (*p, "pedalPath"), "");
    // Filling the cabinet slot turns its switch back on.
    EXPECT_EQ (plainValue (*p, "cabOn"), 1.0f); // the rig fills the cabinet

    p->setParameterValue ("cabOn", 0.0f);
    p->loadFactoryRig (3); // no cabinet
    EXPECT_EQ (p->getSlotPath (Slot::cabinet), "");
    EXPECT_EQ (plainValue (*p, "cabOn"), 0.0f); // a cleared slot keeps its switch
    EXPECT_EQ (plainValue (*p, "pedalOn"), 1.0f);
}

TEST_F (RigPrograms, MissingOrRefusedFilesAreReportedInSlotOrderAndTheSlotsKeepPlaying)
{
    lib.addRigFiles ({ 2, 8 });
    // Rig 2's files are there but cannot be used.
    lib.addBroken (factoryRigs()[2].ampFile.toStdString());
    lib.addBroken (factoryRigs()[2].cabFile.toStdString());
    auto p = makeProcessor();
    const auto amp0 = p->getSlotPath (Slot::amp);
    const auto cab0 = p->getSlotPath (Slot::cabinet);
    ASSERT_NE (amp0, "");

    p->loadFactoryRig (8);
    // Missing files are named with their slot, and the messages are joined with "; " in pedal,
    // amp, cabinet order. The rig's name and levels are applied anyway.
    EXPECT_EQ (p->getLastError(), "amp \"Mesa Boogie Mark IIC+ Compressed Clean.nam\" is not in the library; "
                                  "cabinet \"DELUXE REVERB   CLEAN.wav\" is not in the library");
    // The amp and cabinet go on playing the files they had before.
    EXPECT_EQ (p->getSlotPath (Slot::amp), amp0);
    EXPECT_EQ (p->getSlotPath (Slot::cabinet), cab0);
    EXPECT_EQ (p->getSlotPath (Slot::pedal), ""); // rig 8 has no pedal
    EXPECT_EQ (stateText (*p, "preset"), "Funk Clean (compressed)");
    EXPECT_EQ (plainValue (*p, "gate"), -90.0f);

    p->loadFactoryRig (2);
    // A refused file produces a different message from a missing one. The text after the amp's
    // colon is not fixed by this test, so only its start is compared.
    EXPECT_TRUE (p->getLastError().startsWith ("Could not load LAB SERIES L5 100W 212 B5 M5 T5 BrOff MF1 F100Hz.nam: ")) << p->getLastError();
    EXPECT_TRUE (p->getLastError().endsWith ("; Could not read cabinet IR: DRPS L5 LAB SERIES AKG D90.wav")) << p->getLastError();
    EXPECT_EQ (p->getSlotPath (Slot::amp), amp0);

    // A load with every file present clears the earlier errors.
    p->loadFactoryRig (6); // all present again: the old messages go
    EXPECT_EQ (p->getLastError(), "");
}

TEST_F (RigPrograms, WithoutALibraryEveryFileIsReportedByItsOwnName)
{
    // Points the library at a folder that does not exist before the processor is made. Each of rig
    // 22's three files is then reported, while its name and levels are still applied.
    lib.env.set ("BRAKTARN_LIBRARY", lib.folder.path().string() + "/does not exist");
    auto p = makeProcessor();
    p->loadFactoryRig (22);
    EXPECT_EQ (p->getLastError(), "pedal \"Boss HM-2 Chainsaw Full.nam\" is not in the library; "
                                  "amp \"High Gain Lead Channel Scooped.nam\" is not in the library; "
                                  "cabinet \"V30 LL 4FB 4x12 i5 0.25in 0.0in SA73.wav\" is not in the library");
    EXPECT_EQ (stateText (*p, "preset"), "Swedish Chainsaw (HM-2 style)");
    EXPECT_EQ (plainValue (*p, "gate"), -56.0f);
}
