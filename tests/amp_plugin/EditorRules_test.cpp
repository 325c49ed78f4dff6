// The amp editor's rules as plain functions: value texts, names, window size and stepping.

#include "amp_plugin/AmpEditorLayout.h"
#include "amp_plugin/AmpEditorStepping.h"
#include "amp_plugin/AmpEditorTexts.h"
#include "plugin_kit/LibrarySettings.h"
#include "support/preset_file_name.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

namespace
{
// signedDb shows one decimal. ±0.03 prints an unsigned "0.0", while 0.045 keeps its "+" even
// though its digits read 0.0. gateDb prints "OFF" at -89.5 and below, and drops the decimal for
// whole values. Milliseconds and percent round to whole numbers, and seconds keep one decimal
// (2.25 → "2.3").
TEST (AmpEditorRules, KnobValueTextsFollowTheirKind)
{
    using K = KnobValueKind;
    const struct
    {
        K kind;
        double value;
        const char* text;
    } cases[] {
        { K::signedDb, 0.045, "+0.0 dB" },
        { K::signedDb, 0.03, "0.0 dB" },
        { K::signedDb, -0.03, "0.0 dB" },
        { K::signedDb, -0.06, "-0.1 dB" },
        { K::signedDb, 6.5, "+6.5 dB" },
        { K::signedDb, -24.0, "-24.0 dB" },
        { K::gateDb, -90.0, "OFF" },
        { K::gateDb, -89.5, "OFF" },
        { K::gateDb, -89.0, "-89 dB" },
        { K::gateDb, -45.5, "-45.5 dB" },
        { K::gateDb, -60.0, "-60 dB" },
        { K::milliseconds, 437.6, "438 ms" },
        { K::milliseconds, 40.0, "40 ms" },
        { K::seconds, 2.25, "2.3 s" },
        { K::seconds, 0.3, "0.3 s" },
        { K::seconds, 8.0, "8.0 s" },
        { K::percent, 29.5, "30 %" },
        { K::percent, 100.0, "100 %" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (knobValueText (c.kind, c.value), c.text);
    }
}

// Underscores become spaces, runs of spaces collapse to one, and the ends are trimmed. A name over
// the limit keeps its first limit − 3 characters plus "...", so a 60-character limit gives exactly
// 60. A name at the limit, or an empty one, is returned unchanged.
TEST (AmpEditorRules, NamesAreTidiedAndTruncated)
{
    EXPECT_EQ (tidyCaptureName ("My__Amp_Name"), "My Amp Name");
    EXPECT_EQ (tidyCaptureName ("Big_Pack__Two"), "Big Pack Two");
    EXPECT_EQ (tidyCaptureName ("_ Lead___ 2 _"), "Lead 2");

    const juce::String pack ("A pack named with far more than sixty characters for its folder");
    EXPECT_EQ (truncateWithEllipsis (pack, 60), pack.substring (0, 57) + "...");
    EXPECT_EQ (truncateWithEllipsis (pack.substring (0, 60), 60), pack.substring (0, 60));
    EXPECT_EQ (truncateWithEllipsis ("", 90), "");
}

TEST (AmpEditorRules, PresetsAreOfferedUnderLegalNamesWithTheirExtension)
{
    // The given fallback ("My rig") replaces an empty name, and "My preset" replaces a name with
    // nothing legal left. Colons, quotes and slashes are dropped, and the ends are trimmed. The
    // inner space pair in "Clean  Bright" stays.
    const struct
    {
        const char* preset;
        const char* name;
    } cases[] {
        { "", "My rig" },
        { "???", "My preset" },
        { "Heavy: \"Lead\"", "Heavy Lead" },
        { "  Clean / Bright  ", "Clean  Bright" },
        { "Fat Drive", "Fat Drive" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (presetSaveName (c.preset, "My rig"), c.name) << c.preset;

    // A foreign extension is replaced, a missing one is added, and a correct one is left alone.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    EXPECT_EQ (withPresetExtension (folder.getChildFile ("Heavy.txt")), folder.getChildFile (testsupport::presetFileName ("Heavy")));
    EXPECT_EQ (withPresetExtension (folder.getChildFile ("Heavy")), folder.getChildFile (testsupport::presetFileName ("Heavy")));
    EXPECT_EQ (withPresetExtension (folder.getChildFile (testsupport::presetFileName ("Heavy"))), folder.getChildFile (testsupport::presetFileName ("Heavy")));
}

TEST (AmpEditorRules, WindowWidthLimitsComeFromThePrimaryDisplay)
{
    // The maximum is the smallest of 1600 and the two display terms noted beside each case. The
    // minimum is 480 unless the maximum falls below it, as with 425 on a 500 × 400 display. With
    // no display the limits are 480 to 1600.
    const struct
    {
        std::optional<juce::Rectangle<int>> display;
        int minimum, maximum;
    } cases[] {
        { juce::Rectangle<int> (0, 0, 1920, 1080), 480, 1468 }, // min (1600, 1632, 1468)
        { juce::Rectangle<int> (0, 0, 3840, 2160), 480, 1600 },
        { juce::Rectangle<int> (0, 0, 1366, 768), 480, 1044 }, // min (1600, 1161, 1044)
        { juce::Rectangle<int> (0, 0, 500, 400), 425, 425 },   // min (1600, 425, 544)
        { std::nullopt, 480, 1600 },
    };
    for (const auto& c : cases)
    {
        const auto limits = windowWidthLimits (c.display);
        EXPECT_EQ (limits.minimum, c.minimum);
        EXPECT_EQ (limits.maximum, c.maximum);
    }
}

TEST (AmpEditorRules, TheWindowOpensAtTheStoredWidthWithinTheLimits)
{
    const WindowWidthLimits large { 480, 1468 }, small { 425, 425 };
    // Without a stored width the window opens at 1056, clamped into the limits. Numbers, including
    // numeric text such as "900", are clamped the same way.
    const struct
    {
        juce::var stored;
        WindowWidthLimits limits;
        int width;
    } cases[] {
        { juce::var(), large, 1056 },
        { 300, large, 480 },
        { 5000, large, 1468 },
        { 800, large, 800 },
        { "900", large, 900 },
        { juce::var(), small, 425 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (openingWindowWidth (c.stored, c.limits), c.width) << c.stored.toString();

    // The width is 1.6 times the height: 1056 / 1.6 = 660, and 1468 / 1.6 = 917.5, kept as 917.
    EXPECT_EQ (windowHeightFor (1056), 660);
    EXPECT_EQ (windowHeightFor (1468), 917);
}

TEST (AmpEditorRules, PresetArrowsStepThroughRigsThenUserPresets)
{
    // Indices run through the rigs first (0 to 2), then the user presets (3 onward), and wrap at
    // both ends. A name found nowhere steps as if from just before index 0.
    const juce::StringArray rigs { "Clean", "Crunch", "Lead" };
    const struct
    {
        const char* current;
        juce::StringArray users;
        int direction;
        int index;
    } cases[] {
        { "", {}, +1, 0 },                  // no match: next is the first rig
        { "", {}, -1, 2 },                  // previous is the last entry (the last rig)
        { "", { "Mine", "Yours" }, -1, 4 }, // the last user preset
        { "Crunch", { "Mine" }, +1, 2 },
        { "Crunch", { "Mine" }, -1, 0 },
        { "Lead", { "Mine" }, +1, 3 },              // from the rigs into the user presets
        { "Yours", { "Mine", "Yours" }, +1, 0 },    // the last user preset wraps to rig 0
        { "Clean", { "Mine" }, -1, 3 },             // rig 0 wraps to the last entry
        { "Crunch", { "Crunch", "Mine" }, +1, 2 },  // a rig wins over a user preset of its name
        { "Mine", { "Mine", "x", "Mine" }, +1, 0 }, // the last of equal user presets counts
        { "crunch", {}, +1, 0 },                    // names compare with their case
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.current) + " " + juce::String (c.direction));
        EXPECT_EQ (steppedPresetIndex (c.current, rigs, c.users, c.direction), c.index);
    }
}

TEST (AmpEditorRules, SlotArrowsWalkTheCurrentFilesFolderByExtension)
{
    // Creating "sub/deep.nam" also creates the sub folder. Only the files directly inside the
    // folder take part.
    testsupport::TemporaryFolder temp;
    const juce::File folder (temp.path().string());
    for (const char* name : { "b.nam", "A.nam", "c.nam", ".hidden.nam", "only.wav", "notes", "sub/deep.nam" })
        ASSERT_TRUE (folder.getChildFile (name).create());

    const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };
    const auto gone = folder.getChildFile ("gone.nam").getFullPathName();

    // The order ignores case and puts the "." of .hidden.nam first: .hidden.nam, A.nam, b.nam,
    // c.nam. With no extension, every file counts, so "notes" steps to "only.wav".
    const struct
    {
        juce::String current;
        int direction;
        const char* expected;
    } cases[] {
        { path ("A.nam"), +1, "b.nam" },
        { path ("b.nam"), +1, "c.nam" },
        { path ("c.nam"), +1, ".hidden.nam" }, // wraps; a hidden file counts, "." sorts first
        { path ("A.nam"), -1, ".hidden.nam" },
        { path ("only.wav"), +1, nullptr }, // the only file of its kind
        { gone, +1, nullptr },              // not in the folder any more
        { {}, +1, nullptr },                // empty slot
        { path ("notes"), +1, "only.wav" }, // no extension: every file (sub-folders not searched)
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.current + " " + juce::String (c.direction));
        const auto next = steppedSlotFile (c.current, c.direction);
        // A null expectation means the step must return an empty juce::File.
        if (c.expected == nullptr)
            EXPECT_EQ (next, juce::File());
        else
            EXPECT_EQ (next, folder.getChildFile (c.expected));
    }
}
} // namespace
