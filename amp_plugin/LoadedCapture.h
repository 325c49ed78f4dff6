#pragma once

#include <juce_core/juce_core.h>

#include "model_runtime/dsp.h"

#include <memory>
#include <vector>

/** One capture (a neural model of a pedal or an amp) loaded into the pedal or amp slot.
    Built and calibrated off the audio thread by loadCapture, handed to the audio thread through
    a CaptureHandoff, run there by processCapture and freed off the audio thread again. */
struct LoadedCapture
{
    std::unique_ptr<nam::DSP> model;
    juce::String path;         ///< full path of the file it was read from
    double levelDb = 0.0;      ///< calibrated output level in dBFS; 0 when not valid
    bool levelValid = false;   ///< levelDb is usable for level matching
    std::vector<float> output; ///< one block of output; sized for the largest block of the last reset

    LoadedCapture() = default;
    ~LoadedCapture();
    LoadedCapture (const LoadedCapture&) = delete;
    LoadedCapture& operator= (const LoadedCapture&) = delete;
};

/** Reads, checks and calibrates a capture file; runs on the calling thread, never the audio
    thread. Returns empty and sets error (only then) when the file cannot be used. */
std::unique_ptr<LoadedCapture> loadCapture (const juce::File& file, juce::String& error);

/** Sizes the output block to n zeros and resets + prewarms the model for 48 kHz and blocks of n.
    Allocates. */
void prepareCapture (LoadedCapture& capture, int n);

/** Runs n samples (n <= the prepared block) through the capture in place. Audio thread;
    allocates nothing. Every output channel of the model writes into the one output block. */
void processCapture (LoadedCapture& capture, float* block, int n) noexcept;

/** Runs as much silence through the capture as its model's prewarm takes, in blocks of at most
    blockSize samples (the prepared block or less), so it forgets everything it was given before.
    scratch holds blockSize floats and is overwritten. Audio thread; allocates nothing. */
void flushCapture (LoadedCapture& capture, float* scratch, int blockSize) noexcept;

/** The level calibration burst: 24000 samples of 2 kHz low-passed noise, fixed seed, unscaled. */
std::vector<float> calibrationBurst();

/** The burst's scale to an RMS of -18 dBFS. */
float calibrationScale (const std::vector<float>& burst);
