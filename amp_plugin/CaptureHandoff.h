#pragma once

#include "amp_plugin/LoadedCapture.h"

#include <atomic>
#include <memory>

class BrakTarnProcessor;

/** Hands a capture of one slot to the audio thread without the audio thread ever allocating,
    freeing or waiting.

    Threading: all places are guarded by the processor's handoffLock. The loading side and
    prepareToPlay take it with waiting; the audio thread only tries it once per block (when
    hasNew is set) and then only moves pointers. It reads hasNew and current without the lock.
    A capture the audio thread gives up waits in `retired` until the next publish into the slot,
    the next prepareToPlay or the processor's destruction frees it. */
struct CaptureHandoff
{
    std::unique_ptr<LoadedCapture> current;  ///< played by the audio thread; empty = slot empty
    std::unique_ptr<LoadedCapture> incoming; ///< published, not yet taken (empty + hasNew = clear)
    std::unique_ptr<LoadedCapture> retired;  ///< given up by the audio thread, freed off it
    std::atomic<bool> hasNew { false };

    CaptureHandoff() = default;
    ~CaptureHandoff();
    CaptureHandoff (const CaptureHandoff&) = delete;
    CaptureHandoff& operator= (const CaptureHandoff&) = delete;

    /** Loading side (never the audio thread): resets the capture for the processor's block size
        when it is prepared, then makes it the incoming capture under the lock. Captures it
        replaces are freed after the lock is released. The capture may be empty (clears). */
    static void publish (BrakTarnProcessor& processor, CaptureHandoff& handoff,
                         std::unique_ptr<LoadedCapture> capture);

    /** Audio thread, under the lock, only while retired is empty: current -> retired,
        incoming -> current. Frees nothing. */
    static void take (CaptureHandoff& handoff) noexcept;
};

/** Moves source into target, freeing what target held. */
void captureMoveAssign (std::unique_ptr<LoadedCapture>& target, std::unique_ptr<LoadedCapture>& source);
