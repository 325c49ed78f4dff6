// The body of the LSTM kernels, included by exactly two translation units compiled for different
// instruction sets (see simd_vector.h). The including file defines LSTM_PROCESS_ENTRY, the name of
// the one external function.

#include "model_runtime/lstm_kernels.h"
#include "model_runtime/simd_vector.h"

namespace
{
using nam::lstm::kernels::LayerView;

/** The gates of G groups of W hidden units from their pre-activations (the sigmoid rows halved):
    updates the cell state and writes the new hidden values to h. */
template <int W, int G>
inline void finishGroups (typename Vec<W>::type (&z)[G][4], float* cell, float* h)
{
    typedef typename Vec<W>::type V;
    for (int g = 0; g < G; ++g)
    {
        const V i = tanhApprox<W> (z[g][0]) * 0.5f + 0.5f;
        const V f = tanhApprox<W> (z[g][1]) * 0.5f + 0.5f;
        const V candidate = tanhApprox<W> (z[g][2]);
        const V o = tanhApprox<W> (z[g][3]) * 0.5f + 0.5f;
        const V c = f * load<W> (cell + g * W) + i * candidate;
        store<W> (cell + g * W, c);
        store<W> (h + g * W, o * tanhApprox<W> (c));
    }
}

/** Gate pre-activations of G groups of W hidden units starting at unit u0: 4 x G accumulators;
    each column's 4 x G weight vectors are loaded once and its input broadcast once. With a single
    group the columns are split in two halves summed at the end, so that eight independent sums
    are in flight. */
template <int W, int G>
inline void groups (const LayerView& layer, int u0, float* h_out)
{
    typedef typename Vec<W>::type V;
    const int H = layer.hidden;
    const int columns = layer.inputs + H;
    const float* w = layer.weights + u0;
    V z[G][4];
    for (int g = 0; g < G; ++g)
        for (int q = 0; q < 4; ++q)
            z[g][q] = load<W> (layer.bias + q * H + u0 + g * W);
    if constexpr (G == 1)
    {
        V y[4] = {};
        int k = 0;
        for (; k + 2 <= columns; k += 2)
        {
            const V x0 = V {} + layer.state[k];
            const V x1 = V {} + layer.state[k + 1];
            const float* w0 = w + k * 4 * H;
            const float* w1 = w0 + 4 * H;
            for (int q = 0; q < 4; ++q)
            {
                z[0][q] += load<W> (w0 + q * H) * x0;
                y[q] += load<W> (w1 + q * H) * x1;
            }
        }
        for (; k < columns; ++k)
        {
            const V x = V {} + layer.state[k];
            for (int q = 0; q < 4; ++q)
                z[0][q] += load<W> (w + k * 4 * H + q * H) * x;
        }
        for (int q = 0; q < 4; ++q)
            z[0][q] += y[q];
    }
    else
    {
        for (int k = 0; k < columns; ++k)
        {
            const V x = V {} + layer.state[k];
            const float* wk = w + k * 4 * H;
            for (int g = 0; g < G; ++g)
                for (int q = 0; q < 4; ++q)
                    z[g][q] += load<W> (wk + q * H + g * W) * x;
        }
    }
    finishGroups<W, G> (z, layer.cell + u0, h_out + u0);
}

// Hidden sizes are padded to a multiple of 8: the widest build works in groups of kWidth units and
// finishes with groups of 8 (or of 4 in the baseline build).
constexpr int kNarrowWidth = kWidth >= 8 ? 8 : 4;

/** One time step of one layer: its input is in state[0, inputs). */
inline void step (const LayerView& layer)
{
    const int H = layer.hidden;
    float* h_new = layer.scratch; // every group reads the old hidden state
    int u0 = 0;
    for (; u0 + 2 * kWidth <= H; u0 += 2 * kWidth)
        groups<kWidth, 2> (layer, u0, h_new);
    for (; u0 + kWidth <= H; u0 += kWidth)
        groups<kWidth, 1> (layer, u0, h_new);
    for (; u0 < H; u0 += kNarrowWidth)
        groups<kNarrowWidth, 1> (layer, u0, h_new);
    float* h = layer.state + layer.inputs;
    for (int j = 0; j < H; ++j)
        h[j] = h_new[j];
}
} // namespace

void LSTM_PROCESS_ENTRY (const nam::lstm::kernels::ModelView& model, const float* const* input, int in_channels,
                         float* const* output, int n)
{
    const LayerView* layers = model.layers;
    const LayerView& last = layers[model.layer_count - 1];
    for (int t = 0; t < n; ++t)
    {
        for (int c = 0; c < in_channels; ++c)
            layers[0].state[c] = input[c][t];
        for (int l = 0; l < model.layer_count; ++l)
        {
            if (l > 0)
            {
                const float* previous = layers[l - 1].state + layers[l - 1].inputs;
                for (int j = 0; j < layers[l].inputs; ++j)
                    layers[l].state[j] = previous[j];
            }
            step (layers[l]);
        }
        const float* h = last.state + last.inputs;
        for (int k = 0; k < model.out_channels; ++k)
        {
            const float* w = model.head_weights + k * last.hidden;
            Vec<kNarrowWidth>::type sum {};
            for (int j = 0; j < last.hidden; j += kNarrowWidth)
                sum += load<kNarrowWidth> (w + j) * load<kNarrowWidth> (h + j);
            float total = model.head_bias[k];
            for (int lane = 0; lane < kNarrowWidth; ++lane)
                total += sum[lane];
            output[k][t] = total;
        }
    }
}
