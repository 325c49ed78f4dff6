#include "model_runtime/lstm.h"

#include "model_runtime/activations.h"
#include "model_runtime/limits.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam
{
namespace lstm
{
namespace
{
// The gate non-linearities run over contiguous runs of the gate vector, so the activation
// kernels can vectorise them. Sigmoid is 1 / (1 + exp(-x)), tanh the float hyperbolic tangent.
const activations::ActivationSigmoid kSigmoid;
const activations::ActivationTanh kTanh;
} // namespace

//==============================================================================
long long LSTMLayer::WeightCount (int input_size, int hidden_size)
{
    const long long I = input_size, H = hidden_size;
    const char* const what = "LSTM weight count";
    return limits::checked_add (limits::checked_mul (limits::checked_mul (4, H, what), I + H, what),
                                limits::checked_mul (6, H, what), what);
}

LSTMLayer::LSTMLayer (int input_size_, int hidden_size_, const float*& w)
    : input_size (input_size_), hidden_size (hidden_size_)
{
    const int H = hidden_size, I = input_size;
    weights.resize (4 * H, I + H);
    for (int r = 0; r < 4 * H; ++r)
        for (int c = 0; c < I + H; ++c)
            weights (r, c) = *w++;
    bias.resize (4 * H);
    for (int r = 0; r < 4 * H; ++r)
        bias (r) = *w++;
    input_and_hidden = Eigen::VectorXf::Zero (I + H);
    for (int j = 0; j < H; ++j)
        input_and_hidden (I + j) = *w++;
    cell.resize (H);
    for (int j = 0; j < H; ++j)
        cell (j) = *w++;
    gates = Eigen::VectorXf::Zero (4 * H);
    cell_tanh = Eigen::VectorXf::Zero (H);
}

void LSTMLayer::Step (const float* input) noexcept
{
    const int H = hidden_size, I = input_size;
    std::copy_n (input, I, input_and_hidden.data());

    gates.noalias() = weights * input_and_hidden;
    gates += bias;

    float* g = gates.data();
    kSigmoid.Apply (g, 2 * H);        // input and forget gates
    kTanh.Apply (g + 2 * H, H);       // cell candidate
    kSigmoid.Apply (g + 3 * H, H);    // output gate

    float* c = cell.data();
    for (int j = 0; j < H; ++j)
        c[j] = g[H + j] * c[j] + g[j] * g[2 * H + j];

    float* t = cell_tanh.data();
    std::copy_n (c, H, t);
    kTanh.Apply (t, H);

    float* h = input_and_hidden.data() + I;
    for (int j = 0; j < H; ++j)
        h[j] = g[3 * H + j] * t[j];
}

//==============================================================================
long long LSTM::WeightCount (int num_layers, int input_size, int hidden_size, int out_channels)
{
    const char* const what = "LSTM weight count";
    long long total = 0;
    if (num_layers > 0)
    {
        // Every layer after the first has the same shape.
        total = LSTMLayer::WeightCount (input_size, hidden_size);
        total = limits::checked_add (
            total, limits::checked_mul (num_layers - 1, LSTMLayer::WeightCount (hidden_size, hidden_size), what), what);
    }
    return limits::checked_add (
        total, limits::checked_mul (out_channels, static_cast<long long> (hidden_size) + 1, what), what);
}

LSTM::LSTM (int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
            const std::vector<float>& weights, double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_)
{
    if (num_layers < 0 || input_size < 0 || hidden_size < 0)
        throw std::runtime_error ("LSTM: num_layers, input_size and hidden_size must not be negative");
    limits::require_at_most ("LSTM: num_layers", num_layers, limits::kMaxLayers);
    limits::require_at_most ("LSTM: input_size", input_size, limits::kMaxWidth);
    limits::require_at_most ("LSTM: hidden_size", hidden_size, limits::kMaxWidth);
    if (in_channels_ > input_size && num_layers > 0)
        throw std::runtime_error ("LSTM: in_channels (" + std::to_string (in_channels_)
                                  + ") must not exceed input_size (" + std::to_string (input_size) + ")");

    const long long needed = WeightCount (num_layers, input_size, hidden_size, out_channels_);
    if (static_cast<long long> (weights.size()) < needed)
        throw std::runtime_error ("LSTM: expected " + std::to_string (needed) + " weights, got "
                                  + std::to_string (weights.size()));

    const float* w = weights.data();
    layers.reserve (static_cast<size_t> (num_layers));
    for (int layer = 0; layer < num_layers; ++layer)
        layers.emplace_back (layer == 0 ? input_size : hidden_size, hidden_size, w);

    head_weights.resize (out_channels_, hidden_size);
    for (int r = 0; r < out_channels_; ++r)
        for (int c = 0; c < hidden_size; ++c)
            head_weights (r, c) = *w++;
    head_bias.resize (out_channels_);
    for (int r = 0; r < out_channels_; ++r)
        head_bias (r) = *w++;

    // Without layers the input is passed straight through, so the input vector must hold every
    // input channel.
    model_input = Eigen::VectorXf::Zero (std::max (input_size, num_layers > 0 ? 0 : in_channels_));
    model_output = Eigen::VectorXf::Zero (out_channels_);
}

int LSTM::PrewarmSampleCount() const
{
    const double n = expected_sample_rate * 0.5;
    if (! (n >= 1.0))
        return 1;
    if (n >= 2147483647.0)
        return 2147483647;
    return static_cast<int> (n);
}

void LSTM::ProcessSample() noexcept
{
    if (layers.empty())
    {
        const int copied = std::min (in_channels, out_channels);
        for (int k = 0; k < out_channels; ++k)
            model_output (k) = k < copied ? model_input (k) : 0.0f;
        return;
    }

    layers.front().Step (model_input.data());
    for (size_t l = 1; l < layers.size(); ++l)
        layers[l].Step (layers[l - 1].GetHiddenState());

    const LSTMLayer& last = layers.back();
    model_output.noalias() = head_weights * Eigen::Map<const Eigen::VectorXf> (last.GetHiddenState(), last.GetHiddenSize());
    model_output += head_bias;
}

void LSTM::Process (float** input, float** output, int num_frames)
{
    for (int i = 0; i < num_frames; ++i)
    {
        for (int j = 0; j < in_channels; ++j)
            model_input (j) = input[j][i];
        ProcessSample();
        for (int k = 0; k < out_channels; ++k)
            output[k][i] = model_output (k);
    }
}

//==============================================================================
std::unique_ptr<DSP> LSTMConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    auto model = std::make_unique<LSTM> (in_channels, out_channels, num_layers, input_size, hidden_size,
                                         weights, expected_sample_rate);
    weights.clear();
    weights.shrink_to_fit();
    return model;
}

std::unique_ptr<ModelConfig> parse_lstm_config (const json& config, double)
{
    auto result = std::make_unique<LSTMConfig>();
    // at() reports a missing key as the JSON library's out_of_range error naming the key.
    result->num_layers = config.at ("num_layers").get<int>();
    result->input_size = config.at ("input_size").get<int>();
    result->hidden_size = config.at ("hidden_size").get<int>();
    result->in_channels = config.value ("in_channels", 1);
    result->out_channels = config.value ("out_channels", 1);
    return result;
}

namespace
{
const ArchitectureRegistrar registerLstm ("LSTM", parse_lstm_config);
} // namespace
} // namespace lstm
} // namespace nam
