// Compiled into every test program (braktarn_test_support's consumers): when the program ends
// other than by returning from its tests, it says how on the standard error stream (a fatal
// signal, exit() called during a test, or std::terminate), with the test it was in, the thread and
// a backtrace. Without it, a hosted module that takes its host down leaves only the test's RUN
// line. Nothing is changed otherwise: a signal still ends the program as it would have (core dump
// included), and a handler that a sanitizer or debugger installed first is left in place.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <execinfo.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
char whereWeAre[600] = "the program's start"; // written only on the main thread, between tests
std::atomic<bool> testRunning { false };
std::atomic<bool> reported { false };

// These run in signal handlers: nothing but write, prctl, gettid and backtrace (loaded beforehand).
void say (const char* text)
{
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, std::strlen (text));
}

void sayNumber (long number)
{
    char digits[24];
    char* first = digits + sizeof (digits) - 1;
    *first = 0;
    do
        *--first = (char) ('0' + number % 10);
    while ((number /= 10) > 0);
    say (first);
}

void report (const char* how, const char* detail = nullptr)
{
    if (reported.exchange (true))
        return;

    // Threads whose names are too long to set keep the program's name: the id tells them apart.
    char threadName[17] = {};
    ::prctl (PR_GET_NAME, threadName);
    const auto threadId = (long) ::syscall (SYS_gettid);

    say ("\n*** ");
    say (how);
    if (detail != nullptr)
    {
        say (": ");
        say (detail);
    }
    say ("\n*** in ");
    say (whereWeAre);
    say (", on the thread \"");
    say (threadName);
    say ("\" (");
    if (threadId == (long) ::getpid())
        say ("the main thread, ");
    say ("id ");
    sayNumber (threadId);
    say ("); backtrace:\n");

    void* frames[64];
    ::backtrace_symbols_fd (frames, ::backtrace (frames, 64), STDERR_FILENO);
}

using SignalAction = struct sigaction;

struct FatalSignal
{
    int number;
    const char* name;
};

constexpr FatalSignal fatalSignals[] {
    { SIGSEGV, "killed by SIGSEGV (invalid memory access)" },
    { SIGBUS, "killed by SIGBUS (invalid memory access)" },
    { SIGFPE, "killed by SIGFPE (arithmetic fault, e.g. an integer division by zero)" },
    { SIGILL, "killed by SIGILL (illegal instruction)" },
    { SIGABRT, "killed by SIGABRT (abort)" },
    { SIGPIPE, "killed by SIGPIPE (a write to a pipe or socket nobody reads)" },
    { SIGTERM, "killed by SIGTERM (from outside)" },
};

void onFatalSignal (int signal)
{
    for (const auto& s : fatalSignals)
        if (s.number == signal)
            report (s.name);

    // The handler was reset when the signal came: raised again, it ends the program as it would have.
    ::raise (signal);
}

void onExit()
{
    // The test runner's own exit comes after the last test.
    if (testRunning.load())
        report ("exit() called");
}

[[noreturn]] void onTerminate()
{
    std::string what = "no exception";
    if (const auto exception = std::current_exception())
    {
        try
        {
            std::rethrow_exception (exception);
        }
        catch (const std::exception& e)
        {
            what = std::string ("an exception: ") + e.what();
        }
        catch (...)
        {
            what = "an exception that is no std::exception";
        }
    }
    report ("std::terminate called", what.c_str());
    std::abort();
}

class RunningTestRecorder : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo& info) override
    {
        record (std::string ("the test ") + info.test_suite_name() + "." + info.name());
        testRunning = true;
    }

    void OnTestEnd (const ::testing::TestInfo& info) override
    {
        testRunning = false;
        record (std::string ("the time after the test ") + info.test_suite_name() + "." + info.name());
    }

    static void record (const std::string& where)
    {
        std::strncpy (whereWeAre, where.c_str(), sizeof (whereWeAre) - 1);
    }
};

struct Installation
{
    Installation()
    {
        void* frame[1];
        ::backtrace (frame, 1); // loads the unwinder now rather than inside a signal handler

        // A stack of its own, so that a stack overflow on the main thread is reported too.
        static char alternateStack[64 * 1024];
        stack_t stack {};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof (alternateStack);
        ::sigaltstack (&stack, nullptr);

        for (const auto& s : fatalSignals)
        {
            SignalAction existing {};
            if (::sigaction (s.number, nullptr, &existing) != 0 || existing.sa_handler != SIG_DFL)
                continue;

            SignalAction action {};
            action.sa_handler = onFatalSignal;
            action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
            sigemptyset (&action.sa_mask);
            ::sigaction (s.number, &action, nullptr);
        }

        std::atexit (onExit);
        std::set_terminate (onTerminate);
        ::testing::UnitTest::GetInstance()->listeners().Append (new RunningTestRecorder);
    }
};

const Installation installation;
} // namespace
