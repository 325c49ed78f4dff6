#include "plugin_kit/HostProgramChange.h"

HostProgramChange::HostProgramChange (juce::CriticalSection& lock, std::function<void (int)> apply)
    : stateLock (lock), applyProgram (std::move (apply))
{
}

HostProgramChange::~HostProgramChange()
{
    cancelPendingUpdate();
    stopTimer();
}

void HostProgramChange::request (int index) noexcept
{
    pending.exchange (index);
    triggerAsyncUpdate();
}

void HostProgramChange::drop() noexcept
{
    pending.exchange (-1);
}

void HostProgramChange::applyNow()
{
    // Taken under the lock: a state restored since the request dropped it, and a restore that
    // comes now waits until the program is in place, then replaces it.
    const juce::ScopedLock lock (stateLock);
    const int index = pending.exchange (-1);

    if (index >= 0)
        applyProgram (index);
}

void HostProgramChange::handleAsyncUpdate()
{
    // A newer request starts the settle time again.
    if (pending.load() < 0)
        return;

    settleStart = juce::Time::getMillisecondCounter();
    startTimer (settleMs);
}

void HostProgramChange::timerCallback()
{
    if (pending.load() < 0)
    {
        stopTimer();
        return;
    }

    // JUCE's timer thread counts a new timer's period from its own last wake-up, which can lie
    // far back: the first tick may come at once, so the time is checked here.
    const auto waited = (int) (juce::Time::getMillisecondCounter() - settleStart);
    if (waited < settleMs)
    {
        startTimer (settleMs - waited);
        return;
    }

    const juce::ScopedTryLock lock (stateLock);
    if (! lock.isLocked())
        return;

    stopTimer();
    applyNow();
}
