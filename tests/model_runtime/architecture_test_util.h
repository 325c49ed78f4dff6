#pragma once

// Small helpers shared by the architecture tests: seeded signals, block-wise runs of a model and
// a stub model that records how a composite model drives its children.

#include "model_runtime/dsp.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <vector>

namespace archtest
{
/** n values uniformly distributed in [-scale, scale], repeatable for a seed. */
inline std::vector<float> randomSignal (size_t n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-scale, scale);
    std::vector<float> values (n);
    for (auto& v : values)
        v = distribution (generator);
    return values;
}

/** Runs every channel of `inputs` through the model in blocks of blockSize (the last one shorter)
    and returns the model's output channels. */
inline std::vector<std::vector<float>> runBlocks (nam::DSP& model, const std::vector<std::vector<float>>& inputs,
                                                  int blockSize)
{
    const size_t length = inputs.front().size();
    std::vector<std::vector<float>> in = inputs;
    std::vector<std::vector<float>> out (static_cast<size_t> (model.NumOutputChannels()), std::vector<float> (length));
    std::vector<float*> inPointers (in.size()), outPointers (out.size());
    for (size_t start = 0; start < length; start += static_cast<size_t> (blockSize))
    {
        const int n = static_cast<int> (std::min (length - start, static_cast<size_t> (blockSize)));
        for (size_t c = 0; c < in.size(); ++c)
            inPointers[c] = in[c].data() + start;
        for (size_t c = 0; c < out.size(); ++c)
            outPointers[c] = out[c].data() + start;
        model.Process (inPointers.data(), outPointers.data(), n);
    }
    return out;
}

/** Mono form of runBlocks. */
inline std::vector<float> runMono (nam::DSP& model, const std::vector<float>& input, int blockSize)
{
    return runBlocks (model, { input }, blockSize).front();
}

//==============================================================================
/** A model that multiplies its input by a gain and records the calls it receives. */
class StubModel : public nam::DSP
{
public:
    StubModel (double expectedRate, float gain_ = 1.0f, int inChannels = 1, int outChannels = 1)
        : nam::DSP (inChannels, outChannels, expectedRate), gain (gain_)
    {
    }

    void Process (float** input, float** output, int numFrames) override
    {
        frameCounts.push_back (numFrames);
        for (int c = 0; c < out_channels; ++c)
            for (int i = 0; i < numFrames; ++i)
                output[c][i] = gain * input[std::min (c, in_channels - 1)][i];
    }
    void Prewarm() override
    {
        ++prewarms;
        nam::DSP::Prewarm();
    }
    int PrewarmSampleCount() const override { return prewarmCount; }
    void Reset (double rate, int maxBufferSize) override
    {
        ++resets;
        lastResetRate = rate;
        lastResetSize = maxBufferSize;
        if (throwOnReset)
            throw std::runtime_error ("stub reset failed");
        nam::DSP::Reset (rate, maxBufferSize);
    }

    float gain;
    int prewarmCount = 0;
    bool throwOnReset = false;
    int prewarms = 0;
    int resets = 0;
    double lastResetRate = 0.0;
    int lastResetSize = -1;
    std::vector<int> frameCounts;
};
} // namespace archtest
