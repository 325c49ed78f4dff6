// LSTM models: weight layout and count, the first-sample formula, a plain reference loop over
// blocks of any size, prewarm counts, configuration errors and allocation-free processing.

#include "model_runtime/lstm.h"
#include "model_runtime/model_file.h"
#include "model_runtime/simd_choice.h"

#include "model_runtime/architecture_test_util.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using nam::lstm::LSTM;

// Builds an LSTM through create_model from an in-memory record, just as a loaded file would. The
// rate defaults to 48000.
std::unique_ptr<nam::DSP> buildLstm (const nlohmann::json& config, std::vector<float> weights, double rate = 48000.0)
{
    nam::ModelFileData data;
    data.version = "0.7.0";
    data.architecture = "LSTM";
    data.config = config;
    data.weights = std::move (weights);
    data.expected_sample_rate = rate;
    return nam::create_model (data);
}

// The reference computes in double so float rounding in the model under test stands out against
// it.
double sigmoid (double x) { return 1.0 / (1.0 + std::exp (-x)); }

// A double-precision LSTM read from the same flat weight list, stepped one sample at a time.
struct ReferenceLstm
{
    struct Layer
    {
        int I, H;
        std::vector<double> W, b, h, c;
    };
    std::vector<Layer> layers;
    std::vector<double> headW, headB;
    int out;

    ReferenceLstm (int numLayers, int inputSize, int hidden, int outChannels, const std::vector<float>& w) : out (outChannels)
    {
        // k is a cursor into the flat list. Each take copies the next n weights and advances it,
        // so the read order is the layout.
        size_t k = 0;
        auto take = [&] (size_t n) {
            std::vector<double> v (w.begin() + static_cast<long> (k), w.begin() + static_cast<long> (k + n));
            k += n;
            return v;
        };
        for (int l = 0; l < numLayers; ++l)
        {
            // Every layer after the first takes the previous layer's hidden state as its input.
            const int I = l == 0 ? inputSize : hidden;
            Layer layer { I, hidden, {}, {}, {}, {} };
            // Per layer the order is a 4H by (I + H) matrix stored row by row, then 4H gate
            // biases, then the initial h and the initial c. The starting state therefore comes
            // from the weights, not from zeros.
            layer.W = take (static_cast<size_t> (4 * hidden * (I + hidden)));
            layer.b = take (static_cast<size_t> (4 * hidden));
            layer.h = take (static_cast<size_t> (hidden));
            layer.c = take (static_cast<size_t> (hidden));
            layers.push_back (layer);
        }
        // The head is an out by H matrix over the last layer's hidden state, followed by one bias
        // per output.
        headW = take (static_cast<size_t> (outChannels * hidden));
        headB = take (static_cast<size_t> (outChannels));
    }

    std::vector<double> step (std::vector<double> x)
    {
        for (auto& L : layers)
        {
            // The matrix acts on the input followed by the hidden state from the previous step.
            std::vector<double> z (x);
            z.insert (z.end(), L.h.begin(), L.h.end());
            std::vector<double> g (static_cast<size_t> (4 * L.H));
            for (int r = 0; r < 4 * L.H; ++r)
            {
                double sum = L.b[static_cast<size_t> (r)];
                for (int col = 0; col < L.I + L.H; ++col)
                    sum += L.W[static_cast<size_t> (r * (L.I + L.H) + col)] * z[static_cast<size_t> (col)];
                g[static_cast<size_t> (r)] = sum;
            }
            for (int j = 0; j < L.H; ++j)
            {
                const auto J = static_cast<size_t> (j), H = static_cast<size_t> (L.H);
                // The gate blocks are input [0, H), forget [H, 2H), cell candidate [2H, 3H) and
                // output [3H, 4H). The new c is forget times old c plus input times tanh of the
                // candidate.
                L.c[J] = sigmoid (g[H + J]) * L.c[J] + sigmoid (g[J]) * std::tanh (g[2 * H + J]);
                L.h[J] = sigmoid (g[3 * H + J]) * std::tanh (L.c[J]);
            }
            x = L.h;
        }
        std::vector<double> y (static_cast<size_t> (out));
        const auto H = layers.back().h.size();
        for (size_t o = 0; o < y.size(); ++o)
        {
            y[o] = headB[o];
            for (size_t j = 0; j < H; ++j)
                y[o] += headW[o * H + j] * layers.back().h[j];
        }
        return y;
    }
};

//==============================================================================
TEST (LstmWeights, OneLayerOfEightNeeds345Weights)
{
    // The count for one layer, input 1, hidden 8 and one output is 4 x 8 x (1 + 8) = 288 matrix
    // weights. Adding 32 biases, 8 + 8 initial state and a head of 8 + 1 gives 345.
    EXPECT_EQ (LSTM::WeightCount (1, 1, 8, 1), 345);
    const nlohmann::json config = { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 8 } };
    EXPECT_NO_THROW (buildLstm (config, std::vector<float> (345, 0.1f)));
    EXPECT_NO_THROW (buildLstm (config, std::vector<float> (346, 0.1f))); // extra weights are ignored
    try
    {
        buildLstm (config, std::vector<float> (344, 0.1f));
        ADD_FAILURE() << "a short weight list was accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "LSTM: expected 345 weights, got 344");
    }
}

TEST (LstmWeights, TheFirstSampleFromZeroStateFollowsTheGateFormula)
{
    // One layer, hidden 3, zero weights and state, distinct gate biases; head sums the hidden state.
    const int H = 3;
    std::vector<float> w (static_cast<size_t> (LSTM::WeightCount (1, 1, H, 1)), 0.0f);
    // The gate biases start right after the 4H x (1 + H) matrix.
    const size_t biasStart = static_cast<size_t> (4 * H * (1 + H));
    // The biases go in groups of three: input gate, forget, cell candidate, output.
    const float biases[12] = { 0.3f, -1.0f, 2.0f, /*forget*/ 0.5f, 0.1f, 0.2f, /*cell*/ 0.7f, -0.4f, 1.5f, /*output*/ -0.2f, 0.9f, 0.0f };
    for (size_t i = 0; i < 12; ++i)
        w[biasStart + i] = biases[i];
    // The head starts after the 4H biases and the 2H initial state values. Setting its weights to
    // 1 makes the output the sum of the hidden state, with a head bias of 0.
    const size_t headStart = biasStart + 4 * H + 2 * H;
    for (int j = 0; j < H; ++j)
        w[headStart + static_cast<size_t> (j)] = 1.0f;

    LSTM model (1, 1, 1, 1, H, w, 48000.0);
    float x = 0.0f, y = 0.0f;
    float* in = &x;
    float* out = &y;
    model.Process (&in, &out, 1);

    double expected = 0.0;
    for (int j = 0; j < H; ++j)
        expected += sigmoid (biases[9 + j]) * std::tanh (sigmoid (biases[j]) * std::tanh (biases[6 + j]));
    EXPECT_NEAR (y, expected, 1e-6);
}

TEST (LstmProcessing, MatchesAPlainReferenceWithStateCarriedAcrossBlocksOfAnySize)
{
    struct Shape
    {
        int layers, inputSize, hidden, outs;
    };
    // Hidden sizes below, at and between the kernels' vector widths; every kernel build.
    for (const Shape shape : { Shape { 2, 1, 5, 2 }, Shape { 1, 1, 16, 1 }, Shape { 2, 1, 24, 1 }, Shape { 1, 3, 9, 1 } })
        for (const auto build : nam::simd::supported_kernel_builds())
        {
            SCOPED_TRACE (testing::Message() << shape.layers << "x" << shape.hidden << " input " << shape.inputSize
                                             << " " << nam::simd::kernel_build_name (build));
            // This limits the kernel build used by models created after this call, for every test
            // that follows.
            nam::simd::set_kernel_build_limit (build);
            const auto weights = archtest::randomSignal (
                static_cast<size_t> (LSTM::WeightCount (shape.layers, shape.inputSize, shape.hidden, shape.outs)), 5u, 0.6f);
            const auto input = archtest::randomSignal (700, 6u);

            ReferenceLstm reference (shape.layers, shape.inputSize, shape.hidden, shape.outs, weights);
            std::vector<std::vector<double>> expected;
            for (float x : input)
            {
                // Only the first of the inputSize inputs carries the signal and the rest stay
                // zero, matching a model with one input channel.
                std::vector<double> x_in (static_cast<size_t> (shape.inputSize), 0.0);
                x_in[0] = x;
                expected.push_back (reference.step (x_in));
            }

            for (const int block : { 1, 3, 64, 255, 700 })
            {
                SCOPED_TRACE (block);
                // Each block size gets a fresh model, so it starts from the same stored initial
                // state as the reference.
                LSTM model (1, shape.outs, shape.layers, shape.inputSize, shape.hidden, weights, 48000.0);
                const auto out = archtest::runBlocks (model, { input }, block);
                for (size_t n = 0; n < input.size(); ++n)
                    for (size_t o = 0; o < static_cast<size_t> (shape.outs); ++o)
                        ASSERT_NEAR (out[o][n], expected[n][o], 2e-5) << n;
            }
        }
    // Restores the highest kernel limit so later tests are not held to the last build tried.
    nam::simd::set_kernel_build_limit (nam::simd::KernelBuild::avx512);
}

TEST (LstmProcessing, ZeroLayersPassTheInputThroughAndSilenceExtraOutputs)
{
    // With no layers the ten weights of 9 have no effect. Output 0 copies the input and the extra
    // output is silent.
    LSTM model (1, 2, 0, 1, 4, { 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f }, 48000.0);
    const auto out = archtest::runBlocks (model, { { 0.5f, -1.0f } }, 2);
    EXPECT_EQ (out[0], (std::vector<float> { 0.5f, -1.0f }));
    EXPECT_EQ (out[1], (std::vector<float> { 0.0f, 0.0f }));
}

TEST (LstmProcessing, PrewarmRunsHalfASecondOfTheTrainingRate)
{
    // Prewarm is half of the training rate in samples: 48000 gives 24000 and 44100 gives 22050. An
    // unknown rate (-1) gives 1.
    const std::vector<std::pair<double, int>> cases = { { 48000.0, 24000 }, { 44100.0, 22050 }, { -1.0, 1 } };
    for (const auto& [rate, expected] : cases)
    {
        SCOPED_TRACE (rate);
        LSTM model (1, 1, 1, 1, 2, std::vector<float> (static_cast<size_t> (LSTM::WeightCount (1, 1, 2, 1)), 0.1f), rate);
        EXPECT_EQ (model.PrewarmSampleCount(), expected);
    }
}

TEST (LstmProcessing, ProcessAllocatesNothing)
{
    LSTM model (1, 1, 2, 1, 16, archtest::randomSignal (static_cast<size_t> (LSTM::WeightCount (2, 1, 16, 1)), 3u, 0.2f), 48000.0);
    // Prewarming before the counter starts keeps its work out of the count.
    model.ResetAndPrewarm (48000.0, 128);
    std::vector<float> in (128, 0.1f), out (128);
    float* inPointer = in.data();
    float* outPointer = out.data();
    testsupport::ScopedAllocationCounter counter;
    for (int block = 0; block < 20; ++block)
        model.Process (&inPointer, &outPointer, 128);
    EXPECT_EQ (counter.allocations(), 0);
}

TEST (LstmConfig, RequiredKeysMustBePresentNumbers)
{
    const std::vector<float> weights (100, 0.0f);
    try
    {
        // A string hidden_size is not converted to a number, so the json type error surfaces as
        // is.
        buildLstm ({ { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", "8" } }, weights);
        ADD_FAILURE() << "a string hidden_size was accepted";
    }
    catch (const nlohmann::json::type_error& e)
    {
        EXPECT_STREQ (e.what(), "[json.exception.type_error.302] type must be number, but is string");
    }
    // A missing input_size raises the json library's out_of_range error.
    EXPECT_THROW (buildLstm ({ { "num_layers", 1 }, { "hidden_size", 8 } }, weights), nlohmann::json::out_of_range);
    EXPECT_THROW (buildLstm ({ { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", -1 } }, weights), std::runtime_error);
    try
    {
        // in_channels may not exceed input_size. The check fires before the 100-weight list is
        // compared with the count it would need.
        buildLstm ({ { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 1 }, { "in_channels", 2 } }, weights);
        ADD_FAILURE() << "more input channels than inputs were accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "LSTM: in_channels (2) must not exceed input_size (1)");
    }

    // Two inputs into input_size 2, two outputs.
    auto model = buildLstm ({ { "num_layers", 1 }, { "input_size", 2 }, { "hidden_size", 3 }, { "in_channels", 2 }, { "out_channels", 2 } },
                            std::vector<float> (static_cast<size_t> (LSTM::WeightCount (1, 2, 3, 2)), 0.1f), -1.0);
    EXPECT_EQ (model->NumInputChannels(), 2);
    EXPECT_EQ (model->NumOutputChannels(), 2);
    // With an unknown training rate, prewarm falls back to 1 sample.
    EXPECT_EQ (model->PrewarmSampleCount(), 1);
}
} // namespace
