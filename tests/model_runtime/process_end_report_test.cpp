// Every test program says how it ended when it ends in the middle of a test (the test support's
// process_end_report.cpp): each way of dying below runs in a child process, on a thread of its
// own as a hosted module's threads would, and the child's last words must name it.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace
{
struct WayToDie
{
    const char* what;
    void (*work)();
    std::function<bool (int)> ended;
    const char* lastWords;
};

/** Runs work on a thread called "doomed" and waits for it. */
void onADoomedThread (void (*work)())
{
    std::thread thread ([work] {
        pthread_setname_np (pthread_self(), "doomed");
        work();
    });
    thread.join();
}

void writeToAPipeNobodyReads()
{
    int ends[2];
    if (pipe (ends) != 0)
        return;
    close (ends[0]);
    const char byte = 1;
    [[maybe_unused]] const auto written = write (ends[1], &byte, 1);
}
} // namespace

TEST (ProcessEndReport, AProgramThatDiesInATestSaysHowWhereAndOnWhichThread)
{
    // Forked as it stands, so that the child keeps the name of the test it is in.
    GTEST_FLAG_SET (death_test_style, "fast");
    const WayToDie ways[] {
        // SIGILL stands for the crashes: the sanitizer builds take SIGSEGV, SIGBUS and SIGFPE for
        // reports of their own.
        { "a fatal signal", [] { std::raise (SIGILL); }, ::testing::KilledBySignal (SIGILL), "killed by SIGILL" },
        { "a write nobody reads", writeToAPipeNobodyReads, ::testing::KilledBySignal (SIGPIPE), "killed by SIGPIPE" },
        { "exit()", [] { std::exit (3); }, ::testing::ExitedWithCode (3), "exit\\(\\) called" },
        { "an exception left on a thread", [] { throw std::runtime_error ("no samples"); }, ::testing::KilledBySignal (SIGABRT),
          "std::terminate called: an exception: no samples" },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.what);
        const auto expected = std::string ("\\*\\*\\* ") + way.lastWords + ".*\\*\\*\\* in the test "
                              + "ProcessEndReport.AProgramThatDiesInATestSaysHowWhereAndOnWhichThread, on the thread \"doomed\" \\(id [0-9]+\\)";
        EXPECT_EXIT (onADoomedThread (way.work), way.ended, expected);
    }
}
