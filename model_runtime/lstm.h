#pragma once

// The recurrent capture architecture: a stack of LSTM layers run one sample at a time, then a
// linear head from the last layer's hidden state to the output channels.
//
// Threading: built and reset on the loading thread, processed on the audio thread. Allocation:
// everything is sized at construction; Process allocates nothing.

#include "model_runtime/dsp.h"
#include "model_runtime/registry.h"

#include <Eigen/Dense>

#include <memory>
#include <vector>

namespace nam
{
namespace lstm
{
//==============================================================================
/** One LSTM layer: gate rows [0, H) input, [H, 2H) forget, [2H, 3H) cell candidate, [3H, 4H)
    output; columns [0, I) act on the layer input, [I, I + H) on the hidden state. */
class LSTMLayer
{
public:
    /** Reads the gate weights (row by row), the 4H biases, the initial hidden state and the
        initial cell state from the weights, advancing the pointer. */
    LSTMLayer (int input_size, int hidden_size, const float*& weights);

    /** One time step on `input` (input_size values). */
    void Step (const float* input) noexcept;

    const float* GetHiddenState() const { return input_and_hidden.data() + input_size; }
    const Eigen::VectorXf& GetCellState() const { return cell; }
    int GetHiddenSize() const { return hidden_size; }

    /** Weights one layer reads: 4H x (I + H) gate weights, 4H biases, H hidden, H cell. */
    static long long WeightCount (int input_size, int hidden_size);

private:
    int input_size;
    int hidden_size;
    Eigen::MatrixXf weights;         // 4H x (I + H)
    Eigen::VectorXf bias;            // 4H
    Eigen::VectorXf input_and_hidden; // [0, I) input, [I, I + H) hidden state
    Eigen::VectorXf gates;           // 4H pre-activations
    Eigen::VectorXf cell;            // H
    Eigen::VectorXf cell_tanh;       // H, scratch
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

    /** Runs one sample through the layers and the head (model input -> model output). */
    void ProcessSample() noexcept;

    /** Weights a model of this shape needs. */
    static long long WeightCount (int num_layers, int input_size, int hidden_size, int out_channels);

    const std::vector<LSTMLayer>& GetLayers() const { return layers; }

private:
    std::vector<LSTMLayer> layers;
    Eigen::MatrixXf head_weights; // out_channels x H
    Eigen::VectorXf head_bias;    // out_channels
    Eigen::VectorXf model_input;  // input_size; entries past in_channels stay 0
    Eigen::VectorXf model_output; // out_channels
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
