#pragma once

// The LSTM recurrence, one sample at a time, with all four gates of a step in one product and the
// gate non-linearities vectorised. Built for baseline x86-64, AVX2/FMA and AVX-512 (simd_choice.h).
//
// Layout of a layer of H hidden units (H a multiple of 8, padded with units whose weights are
// all zero and whose state stays zero): gate rows [0, H) input, [H, 2H) forget, [2H, 3H) cell
// candidate, [3H, 4H) output, each weight column (4H floats) contiguous. The rows of the three
// sigmoid gates are stored halved (bias too), since sigmoid(x) = (1 + tanh(x / 2)) / 2 lets one
// tanh serve all four gates.

namespace nam
{
namespace lstm
{
namespace kernels
{
/** Pads a hidden size to the layout's multiple of 8. */
inline int padded_hidden_size (int hidden)
{
    return (hidden + 7) / 8 * 8;
}

/** One layer, as a plain aggregate (the builds share no compiled code). */
struct LayerView
{
    const float* weights; // (inputs + hidden) columns of 4 x hidden floats
    const float* bias;    // 4 x hidden
    float* state;         // inputs + hidden: the layer input, then the hidden state
    float* cell;          // hidden
    float* scratch;       // hidden
    int inputs;
    int hidden; // padded
};

struct ModelView
{
    const LayerView* layers;
    int layer_count;
    const float* head_weights; // out_channels rows of the last layer's (padded) hidden size
    const float* head_bias;    // out_channels
    int out_channels;
};

/** Runs n samples: input[c][t] (c < in_channels) feeds the first layer's input (whose other
    entries stay as they are), each layer's hidden state feeds the next layer's input, and
    output[k][t] is the head's output k. Needs at least one layer. */
void process (const ModelView& model, const float* const* input, int in_channels, float* const* output, int n);
} // namespace kernels
} // namespace lstm
} // namespace nam
