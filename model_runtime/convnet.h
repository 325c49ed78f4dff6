#pragma once

// The feed-forward convolutional capture: a chain of blocks (two-tap dilated causal convolution,
// optional batch normalisation, activation) followed by a linear head.
//
// Threading: built and reset on the loading thread, processed on the audio thread. Allocation:
// Reset / SetMaxBufferSize size every buffer (histories included); Process allocates nothing for
// blocks up to that size. Longer blocks are processed in pieces of at most that size.

#include "model_runtime/activations.h"
#include "model_runtime/convolution.h"
#include "model_runtime/dsp.h"
#include "model_runtime/registry.h"

#include <Eigen/Dense>

#include <memory>
#include <vector>

namespace nam
{
namespace convnet
{
/** Inference-time batch normalisation folded into a per-channel scale and offset. */
struct BatchNorm
{
    Eigen::VectorXf scale;  // weight / sqrt(epsilon + running variance)
    Eigen::VectorXf offset; // bias - running mean x scale

    /** Reads running mean, running variance, weight, bias (channels values each), then epsilon. */
    void SetWeights (int channels, const float*& weights);
    /** Weights one batch normalisation reads. */
    static long long WeightCount (int channels) { return 4LL * channels + 1; }
};

/** One dilation of the chain. */
struct ConvNetBlock
{
    DilatedConvolution convolution;
    BatchNorm batchnorm;
    bool has_batchnorm = false;
    activations::ActivationPtr activation;
    Eigen::MatrixXf output; // channels x max_buffer_size
};

/** The linear map from the last block's channels to the output channels. */
struct ConvNetHead
{
    Eigen::MatrixXf weight; // out_channels x channels
    Eigen::VectorXf bias;   // out_channels
};

//==============================================================================
class ConvNet : public Buffer
{
public:
    /** Throws std::runtime_error "Didn't touch all the weights when initializing ConvNet" when
        weights are left over, and a std::runtime_error when they run out or the shape is invalid. */
    ConvNet (int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
             const activations::ActivationConfig& activation, const std::vector<float>& weights,
             double expected_sample_rate, int groups = 1);

    void Process (float** input, float** output, int num_frames) override;
    /** 1 + the sum of the dilations. */
    int PrewarmSampleCount() const override { return prewarm_samples; }
    void SetMaxBufferSize (int max_buffer_size) override;

    const std::vector<ConvNetBlock>& GetBlocks() const { return blocks; }
    const ConvNetHead& GetHead() const { return head; }

private:
    void ProcessChunk (float** input, float** output, int num_frames);

    std::vector<ConvNetBlock> blocks;
    ConvNetHead head;
    Eigen::MatrixXf head_output; // out_channels x max_buffer_size
    Eigen::MatrixXf block_input; // in_channels x max_buffer_size
    int prewarm_samples = 1;
    std::vector<float*> input_pointers, output_pointers; // for pieces of an over-long block
};

//==============================================================================
struct ConvNetConfig : public ModelConfig
{
    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Reader of the "ConvNet" config: "channels", "dilations" (array), "batchnorm" (boolean),
    "activation", then "groups", "in_channels", "out_channels" (default 1). */
std::unique_ptr<ModelConfig> parse_convnet_config (const json& config, double expected_sample_rate);
} // namespace convnet
} // namespace nam
