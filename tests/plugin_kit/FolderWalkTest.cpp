#include "plugin_kit/FolderWalk.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
class FolderWalkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        top = juce::File::createTempFile ("walk");
        ASSERT_TRUE (top.createDirectory());
        start = top.getChildFile ("start");
        ASSERT_TRUE (start.createDirectory());
    }
    void TearDown() override { top.deleteRecursively(); }

    void file (const juce::String& relative)
    {
        const auto f = top.getChildFile (relative);
        ASSERT_TRUE (f.getParentDirectory().createDirectory());
        ASSERT_TRUE (f.replaceWithText ("x"));
    }

    /** A symbolic link at relative (below top) holding target as written. */
    void link (const juce::String& relative, const juce::String& target)
    {
        const auto at = top.getChildFile (relative);
        ASSERT_TRUE (at.getParentDirectory().createDirectory());
        std::filesystem::create_directory_symlink (target.toStdString(), at.getFullPathName().toStdString());
    }

    /** Paths relative to top, sorted, one string. */
    juce::String relative (juce::Array<juce::File> files) const
    {
        juce::StringArray paths;
        for (const auto& f : files)
            paths.add (f.getRelativePathFrom (top));
        paths.sort (true);
        return paths.joinIntoString (" ");
    }

    juce::File top, start;
};
} // namespace

TEST_F (FolderWalkTest, TheWalkStopsAfterItsLimitOfEntriesRead)
{
    // The start folder holds three folders (3 entries), each four files (12 more): 15 entries.
    for (auto sub : { "a", "b", "c" })
        for (auto name : { "1", "2", "3", "4" })
            file (juce::String ("start/") + sub + "/" + name + ".txt");

    struct Case
    {
        int maxEntries;
        int files;
        bool cutShort;
    };
    // 14 entries: 3 + 4 (a) + 4 (b) + 3 of c's. 10 entries: 3 + 4 + 3 of b's.
    for (const auto& c : { Case { 15, 12, false }, Case { 14, 11, true }, Case { 10, 7, true }, Case { 2, 0, true } })
    {
        SCOPED_TRACE (c.maxEntries);
        FolderWalk walk (maxFolderDepth, c.maxEntries);
        EXPECT_EQ (walk.files (start, true, "*.txt", false).size(), c.files);
        EXPECT_EQ (walk.wasCutShort(), c.cutShort);
    }
}

TEST_F (FolderWalkTest, FoldersDeeperThanTheLimitBelowTheStartAreNotEntered)
{
    file ("start/0.txt");
    file ("start/d/1.txt");
    file ("start/d/d/2.txt");
    file ("start/d/d/d/3.txt");

    struct Case
    {
        int maxDepth;
        const char* found;
        bool cutShort;
    };
    for (const auto& c : { Case { 3, "start/0.txt start/d/1.txt start/d/d/2.txt start/d/d/d/3.txt", false },
                           Case { 2, "start/0.txt start/d/1.txt start/d/d/2.txt", true },
                           Case { 0, "start/0.txt", true } })
    {
        SCOPED_TRACE (c.maxDepth);
        FolderWalk walk (c.maxDepth, maxFolderEntries);
        EXPECT_EQ (relative (walk.files (start, true, "*", false)), c.found);
        EXPECT_EQ (walk.wasCutShort(), c.cutShort);
    }
    // Not recursive: the start folder only.
    FolderWalk walk;
    EXPECT_EQ (relative (walk.files (start, false, "*", false)), "start/0.txt");
    EXPECT_FALSE (walk.wasCutShort());
}

TEST_F (FolderWalkTest, NamesMatchTheWildcardWithOrWithoutRegardToCaseAndHiddenFilesCount)
{
    for (auto name : { "start/a.nam", "start/B.NAM", "start/.hidden.nam", "start/c.wav", "start/.h/d.nam" })
        file (name);
    FolderWalk exact, anyCase;
    EXPECT_EQ (relative (exact.files (start, true, "*.nam", false)), "start/.h/d.nam start/.hidden.nam start/a.nam");
    EXPECT_EQ (relative (anyCase.files (start, true, "*.nam", true)), "start/.h/d.nam start/.hidden.nam start/a.nam start/B.NAM");
}

TEST_F (FolderWalkTest, EachRealFolderIsEnteredOnceAndAStartFolderOnlyFromInside)
{
    file ("start/A/a.txt");
    file ("start/B/b.txt");
    file ("start/.hidden/h.txt");
    file ("start/loose.txt");
    file ("outside/o.txt");
    link ("start/C", "A");          // into the start folder: not followed
    link ("start/B/up", "..");      // the start folder itself
    link ("start/E", "../outside"); // out of it: followed once
    link ("start/F", "../outside");
    link ("start/R", ".."); // out of it, to the folder that holds it and "outside"
    link ("outside/self", ".");

    FolderWalk folders;
    EXPECT_EQ (relative (folders.subFolders (start)), "start/.hidden start/A start/B start/E start/R");
    EXPECT_EQ (relative (folders.subFolders (start)), ""); // all entered by now

    FolderWalk files;
    EXPECT_EQ (relative (files.files (start, true, "*", false)),
               "start/.hidden/h.txt start/A/a.txt start/B/b.txt start/E/o.txt start/loose.txt");
    EXPECT_FALSE (files.wasCutShort());

    // A start folder is listed even when this walk has entered it before.
    EXPECT_EQ (relative (files.files (start.getChildFile ("A"), true, "*", false)), "start/A/a.txt");

    // A folder given to enterOnlyFromInside is entered neither through a link (E, F) nor from a
    // folder outside it (R's "outside").
    FolderWalk closed;
    closed.enterOnlyFromInside (top.getChildFile ("outside"));
    EXPECT_EQ (relative (closed.files (start, true, "*", false)),
               "start/.hidden/h.txt start/A/a.txt start/B/b.txt start/loose.txt");

    // A missing folder lists nothing.
    FolderWalk missing;
    EXPECT_EQ (missing.files (top.getChildFile ("none"), true, "*", false).size(), 0);
    EXPECT_EQ (missing.subFolders (top.getChildFile ("none")).size(), 0);
}
