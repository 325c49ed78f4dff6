#pragma once

// The recurrent capture architecture: a stack of LSTM layers run one sample at a time, then a
// linear head from the last layer's hidden state to the output channels. The recurrence runs in
// the vector kernels of model_runtime/lstm_kernels.h.
//
// Threading: built and reset on the loading thread, processed on the audio thread. Allocation:
// everything is sized at construction; Process allocates nothing.

#include "model_runtime/dsp.h"
#include "model_runtime/registry.h"

#include "model_runtime/lstm_kernels.h"

#include <memory>
#include <vector>

namespace nam
{
namespace lstm
{
//==============================================================================
/** One LSTM layer: gate rows input, forget, cell candidate, output (H each); columns [0, I) act on
    the layer input, [I, I + H) on the hidden state. Held in the kernels' layout
    (model_runtime/lstm_kernels.h), padded to a multiple of 8 hidden units. */
class LSTMLayer
{
public:
    /** Reads the gate weights (row by row), the 4H biases, the initial hidden state and the
        initial cell state from the weights, advancing the pointer. */
    LSTMLayer (int input_size, int hidden_size, const float*& weights);

    /** The current hidden state (hidden size values, then zeros up to the padded size). */
    const float* GetHiddenState() const { return state.data() + input_size; }
    const float* GetCellState() const { return cell.data(); }
    int GetHiddenSize() const { return hidden_size; }
    int GetPaddedHiddenSize() const { return padded_hidden; }
    /** The kernels' view of this layer. */
    kernels::LayerView View();

    /** Weights one layer reads: 4H x (I + H) gate weights, 4H biases, H hidden, H cell. */
    static long long WeightCount (int input_size, int hidden_size);

private:
    int input_size;
    int hidden_size;
    int padded_hidden;
    std::vector<float> weights; // (I + Hp) columns of 4 Hp rows
    std::vector<float> bias;    // 4 Hp
    std::vector<float> state;   // [0, I) input, [I, I + Hp) hidden state
    std::vector<float> cell;    // Hp
    std::vector<float> scratch; // Hp
};

//==============================================================================
/** Stacked LSTM followed by a linear head. */
class LSTM : public DSP
{
public:
    /** Throws std::runtime_error when the sizes are negative, when in_channels exceeds input_size,
        or when the weights are fewer than the model needs (extra weights are ignored). */
    LSTM (int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
          const std::vector<float>& weights, double expected_sample_rate);

    void Process (float** input, float** output, int num_frames) override;
    /** Half a second of the training rate (at least 1 sample; 1 when the rate is unknown). */
    int PrewarmSampleCount() const override;

    /** Weights a model of this shape needs. */
    static long long WeightCount (int num_layers, int input_size, int hidden_size, int out_channels);
    /** Work per sample of a model of this shape (sizes within the limits), in the unit of
        limits::kMaxWorkPerSample. */
    static long long WorkPerSample (int num_layers, int input_size, int hidden_size, int out_channels);

    const std::vector<LSTMLayer>& GetLayers() const { return layers; }

private:
    std::vector<LSTMLayer> layers;
    std::vector<kernels::LayerView> views;
    std::vector<float> head_weights; // out_channels rows of the padded hidden size
    std::vector<float> head_bias;    // out_channels
};

//==============================================================================
struct LSTMConfig : public ModelConfig
{
    int num_layers = 0;
    int input_size = 0;
    int hidden_size = 0;
    int in_channels = 1;
    int out_channels = 1;

    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Reader of the "LSTM" config: "num_layers", "input_size", "hidden_size" (required integers),
    "in_channels" and "out_channels" (default 1). */
std::unique_ptr<ModelConfig> parse_lstm_config (const json& config, double expected_sample_rate);
} // namespace lstm
} // namespace nam
