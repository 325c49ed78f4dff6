/*
 * Implements the LSTM model: it checks a flat weight list against the layer shapes, repacks it
 * into the padded, gate-interleaved layouts the kernels read, and runs each block through
 * kernels::process. The constructor checks the sizes and the weight count and charges the work
 * before building anything. It then reads the layers in order with one advancing pointer, followed
 * by the head weights and head biases. Views into the layers are taken only after every layer
 * exists. The config reader and the "LSTM" registration feed Create, which builds the model.
 */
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
//==============================================================================
long long LSTMLayer::WeightCount (int input_size, int hidden_size)
{
    // Each layer has 4H x (I + H) gate weights, 4H biases, H initial hidden values and H initial
    // cell values, so 4H(I + H) + 6H in total. For example, I = 1 and H = 16 give 1088 + 96 =
    // 1184. Overflow throws std::length_error.
    const long long I = input_size, H = hidden_size;
    const char* const what = "LSTM weight count";
    return limits::checked_add (limits::checked_mul (limits::checked_mul (4, H, what), I + H, what),
                                limits::checked_mul (6, H, what), what);
}

// w is passed by reference and left just past this layer's weights, so the next reader continues
// from there.
LSTMLayer::LSTMLayer (int input_size_, int hidden_size_, const float*& w)
    : input_size (input_size_), hidden_size (hidden_size_), padded_hidden (kernels::padded_hidden_size (hidden_size_))
{
    const int H = hidden_size, I = input_size, P = padded_hidden;
    // The sigmoid gates (input, forget, output) are stored halved, see lstm_kernels.h.
    auto scaleOf = [] (int gate) { return gate == 2 ? 1.0f : 0.5f; };
    // Input or hidden column c holds four gate blocks of P values: the file's weight (gate, unit
    // j, column c) goes to c x 4P + gate x P + j. Padding units keep zero weights and biases.
    weights.assign ((size_t) (I + P) * 4 * (size_t) P, 0.0f);
    for (int gate = 0; gate < 4; ++gate)
        for (int j = 0; j < H; ++j)
            for (int c = 0; c < I + H; ++c)
                weights[(size_t) c * 4 * (size_t) P + (size_t) (gate * P + j)] = scaleOf (gate) * *w++;
    bias.assign (4 * (size_t) P, 0.0f);
    for (int gate = 0; gate < 4; ++gate)
        for (int j = 0; j < H; ++j)
            bias[(size_t) (gate * P + j)] = scaleOf (gate) * *w++;
    state.assign ((size_t) (I + P), 0.0f);
    for (int j = 0; j < H; ++j)
        state[(size_t) (I + j)] = *w++;
    cell.assign ((size_t) P, 0.0f);
    for (int j = 0; j < H; ++j)
        cell[(size_t) j] = *w++;
    scratch.assign ((size_t) P, 0.0f);
}

kernels::LayerView LSTMLayer::View()
{
    // These pointers into the layer's vectors stay valid only while those vectors are not resized.
    return { weights.data(), bias.data(), state.data(), cell.data(), scratch.data(), input_size, padded_hidden };
}

//==============================================================================
long long LSTM::WeightCount (int num_layers, int input_size, int hidden_size, int out_channels)
{
    // The first layer takes input_size inputs and later layers take H. The head adds out_channels
    // x (H + 1). One layer with I = 1, H = 16 and one output needs 1184 + 17 = 1201 weights.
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
    // Each input channel needs a slot in the first layer's input.
    if (in_channels_ > input_size && num_layers > 0)
        throw std::runtime_error ("LSTM: in_channels (" + std::to_string (in_channels_)
                                  + ") must not exceed input_size (" + std::to_string (input_size) + ")");

    const long long needed = WeightCount (num_layers, input_size, hidden_size, out_channels_);
    // Only too few weights is refused, and any surplus is never read.
    if (static_cast<long long> (weights.size()) < needed)
        throw std::runtime_error ("LSTM: expected " + std::to_string (needed) + " weights, got "
                                  + std::to_string (weights.size()));

    // The charge comes before any layer is allocated, so a file beyond the limits costs nothing
    // more. The base has already set the training rate the prewarm length uses.
    limits::charge_work_per_sample ("LSTM", WorkPerSample (num_layers, input_size, hidden_size, out_channels_),
                                    PrewarmSampleCount());

    const float* w = weights.data();
    layers.reserve (static_cast<size_t> (num_layers));
    // A layer after the first takes the previous layer's padded hidden state as its input (the
    // padding columns have zero weights, which the padded reading below gives them).
    for (int layer = 0; layer < num_layers; ++layer)
    {
        if (layer == 0)
            layers.emplace_back (input_size, hidden_size, w);
        else
        {
            // Later layers read the previous layer's padded state of P values, but the file stores
            // H input columns per gate row. Each of the 4H rows is rebuilt as H input weights, P -
            // H zeros and H hidden weights. The copy thus holds 4H(P + H) + 6H values while w
            // advances 8H² + 6H, which is LSTMLayer::WeightCount(H, H).
            const int padded = kernels::padded_hidden_size (hidden_size);
            const int H = hidden_size;
            // Re-read this layer's gate columns into a padded copy of the weight list.
            std::vector<float> layer_weights;
            layer_weights.reserve (static_cast<size_t> (LSTMLayer::WeightCount (padded, hidden_size)));
            for (int r = 0; r < 4 * H; ++r)
            {
                layer_weights.insert (layer_weights.end(), w, w + H);
                layer_weights.insert (layer_weights.end(), static_cast<size_t> (padded - H), 0.0f);
                layer_weights.insert (layer_weights.end(), w + H, w + 2 * H);
                w += 2 * H;
            }
            // The biases and the initial hidden and cell values are copied as they are.
            layer_weights.insert (layer_weights.end(), w, w + 6 * H);
            w += 6 * H;
            const float* cursor = layer_weights.data();
            layers.emplace_back (padded, hidden_size, cursor);
        }
    }
    for (auto& layer : layers)
        views.push_back (layer.View());

    // Head rows are P wide with zero padding, matching the padded hidden state. Without layers the
    // stride is 0.
    const int head_stride = num_layers > 0 ? kernels::padded_hidden_size (hidden_size) : 0;
    head_weights.assign (static_cast<size_t> (out_channels_) * static_cast<size_t> (head_stride), 0.0f);
    for (int r = 0; r < out_channels_; ++r)
        for (int c = 0; c < hidden_size; ++c)
        {
            // Head weights are consumed even without layers, so the head biases are read from the
            // same position in both cases.
            const float value = *w++;
            if (num_layers > 0)
                head_weights[static_cast<size_t> (r * head_stride + c)] = value;
        }
    head_bias.assign (static_cast<size_t> (out_channels_), 0.0f);
    for (int r = 0; r < out_channels_; ++r)
        head_bias[static_cast<size_t> (r)] = *w++;
}

long long LSTM::WorkPerSample (int num_layers, int input_size, int hidden_size, int out_channels)
{
    // What the kernels really run: every layer on the padded hidden size, the layers after the
    // first taking the previous layer's padded state as input; five activations per hidden unit
    // (three gates, the cell input and the cell output).
    const long long P = kernels::padded_hidden_size (hidden_size);
    // For example, a layer with one input and P = 16, plus one output, counts 256 + 16 + 3 x (4 x
    // 16 x 17 + 64) + 16 x 5 x 16 + 256 = 5264.
    long long work = limits::kLayerWork + static_cast<long long> (out_channels) * P;
    for (int layer = 0; layer < num_layers; ++layer)
    {
        const long long inputs = layer == 0 ? input_size : P;
        work += limits::kRecurrentWork * (4 * P * (inputs + P) + 4 * P) + limits::kActivationWork * 5 * P
                + limits::kLayerWork;
    }
    return work;
}

int LSTM::PrewarmSampleCount() const
{
    // The prewarm is half a second at the training rate, so 48000 Hz gives 24000. An unknown rate
    // (-1) or NaN gives 1, and huge rates are capped at INT_MAX.
    const double n = expected_sample_rate * 0.5;
    if (! (n >= 1.0))
        return 1;
    if (n >= 2147483647.0)
        return 2147483647;
    return static_cast<int> (n);
}

void LSTM::Process (float** input, float** output, int num_frames)
{
    // Non-positive counts are ignored.
    if (num_frames <= 0)
        return;
    if (layers.empty())
    {
        // Without layers the input is passed straight through; outputs without an input are silent.
        for (int k = 0; k < out_channels; ++k)
            for (int i = 0; i < num_frames; ++i)
                output[k][i] = k < in_channels ? input[k][i] : 0.0f;
        return;
    }
    // The model view reads the layers through their views, so their state carries over from block
    // to block.
    const kernels::ModelView model { views.data(), static_cast<int> (views.size()), head_weights.data(),
                                     head_bias.data(), out_channels };
    kernels::process (model, input, in_channels, output, num_frames);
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
