#include "model_runtime/convnet.h"

#include "model_runtime/limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace nam
{
namespace convnet
{
namespace
{
[[noreturn]] void notEnoughWeights()
{
    throw std::runtime_error ("Not enough weights to initialize ConvNet");
}

long long neededWeights (int in_channels, int out_channels, int channels, size_t blocks, bool batchnorm, int groups);

// 1 + the sum of the dilations: the samples of silence that settle every block.
long long prewarmSamples (const std::vector<int>& dilations)
{
    long long samples = 1;
    for (int d : dilations)
        samples += d;
    return samples;
}

// Everything a ConvNet file claims is checked here, before anything is allocated. Returns the
// receptive field the base starts with: none (the constructor sizes the histories).
int checkedBaseReceptiveField (int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                               bool batchnorm, int groups, size_t weight_count)
{
    if (dilations.empty())
        throw std::runtime_error ("ConvNet: 'dilations' must be a non-empty array");
    for (int d : dilations)
        if (d < 0)
            throw std::runtime_error ("ConvNet: dilations must not be negative");
    limits::require_at_most ("ConvNet: the number of dilations", static_cast<long long> (dilations.size()),
                             limits::kMaxLayers);
    limits::require_at_most ("ConvNet: channels", channels, limits::kMaxWidth);
    for (int d : dilations)
        limits::require_at_most ("ConvNet: dilation", d, limits::kMaxDilation);
    const int largest = *std::max_element (dilations.begin(), dilations.end());

    // The past values kept, as for every convolution: each block keeps its inputs x its dilation
    // (a two-tap kernel), and the model its largest dilation of every input channel.
    long long kept = static_cast<long long> (std::max (in_channels, 1)) * largest;
    for (size_t b = 0; b < dilations.size(); ++b)
        kept += static_cast<long long> (std::max (b == 0 ? in_channels : channels, 1)) * dilations[b];
    limits::require_at_most (
        "ConvNet: the past values kept (block inputs x dilation, summed, + inputs x largest dilation)", kept,
        limits::kMaxLookBackValues);

    // Shapes the base classes or the body refuse are left to them.
    if (channels < 1 || in_channels < 1 || out_channels < 1 || in_channels > limits::kMaxModelChannels
        || out_channels > limits::kMaxModelChannels)
        return 0;
    const long long needed = neededWeights (in_channels, out_channels, channels, dilations.size(), batchnorm, groups);
    if (static_cast<long long> (weight_count) < needed)
        notEnoughWeights();
    // Every weight is one multiply-add per sample (a batch normalisation's four per channel count
    // for its scale and offset); then one activation per channel and the fixed cost per block.
    const long long blocks = static_cast<long long> (dilations.size());
    limits::charge_work_per_sample ("ConvNet",
                                    needed + blocks * (limits::kActivationWork * channels + limits::kLayerWork)
                                        + limits::kLayerWork,
                                    prewarmSamples (dilations));
    return 0;
}

// Weights DilatedConvolution::SetWeights reads for a sized layer.
long long convolutionWeightCount (const DilatedConvolution& conv, int in, int out, int groups)
{
    const long long taps = conv.GetKernelSize();
    const long long weights = conv.IsDepthwise() ? static_cast<long long> (in) * taps
                                                 : static_cast<long long> (out) * (in / groups) * taps;
    return weights + conv.GetBias().size();
}
// The weights a whole ConvNet reads (all sizes within the limits, so no sum can overflow). Groups that
// do not divide the widths are counted as if they did; sizing the block refuses them afterwards.
long long neededWeights (int in_channels, int out_channels, int channels, size_t blocks, bool batchnorm, int groups)
{
    const long long g = std::max (groups, 1);
    long long total = 0;
    for (size_t b = 0; b < blocks; ++b)
    {
        const long long in = b == 0 ? in_channels : channels;
        const bool depthwise = in == g && in == channels;
        total += depthwise ? 2 * in : 2 * channels * (in / g);
        total += batchnorm ? BatchNorm::WeightCount (channels) : channels;
    }
    return total + static_cast<long long> (out_channels) * (channels + 1);
}
} // namespace

void BatchNorm::SetWeights (int channels, const float*& w)
{
    Eigen::VectorXf mean (channels), variance (channels), weight (channels), bias (channels);
    for (int c = 0; c < channels; ++c)
        mean (c) = *w++;
    for (int c = 0; c < channels; ++c)
        variance (c) = *w++;
    for (int c = 0; c < channels; ++c)
        weight (c) = *w++;
    for (int c = 0; c < channels; ++c)
        bias (c) = *w++;
    const float epsilon = *w++;

    scale.resize (channels);
    offset.resize (channels);
    for (int c = 0; c < channels; ++c)
    {
        scale (c) = weight (c) / std::sqrt (epsilon + variance (c));
        offset (c) = bias (c) - mean (c) * scale (c);
    }
}

//==============================================================================
ConvNet::ConvNet (int in_channels_, int out_channels_, int channels, const std::vector<int>& dilations,
                  bool batchnorm, const activations::ActivationConfig& activation, const std::vector<float>& weights,
                  double expected_sample_rate_, int groups)
    : Buffer (in_channels_, out_channels_,
              checkedBaseReceptiveField (in_channels_, out_channels_, channels, dilations, batchnorm, groups,
                                         weights.size()),
              expected_sample_rate_)
{
    // The base starts without histories; they get the largest dilation plus 32 samples here (see
    // nam::Linear), and every reset sizes them for its block.
    const int largest = *std::max_element (dilations.begin(), dilations.end());
    SetReceptiveField (largest, largest + 32);
    if (channels < 1)
        throw std::runtime_error ("ConvNet: channels must be at least 1");

    const float* w = weights.data();
    const float* const end = weights.data() + weights.size();
    auto remaining = [&] { return static_cast<long long> (end - w); };

    blocks.resize (dilations.size());
    for (size_t b = 0; b < dilations.size(); ++b)
    {
        auto& block = blocks[b];
        const int in = b == 0 ? in_channels_ : channels;
        block.convolution.SetSize (in, channels, 2, ! batchnorm, dilations[b], groups);
        if (remaining() < convolutionWeightCount (block.convolution, in, channels, groups))
            notEnoughWeights();
        block.convolution.SetWeights (w);

        block.has_batchnorm = batchnorm;
        if (batchnorm)
        {
            if (remaining() < BatchNorm::WeightCount (channels))
                notEnoughWeights();
            block.batchnorm.SetWeights (channels, w);
        }
        block.activation = activations::make_activation (activation);
        if (block.activation == nullptr)
            throw std::runtime_error ("ConvNet: unsupported activation");
    }

    if (remaining() < static_cast<long long> (out_channels_) * (channels + 1))
        notEnoughWeights();
    head.weight.resize (out_channels_, channels);
    for (int r = 0; r < out_channels_; ++r)
        for (int c = 0; c < channels; ++c)
            head.weight (r, c) = *w++;
    head.bias.resize (out_channels_);
    for (int r = 0; r < out_channels_; ++r)
        head.bias (r) = *w++;

    if (w != end)
        throw std::runtime_error ("Didn't touch all the weights when initializing ConvNet");

    prewarm_samples = static_cast<int> (std::min<long long> (prewarmSamples (dilations), INT_MAX));

    input_pointers.resize (static_cast<size_t> (in_channels_));
    output_pointers.resize (static_cast<size_t> (out_channels_));
}

void ConvNet::SetMaxBufferSize (int size)
{
    DSP::SetMaxBufferSize (size);
    const int frames = std::max (size, 0);
    for (auto& block : blocks)
    {
        block.convolution.SetMaxBufferSize (frames);
        block.output = Eigen::MatrixXf::Zero (block.convolution.GetOutChannels(), frames);
    }
    block_input = Eigen::MatrixXf::Zero (in_channels, frames);
    head_output = Eigen::MatrixXf::Zero (out_channels, frames);

    // Grow the histories now, as the first block of this size would, so that the audio thread
    // never has to (the histories only supply the current block, so clearing them is harmless).
    const long long needed = 32LL * frames + receptive_field;
    if (! input_buffers.empty() && static_cast<long long> (input_buffers.front().size()) < needed && needed <= (1LL << 30))
    {
        long long length = 2;
        while (length < needed)
            length *= 2;
        SetReceptiveField (receptive_field, static_cast<int> (length));
    }
    for (auto& output : outputs)
        output.reserve (static_cast<size_t> (frames));
}

void ConvNet::Process (float** input, float** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (max_buffer_size <= 0)
        throw std::runtime_error ("ConvNet: Reset must be called before Process");

    if (num_frames <= max_buffer_size)
    {
        ProcessChunk (input, output, num_frames);
        return;
    }

    // The block buffers hold max_buffer_size frames: run an over-long block in pieces.
    for (int start = 0; start < num_frames; start += max_buffer_size)
    {
        const int n = std::min (max_buffer_size, num_frames - start);
        for (int c = 0; c < in_channels; ++c)
            input_pointers[static_cast<size_t> (c)] = input[c] + start;
        for (int c = 0; c < out_channels; ++c)
            output_pointers[static_cast<size_t> (c)] = output[c] + start;
        ProcessChunk (input_pointers.data(), output_pointers.data(), n);
    }
}

void ConvNet::ProcessChunk (float** input, float** output, int n)
{
    UpdateBuffers (input, n);

    for (int c = 0; c < in_channels; ++c)
        block_input.row (c).head (n) = Eigen::Map<const Eigen::RowVectorXf> (
            input_buffers[static_cast<size_t> (c)].data() + input_buffer_index, n);

    for (size_t b = 0; b < blocks.size(); ++b)
    {
        auto& block = blocks[b];
        if (b == 0)
            block.convolution.Process (block_input.leftCols (n), n);
        else
            block.convolution.Process (blocks[b - 1].output.leftCols (n), n);

        auto out = block.output.leftCols (n);
        out = block.convolution.GetOutput().leftCols (n);
        if (block.has_batchnorm)
            out = (out.array().colwise() * block.batchnorm.scale.array()).colwise() + block.batchnorm.offset.array();
        // The first n columns of a column-major matrix are one contiguous run.
        block.activation->Apply (block.output.data(), static_cast<int> (out.size()));
    }

    // The head reads only the current block: the last block's output.
    head_output.leftCols (n).noalias() = head.weight * blocks.back().output.leftCols (n);
    head_output.leftCols (n).colwise() += head.bias;

    for (int c = 0; c < out_channels; ++c)
        for (int j = 0; j < n; ++j)
            output[c][j] = head_output (c, j);

    AdvanceInputBufferIndex (n);
}

//==============================================================================
std::unique_ptr<DSP> ConvNetConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    auto model = std::make_unique<ConvNet> (in_channels, out_channels, channels, dilations, batchnorm, activation,
                                            weights, expected_sample_rate, groups);
    weights.clear();
    weights.shrink_to_fit();
    return model;
}

std::unique_ptr<ModelConfig> parse_convnet_config (const json& config, double)
{
    auto result = std::make_unique<ConvNetConfig>();
    // at() reports a missing key as the JSON library's out_of_range error naming the key.
    result->channels = config.at ("channels").get<int>();
    result->dilations = config.at ("dilations").get<std::vector<int>>();
    result->batchnorm = config.at ("batchnorm").get<bool>();
    result->activation = activations::read_activation_config (config.at ("activation"));
    result->groups = config.value ("groups", 1);
    result->in_channels = config.value ("in_channels", 1);
    result->out_channels = config.value ("out_channels", 1);
    return result;
}

namespace
{
const ArchitectureRegistrar registerConvNet ("ConvNet", parse_convnet_config);
} // namespace
} // namespace convnet
} // namespace nam
