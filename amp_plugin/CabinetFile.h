#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** What a cabinet impulse response may be: no cabinet is recorded at other rates or runs longer,
    and beyond them a file could make the convolution allocate gigabytes (a 1 Hz response is
    resampled 48000-fold). Of a file within them, the convolution plays at most kMaxPlayedSeconds
    from its first audible sample: a cabinet rings for far less, and longer responses cost more
    than a 384 kHz session at blocks of 32 can afford. */
namespace cabinet_limits
{
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 384000.0;
constexpr int kMaxSeconds = 10;
constexpr double kMaxPlayedSeconds = 1.0;
constexpr double kCutFadeSeconds = 0.01; ///< a response cut at kMaxPlayedSeconds fades out over its last 10 ms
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

/** The part of a cabinet response the convolution plays, at the file's rate: the first channel,
    without the silence at either end (samples below -80 dB, the rule of JUCE's convolution;
    a response silent throughout becomes one zero sample), then cut to at most
    cabinet_limits::kMaxPlayedSeconds, its last 10 ms fading out when it is cut. An empty
    response becomes a unit impulse, as in JUCE's convolution. Allocates. */
juce::AudioBuffer<float> trimCabinetResponse (const juce::AudioBuffer<float>& samples, double sampleRate);

/** A trimmed response (above) at a session rate, at the cabinet's level: resampled as JUCE's
    convolution resamples, and scaled so that the level it gives is the one it gives at 48 kHz,
    where it is normalised to an energy of 0.125^2 (JUCE's normalisation). The scale is that
    normalisation computed at 48 kHz times 48000 / sessionRate, which undoes the gain a response
    gains by being resampled to more samples per second: at any rate the cabinet then passes the
    guitar's band at the level it has at 48 kHz. At exactly 48 kHz the result is what JUCE's
    resampling and normalisation give, to the bit. Allocates. */
juce::AudioBuffer<float> cabinetResponseAt (const juce::AudioBuffer<float>& trimmed, double fileRate, double sessionRate);
