/*
 * Checks how the BrakTarnProcessor constructor reacts to start-up environment variables: which rig
 * it applies, the slot paths, the parameter values, the last error and what it prints to standard
 * error. construct sets the variables only while the processor is built and keeps what was printed
 * in errors. A test that builds several processors therefore checks errors after each construct
 * call. TestLibrary supplies the library files each case needs.
 */
#include "AmpTestEnvironment.h"

using amptest::plainValue;
using amptest::stateText;
using amptest::StderrCapture;
using amptest::TestLibrary;
using Slot = BrakTarnProcessor::Slot;

namespace
{
// Prefix of every printed problem; tests expect it, the message and one newline, so exactly one
// line per failure.
const std::string problem = "BrakTarn preset problem: ";

struct StartupVariables : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    TestLibrary lib; // clears every start-up variable; restores them afterwards

    /** Constructs a processor with the variables set, and collects its standard error output. */
    std::unique_ptr<BrakTarnProcessor> construct (std::initializer_list<std::pair<const char*, std::string>> variables)
    {
        // Scoped to this call, so the next construct in the same test starts with none of the
        // variables set.
        amptest::ScopedEnvironment env;
        for (const auto& [name, value] : variables)
            env.set (name, value);
        // Only the constructor's output is captured, and errors is overwritten on each call.
        StderrCapture capture;
        auto p = std::make_unique<BrakTarnProcessor>();
        errors = capture.text();
        return p;
    }

    // Standard error printed by the latest construct call; empty when nothing was printed.
    std::string errors;
};
} // namespace

// With no variables and no library files, no rig is applied, so the parameters keep their
// defaults, for example gate at -90.
TEST_F (StartupVariables, NoneAndAnEmptyLibraryStartWithDefaultsAndEmptySlots)
{
    auto p = construct ({});
    EXPECT_EQ (amptest::slotPathsOf (*p), (std::array<juce::String, 3> {}));
    EXPECT_FALSE (p->parameters.state.hasProperty ("preset"));
    EXPECT_EQ (plainValue (*p, "gate"), -90.0f);
    EXPECT_EQ (plainValue (*p, "delayOn"), 0.0f);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getLastError(), "");
    EXPECT_EQ (errors, "");
}

// A cabinet pack alone is enough for rig 0 to be applied (gate -70, delay on), even though its
// files are missing; without a preset variable nothing is printed.
TEST_F (StartupVariables, NoneAndALibraryWithOnlyACabinetPackApplyRigZeroQuietly)
{
    lib.addCabinet ("cabs/Some Pack/some.wav");
    auto p = construct ({});
    EXPECT_EQ (stateText (*p, "preset"), factoryRigs()[0].name);
    EXPECT_EQ (plainValue (*p, "gate"), -70.0f);
    EXPECT_EQ (plainValue (*p, "delayOn"), 1.0f);
    EXPECT_EQ (amptest::slotPathsOf (*p), (std::array<juce::String, 3> {})); // rig 0's files are missing
    EXPECT_EQ (p->getLastError(), "");
    EXPECT_EQ (errors, "");
}

// Empty values behave as unset: rig 0 is applied and its pedal file fills the slot.
TEST_F (StartupVariables, AnEmptyValueCountsAsNotSet)
{
    lib.addRigFiles();
    auto p = construct ({ { "BRAKTARN_PRESET", "" }, { "BRAKTARN_CAB", "" } });
    EXPECT_EQ (stateText (*p, "preset"), factoryRigs()[0].name);
    EXPECT_EQ (p->getSlotPath (Slot::pedal), amptest::rigFilePath (lib, 0, Slot::pedal));
}

TEST_F (StartupVariables, ThePresetVariableIsReadAsADecimalIndex)
{
    lib.addRigFiles();
    // clang-format off
    struct Case { const char* value; int rig; };
    // A rig of -1 marks values that apply no rig at all. Leading spaces and a plus sign are
    // accepted and trailing text is ignored ("  +7 and more" gives 7). "x" and "-0" give rig 0;
    // out-of-range, negative and overflowing numbers give none.
    const Case cases[] = { { "7", 7 }, { "  +7 and more", 7 }, { "1", 1 }, { "x", 0 }, { "-0", 0 },
                           { "23", -1 }, { "-1", -1 }, { "99999999999999999999", -1 } };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        auto p = construct ({ { "BRAKTARN_PRESET", c.value } });
        if (c.rig >= 0)
        {
            EXPECT_EQ (p->getCurrentProgram(), c.rig);
            EXPECT_EQ (stateText (*p, "preset"), factoryRigs()[(size_t) c.rig].name);
        }
        else
        {
            EXPECT_FALSE (p->parameters.state.hasProperty ("preset")); // no rig, not even the default
        }
        // Rig 1 has no delay: without the default rig first, the repeats keep their default 30 %.
        if (c.rig == 1)
            EXPECT_NEAR (plainValue (*p, "delayFeedback"), 30.0f, 1e-4f);
        // Even values that apply no rig print nothing.
        EXPECT_EQ (errors, "");
    }
}

TEST_F (StartupVariables, APresetWithAMissingRigFilePrintsOneProblemLine)
{
    // Only rig 7's files and its cabinet exist, so the missing amp is the single problem, reported
    // both as the last error and as one printed line.
    lib.addRigFiles ({ 7 });
    lib.addCabinet (factoryRigs()[7].cabFile.toStdString());
    auto p = construct ({ { "BRAKTARN_PRESET", "7" } });
    EXPECT_EQ (p->getLastError(), "amp \"AC15 Top Boost Chime.nam\" is not in the library");
    EXPECT_EQ (errors, problem + "amp \"AC15 Top Boost Chime.nam\" is not in the library\n");
}

TEST_F (StartupVariables, SlotVariablesReplaceTheRigsFilesAndAFailureIsPrintedOnlyWithAPreset)
{
    lib.addRigFiles();
    const auto amp = lib.addCapture ((lib.outside.path() / "amp.nam").string());
    const auto cab = lib.addCabinet ((lib.outside.path() / "cab.wav").string());
    const auto missing = (lib.outside.path() / "nothing.wav").string();

    // BRAKTARN_CAB alone fills only the cabinet slot; without a preset variable no default rig
    // comes first.
    auto onlyCab = construct ({ { "BRAKTARN_CAB", cab.getFullPathName().toStdString() } });
    EXPECT_EQ (amptest::slotPathsOf (*onlyCab), (std::array<juce::String, 3> { "", "", cab.getFullPathName() }));
    EXPECT_EQ (plainValue (*onlyCab, "gate"), -90.0f); // no default rig

    // The failure is kept as the last error but not printed, since no preset variable was given.
    auto failedCab = construct ({ { "BRAKTARN_CAB", missing } });
    EXPECT_EQ (failedCab->getLastError(), "Could not read cabinet IR: nothing.wav");
    EXPECT_EQ (errors, "");

    // With preset 2, the model variable replaces the rig's amp, while the failed cabinet leaves
    // rig 2's cabinet in place and is printed.
    auto rigAndFiles = construct ({ { "BRAKTARN_PRESET", "2" },
                                    { "BRAKTARN_MODEL", amp.getFullPathName().toStdString() },
                                    { "BRAKTARN_CAB", missing } });
    EXPECT_EQ (rigAndFiles->getSlotPath (Slot::amp), amp.getFullPathName());
    EXPECT_EQ (rigAndFiles->getSlotPath (Slot::cabinet), amptest::rigFilePath (lib, 2, Slot::cabinet));
    EXPECT_EQ (errors, problem + "Could not read cabinet IR: nothing.wav\n");
}

TEST_F (StartupVariables, ASavedPresetHoldsTheStartUpSoundAndAUserPresetReplacesIt)
{
    lib.addRigFiles();
    const auto amp = lib.addCapture ((lib.outside.path() / "amp.nam").string());
    const auto presetFile = juce::File ((lib.outside.path() / "presets/Start.btpreset").string());

    // The saved file holds the sound after rig 5 and the model override were applied, as the
    // modelPath and pedalRel attributes show.
    auto saver = construct ({ { "BRAKTARN_PRESET", "5" },
                              { "BRAKTARN_MODEL", amp.getFullPathName().toStdString() },
                              { "BRAKTARN_SAVE_PRESET", presetFile.getFullPathName().toStdString() } });
    ASSERT_TRUE (presetFile.existsAsFile());
    EXPECT_EQ (errors, "");
    auto xml = juce::parseXML (presetFile);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("modelPath"), amp.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("pedalRel"), factoryRigs()[5].pedalFile);

    // The user preset replaces rig 9's slots and preset name, but getCurrentProgram still reports
    // 9.
    auto loader = construct ({ { "BRAKTARN_PRESET", "9" },
                               { "BRAKTARN_USER_PRESET", presetFile.getFullPathName().toStdString() } });
    EXPECT_EQ (errors, "");
    EXPECT_EQ (amptest::slotPathsOf (*loader), amptest::slotPathsOf (*saver));
    EXPECT_EQ (stateText (*loader, "preset"), "Start");
    EXPECT_EQ (loader->getCurrentProgram(), 9); // a preset keeps the program number
    EXPECT_EQ (plainValue (*loader, "gate"), -66.0f);
}

TEST_F (StartupVariables, AUserPresetThatCannotBeLoadedPrintsTheProblem)
{
    const auto guitar = juce::File ((lib.outside.path() / "Lead 2.btpreset").string());
    // Well-formed XML whose root element is BrakTarnGuitar is still rejected, and the message
    // names the file.
    guitar.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BrakTarnGuitar presetName=\"x\"/>\r\n");

    auto p = construct ({ { "BRAKTARN_USER_PRESET", guitar.getFullPathName().toStdString() } });
    EXPECT_EQ (p->getLastError(), "Lead 2.btpreset is not a BrakTarn preset");
    EXPECT_EQ (errors, problem + "Lead 2.btpreset is not a BrakTarn preset\n");
}

TEST_F (StartupVariables, APresetThatCannotBeSavedPrintsWhy)
{
    // A plain file stands where the preset's folder must be created, so saving fails; its
    // unchanged text "x" shows it was not overwritten.
    const auto blocker = juce::File ((lib.outside.path() / "a file").string());
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto target = blocker.getChildFile ("presets/Start.btpreset");

    auto p = construct ({ { "BRAKTARN_SAVE_PRESET", target.getFullPathName().toStdString() } });
    const auto why = "Could not save the preset to " + target.getFullPathName() + ": could not be written: its folder "
                     + target.getParentDirectory().getFullPathName() + " cannot be created";
    EXPECT_EQ (p->getLastError(), why);
    EXPECT_EQ (errors, problem + why.toStdString() + "\n");
    EXPECT_EQ (blocker.loadFileAsString(), "x");
}
