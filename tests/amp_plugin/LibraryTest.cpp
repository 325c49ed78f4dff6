#include "amp_plugin/Library.h"

#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

    /** A symbolic link at relative (below root) holding target as written ("." or "../x"). */
    void link (const juce::String& relative, const juce::String& target)
    {
        const auto at = root.getChildFile (relative);
        EXPECT_TRUE (at.getParentDirectory().createDirectory());
        std::error_code ec;
        std::filesystem::create_directory_symlink (target.toStdString(), at.getFullPathName().toStdString(), ec);
        EXPECT_FALSE (ec) << relative << ": " << ec.message();
    }

    static juce::String capture (const juce::String& gearType)
    {
        return "{\"version\": \"0.5.4\", \"metadata\": {\"gear_type\": \"" + gearType + "\"}, \"weights\": []}";
    }

    juce::File root;
};
} // namespace

TEST_F (LibraryTest, ThePedalTestReadsTheGearTypeWindowOfTheHeadAndTail)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool pedal;
    };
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

    struct Case
    {
        const char* rel;
        juce::String expected;
    };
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

namespace
{
/** A pack as names and paths relative to the library root, for comparing whole lists. */
using PackList = std::vector<std::pair<juce::String, juce::StringArray>>;

PackList relativePacks (const std::vector<Library::Pack>& packs, const juce::File& root)
{
    PackList list;
    for (const auto& pack : packs)
    {
        juce::StringArray files;
        for (const auto& f : pack.files)
            files.add (juce::File (f).getRelativePathFrom (root));
        list.emplace_back (pack.name, files);
    }
    return list;
}

/** A scan run under a HangGuard: the test program fails and ends if the scan does not end. */
Library scannedWithinHangLimit (const juce::File& root)
{
    return testsupport::finishedWithinHangLimit ("the library scan", [root] {
        Library library;
        library.scan (root);
        return library;
    });
}

/** One line per pack, so a failure shows both lists readably. */
std::string describe (const PackList& list)
{
    std::string text;
    for (const auto& [name, files] : list)
        text += (name + ": " + files.joinIntoString (", ") + "\n").toStdString();
    return text;
}
} // namespace

TEST_F (LibraryTest, LinkLoopsEndTheScanAndEveryRealFolderIsListedOnceUnderItsOwnPath)
{
    // Each case builds a fresh library. What lies in "amps" or "cabs" is listed only where it
    // really lies, never through a link; a link out of them is followed once.
    // A scan used to follow every link: two links to the same folder double the paths at every
    // level, so these never ended.
    struct Case
    {
        const char* what;
        std::vector<const char*> files;
        std::vector<std::pair<const char*, const char*>> links; // link, target as written
        PackList amps, cabs;
    };
    const std::vector<Case> cases {
        { "two links to the pack itself",
          { "amps/Pack/x.nam", "amps/Pack/sub/y.nam", "cabs/Cab/ir.wav" },
          { { "amps/Pack/a", "." }, { "amps/Pack/b", "." }, { "amps/Pack/sub/a", "." }, { "cabs/Cab/a", "." }, { "cabs/Cab/b", "." } },
          { { "Pack", { "amps/Pack/sub/y.nam", "amps/Pack/x.nam" } } },
          { { "Cab", { "cabs/Cab/ir.wav" } } } },
        { "links to the parent folder and to the library root",
          { "amps/Other/z.nam", "amps/Pack/x.nam", "amps/loose.nam", "cabs/Cab/ir.wav", "cabs/Cab/stray.nam" },
          { { "amps/Pack/up", ".." }, { "amps/Pack/root", "../.." }, { "amps/Pack/sub/up", "../.." } },
          { { "Other", { "amps/Other/z.nam" } }, { "Pack", { "amps/Pack/x.nam" } }, { "(loose files)", { "amps/loose.nam" } } },
          { { "Cab", { "cabs/Cab/ir.wav" } } } },
        { "a cycle between two folders",
          { "amps/Pack/one/x.nam", "amps/Pack/two/y.nam" },
          { { "amps/Pack/one/to-two", "../two" }, { "amps/Pack/two/to-one", "../one" } },
          { { "Pack", { "amps/Pack/one/x.nam", "amps/Pack/two/y.nam" } } },
          {} },
        { "links between packs, a pack linked to the amps folder and one to a folder beside it",
          { "amps/A/x.nam", "amps/B/deep/y.nam", "extra/g.nam" },
          { { "amps/A/b", "../B/deep" }, { "amps/B/a", "../A" }, { "amps/all", "." }, { "amps/G", "../extra" } },
          { { "A", { "amps/A/x.nam" } }, { "B", { "amps/B/deep/y.nam" } }, { "G", { "amps/G/g.nam" } } },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (root.deleteRecursively() && root.createDirectory());
        for (auto* f : c.files)
            write (f, capture ("amp"));
        for (const auto& [at, target] : c.links)
            link (at, target);

        const auto scanned = scannedWithinHangLimit (root);
        EXPECT_EQ (describe (relativePacks (scanned.ampPacks, root)), describe (c.amps));
        EXPECT_TRUE (scanned.pedalPacks.empty());
        EXPECT_EQ (describe (relativePacks (scanned.cabPacks, root)), describe (c.cabs));
    }
}

TEST_F (LibraryTest, ALinkOutOfTheLibraryIsFollowedOnceAndFoldersDeeperThan32LevelsAreNotEntered)
{
    // Outside the library: a folder with a capture and a link to itself, reached through two
    // links from the same pack.
    const auto outside = root.getSiblingFile (root.getFileName() + "-outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("e.nam").replaceWithText (capture ("amp")));
    std::filesystem::create_directory_symlink (".", outside.getChildFile ("self").getFullPathName().toStdString());
    link ("amps/Ext/one", outside.getFullPathName());
    link ("amps/Ext/two", outside.getFullPathName());

    // A chain of 40 real folders below the pack, a capture on every level, and on every level a
    // link to the folder itself and one to its parent.
    juce::String level ("amps/Deep");
    juce::StringArray expected;
    for (int depth = 0; depth <= 40; ++depth)
    {
        write (level + "/c.nam", capture ("amp"));
        link (level + "/a", ".");
        link (level + "/up", "..");
        if (depth <= 32) // 32 folder levels below the pack are entered, no more
            expected.add ("amps/Deep/" + juce::String::repeatedString ("d/", depth) + "c.nam");
        level += "/d";
    }
    // "c.nam" sorts before "d/...", so the list runs from the shallowest capture down.

    const auto scanned = scannedWithinHangLimit (root);
    outside.deleteRecursively();
    const PackList want { { "Deep", expected }, { "Ext", { "amps/Ext/one/e.nam" } } };
    EXPECT_EQ (describe (relativePacks (scanned.ampPacks, root)), describe (want));
}
