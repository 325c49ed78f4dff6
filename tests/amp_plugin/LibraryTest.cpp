#include "amp_plugin/Library.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::createTempFile ("library");
        ASSERT_TRUE (root.createDirectory());
    }
    void TearDown() override { root.deleteRecursively(); }

    juce::File write (const juce::String& relative, const juce::String& text)
    {
        auto f = root.getChildFile (relative);
        EXPECT_TRUE (f.getParentDirectory().createDirectory());
        EXPECT_TRUE (f.replaceWithText (text, false, false, nullptr));
        return f;
    }

    juce::String path (const juce::String& relative) const { return root.getChildFile (relative).getFullPathName(); }

    static juce::String capture (const juce::String& gearType)
    {
        return "{\"version\": \"0.5.4\", \"metadata\": {\"gear_type\": \"" + gearType + "\"}, \"weights\": []}";
    }

    juce::File root;
};
} // namespace

TEST_F (LibraryTest, ThePedalTestReadsTheGearTypeWindowOfTheHeadAndTail)
{
    struct Case { const char* what; juce::String text; bool pedal; };
    const juce::String filler (juce::String::repeatedString ("0,", 6000)); // 12000 bytes
    const std::vector<Case> cases {
        { "pedal in the head", capture ("pedal"), true },
        { "amp", capture ("amp"), false },
        { "no key at all", "{\"weights\": [1, 2]}", false },
        { "capital P is not a pedal", capture ("Pedal"), false },
        { "next key inside the 40-character window",
          "{\"gear_type\": \"amp\", \"pedalish\": 1}", true },
        { "next key beyond the window",
          "{\"gear_type\": \"amp\",                  \"pedalish\": 1}", false },
        { "key at the very end of a long file", filler + capture ("pedal"), true },
        { "12000 bytes are examined whole", filler.substring (0, 6000) + capture ("pedal") + filler.substring (0, 5900), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (Library::isPedalCapture (write ("x.nam", c.text)), c.pedal);
    }

    // 20000 bytes with the key between byte 8192 and 11807: neither examined part sees it.
    auto middle = juce::String::repeatedString (" ", 9000) + capture ("pedal");
    middle += juce::String::repeatedString (" ", 20000 - middle.length());
    ASSERT_EQ (middle.length(), 20000);
    EXPECT_FALSE (Library::isPedalCapture (write ("mid.nam", middle)));
    EXPECT_FALSE (Library::isPedalCapture (root.getChildFile ("missing.nam")));
}

TEST_F (LibraryTest, ScanGroupsCapturesAndCabinetsIntoSortedPacksWithLooseFilesLast)
{
    write ("amps/Zeta/b.nam", capture ("amp"));
    write ("amps/Zeta/deep/er/a.nam", capture ("amp"));
    write ("amps/alpha/Od.NAM", capture ("pedal"));
    write ("amps/alpha/fuzz.nam", capture ("pedal"));
    write ("amps/alpha/plexi.nam", capture ("amp"));
    write ("amps/alpha/readme.txt", "x");
    write ("amps/empty/readme.txt", "x");
    write ("amps/loose.nam", capture ("amp"));
    write ("cabs/B/x.wav", "x");
    write ("cabs/a/y.wav", "x");
    write ("cabs/aiff only/z.aiff", "x");
    write ("cabs/top.wav", "x");

    Library library;
    library.scan (root);
    EXPECT_EQ (library.root, root);

    ASSERT_EQ (library.ampPacks.size(), 3u);
    EXPECT_EQ (library.ampPacks[0].name, "alpha");
    EXPECT_EQ (library.ampPacks[0].files, juce::StringArray (path ("amps/alpha/plexi.nam")));
    EXPECT_EQ (library.ampPacks[1].name, "Zeta");
    EXPECT_EQ (library.ampPacks[1].files, juce::StringArray (path ("amps/Zeta/b.nam"), path ("amps/Zeta/deep/er/a.nam")));
    EXPECT_EQ (library.ampPacks[2].name, "(loose files)");
    EXPECT_EQ (library.ampPacks[2].files, juce::StringArray (path ("amps/loose.nam")));

    ASSERT_EQ (library.pedalPacks.size(), 1u);
    EXPECT_EQ (library.pedalPacks[0].name, "alpha");
    EXPECT_EQ (library.pedalPacks[0].files, juce::StringArray (path ("amps/alpha/fuzz.nam"), path ("amps/alpha/Od.NAM")));

    ASSERT_EQ (library.cabPacks.size(), 3u);
    EXPECT_EQ (library.cabPacks[0].name, "a");
    EXPECT_EQ (library.cabPacks[1].name, "B");
    EXPECT_EQ (library.cabPacks[2].name, "(loose files)");
    EXPECT_EQ (library.cabPacks[2].files, juce::StringArray (path ("cabs/top.wav")));

    // A rescan replaces everything; a root without amps or cabs gives empty lists.
    library.scan (root.getChildFile ("amps/empty"));
    EXPECT_TRUE (library.ampPacks.empty() && library.pedalPacks.empty() && library.cabPacks.empty());
}

TEST_F (LibraryTest, ResolveFindsTheFileOnDiskOrByNamePreferringTheOriginalPackFamily)
{
    write ("amps/Other/tone.nam", capture ("amp"));
    write ("amps/Clean Pack (2)/tone.nam", capture ("amp"));
    write ("amps/Unrelated/solo.nam", capture ("amp"));
    write ("cabs/Cab/ir.wav", "x");

    Library library;
    EXPECT_EQ (library.resolve ("amps/Other/tone.nam"), juce::File()); // no root yet
    library.scan (root);

    EXPECT_EQ (library.resolve (""), juce::File());
    EXPECT_EQ (library.resolve ("cabs/Cab/ir.wav"), root.getChildFile ("cabs/Cab/ir.wav"));
    EXPECT_EQ (library.resolve ("amps/Clean Pack (1)/tone.nam"), root.getChildFile ("amps/Clean Pack (2)/tone.nam"));
    EXPECT_EQ (library.resolve ("amps/Gone/SOLO.nam"), root.getChildFile ("amps/Unrelated/solo.nam"));
    EXPECT_EQ (library.resolve ("amps/Gone/none.nam"), root.getChildFile ("amps/Gone/none.nam"));
    EXPECT_FALSE (library.resolve ("amps/Gone/none.nam").exists());
}

TEST_F (LibraryTest, AStoredRelativePathNeverLeadsOutOfTheLibrary)
{
    write ("amps/Pack/a.nam", capture ("amp"));
    // A file beside the library that a hostile preset would like to reach.
    const auto outside = root.getSiblingFile (root.getFileName() + "-secret.nam");
    ASSERT_TRUE (outside.replaceWithText ("secret"));
    Library library;
    library.scan (root);

    struct Case { const char* rel; juce::String expected; };
    const Case cases[] {
        { "amps/Pack/a.nam", path ("amps/Pack/a.nam") },
        { "amps/Pack/../Pack/a.nam", path ("amps/Pack/a.nam") },
        { "../library-secret.nam", {} },
        { "amps/../../x.nam", {} },
        { "/etc/passwd", {} },
        { "\\etc\\passwd", {} },
        { "C:/Windows/win.ini", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rel);
        EXPECT_EQ (library.resolve (c.rel).getFullPathName(), c.expected);
    }
    const auto climb = "../" + outside.getFileName();
    EXPECT_EQ (library.resolve (climb), juce::File());
    outside.deleteFile();
}

TEST_F (LibraryTest, SpecialFilesInTheLibraryAreNeitherListedNorOpened)
{
    write ("amps/Pack/a.nam", capture ("amp"));
    ASSERT_TRUE (root.getChildFile ("cabs/Pack").createDirectory());
    for (const char* fifo : { "amps/Pack/pipe.nam", "cabs/Pack/pipe.wav" })
        ASSERT_EQ (::mkfifo (root.getChildFile (fifo).getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_FALSE (Library::isPedalCapture (root.getChildFile ("amps/Pack/pipe.nam"))); // returns at once
    Library library;
    library.scan (root); // would block on the FIFO if it opened it
    ASSERT_EQ (library.ampPacks.size(), 1u);
    EXPECT_EQ (library.ampPacks[0].files, juce::StringArray (path ("amps/Pack/a.nam")));
    EXPECT_TRUE (library.cabPacks.empty());
}
