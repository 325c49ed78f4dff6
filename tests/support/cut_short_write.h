#pragma once

// Writes cut short as a full disk cuts them, reproduced with a file-size limit (RLIMIT_FSIZE)
// in a forked child so that the limit never reaches the test process, its output or other
// tests. POSIX only.

#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cutshort
{
/** How a child ended and what it reported. */
struct ChildOutcome
{
    bool exited = false;   ///< ended by returning from its work
    int signal = 0;        ///< the signal that ended it, else 0
    juce::String reported; ///< the text its work returned
};

/** What a limited file write does when it reaches the limit. */
enum class AtTheLimit
{
    failWithAnError, ///< SIGXFSZ ignored: the write is cut short, the next one fails ("File too large"), as on a full disk
    killTheProcess   ///< SIGXFSZ's default: the process dies in the middle of the write, as a save killed at the wrong moment
};

/** Runs work in a forked child in which no file may grow past limitBytes, and returns how the
    child ended and the text work returned. The child never runs destructors or exit handlers. */
inline ChildOutcome runWithFileSizeLimit (rlim_t limitBytes, AtTheLimit atTheLimit, const std::function<juce::String()>& work)
{
    int channel[2];
    if (pipe (channel) != 0)
        return {};

    const pid_t child = fork();
    if (child == 0)
    {
        close (channel[0]);
        alarm (60); // a child stuck on a lock another thread held at the fork ends rather than hangs the test
        const rlimit noCore { 0, 0 };
        setrlimit (RLIMIT_CORE, &noCore);
        std::signal (SIGXFSZ, atTheLimit == AtTheLimit::failWithAnError ? SIG_IGN : SIG_DFL);
        rlimit size {};
        getrlimit (RLIMIT_FSIZE, &size);
        size.rlim_cur = limitBytes;
        setrlimit (RLIMIT_FSIZE, &size);

        const auto text = work().toStdString();
        for (size_t done = 0; done < text.size();)
        {
            const auto n = write (channel[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += (size_t) n;
        }
        _exit (0);
    }

    close (channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; child > 0 && (n = read (channel[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    close (channel[0]);

    ChildOutcome outcome;
    int status = 0;
    if (child > 0 && waitpid (child, &status, 0) == child)
    {
        outcome.exited = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    }
    outcome.reported = juce::String::fromUTF8 (text.data(), (int) text.size());
    return outcome;
}

/** Every entry of a folder, hidden ones included, by name. */
inline juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

/** The file's bytes (empty when it cannot be read). */
inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace cutshort
