#pragma once

#include "amp_plugin/BrakTarnProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace amptest
{
/** A capture model that multiplies by a fixed gain; counts how many instances were destroyed
    and on which thread, and records the block size it was last reset for. */
class GainModel : public nam::DSP
{
public:
    explicit GainModel (float g, int outputs = 1) : nam::DSP (1, outputs, 48000.0), gain (g) {}
    ~GainModel() override;

    void Process (float** input, float** output, int n) override
    {
        for (int c = 0; c < NumOutputChannels(); ++c)
            for (int i = 0; i < n; ++i)
                output[c][i] = gain * input[0][i];
    }

    float gain;
    static std::atomic<int> destroyed;
    static std::atomic<int> destroyedOnWatchedThread;
    static std::atomic<void*> watchedThread;
};

/** From now on GainModel counts destructions on the calling thread in destroyedOnWatchedThread. */
void watchCurrentThreadForFrees();

std::unique_ptr<LoadedCapture> makeCapture (float gain, double levelDb = 0.0, bool levelValid = false);

/** A processor with an empty library (BRAKTARN_LIBRARY points at an empty temporary folder). */
std::unique_ptr<BrakTarnProcessor> makeProcessor();

/** Sets a parameter in plain units. */
void setParameter (BrakTarnProcessor& p, const juce::String& id, float plainValue);

/** Every switch off, every level at 0 dB, gate off: the chain passes the mono sum. */
void makeNeutral (BrakTarnProcessor& p);

/** Runs a mono signal through the processor (stereo in, same signal on both channels) in blocks
    and returns the left and right outputs. */
struct StereoOut { std::vector<float> left, right; };
StereoOut render (BrakTarnProcessor& p, const std::vector<float>& input, int block);

/** A sum of sines well inside every converter's passband. */
std::vector<float> testTone (int length, double sampleRate);

/** Temporary folder removed at the end of the scope. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    juce::File folder;
};

/** Writes a mono 32-bit float WAV file. */
void writeWav (const juce::File& file, const std::vector<float>& samples, double sampleRate);
} // namespace amptest
