// Writes of a user's files (presets of both plug-ins, the settings file) cut short or killed
// midway: the old file stays whole and nothing a preset list shows is left behind.

#include "plugin_kit/AtomicFileWrite.h"
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/StateFormat.h"

#include "support/cut_short_write.h"
#include "support/preset_file_name.h"
#include "support/protected_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using cutshort::AtTheLimit;
using cutshort::bytesOf;
using cutshort::namesIn;
using cutshort::runWithFileSizeLimit;

namespace
{
/** A preset tree of a plug-in's shape: the name property and one "PARAM" child per parameter. */
juce::ValueTree presetTree (const char* treeType, const char* nameProperty, const juce::String& name, float value)
{
    juce::ValueTree tree (treeType);
    tree.setProperty (nameProperty, name, nullptr);
    for (int i = 0; i < 15; ++i)
    {
        juce::ValueTree parameter ("PARAM");
        parameter.setProperty ("id", "parameter" + juce::String (i), nullptr);
        parameter.setProperty ("value", value + (float) i, nullptr);
        tree.appendChild (parameter, nullptr);
    }
    return tree;
}

/** HOME (documents, presets and the settings file) in a scratch folder for the test's lifetime. */
class AtomicFileWrite : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        home = juce::File::createTempFile ("kit_writes");
        ASSERT_TRUE (home.createDirectory());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        setenv ("HOME", savedHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::File home;
    juce::String savedHome;
};
} // namespace

TEST_F (AtomicFileWrite, AWriteCutShortByAFullDiskLeavesTheOldFileWholeAndSaysWhy)
{
    const auto presets = home.getChildFile ("presets");
    struct Case
    {
        const char* what;
        juce::File file;
        /** Writes the file's first (0) or a newer (1) content; false with the reason. */
        std::function<bool (int version, juce::String* problem)> write;
    };
    const Case cases[] = {
        { "amp preset", presets.getChildFile ("Lead.btpreset"),
          [&] (int version, juce::String* problem) {
              return writePresetFile (presetTree ("BrakTarn", "preset", "Lead", (float) version), presets.getChildFile ("Lead.btpreset"), problem);
          } },
        { "guitar preset", presets.getChildFile ("Blues.btpreset"),
          [&] (int version, juce::String* problem) {
              return writePresetFile (presetTree ("BrakTarnGuitar", "presetName", "Blues", (float) version), presets.getChildFile ("Blues.btpreset"), problem);
          } },
        { "settings file", settingsOptions().getDefaultFile(),
          [&] (int version, juce::String* problem) {
              return storeLibraryRoot (home.getChildFile (version == 0 ? "library" : "a library chosen later"), problem);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.write (0, nullptr));
        const auto before = bytesOf (c.file);
        const auto entriesBefore = namesIn (c.file.getParentDirectory());
        ASSERT_GT (before.getSize(), 100u);

        // The disk fills half-way through the new file.
        const auto outcome = runWithFileSizeLimit (before.getSize() / 2, AtTheLimit::failWithAnError, [&] {
            juce::String problem;
            return c.write (1, &problem) ? juce::String ("written") : problem;
        });

        ASSERT_TRUE (outcome.exited);
        EXPECT_EQ (outcome.reported, "could not be written in full: file too large");
        EXPECT_EQ (bytesOf (c.file), before) << "the old file is whole";
        EXPECT_EQ (namesIn (c.file.getParentDirectory()), entriesBefore) << "no temporary file is left";

        // With room on the disk the same write goes through.
        juce::String problem;
        EXPECT_TRUE (c.write (1, &problem)) << problem;
        EXPECT_NE (bytesOf (c.file), before);
        EXPECT_EQ (namesIn (c.file.getParentDirectory()), entriesBefore);
    }

    EXPECT_EQ (storedLibraryRoot(), home.getChildFile ("a library chosen later").getFullPathName());
}

TEST_F (AtomicFileWrite, TheSettingsFileKeepsItsOtherKeysAndTheBytesJucesPropertiesFileWrites)
{
    const auto settings = settingsOptions().getDefaultFile();
    {
        juce::PropertiesFile other (settingsOptions());
        other.setValue ("somethingElse", "<kept shape=\"element\"/>");
        other.setValue ("libraryRoot", "an old folder");
        ASSERT_TRUE (other.save());
    }

    const auto folder = home.getChildFile ("library & more");
    ASSERT_TRUE (storeLibraryRoot (folder));

    // The same properties saved by JUCE's own writer, to a file beside it.
    const auto reference = settings.getSiblingFile ("reference.settings");
    {
        juce::PropertiesFile expected (reference, settingsOptions());
        expected.setValue ("somethingElse", "<kept shape=\"element\"/>");
        expected.setValue ("libraryRoot", folder.getFullPathName());
        ASSERT_TRUE (expected.save());
    }
    EXPECT_EQ (settings.loadFileAsString(), reference.loadFileAsString());
    EXPECT_EQ (storedLibraryRoot(), folder.getFullPathName());
}

TEST_F (AtomicFileWrite, ASaveKilledMidwayLeavesNothingThePresetListShowsAndTheNextSaveWorks)
{
    const auto folder = presetsFolder ("Effect");
    const auto other = folder.getChildFile (testsupport::presetFileName ("Other"));
    ASSERT_TRUE (writePresetFile (presetTree ("BrakTarn", "preset", "Other", 0.0f), other));

    // Large enough to need several writes; the process dies when the file reaches 4 KB.
    auto big = presetTree ("BrakTarn", "preset", "mine", 1.0f);
    big.setProperty ("notes", juce::String::repeatedString ("x", 40000), nullptr);
    const auto mine = folder.getChildFile (testsupport::presetFileName ("mine"));
    const auto outcome = runWithFileSizeLimit (4096, AtTheLimit::killTheProcess, [&] {
        writePresetFile (big, mine);
        return juce::String ("finished");
    });

    ASSERT_EQ (outcome.signal, SIGXFSZ) << outcome.reported;
    const auto left = namesIn (folder);
    ASSERT_EQ (left.size(), 2) << left.joinIntoString (", ") << ": the killed save left its temporary file";
    EXPECT_FALSE (mine.exists());
    EXPECT_EQ (listUserPresets ("Effect"), juce::Array<juce::File> { other });

    // The leftover does not stand in the way of the next save of that name.
    ASSERT_TRUE (writePresetFile (big, mine));
    EXPECT_EQ (listUserPresets ("Effect"), (juce::Array<juce::File> { mine, other }));
    EXPECT_NE (readPresetFile (mine, "BrakTarn"), nullptr);
}

TEST_F (AtomicFileWrite, AFileTheUserProtectedOrOneThatIsNoRegularFileIsLeftAsItIsAndTheWriteSaysWhy)
{
    // The settings file moves what is not a regular file aside before it writes (tested with
    // the settings), so it shares only the protected files.
    const juce::String settingsContent = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES/>\n";
    struct Way
    {
        const char* what;
        juce::File path;
        juce::String content;
        bool onlyRegularFiles;
        std::function<bool (juce::String* problem)> write;
    };
    const auto written = home.getChildFile ("written/Mine.btpreset");
    const Way ways[] = {
        { "the writer", written, "the user's own", false,
          [&] (juce::String* problem) { return writeFileAtomically (written, "new", 3, problem); } },
        { "the settings file", settingsOptions().getDefaultFile(), settingsContent, true,
          [&] (juce::String* problem) { return storeLibraryRoot (home.getChildFile ("library"), problem); } },
    };

    for (const auto& way : ways)
    {
        for (const auto& target : protectedfiles::protectedTargets())
        {
            if (way.onlyRegularFiles && target.protection != protectedfiles::Protection::readOnly)
                continue;
            SCOPED_TRACE (juce::String (way.what) + ", " + target.what);
            const protectedfiles::MadeTarget made (target, way.path, way.content);
            if (! made.wasMade())
                continue; // a device node needs root

            juce::String problem;
            EXPECT_FALSE (way.write (&problem));
            EXPECT_EQ (problem, target.reason);
            EXPECT_TRUE (made.isAsMade()) << made.asMade();
        }
    }
}

TEST_F (AtomicFileWrite, AReplacedFileKeepsItsPermissionsOwnerAndGroupAndANewOneGetsTheUsualMode)
{
    for (const auto& c : protectedfiles::keptAccessCases())
        protectedfiles::expectAccessKept (c, home.getChildFile ("presets/Mine.btpreset"), [] (const juce::File& file) {
            juce::String problem;
            const bool written = writeFileAtomically (file, "new", 3, &problem);
            EXPECT_EQ (problem, "");
            return written;
        });
}
