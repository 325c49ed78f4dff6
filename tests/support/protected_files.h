#pragma once

// Files a save must leave as they are, and the access a replaced file keeps: the same cases for
// every way a file is saved (the writer itself, each plug-in's preset save, the settings file).
// Each case is made in a folder of its own that holds nothing else. POSIX only.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace protectedfiles
{
/** Everything a save could change below a folder, the folder included, as text: each entry's
    name, type and permission bits, owner, group and inode, a link's target and a regular file's
    bytes. Nothing else is ever opened (a FIFO would block, a device never end). */
inline std::string snapshotOf (const juce::File& folder)
{
    namespace fs = std::filesystem;
    const fs::path root (folder.getFullPathName().toStdString());
    std::vector<fs::path> entries { root };
    std::error_code error;
    for (fs::recursive_directory_iterator it (root, error), end; ! error && it != end; it.increment (error))
        entries.push_back (it->path());
    std::sort (entries.begin() + 1, entries.end());

    std::string text;
    for (const auto& entry : entries)
    {
        struct stat info
        {
        };
        if (::lstat (entry.c_str(), &info) != 0)
            continue;
        text += entry.lexically_relative (root).string() + " mode " + std::to_string (info.st_mode) + " owner "
                + std::to_string (info.st_uid) + ":" + std::to_string (info.st_gid) + " inode " + std::to_string (info.st_ino);
        if (S_ISLNK (info.st_mode))
            text += " -> " + fs::read_symlink (entry, error).string();
        if (S_ISREG (info.st_mode))
            text += " holds " + juce::File (entry.string()).loadFileAsString().toStdString();
        text += "\n";
    }
    return text;
}

/** What protects a target. */
enum class Protection
{
    readOnly,        ///< a regular file (or a link to one) its user protected
    notARegularFile, ///< no regular file at all: it must never be replaced by one
};

/** A target a save must refuse and leave as it is, and the reason the writer gives. */
struct ProtectedTarget
{
    const char* what;
    Protection protection;
    juce::String reason;
    /** Makes it at the path, with the content where it holds a file; false when this system does
        not allow it here (a device node needs root). */
    std::function<bool (const juce::File& path, const juce::String& content)> make;
};

inline bool writeWithMode (const juce::File& file, const juce::String& content, mode_t mode)
{
    return file.replaceWithText (content) && ::chmod (file.getFullPathName().toRawUTF8(), mode) == 0;
}

inline bool makeLink (const juce::File& link, const juce::String& target)
{
    return ::symlink (target.toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
}

inline const std::vector<ProtectedTarget>& protectedTargets()
{
    static const std::vector<ProtectedTarget> targets {
        { "a read-only file", Protection::readOnly, "could not be written: the file is read-only",
          [] (const juce::File& path, const juce::String& content) { return writeWithMode (path, content, 0444); } },
        { "a link to a read-only file", Protection::readOnly, "could not be written: the file is read-only",
          [] (const juce::File& path, const juce::String& content) {
              return writeWithMode (path.getSiblingFile ("kept elsewhere"), content, 0444) && makeLink (path, "kept elsewhere");
          } },
        { "a file in a read-only folder", Protection::readOnly, "could not be written: its folder is read-only",
          [] (const juce::File& path, const juce::String& content) {
              return writeWithMode (path, content, 0644) && ::chmod (path.getParentDirectory().getFullPathName().toRawUTF8(), 0555) == 0;
          } },
        { "a folder", Protection::notARegularFile, "is a folder",
          [] (const juce::File& path, const juce::String&) { return path.createDirectory().wasOk(); } },
        { "a FIFO", Protection::notARegularFile, "is not a regular file",
          [] (const juce::File& path, const juce::String&) { return ::mkfifo (path.getFullPathName().toRawUTF8(), 0644) == 0; } },
        { "a device", Protection::notARegularFile, "is not a regular file",
          [] (const juce::File& path, const juce::String&) {
              return ::mknod (path.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 7)) == 0; // as /dev/full
          } },
        { "a link to a device", Protection::notARegularFile, "is not a regular file",
          [] (const juce::File& path, const juce::String&) { return makeLink (path, "/dev/full"); } },
        { "a link that leads back to itself", Protection::notARegularFile, "is a link that leads back to itself",
          [] (const juce::File& path, const juce::String&) {
              return makeLink (path, "other link") && makeLink (path.getSiblingFile ("other link"), path.getFileName());
          } },
    };
    return targets;
}

/** A protected target made at a path whose folder is made for it; the folder goes (made
    writable again first) with this object. */
class MadeTarget
{
public:
    MadeTarget (const ProtectedTarget& target, const juce::File& pathToUse, const juce::String& content = "the user's own")
        : path (pathToUse)
    {
        EXPECT_TRUE (folder().createDirectory().wasOk());
        made = target.make (path, content);
        before = snapshotOf (folder());
    }

    ~MadeTarget()
    {
        ::chmod (folder().getFullPathName().toRawUTF8(), 0755);
        folder().deleteRecursively();
    }

    /** False when this system does not allow the target here: the case is passed over. */
    bool wasMade() const { return made; }

    /** Nothing in the folder changed since the target was made (no temporary file left either). */
    bool isAsMade() const { return snapshotOf (folder()) == before; }

    /** The snapshot taken after making, for a failure message. */
    const std::string& asMade() const { return before; }

    juce::File folder() const { return path.getParentDirectory(); }

private:
    juce::File path;
    bool made = false;
    std::string before;

    JUCE_DECLARE_NON_COPYABLE (MadeTarget)
};

//==============================================================================
/** Sets the process's file creation mask while alive. */
class ScopedUmask
{
public:
    explicit ScopedUmask (mode_t mask) : saved (::umask (mask)) {}
    ~ScopedUmask() { ::umask (saved); }

private:
    mode_t saved;
};

/** A save over a file (or of a new one) and the access the saved file must have. */
struct KeptAccess
{
    const char* what;
    mode_t umask;
    std::optional<mode_t> oldMode; ///< none: no file there before
    mode_t expectedMode;
    bool ownedByAnotherUser; ///< the old file belongs to "nobody" (when the test may give it away)
};

inline const std::vector<KeptAccess>& keptAccessCases()
{
    static const std::vector<KeptAccess> cases {
        { "a private file", 022, 0600, 0600, false },
        { "a file the group may change", 022, 0664, 0664, false },
        { "a file all may read, under a strict mask", 077, 0644, 0644, false },
        { "another user's private file", 022, 0640, 0640, true },
        { "a new file", 022, std::nullopt, 0644, false },
        { "a new file under a strict mask", 077, std::nullopt, 0600, false },
    };
    return cases;
}

/** Makes the case's old file at the path (its folder made for it), has save write the path under
    the case's mask, and checks the saved file's mode, owner and group and that it changed. */
inline void expectAccessKept (const KeptAccess& c, const juce::File& path, const std::function<bool (const juce::File&)>& save)
{
    SCOPED_TRACE (c.what);
    ASSERT_TRUE (path.getParentDirectory().createDirectory().wasOk());
    path.deleteFile();

    struct stat was
    {
    };
    if (c.oldMode.has_value())
    {
        ASSERT_TRUE (writeWithMode (path, "old", *c.oldMode));
        if (c.ownedByAnotherUser)
            (void) ::chown (path.getFullPathName().toRawUTF8(), 65534, 65534); // only root may; otherwise it stays ours
        ASSERT_EQ (::stat (path.getFullPathName().toRawUTF8(), &was), 0);
    }

    {
        const ScopedUmask mask (c.umask);
        ASSERT_TRUE (save (path));
    }

    struct stat now
    {
    };
    ASSERT_EQ (::stat (path.getFullPathName().toRawUTF8(), &now), 0);
    EXPECT_EQ (now.st_mode & 07777, c.expectedMode);
    EXPECT_NE (path.loadFileAsString(), "old");
    if (c.oldMode.has_value())
    {
        EXPECT_EQ (now.st_uid, was.st_uid);
        EXPECT_EQ (now.st_gid, was.st_gid);
    }
    path.deleteFile();
}
} // namespace protectedfiles
