#include "plugin_kit/AtomicFileWrite.h"

#include <filesystem>
#include <optional>
#include <system_error>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#define BRAKTARN_POSIX_FILES 1
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#define BRAKTARN_POSIX_FILES 0
#endif

namespace
{
/** The system's own bound on links followed while resolving one path. */
constexpr int maximumLinksFollowed = 40;

/** The file a name stands for: a link is followed to the file it names, so that a save over a
    linked preset writes that preset and the link stays. Nothing when the links go round. */
std::optional<juce::File> fileBehindLinks (const juce::File& file)
{
    auto resolved = file;
    for (int i = 0; i < maximumLinksFollowed && resolved.isSymbolicLink(); ++i)
        resolved = resolved.getLinkedTarget();

    if (resolved.isSymbolicLink())
        return std::nullopt;
    return resolved;
}

/** A file or folder its user marked as not to be changed. The mode bits hold that intent for
    every process: root's access check says yes to a file without a single write bit. */
bool isReadOnly (const juce::File& file)
{
#if BRAKTARN_POSIX_FILES
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
#endif
    return ! file.hasWriteAccess();
}

/** The system's reason as part of a sentence: "No space left on device" reads "no space left
    on device". */
juce::String systemReason (const juce::String& message)
{
    const auto text = message.trim();
    return text.substring (0, 1).toLowerCase() + text.substring (1);
}

/** The file the bytes go to before it takes the target's place, beside the target and named so
    that no "*.btpreset" search and no library scan matches it. The target's name is cut short so
    that a long one still leaves room for the rest. On POSIX systems it is made here as a new
    file (never one that already has its name); while the bytes go in, one that will replace a
    file is open to its owner only, and a new file has the usual mode. */
class Replacement
{
public:
    juce::File file;
    /** Empty when the file was made, else the system's reason. */
    juce::String problem;

    Replacement (const juce::File& target, bool replacesAFile)
    {
        const auto stem = "." + target.getFileName().substring (0, 40) + ".";
        for (;;)
        {
            file = target.getSiblingFile (
                stem + juce::String::toHexString ((juce::uint32) juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8)
                + ".tmp");
#if BRAKTARN_POSIX_FILES
            handle = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                             replacesAFile ? S_IRUSR | S_IWUSR : S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
            if (handle >= 0 || errno != EEXIST)
            {
                if (handle < 0)
                    problem = systemReason (std::strerror (errno));
                return;
            }
#else
            juce::ignoreUnused (replacesAFile);
            if (! file.exists())
                return;
#endif
        }
    }

    ~Replacement() { closeHandle(); }

    /** Gives it the old file's owner, group and permission bits, before it takes that file's
        place, so that a save never opens a preset to more people than before. Owner and group
        are kept where the system allows; a group that cannot be kept gets none of the old
        group's rights. */
    bool takeAccessOf (const juce::File& old)
    {
#if BRAKTARN_POSIX_FILES
        struct stat was
        {
        };
        if (handle < 0 || ::stat (old.getFullPathName().toRawUTF8(), &was) != 0)
            return false;

        // Ownership first: a change of owner clears the set-id bits the mode then restores.
        if (::fchown (handle, was.st_uid, was.st_gid) != 0)
            (void) ::fchown (handle, (uid_t) -1, was.st_gid);

        struct stat now
        {
        };
        if (::fstat (handle, &now) != 0)
            return false;

        auto mode = was.st_mode & 07777;
        if (now.st_gid != was.st_gid)
            mode &= ~(mode_t) S_IRWXG;
        return ::fchmod (handle, mode) == 0;
#else
        juce::ignoreUnused (old);
        return true;
#endif
    }

    void closeHandle()
    {
#if BRAKTARN_POSIX_FILES
        if (handle >= 0)
            ::close (handle);
        handle = -1;
#endif
    }

private:
#if BRAKTARN_POSIX_FILES
    int handle = -1;
#endif

    JUCE_DECLARE_NON_COPYABLE (Replacement)
};

/** The rename is on the disk only once the folder's entry is. Best effort: the new file is in
    place either way. */
void flushFolder (const juce::File& folder)
{
#if BRAKTARN_POSIX_FILES
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
#else
    juce::ignoreUnused (folder);
#endif
}
} // namespace

bool writeFileAtomically (const juce::File& file, const void* data, size_t size, juce::String* problem)
{
    auto fail = [problem] (const juce::String& reason) {
        if (problem != nullptr)
            *problem = reason;
        return false;
    };

    const auto target = fileBehindLinks (file);
    if (! target.has_value())
        return fail ("is a link that leads back to itself");

    const auto folder = target->getParentDirectory();

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return fail ("could not be written: its folder " + folder.getFullPathName() + " cannot be created");

    // A rename replaces whatever has the name, and root may rename over anything: what the user
    // protected, or what is no file of ours (a device, a FIFO), is refused here.
    std::error_code error;
    const auto type = std::filesystem::status (target->getFullPathName().toStdString(), error).type();
    const bool replacesAFile = type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found;

    if (type == std::filesystem::file_type::directory)
        return fail ("is a folder");
    if (replacesAFile && type != std::filesystem::file_type::regular)
        return fail ("is not a regular file");
    if (replacesAFile && isReadOnly (*target))
        return fail ("could not be written: the file is read-only");
    if (isReadOnly (folder))
        return fail ("could not be written: its folder is read-only");

    Replacement temporary (*target, replacesAFile);
    if (temporary.problem.isNotEmpty())
        return fail ("could not be written: " + temporary.problem);

    juce::String reason;
    {
        // No buffer of its own: each write goes straight to the system, so a short one is seen.
        juce::FileOutputStream out (temporary.file, 0);
        const auto* bytes = static_cast<const char*> (data);
        const auto total = (juce::int64) size;

        if (! out.openedOk())
        {
            reason = "could not be written: " + systemReason (out.getStatus().getErrorMessage());
        }
        else
        {
            // A full disk or a file-size limit first cuts a write short without an error; the
            // next write then fails with the reason.
            while (out.getPosition() < total && out.getStatus().wasOk())
            {
                const auto done = out.getPosition();
                if (! out.write (bytes + done, (size_t) (total - done)) && out.getPosition() == done)
                    break;
            }

            if (out.getPosition() == total && out.getStatus().wasOk())
                out.flush(); // forces the bytes to the disk (fsync), and reports when that fails

            if (out.getPosition() != total || out.getStatus().failed())
            {
                reason = "could not be written in full";
                if (out.getStatus().failed())
                    reason << ": " << systemReason (out.getStatus().getErrorMessage());
            }
        }
    }

    if (reason.isEmpty() && temporary.file.getSize() != (juce::int64) size)
        reason = "could not be written in full";

    if (reason.isEmpty() && replacesAFile && ! temporary.takeAccessOf (*target))
        reason = "could not be written: the old file's permissions could not be kept";

    temporary.closeHandle();

    if (reason.isEmpty() && ! temporary.file.replaceFileIn (*target))
        reason = "could not be written: the old file could not be replaced";

    if (reason.isNotEmpty())
    {
        temporary.file.deleteFile();
        return fail (reason);
    }

    flushFolder (folder);
    return true;
}
