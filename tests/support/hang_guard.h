#pragma once

// A guard for tests of code that used to hang: a watchdog thread waits a generous while for the
// work, which runs where the test runs it (a processor is constructed on the message thread, as a
// host does). When the work has not finished by then, the test fails and the test program ends at
// once, so a hang costs one failed test instead of a stalled run (work that hangs may hold locks
// nothing else could get past). It is no speed test: the limit is far above what the work needs.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport
{
/** Generous limit for work that should take well under a second. */
inline constexpr std::chrono::seconds hangLimit { 20 };

/** While alive, a watchdog: fails the test, naming what did not finish, and exits the program
    when it is not destroyed within hangLimit. */
class HangGuard
{
public:
    explicit HangGuard (std::string whatIn)
        : what (std::move (whatIn)), watchdog ([this] { watch(); })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            finished = true;
        }
        wake.notify_all();
        watchdog.join();
    }

    HangGuard (const HangGuard&) = delete;
    HangGuard& operator= (const HangGuard&) = delete;

private:
    void watch()
    {
        std::unique_lock<std::mutex> hold (lock);
        if (wake.wait_for (hold, hangLimit, [this] { return finished; }))
            return;
        ADD_FAILURE() << what << " did not finish within " << hangLimit.count() << " s";
        std::fflush (stdout);
        std::fflush (stderr);
        std::_Exit (EXIT_FAILURE);
    }

    const std::string what;
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    std::thread watchdog; // last: starts once the rest is ready
};

/** work() under a HangGuard; its result. */
template <typename Work>
auto finishedWithinHangLimit (const char* what, Work&& work) -> decltype (work())
{
    const HangGuard guard (what);
    return work();
}
} // namespace testsupport
