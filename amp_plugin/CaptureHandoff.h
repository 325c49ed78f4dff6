#pragma once

#include "amp_plugin/LoadedCapture.h"
#include "plugin_kit/RealtimeHandoff.h"

/** Hands a capture of the pedal or amp slot to the audio thread (see RealtimeHandoff): the
    loading side publishes, the audio thread takes it at the start of a block, and a capture it
    gives up is freed by the next publish into the slot, the next preparation or the destructor. */
using CaptureHandoff = RealtimeHandoff<LoadedCapture>;
