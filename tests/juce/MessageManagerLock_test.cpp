// JUCE's message-thread lock (juce::MessageManagerLock), as mended in cmake/juce: a thread that
// takes the lock and lets it go at once destroys it, so the message thread must be done with the
// lock before the thread has it. The timing that breaks this is forced with link-time hooks (this
// program is linked with --wrap for write and pthread_mutex_lock): the locking thread is held
// right after its request reached the message queue, until the message thread has granted the
// lock and is about to signal the event inside it; the message thread is held there until the
// locking thread either has the lock or sleeps waiting for it.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" ssize_t __real_write (int fd, const void* data, size_t size);
extern "C" int __real_pthread_mutex_lock (pthread_mutex_t* mutex);

namespace
{
alignas (juce::MessageManagerLock) unsigned char lockStorage[sizeof (juce::MessageManagerLock)];

std::atomic<bool> armed { false };
std::atomic<pthread_t> lockingThread {};
std::atomic<pid_t> lockingThreadId { 0 }, messageThreadId { 0 };
std::atomic<bool> requestPosted { false }, requestReleased { false };
std::atomic<bool> messageThreadHeld { false }, messageThreadWasHeld { false };
std::atomic<bool> lockTaken { false };

bool onTheLockingThread() { return armed.load() && pthread_equal (pthread_self(), lockingThread.load()) != 0; }

bool insideTheLock (const void* address)
{
    const auto* byte = static_cast<const unsigned char*> (address);
    return byte >= lockStorage && byte < lockStorage + sizeof (lockStorage);
}

pid_t currentThreadId() { return (pid_t) syscall (SYS_gettid); }

/** Whether the thread sleeps (on a lock or an event) rather than runs. */
bool isAsleep (pid_t thread)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (thread) + "/stat");
    const std::string text { std::istreambuf_iterator<char> (stat), std::istreambuf_iterator<char>() };
    const auto nameEnd = text.rfind (')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

/** Waits until the condition holds; the bound only catches a hang. */
template <typename Condition>
void waitUntil (Condition&& condition)
{
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! condition() && std::chrono::steady_clock::now() < hang)
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}
} // namespace

extern "C" ssize_t __wrap_write (int fd, const void* data, size_t size)
{
    const auto written = __real_write (fd, data, size);

    // The locking thread's request has just reached the message queue.
    if (onTheLockingThread() && ! requestPosted.exchange (true))
    {
        waitUntil ([] { return messageThreadHeld.load(); });
        requestReleased = true;
    }
    return written;
}

extern "C" int __wrap_pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // The only mutex inside the lock is that of the event the message thread signals once it has
    // granted the lock.
    if (armed.load() && insideTheLock (mutex) && ! onTheLockingThread() && ! messageThreadWasHeld.exchange (true))
    {
        messageThreadId = currentThreadId();
        messageThreadHeld = true;
        waitUntil ([] { return lockTaken.load() || (requestReleased.load() && isAsleep (lockingThreadId.load())); });
        messageThreadHeld = false;
    }
    return __real_pthread_mutex_lock (mutex);
}

TEST (MessageManagerLock, TheMessageThreadIsDoneWithTheLockBeforeItsThreadHasIt)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());

    std::atomic<bool> finished { false };
    bool locked = false, messageThreadStillInTheLock = false;
    std::thread thread ([&] {
        lockingThread = pthread_self();
        lockingThreadId = currentThreadId();
        armed = true;

        auto* lock = new (lockStorage) juce::MessageManagerLock();
        messageThreadStillInTheLock = messageThreadHeld.load();
        locked = lock->lockWasGained();
        lockTaken = true;

        // The lock goes only once the message thread has left it, waiting for the lock's release.
        waitUntil ([] { return ! messageThreadHeld.load() && isAsleep (messageThreadId.load()); });
        armed = false;
        lock->~MessageManagerLock();
        finished = true;
    });

    const auto hang = juce::Time::getMillisecondCounter() + 30000;
    while (! finished.load() && juce::Time::getMillisecondCounter() < hang)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    thread.join();

    EXPECT_TRUE (messageThreadWasHeld.load()) << "the message thread never signalled the lock";
    EXPECT_TRUE (locked);
    EXPECT_FALSE (messageThreadStillInTheLock) << "the lock was granted while the message thread was about to signal inside it";
}
