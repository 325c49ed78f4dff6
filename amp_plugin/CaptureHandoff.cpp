#include "amp_plugin/CaptureHandoff.h"

#include "amp_plugin/BrakTarnProcessor.h"

CaptureHandoff::~CaptureHandoff()
{
    retired.reset();
    incoming.reset();
    current.reset();
}

void captureMoveAssign (std::unique_ptr<LoadedCapture>& target, std::unique_ptr<LoadedCapture>& source)
{
    target = std::move (source);
}

void CaptureHandoff::publish (BrakTarnProcessor& processor, CaptureHandoff& handoff,
                              std::unique_ptr<LoadedCapture> capture)
{
    // Resetting a model allocates: done here, before the lock, on a capture nobody else sees.
    if (capture != nullptr && processor.sampleRate > 0.0)
        prepareCapture (*capture, processor.blockSize48);

    std::unique_ptr<LoadedCapture> oldIncoming, oldRetired;
    {
        const juce::SpinLock::ScopedLockType lock (processor.handoffLock);
        oldRetired = std::move (handoff.retired);
        oldIncoming = std::move (handoff.incoming);
        handoff.incoming = std::move (capture);
        handoff.hasNew = true;
    }

    // Freed outside the lock, so the audio thread's single try is never kept waiting by it.
    oldIncoming.reset();
    oldRetired.reset();
}

void CaptureHandoff::take (CaptureHandoff& handoff) noexcept
{
    jassert (handoff.retired == nullptr);
    captureMoveAssign (handoff.retired, handoff.current);
    captureMoveAssign (handoff.current, handoff.incoming);
    handoff.hasNew = false;
}
