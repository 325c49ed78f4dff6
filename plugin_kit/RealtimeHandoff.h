#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/**
    Hands objects that are built off the audio thread (captures, impulse responses, sample banks)
    to the audio thread, so that the audio thread never allocates, frees or waits for one.

    Three places and a flag:
    - current: the object the audio thread uses; empty means none;
    - pending: published and not yet taken; with the flag set, an empty pending place asks for an
      empty current place;
    - retired: what the audio thread gave up, kept until it is freed off the audio thread.

    Threading: the places are guarded by a juce::SpinLock that an owner may share between several
    hand-offs, so that its audio thread tries one lock per block for all of them. publish() and
    adoptPending() take the lock with waiting, only move pointers under it and free what they
    displaced after releasing it. The audio thread reads the flag and the current object without
    the lock; it takes the pending object only while holding the lock, and only when the retired
    place is empty, so a take moves pointers and frees nothing. A retired object is freed by the
    next publish, by adoptPending() or by the destructor.
*/
template <typename Object>
class RealtimeHandoff
{
public:
    /** How the audio thread takes the lock: one try (real time) or with waiting (offline). */
    enum class LockWait
    {
        tryOnce,
        wait
    };

    /** The lock guards the places; it must outlive the hand-off. */
    explicit RealtimeHandoff (juce::SpinLock& placesLock) noexcept : lock (placesLock) {}

    /** Frees the retired, the pending and the current object, in that order. */
    ~RealtimeHandoff()
    {
        retired.reset();
        pending.reset();
        current.reset();
    }

    //==============================================================================
    // Off the audio thread

    /** Makes the object (which may be empty) the pending one and sets the flag. The pending
        object it replaces and then the retired object are freed after the lock is released. */
    void publish (std::unique_ptr<Object> object)
    {
        std::unique_ptr<Object> replaced, oldRetired;
        {
            const juce::SpinLock::ScopedLockType scoped (lock);
            oldRetired = std::move (retired);
            replaced = std::move (pending);
            pending = std::move (object);
            hasNew.store (true);
        }
        replaced.reset();
        oldRetired.reset();
    }

    /** Only while the audio thread uses nothing (preparation): a pending object becomes current
        whatever the retired place holds; the previous current one is retired and the previous
        retired one freed after the lock is released. Returns the current object. */
    Object* adoptPending()
    {
        std::unique_ptr<Object> oldRetired;
        {
            const juce::SpinLock::ScopedLockType scoped (lock);
            if (hasNew.load())
            {
                oldRetired = std::move (retired);
                retired = std::move (current);
                current = std::move (pending);
                hasNew.store (false);
            }
        }
        return current.get();
    }

    //==============================================================================
    // Audio thread

    /** True while a published object waits to be taken. */
    bool hasPending() const noexcept { return hasNew.load(); }

    /** The object the audio thread uses, or nullptr. */
    Object* getCurrent() const noexcept { return current.get(); }

    /** The caller holds the lock. When an object waits and the retired place is empty:
        beforeMove() runs (for an owner that must stop using the current object first), then
        current -> retired, pending -> current, the flag is cleared, and the result is true.
        Otherwise nothing runs or moves. Never allocates or frees. */
    template <typename BeforeMove>
    bool takeWhileLocked (BeforeMove&& beforeMove) noexcept
    {
        if (! hasNew.load() || retired != nullptr)
            return false;

        beforeMove();
        retired = std::move (current);
        current = std::move (pending);
        hasNew.store (false);
        return true;
    }

    bool takeWhileLocked() noexcept
    {
        return takeWhileLocked ([] {});
    }

    /** takeWhileLocked() under the lock, taken as asked; false when nothing moved (nothing
        waits, the one try failed, or the retired place is still occupied). */
    template <typename BeforeMove>
    bool take (LockWait wait, BeforeMove&& beforeMove) noexcept
    {
        if (! hasNew.load())
            return false;

        if (wait == LockWait::wait)
            lock.enter();
        else if (! lock.tryEnter())
            return false;

        const bool moved = takeWhileLocked (beforeMove);
        lock.exit();
        return moved;
    }

    bool take (LockWait wait) noexcept
    {
        return take (wait, [] {});
    }

private:
    juce::SpinLock& lock;
    std::unique_ptr<Object> current, pending, retired;
    std::atomic<bool> hasNew { false };

    JUCE_DECLARE_NON_COPYABLE (RealtimeHandoff)
};
