#pragma once

// Helpers for the WaveNet tests: configuration builders, model files written to a temporary
// folder, seeded weights, and a plain sample-by-sample reference of the WaveNet computation.

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model_runtime/dsp.h"

namespace wavenet_test
{
using nlohmann::json;

//==============================================================================
/** A layer array as the tests describe it (a subset of what the reader understands). */
struct ArrayDescription
{
    int input_size = 1;
    int condition_size = 1;
    int channels = 2;
    int bottleneck = 2;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::string activation = "Tanh";
    std::string gating_mode = "none"; // "none", "gated" or "blended" (secondary: Sigmoid)
    bool layer1x1 = true;
    int head_size = 1;
    int head_kernel_size = 1;
    int head_dilation = 1;
    bool head_bias = false;
    bool modern_head = false; // "head" object instead of "head_size" / "head_bias"
    int head1x1_out = 0;      // > 0: an active head1x1 with this many outputs

    int headWidth() const { return head1x1_out > 0 ? head1x1_out : bottleneck; }
};

struct PostHeadDescription
{
    int channels = 2;
    int out_channels = 1;
    std::vector<int> kernel_sizes;
    std::string activation = "Tanh";
};

struct NetDescription
{
    std::vector<ArrayDescription> arrays;
    float config_head_scale = 0.02f;
    bool with_post_head = false;
    PostHeadDescription post_head;
};

/** The "config" object of a WaveNet model file for the description. */
json makeConfig (const NetDescription& net);
/** The standard capture layout: 16 then 8 channels, kernel 3, dilations 1, 2, 4, ... per array. */
NetDescription standardNetwork (int dilations_per_array);
/** Weights read by a network of this description (head scale included), counted here independently. */
size_t countWeights (const NetDescription& net);

/** Seeded uniform weights in [-scale, scale]. */
std::vector<float> randomWeights (size_t count, unsigned seed, float scale);
/** Seeded uniform signal in [-amplitude, amplitude]. */
std::vector<float> randomSignal (size_t count, unsigned seed, float amplitude);

//==============================================================================
/** Writes a ".nam" file into the test's temporary folder and returns its path. */
std::filesystem::path writeModelFile (const std::string& name, const json& config, const std::vector<float>& weights,
                                      const std::string& architecture = "WaveNet", double sample_rate = 48000.0);

/** A ".nam" model object (for nesting). */
json makeModelObject (const json& config, const std::vector<float>& weights, const std::string& architecture,
                      double sample_rate);

/** Runs a mono signal through a model in blocks whose sizes cycle through block_sizes. */
std::vector<float> processInBlocks (nam::DSP& model, const std::vector<float>& input,
                                    const std::vector<int>& block_sizes);

//==============================================================================
/** The WaveNet computed sample by sample in double precision from the weight list, with
    zero history at the start. The condition is condition_gain times the input. */
class ReferenceWaveNet
{
public:
    ReferenceWaveNet (const NetDescription& net, const std::vector<float>& weights, double condition_gain = 1.0);
    std::vector<float> run (const std::vector<float>& input);

private:
    struct Conv // taps x out x in, history of its input frames
    {
        int in = 0, out = 0, taps = 1, dilation = 1;
        bool bias = false;
        std::vector<double> w, b;
        std::vector<std::vector<double>> history; // newest last
        std::vector<double> apply (const std::vector<double>& frame);
        double weight (int k, int o, int i) const { return w[(size_t) ((k * out + o) * in + i)]; }
    };
    struct Layer
    {
        Conv conv, mixin, layer1x1, head1x1;
    };
    struct Array
    {
        Conv rechannel, head;
        std::vector<Layer> layers;
    };

    Conv readConv (int in, int out, int taps, int dilation, bool bias);
    static double activate (const std::string& name, double x);

    NetDescription net;
    std::vector<float> weights;
    size_t position = 0;
    double condition_gain;
    std::vector<Array> arrays;
    std::vector<Conv> post_convs;
    double head_scale = 0.0;
};
} // namespace wavenet_test
