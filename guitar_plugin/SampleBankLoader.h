#pragma once

#include "guitar_plugin/SampleBank.h"

#include <juce_core/juce_core.h>

#include <memory>

/** Reads one pickup's recordings from a folder holding the files "<string>-<fret>.wav"
    (string 1 = high E to 6 = low E, fret 0 to 22).

    Each readable file contributes the first channel of up to its first 576000 samples,
    starting 48 samples before its onset (the first sample reaching 2 % of the file's peak),
    when that leaves more than 4800 samples (shortestUnplayableRecording): a shorter recording
    could never be played. Silent files (peak under 0.00001) are skipped. The bank's gain is 0.5
    divided by the median peak of the loaded files (the upper middle one for an even count).

    Returns nullptr when no file was usable. Reads files and allocates: loader thread only.
    When a thread is given, the load gives up (returning nullptr) as soon as that thread is
    asked to exit, so an instance being destroyed never waits for a whole pickup to load. */
std::unique_ptr<SampleBank> loadSampleBank (const juce::File& pickupFolder,
                                            const juce::Thread* abortWhenExiting = nullptr);
