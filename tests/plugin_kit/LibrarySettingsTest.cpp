/*
 * Tests how the library root is chosen: a non-empty BRAKTARN_LIBRARY first, then a stored folder
 * holding amps or cabs, then the BrakTarn folder under Documents. Other tests cover the settings
 * file options, settings files that are refused unread and kept aside, the bundle library path,
 * the preset folders and their listing through link loops, and writing the settings file under
 * other locales. The fixture points HOME at a new temporary folder for each test and unsets
 * BRAKTARN_LIBRARY, so the settings file, Documents and presets all resolve below that folder.
 * TearDown restores the variables and deletes the folder.
 */
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/StateKeys.h"

#include "support/hang_guard.h"
#include "support/test_locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Gives each test a home folder of its own (documents and application data live below it) and
// a clean BRAKTARN_LIBRARY, restoring both afterwards.
class LibrarySettingsTest : public ::testing::Test
{
protected:
    // Whether BRAKTARN_LIBRARY was set is remembered apart from its value, so TearDown can unset
    // it again rather than leave it set to an empty string.
    void SetUp() override
    {
        savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        const char* lib = std::getenv ("BRAKTARN_LIBRARY");
        hadLibrary = lib != nullptr;
        if (hadLibrary)
            savedLibrary = lib;
        // createTempFile only yields an unused name in the temporary folder, and createDirectory
        // makes it a folder; the ASSERT ends the test at once if that fails.
        home = juce::File::createTempFile ("kit_home");
        ASSERT_TRUE (home.createDirectory());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("BRAKTARN_LIBRARY");
    }

    // Restoring the variables before deleting home means later tests start from the process's own
    // environment, and the recursive delete removes every settings file, preset and link the test
    // made.
    void TearDown() override
    {
        setenv ("HOME", savedHome.toRawUTF8(), 1);
        if (hadLibrary)
            setenv ("BRAKTARN_LIBRARY", savedLibrary.toRawUTF8(), 1);
        else
            unsetenv ("BRAKTARN_LIBRARY");
        home.deleteRecursively();
    }

    // Writes libraryRoot straight into a PropertiesFile built from settingsOptions, rather than
    // through storeLibraryRoot, so the reading side can be tested on a folder that findLibraryRoot
    // may refuse.
    void writeStoredRoot (const juce::File& folder)
    {
        juce::PropertiesFile settings (settingsOptions());
        settings.setValue ("libraryRoot", folder.getFullPathName());
        ASSERT_TRUE (settings.save());
    }

    // Uses EXPECT rather than ASSERT, so a folder that fails to appear is reported and the test
    // carries on with the returned path.
    juce::File makeFolder (const juce::String& relative)
    {
        auto f = home.getChildFile (relative);
        EXPECT_TRUE (f.createDirectory());
        return f;
    }

    // The fallback root findLibraryRoot is expected to give when neither the variable nor an
    // accepted stored folder applies: HOME/Documents/ followed by StateKeys::documentsFolderName.
    juce::File documentsLibrary() const { return home.getChildFile ("Documents").getChildFile (StateKeys::documentsFolderName); }

    juce::File home;
    juce::String savedHome, savedLibrary;
    bool hadLibrary = false;
};
} // namespace

TEST_F (LibrarySettingsTest, SettingsOptionsDescribeOneXmlFileNamedBrakTarnInTheApplicationDataFolder)
{
    const auto options = settingsOptions();
    EXPECT_EQ (options.applicationName, "BrakTarn");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
    // With HOME at the temporary folder the options resolve to
    // HOME/.config/BrakTarn/BrakTarn.settings, which fixes where the other tests find and corrupt
    // the file.
    EXPECT_EQ (options.getDefaultFile(), home.getChildFile (".config/BrakTarn/BrakTarn.settings"));
}

TEST_F (LibrarySettingsTest, TheEnvironmentVariableWinsEvenForAFolderThatDoesNotExist)
{
    // The stored folder holds amps, so it would be accepted on its own; that shows the variable
    // wins over it and not just over the Documents fallback.
    const auto stored = makeFolder ("stored");
    stored.getChildFile ("amps").createDirectory();
    storeLibraryRoot (stored);

    const auto missing = home.getChildFile ("nowhere/lib");
    setenv ("BRAKTARN_LIBRARY", missing.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (findLibraryRoot(), missing);

    // Set but empty counts as not set.
    setenv ("BRAKTARN_LIBRARY", "", 1);
    EXPECT_EQ (findLibraryRoot(), stored);
}

TEST_F (LibrarySettingsTest, ARelativeVariableIsTakenFromTheFolderTheProcessStartedIn)
{
    // A host moves the working folder while it loads the module (JUCE's VST3 host does); PWD
    // still names the folder the user started the process in. Without a usable PWD the working
    // folder counts.
    const auto started = makeFolder ("started");
    const auto moved = makeFolder ("moved");
    const auto savedFolder = juce::File::getCurrentWorkingDirectory();
    const auto savedPwd = juce::SystemStats::getEnvironmentVariable ("PWD", {});
    // With the working folder moved away from started, the first case can only pass if PWD, and
    // not the working folder, is used to resolve the relative variable out/lib.
    ASSERT_TRUE (moved.setAsCurrentWorkingDirectory());
    setenv ("BRAKTARN_LIBRARY", "out/lib", 1);

    struct Case
    {
        juce::String pwd;
        juce::File expected;
    };
    // An absolute PWD resolves out/lib below started; a relative PWD and an empty one are both
    // passed over, so out/lib resolves below the working folder moved.
    for (const auto& c : { Case { started.getFullPathName(), started.getChildFile ("out/lib") },
                           Case { "relative/pwd", moved.getChildFile ("out/lib") },
                           Case { "", moved.getChildFile ("out/lib") } })
    {
        SCOPED_TRACE (c.pwd);
        setenv ("PWD", c.pwd.toRawUTF8(), 1);
        EXPECT_EQ (findLibraryRoot(), c.expected);
    }

    // PWD and the working folder belong to the whole process, so they are put back for the tests
    // that follow.
    setenv ("PWD", savedPwd.toRawUTF8(), 1);
    savedFolder.setAsCurrentWorkingDirectory();
}

TEST_F (LibrarySettingsTest, AStoredFolderIsUsedOnlyWhenItHoldsAmpsOrCabs)
{
    struct Case
    {
        const char* subFolder;
        bool accepted;
    };
    // Each case writes a new libraryRoot over the previous one, so only the folder of the current
    // case is looked at; a folder with only a guitar subfolder falls back to documentsLibrary.
    for (const auto& c : { Case { "amps", true }, Case { "cabs", true }, Case { "guitar", false } })
    {
        SCOPED_TRACE (c.subFolder);
        const auto folder = makeFolder (juce::String ("lib_") + c.subFolder);
        folder.getChildFile (c.subFolder).createDirectory();
        writeStoredRoot (folder);
        EXPECT_EQ (findLibraryRoot(), c.accepted ? folder : documentsLibrary());
    }
}

namespace
{
// Builds count unclosed opening tags, e.g. 3 gives "<a><a><a>"; 10000 of them make the deeply
// nested case.
std::string repeatedOpenTags (int count)
{
    std::string tags;
    for (int i = 0; i < count; ++i)
        tags += "<a>";
    return tags;
}
} // namespace

TEST_F (LibrarySettingsTest, ASettingsFileThatIsNotSafeToParseIsNeverReadAndIsKeptAsideWhenAFolderIsStored)
{
    const auto folder = makeFolder ("lib");
    folder.getChildFile ("amps").createDirectory();
    const auto settingsFile = settingsOptions().getDefaultFile();
    // The settings folder under .config does not exist in a fresh home, and replaceWithData needs
    // it before it can write the file.
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());

    struct Case
    {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        // JUCE's parser never returns from the first; the others are refused as the state readers refuse them.
        { "processing instruction and text inside the root",
          "<PROPERTIES><?x?>text<VALUE name=\"libraryRoot\" val=\"" + folder.getFullPathName().toStdString() + "\"/></PROPERTIES>" },
        { "nested 10000 deep", "<PROPERTIES>" + repeatedOpenTags (10000) + "</PROPERTIES>" },
        { "not UTF-8", "<PROPERTIES><VALUE name=\"libraryRoot\" val=\"\xfe" },
        { "over 64 KB", "<PROPERTIES>" + std::string (70000, ' ') + "</PROPERTIES>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case replaces the settings file with its bytes, including the damaged copy kept by
        // the case before, so every case starts from its own content.
        ASSERT_TRUE (settingsFile.replaceWithData (c.content.data(), c.content.size()));
        EXPECT_EQ (storedLibraryRoot(), juce::String());
        EXPECT_EQ (findLibraryRoot(), documentsLibrary());

        // Storing must succeed over a refused file, and the old bytes must then be found unchanged
        // beside it under the settings file name with ".damaged" appended.
        ASSERT_TRUE (storeLibraryRoot (folder));
        EXPECT_EQ (findLibraryRoot(), folder);
        juce::MemoryBlock kept;
        ASSERT_TRUE (settingsFile.getSiblingFile (settingsFile.getFileName() + ".damaged").loadFileAsData (kept));
        EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), c.content);
    }

    // Not a regular file: never opened, and nothing is stored in its place.
    ASSERT_TRUE (settingsFile.deleteFile());
    // With a folder at the settings file's path, reading gives an empty root and storing returns
    // false.
    ASSERT_TRUE (settingsFile.createDirectory());
    EXPECT_EQ (storedLibraryRoot(), juce::String());
    EXPECT_FALSE (storeLibraryRoot (folder));
}

TEST_F (LibrarySettingsTest, WithNothingElseTheRootIsBrakTarnInTheDocumentsFolderWhetherItExistsOrNot)
{
    // The fallback is returned although the folder does not exist, so findLibraryRoot must not
    // create it.
    EXPECT_EQ (findLibraryRoot(), documentsLibrary());
    EXPECT_FALSE (documentsLibrary().exists());
}

TEST_F (LibrarySettingsTest, TheBundleLibraryLiesInResourcesBesideThePlatformFolderOfTheModule)
{
    const juce::File module ("/opt/x/BrakTarn.vst3/Contents/x86_64-linux/BrakTarn.so");
    // The path is computed from the module path alone: up from the platform folder x86_64-linux to
    // Contents, then into Resources/Library.
    EXPECT_EQ (bundleLibraryFolder (module), juce::File ("/opt/x/BrakTarn.vst3/Contents/Resources/Library"));
    // In this test process the module is the test executable, named kit_tests.
    EXPECT_TRUE (currentModuleFile().existsAsFile());
    EXPECT_EQ (currentModuleFile().getFileName(), "kit_tests");
}

TEST_F (LibrarySettingsTest, PresetsFolderIsBelowDocumentsBrakTarnPresetsAndItsKind)
{
    // Spelled out here, as in the next test: the folders and files users already have are found
    // by these names.
    EXPECT_EQ (presetsFolder ("Effect"), home.getChildFile ("Documents/BrakTarn/Presets/Effect"));
    EXPECT_EQ (presetsFolder ("Guitar"), home.getChildFile ("Documents/BrakTarn/Presets/Guitar"));
    // presetsFolder only computes the path; a fresh home has no Presets folder yet.
    EXPECT_FALSE (presetsFolder ("Effect").exists());
}

TEST_F (LibrarySettingsTest, UserPresetsAreListedRecursivelyInCaseInsensitivePathOrder)
{
    // A kind folder that does not exist gives an empty list.
    EXPECT_TRUE (listUserPresets ("Effect").isEmpty());

    const auto kind = presetsFolder ("Effect");
    ASSERT_TRUE (kind.getChildFile ("a").createDirectory());
    for (auto name : { "b.btpreset", "A.btpreset", "a/x.btpreset", "notes.txt", ".hidden.btpreset" })
        ASSERT_TRUE (kind.getChildFile (name).replaceWithText ("x"));
    // A preset of another kind sits in a sibling folder and must not reach the Effect list.
    presetsFolder ("Guitar").getChildFile ("g.btpreset").create();

    const auto list = listUserPresets ("Effect");
    // Four entries: every .btpreset file below Effect, the hidden one and the one in a included;
    // notes.txt is not listed.
    ASSERT_EQ (list.size(), 4);
    // Whole relative paths are compared ignoring case: ".hidden" sorts first because '.' comes
    // before letters, and "A.btpreset" sorts before "a/x.btpreset" because '.' comes before '/'.
    EXPECT_EQ (list[0], kind.getChildFile (".hidden.btpreset"));
    EXPECT_EQ (list[1], kind.getChildFile ("A.btpreset"));
    EXPECT_EQ (list[2], kind.getChildFile ("a/x.btpreset"));
    EXPECT_EQ (list[3], kind.getChildFile ("b.btpreset"));
}

TEST_F (LibrarySettingsTest, LinkLoopsInThePresetsFolderEndTheListAndEveryPresetIsListedOnce)
{
    // The preset menus of both editors list the folder each time they open; a loop used to
    // freeze the editor. Each case builds a fresh kind folder; paths below are relative to it.
    struct Case
    {
        const char* what;
        std::vector<std::string> files;
        std::vector<std::pair<std::string, std::string>> links; // link, target as written
        std::vector<juce::String> expected;
    };
    std::vector<Case> cases {
        // clang-format off
        { "two links to the folder itself", { "x.btpreset", "sub/y.btpreset" },
          { { "a", "." }, { "b", "." } }, { "sub/y.btpreset", "x.btpreset" } },
        { "links to the parent folder and its parent", { "x.btpreset" },
          { { "up", ".." }, { "sub/up", "../.." }, { "sub/top", "../../.." } }, { "x.btpreset" } },
        { "a cycle between two folders", { "one/x.btpreset", "two/y.btpreset" },
          { { "one/to-two", "../two" }, { "two/to-one", "../one" } }, { "one/x.btpreset", "two/y.btpreset" } },
        // clang-format on
    };
    // A chain of 40 real folders with a preset and links to itself and its parent on every level:
    // 32 folder levels below the kind folder are entered, no more ("a.btpreset" sorts before "d/").
    Case deep { "a very deep chain", {}, {}, {} };
    // Depth d prefixes d copies of "d/", e.g. depth 2 gives "d/d/a.btpreset" and the links
    // "d/d/self" to "." and "d/d/up" to "..". Presets are made at depths 0 to 40, but only the 33
    // at depths 0 to 32 are expected.
    for (int depth = 0; depth <= 40; ++depth)
    {
        const auto level = juce::String::repeatedString ("d/", depth).toStdString();
        deep.files.push_back (level + "a.btpreset");
        deep.links.emplace_back (level + "self", ".");
        deep.links.emplace_back (level + "up", "..");
        if (depth <= 32)
            deep.expected.push_back (level + "a.btpreset");
    }
    cases.push_back (deep);

    const auto kind = presetsFolder ("Effect");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Deleting the Presets folder, the kind's parent, gives each case an empty tree, with no
        // files or links left by the case before.
        kind.getParentDirectory().deleteRecursively();
        for (const auto& f : c.files)
        {
            ASSERT_TRUE (kind.getChildFile (f).getParentDirectory().createDirectory());
            ASSERT_TRUE (kind.getChildFile (f).replaceWithText ("x"));
        }
        for (const auto& [at, target] : c.links)
        {
            const auto link = kind.getChildFile (at);
            ASSERT_TRUE (link.getParentDirectory().createDirectory());
            // Relative link targets resolve from the folder that holds the link, so "." points
            // back at that folder and ".." at its parent, which makes each link a loop.
            std::filesystem::create_directory_symlink (target, link.getFullPathName().toStdString());
        }

        const auto listed = testsupport::finishedWithinHangLimit ("listing the presets", [] { return listUserPresets ("Effect"); });
        // Paths relative to the kind folder keep the expected lists free of the temporary home's
        // path.
        std::vector<juce::String> relative;
        for (const auto& f : listed)
            relative.push_back (f.getRelativePathFrom (kind));
        // Comparing whole vectors checks order and count together, so a preset listed twice
        // through a link fails the case.
        EXPECT_EQ (relative, c.expected);
    }
}

//==============================================================================
namespace
{
// Reuses the home-folder setup of LibrarySettingsTest and adds one locale case as the test
// parameter.
class SettingsUnderLocale : public LibrarySettingsTest, public ::testing::WithParamInterface<testsupport::LocaleCase>
{
};
} // namespace

TEST_P (SettingsUnderLocale, TheSettingsFileIsWrittenAsUnderCAndReadBack)
{
    // The name holds a decimal point and a capital I, and the stored root must read back as
    // exactly the same text under every locale case.
    const auto folder = makeFolder ("Library 1.5 I");
    ASSERT_TRUE (storeLibraryRoot (folder));
    const auto file = settingsOptions().getDefaultFile();
    // The reference text is written before any locale is switched, then the file is deleted so the
    // second store writes a new file rather than keeping this one.
    const auto writtenInC = file.loadFileAsString();
    ASSERT_TRUE (file.deleteFile());

    testsupport::ScopedLocale locale (GetParam());
    // A locale that cannot be set up skips the test and gives the reason, instead of failing it.
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    ASSERT_TRUE (storeLibraryRoot (folder));
    EXPECT_EQ (file.loadFileAsString(), writtenInC);
    EXPECT_EQ (storedLibraryRoot(), folder.getFullPathName());
}

// One test instance per entry of localeCases, each named by localeCaseName.
INSTANTIATE_TEST_SUITE_P (Locales, SettingsUnderLocale, ::testing::ValuesIn (testsupport::localeCases()),
                          testsupport::localeCaseName);
