/*
 * Checks RealtimeHandoff<Tracked>, which passes objects from a publishing thread to an audio
 * thread through a pending place (filled by publish), a current place (filled by take or
 * adoptPending) and a retired place, where the displaced current object waits until a later
 * publish frees it. Tracked objects write their id and destroying thread into a FreeLog, so each
 * test can compare when and where objects were freed against its expected steps. The tests cover
 * scripted step tables, the destructor's freeing order, adoption without a take, lock contention
 * between tryOnce and wait, the beforeMove callback, and a stress run in which the taking thread
 * must neither allocate nor free.
 */
#include "plugin_kit/RealtimeHandoff.h"

#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{
/** Records which objects were destroyed, in order, and on which thread. */
struct FreeLog
{
    // Called from ~Tracked, which in the stress test runs on the loader thread while the test
    // thread reads the log, hence the lock. ids and threads grow together, so entry i of each
    // describes the same destruction.
    void add (int id)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        ids.push_back (id);
        threads.push_back (std::this_thread::get_id());
    }

    // Returns a copy made under the lock, so the caller can compare it while other threads keep
    // appending.
    std::vector<int> freed()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return ids;
    }

    // Counts the destructions that ran on the given thread; the stress test passes its own thread
    // and expects zero.
    int freedOn (std::thread::id thread)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        int n = 0;
        for (auto t : threads)
            n += t == thread ? 1 : 0;
        return n;
    }

    std::mutex mutex;
    std::vector<int> ids;
    std::vector<std::thread::id> threads;
};

// Its destructor records its id, so the log shows exactly when the handoff let go of an object.
// The referenced FreeLog must outlive every Tracked.
struct Tracked
{
    Tracked (int idToUse, FreeLog& logToUse) : id (idToUse), log (logToUse) {}
    ~Tracked() { log.add (id); }
    int id;
    FreeLog& log;
};

using Handoff = RealtimeHandoff<Tracked>;

// Ids in the tests start at 1, so 0 can stand for an empty current place without clashing with a
// real object.
int currentId (const Handoff& h) { return h.getCurrent() != nullptr ? h.getCurrent()->id : 0; }
} // namespace

// In the first case, publishing 2 while 1 is current leaves 1 current until the next take, which
// moves 2 in and puts 1 in retired; only the publish of 3 then frees 1. Freeing therefore happens
// inside publish, never inside take.
TEST (RealtimeHandoff, PublishedObjectsReachTheAudioThreadAndAreFreedOffItInOrder)
{
    // Each step: 'p' publishes the next id (0 publishes empty), 't' is the audio thread's take.
    // Expected after the step: current id (0 = none), whether something waits, and what was
    // freed so far.
    struct Step
    {
        char action;
        int id;
        // Expected result of take: true only when a pending entry moved into current; not checked
        // for 'p' steps.
        bool moved;
        int current;
        bool pending;
        std::vector<int> freed;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] {
        { "a take makes the published object current; the replaced one waits in retired",
          // clang-format off
          { { 't', 0, false, 0, false, {} }, { 'p', 1, false, 0, true, {} }, { 't', 0, true, 1, false, {} },
            { 'p', 2, false, 1, true, {} }, { 't', 0, true, 2, false, {} }, { 'p', 3, false, 2, true, { 1 } } } },
        // clang-format on
        { "of two publishes between takes only the second plays; the first is freed by the second",
          { { 'p', 1, false, 0, true, {} }, { 'p', 2, false, 0, true, { 1 } }, { 't', 0, true, 2, false, { 1 } } } },
        { "an empty publish clears the current place",
          // clang-format off
          { { 'p', 1, false, 0, true, {} }, { 't', 0, true, 1, false, {} }, { 'p', 0, false, 1, true, {} },
            { 't', 0, true, 0, false, {} }, { 't', 0, false, 0, false, {} }, { 'p', 2, false, 0, true, { 1 } } } },
        // clang-format on
    };

    // Each case gets its own log, lock and handoff so frees from one case never appear in the
    // next. The log is declared before the handoff so it still exists when the handoff's
    // destructor frees the remaining objects.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FreeLog log;
        juce::SpinLock lock;
        Handoff handoff (lock);
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            SCOPED_TRACE (i);
            const auto& s = c.steps[i];
            // An id of 0 publishes nullptr; once taken, it empties the current place, as the third
            // case shows.
            if (s.action == 'p')
                handoff.publish (s.id != 0 ? std::make_unique<Tracked> (s.id, log) : nullptr);
            else
                EXPECT_EQ (handoff.take (Handoff::LockWait::tryOnce), s.moved);
            EXPECT_EQ (currentId (handoff), s.current);
            EXPECT_EQ (handoff.hasPending(), s.pending);
            EXPECT_EQ (log.freed(), s.freed);
        }
    }
}

// The first block ends with 3 retired, 4 current and nothing pending, so leaving the scope frees 3
// and then 4. The second block ends with 2 pending and 1 current, so it frees 2 and then 1.
TEST (RealtimeHandoff, TheDestructorFreesRetiredThenPendingThenCurrent)
{
    FreeLog log;
    {
        juce::SpinLock lock;
        Handoff handoff (lock);
        handoff.publish (std::make_unique<Tracked> (1, log));
        handoff.take (Handoff::LockWait::tryOnce);
        handoff.publish (std::make_unique<Tracked> (2, log));
        handoff.take (Handoff::LockWait::tryOnce);            // retired 1, current 2
        handoff.publish (nullptr);                            // frees 1
        handoff.take (Handoff::LockWait::tryOnce);            // retired 2, current none
        handoff.publish (std::make_unique<Tracked> (3, log)); // frees 2
        handoff.take (Handoff::LockWait::tryOnce);            // current 3
        handoff.publish (std::make_unique<Tracked> (4, log));
        handoff.take (Handoff::LockWait::tryOnce); // retired 3, current 4
        // Only the two objects displaced by later publishes have been freed while the handoff
        // still exists.
        EXPECT_EQ (log.freed(), (std::vector<int> { 1, 2 }));
    }
    EXPECT_EQ (log.freed(), (std::vector<int> { 1, 2, 3, 4 }));

    FreeLog log2;
    {
        juce::SpinLock lock;
        Handoff handoff (lock);
        handoff.publish (std::make_unique<Tracked> (1, log2));
        handoff.take (Handoff::LockWait::tryOnce);
        handoff.publish (std::make_unique<Tracked> (2, log2)); // pending 2, current 1
    }
    EXPECT_EQ (log2.freed(), (std::vector<int> { 2, 1 }));
}

// adoptPending moves the pending object straight into current without a take and returns the new
// current. With nothing pending it returns the current object unchanged, which is nullptr at the
// start.
TEST (RealtimeHandoff, AdoptingDuringPreparationTakesThePendingObjectAndRetiresTheCurrentOne)
{
    FreeLog log;
    juce::SpinLock lock;
    Handoff handoff (lock);
    EXPECT_EQ (handoff.adoptPending(), nullptr);

    handoff.publish (std::make_unique<Tracked> (1, log));
    auto* adopted = handoff.adoptPending();
    ASSERT_NE (adopted, nullptr);
    EXPECT_EQ (adopted->id, 1);
    EXPECT_FALSE (handoff.hasPending());
    EXPECT_EQ (handoff.adoptPending(), adopted); // nothing new: unchanged

    handoff.publish (std::make_unique<Tracked> (2, log));
    EXPECT_EQ (handoff.adoptPending()->id, 2);
    EXPECT_TRUE (log.freed().empty()); // 1 is retired, freed by the next publish
    handoff.publish (nullptr);
    EXPECT_EQ (log.freed(), (std::vector<int> { 1 }));
}

// A second thread holds the shared lock until it is told to release it. A tryOnce take must give
// up at once and leave the object pending, while a wait take must block until the holder's scope
// ends.
TEST (RealtimeHandoff, TheAudioThreadsTryFailsWhileTheLockIsHeldAndTheWaitingTakeWaitsForIt)
{
    FreeLog log;
    juce::SpinLock lock;
    Handoff handoff (lock);
    handoff.publish (std::make_unique<Tracked> (1, log));

    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const juce::SpinLock::ScopedLockType scoped (lock);
        held = true;
        while (! release)
            std::this_thread::yield();
        // Holds the lock briefly after release is set, so the waiting take really has to wait
        // rather than find the lock already free.
        juce::Thread::sleep (20);
    });
    // The tryOnce check is only meaningful once the lock is certainly held.
    while (! held)
        std::this_thread::yield();

    EXPECT_FALSE (handoff.take (Handoff::LockWait::tryOnce));
    EXPECT_EQ (handoff.getCurrent(), nullptr);
    EXPECT_TRUE (handoff.hasPending());

    release = true;
    EXPECT_TRUE (handoff.take (Handoff::LockWait::wait)); // returns once the holder lets go
    EXPECT_EQ (currentId (handoff), 1);
    holder.join();
}

// The callback records the current id when it runs, which shows whether it runs before current
// changes and whether it runs at all when nothing moves.
TEST (RealtimeHandoff, BeforeMoveRunsOnlyWhenObjectsMove)
{
    FreeLog log;
    juce::SpinLock lock;
    Handoff handoff (lock);
    int calls = 0;
    int currentSeenByCallback = -1;
    auto beforeMove = [&] { ++calls; currentSeenByCallback = currentId (handoff); };

    EXPECT_FALSE (handoff.take (Handoff::LockWait::wait, beforeMove));
    EXPECT_EQ (calls, 0);
    handoff.publish (std::make_unique<Tracked> (1, log));
    handoff.take (Handoff::LockWait::wait);
    handoff.publish (std::make_unique<Tracked> (2, log));
    EXPECT_TRUE (handoff.take (Handoff::LockWait::wait, beforeMove));
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (currentSeenByCallback, 1); // still the old object: the owner lets go of it first
    EXPECT_EQ (currentId (handoff), 2);
}

// Two handoffs share one lock. The test thread plays the audio thread: under a single tryEnter it
// calls takeWhileLocked on both. ScopedAllocationCounter checks that no iteration allocates or
// frees on this thread. Every fifth publish is nullptr, so clearing is exercised as well.
TEST (RealtimeHandoff, TheAudioThreadNeverAllocatesOrFreesWhileAnotherThreadPublishes)
{
    FreeLog log;
    juce::SpinLock lock;
    Handoff first (lock), second (lock); // two hand-offs sharing one lock, as an owner uses them
    std::atomic<bool> stop { false };
    std::atomic<int> published { 0 };

    std::thread loader ([&] {
        for (int i = 1; ! stop; ++i)
        {
            // Odd i goes to first and even i to second, so both handoffs receive objects.
            auto& h = (i & 1) ? first : second;
            published = i;
            h.publish ((i % 5) == 0 ? nullptr : std::make_unique<Tracked> (i, log));
            std::this_thread::yield();
        }
    });

    long allocations = 0, frees = 0, moves = 0;
    bool sane = true;
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    // Stops after 500 moves or 5 seconds, whichever comes first, so a slow machine still finishes.
    while (moves < 500 && juce::Time::getMillisecondCounter() < deadline)
    {
        testsupport::ScopedAllocationCounter counter;
        // tryEnter never blocks: while the loader holds the lock, this iteration simply skips the
        // takes.
        if ((first.hasPending() || second.hasPending()) && lock.tryEnter())
        {
            moves += first.takeWhileLocked() ? 1 : 0;
            moves += second.takeWhileLocked() ? 1 : 0;
            lock.exit();
        }
        // Read the current objects as a block would.
        for (auto* h : { &first, &second })
            if (auto* object = h->getCurrent())
                sane = sane && object->id > 0 && object->id <= published.load();
        allocations += counter.allocations();
        frees += counter.frees();
    }
    stop = true;
    loader.join();

    EXPECT_TRUE (sane);
    EXPECT_GT (moves, 0);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    // At this point the handoffs still exist, so none of their objects has been destroyed on this
    // thread; every freed object went on the loader thread.
    EXPECT_EQ (log.freedOn (std::this_thread::get_id()), 0);
}
