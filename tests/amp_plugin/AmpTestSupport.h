#pragma once

#include "amp_plugin/BrakTarnProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <cmath>
#include <vector>

namespace amptest
{
/** A capture model that multiplies by a fixed gain. Records, for all instances, how many were
    destroyed, the block size the last one was reset for and the largest block processed since
    the last reset. */
class GainModel : public nam::DSP
{
public:
    explicit GainModel (float g, int outputs = 1) : nam::DSP (1, outputs, 48000.0), gain (g) {}
    ~GainModel() override;

    void Process (float** input, float** output, int n) override
    {
        largestBlock = std::max (largestBlock.load(), n);
        for (int c = 0; c < NumOutputChannels(); ++c)
            for (int i = 0; i < n; ++i)
                output[c][i] = gain * input[0][i];
    }

    void SetMaxBufferSize (int size) override
    {
        nam::DSP::SetMaxBufferSize (size);
        lastResetBlock = size;
        largestBlock = 0;
    }

    float gain;
    static std::atomic<int> destroyed;
    static std::atomic<int> lastResetBlock;
    static std::atomic<int> largestBlock;
};

std::unique_ptr<LoadedCapture> makeCapture (float gain, double levelDb = 0.0, bool levelValid = false);

/** A processor with an empty library (BRAKTARN_LIBRARY points at an empty temporary folder). */
std::unique_ptr<BrakTarnProcessor> makeProcessor();

/** The three slots' file paths, in slot order. */
inline std::array<juce::String, 3> slotPathsOf (const BrakTarnProcessor& p)
{
    return { p.getSlotPath (BrakTarnProcessor::pedal), p.getSlotPath (BrakTarnProcessor::amp),
             p.getSlotPath (BrakTarnProcessor::cabinet) };
}

/** Sets a parameter in plain units. */
void setParameter (BrakTarnProcessor& p, const juce::String& id, float plainValue);

/** Every switch off, every level at 0 dB, gate off: the chain passes the mono sum. */
void makeNeutral (BrakTarnProcessor& p);

/** Runs a mono signal through the processor (stereo in, same signal on both channels) in blocks
    and returns the left and right outputs. */
struct StereoOut
{
    std::vector<float> left, right;
};
StereoOut render (BrakTarnProcessor& p, const std::vector<float>& input, int block);

/** The same through an engine (stereo in and out). */
StereoOut render (AmpEngine& engine, const std::vector<float>& input, int block,
                  AmpEngine::Rendering rendering = AmpEngine::Rendering::realtime);

/** Every switch off, every level at 0 dB, gate off. */
AmpSettings neutralSettings();

/** An engine prepared for the rate and block with these settings. */
std::unique_ptr<AmpEngine> makeEngine (double sampleRate, int block, const AmpSettings& settings);

/** A Linear capture file: the taps as its impulse response (no bias). */
juce::File writeLinearCapture (const juce::File& file, const std::vector<float>& taps);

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
