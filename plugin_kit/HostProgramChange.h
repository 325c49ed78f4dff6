#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

/**
    A host's program change, applied on the message thread once it has settled.

    A host that restores its state first passes on every parameter value it still holds, its
    program included (JUCE's VST3 host does), and reads the saved state only then. Applied at
    once, the program's parameter edits would reach the host in the instant before it marks the
    restore as running; the host queues them and sends them back after the restore, over the
    restored values. So a requested program waits settleMs; a state restore or a preset load that
    comes meanwhile drops it.

    Threading: request() may come on any thread, the audio thread included (it stores the index
    and triggers an async update). The program is applied on the message thread with the state
    lock held; the timer only tries that lock and tries again at its next tick, so a restore
    running on a host's thread never stalls the message thread. drop() is called with the state
    lock held.
*/
class HostProgramChange : private juce::AsyncUpdater,
                          private juce::Timer
{
public:
    /** How long a requested program waits before it is applied, in milliseconds. */
    static constexpr int settleMs = 30;

    /** applyProgram runs on the message thread, with stateLock held. */
    HostProgramChange (juce::CriticalSection& stateLock, std::function<void (int)> applyProgram);
    ~HostProgramChange() override;

    /** Asks for a program (a newer request replaces one not applied yet). Any thread. */
    void request (int index) noexcept;
    /** Forgets a requested program not applied yet. stateLock held. */
    void drop() noexcept;
    /** Applies a requested program now, without waiting for it to settle. Message thread. */
    void applyNow();
    /** Starts the settle time of a request now, as the message thread's next turn would, for a
        caller that runs no message loop. Message thread. */
    void beginSettlingNow() { handleUpdateNowIfNeeded(); }

private:
    void handleAsyncUpdate() override;
    void timerCallback() override;

    juce::CriticalSection& stateLock;
    const std::function<void (int)> applyProgram;
    std::atomic<int> pending { -1 };
    juce::uint32 settleStart = 0; ///< message thread only

    JUCE_DECLARE_NON_COPYABLE (HostProgramChange)
};
