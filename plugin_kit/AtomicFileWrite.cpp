#include "plugin_kit/AtomicFileWrite.h"

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
/** A name beside the target that no "*.btpreset" search and no library scan matches. The
    target's name is cut short so that a long one still leaves room for the rest. */
juce::File temporarySibling (const juce::File& target)
{
    const auto stem = "." + target.getFileName().substring (0, 40) + ".";
    for (;;)
    {
        const auto candidate = target.getSiblingFile (
            stem + juce::String::toHexString ((juce::uint32) juce::Random::getSystemRandom().nextInt()).paddedLeft ('0', 8)
            + ".tmp");
        if (! candidate.exists())
            return candidate;
    }
}

/** The system's reason as part of a sentence: "No space left on device" reads "no space left
    on device". */
juce::String systemReason (const juce::Result& status)
{
    const auto text = status.getErrorMessage().trim();
    return text.substring (0, 1).toLowerCase() + text.substring (1);
}

/** The rename is on the disk only once the folder's entry is. Best effort: the new file is in
    place either way. */
void flushFolder (const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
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

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return fail ("could not be written: its folder " + folder.getFullPathName() + " cannot be created");

    if (file.isDirectory())
        return fail ("is a folder");

    const auto temporary = temporarySibling (file);
    juce::String reason;
    {
        // No buffer of its own: each write goes straight to the system, so a short one is seen.
        juce::FileOutputStream out (temporary, 0);

        if (! out.openedOk())
            return fail (! folder.hasWriteAccess() ? juce::String ("could not be written: its folder is read-only")
                                                   : "could not be written: " + systemReason (out.getStatus()));

        const auto* bytes = static_cast<const char*> (data);
        const auto total = (juce::int64) size;

        // A full disk or a file-size limit first cuts a write short without an error; the next
        // write then fails with the reason.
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
                reason << ": " << systemReason (out.getStatus());
        }
    }

    if (reason.isEmpty() && temporary.getSize() != (juce::int64) size)
        reason = "could not be written in full";

    if (reason.isEmpty() && ! temporary.replaceFileIn (file))
        reason = "could not be written: the old file could not be replaced";

    if (reason.isNotEmpty())
    {
        temporary.deleteFile();
        return fail (reason);
    }

    flushFolder (folder);
    return true;
}
