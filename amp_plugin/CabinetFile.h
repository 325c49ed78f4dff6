#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** What a cabinet impulse response may be: no cabinet is recorded at other rates or runs longer,
    and beyond them a file could make the convolution allocate gigabytes (a 1 Hz response is
    resampled 48000-fold). */
namespace cabinet_limits
{
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
constexpr int kMaxSeconds = 10;
} // namespace cabinet_limits

/** Reads a cabinet impulse response as the convolution takes it: the first one or two channels of
    the whole file, through JUCE's basic audio formats. Refuses, with error set to
    "Could not read cabinet IR: " + file name (and ": " + the reason for a file beyond the limits),
    special files (never opened), files no basic format reads, responses shorter than 8 samples,
    sample rates outside 8 to 384 kHz, responses longer than 10 seconds and non-finite samples.
    A length in the header larger than the file holds (a recorder's placeholder) is cut to the
    samples present. Returns false on failure, leaving samples and sampleRate unchanged.
    Runs on the calling thread and allocates: never on the audio thread. */
bool readCabinetFile (const juce::File& file, juce::AudioBuffer<float>& samples, double& sampleRate,
                      juce::String& error);
