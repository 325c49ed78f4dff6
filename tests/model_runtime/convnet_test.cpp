// ConvNet models: weight counts, a plain reference loop (with and without batch normalisation,
// with groups), configuration errors and allocation-free processing.

#include "model_runtime/convnet.h"
#include "model_runtime/model_file.h"

#include "model_runtime/architecture_test_util.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Packs the config and weights into model file data with a fixed version, the "ConvNet"
// architecture and a 48 kHz rate, then builds it through create_model. Every test therefore loads
// through the same path a model file takes. The weights vector is moved in.
std::unique_ptr<nam::DSP> buildConvNet (const nlohmann::json& config, std::vector<float> weights)
{
    nam::ModelFileData data;
    data.version = "0.7.0";
    data.architecture = "ConvNet";
    data.config = config;
    data.weights = std::move (weights);
    data.expected_sample_rate = 48000.0;
    return nam::create_model (data);
}

// Runs fn and requires it to throw Exception whose what() equals message exactly. If fn returns
// normally, a failure is recorded. An exception of any other type is not caught here and escapes
// into the test.
template <typename Exception>
void expectMessage (const std::function<void()>& fn, const std::string& message)
{
    try
    {
        fn();
        ADD_FAILURE() << "expected: " << message;
    }
    catch (const Exception& e)
    {
        EXPECT_EQ (std::string (e.what()), message);
    }
}

// Weights of one two-tap convolution: grouped matrix weights then (optionally) biases.
size_t convWeights (int in, int out, int groups, bool bias) { return static_cast<size_t> (out * (in / groups) * 2 + (bias ? out : 0)); }

// ConvNet computed directly from the flat weight list in double precision, on whole signals.
std::vector<std::vector<double>> referenceConvNet (const std::vector<std::vector<float>>& x, int channels,
                                                   const std::vector<int>& dilations, bool batchnorm, int groups,
                                                   int outChannels, const std::vector<float>& w,
                                                   double (*activation) (double))
{
    // k walks w in the model's reading order: for each layer, grouped tap weights, then biases or
    // batchnorm parameters; then the head weights and finally the head biases.
    size_t k = 0;
    // T comes from the first input channel, so every input channel must have the same length.
    const size_t T = x.front().size();
    std::vector<std::vector<double>> signal (x.size(), std::vector<double> (T));
    for (size_t c = 0; c < x.size(); ++c)
        for (size_t t = 0; t < T; ++t)
            signal[c][t] = x[c][t];

    // Each dilation is one two-tap layer. The first layer's input width is the input channel
    // count; every later layer reads the channels produced by the layer before it.
    for (const int d : dilations)
    {
        const int in = static_cast<int> (signal.size());
        // Example: in 4, channels 4, groups 2 gives ig 2 and og 2, so output rows 0-1 see only
        // inputs 0-1 and rows 2-3 see only inputs 2-3.
        const int ig = in / groups, og = channels / groups;
        const std::vector<double> zeroRow (static_cast<size_t> (in), 0.0);
        // W[tap][output][input] starts at zero so cross-group entries stay zero. Tap 0 multiplies
        // the delayed sample and tap 1 the current one (see the sum below).
        std::vector<std::vector<std::vector<double>>> W (2, std::vector<std::vector<double>> (static_cast<size_t> (channels), zeroRow));
        // Tap is the innermost loop, so each pair of consecutive weights belongs to one
        // output/input pair.
        for (int g = 0; g < groups; ++g)
            for (int o = 0; o < og; ++o)
                for (int i = 0; i < ig; ++i)
                    for (int tap = 0; tap < 2; ++tap)
                        W[static_cast<size_t> (tap)][static_cast<size_t> (g * og + o)][static_cast<size_t> (g * ig + i)] = w[k++];
        std::vector<double> bias (static_cast<size_t> (channels), 0.0);
        // With batchnorm no bias is read. The bias stays zero and the batchnorm offset takes its
        // place.
        if (! batchnorm)
            for (auto& b : bias)
                b = w[k++];
        std::vector<double> scale (static_cast<size_t> (channels), 1.0), offset (static_cast<size_t> (channels), 0.0);
        if (batchnorm)
        {
            std::vector<double> mean, var, weight, beta;
            // Batchnorm reads four arrays of channels values each (mean, var, weight, beta), then
            // one epsilon. That is 4 * channels + 1 weights, as the count test assumes.
            for (auto* v : { &mean, &var, &weight, &beta })
                for (int c = 0; c < channels; ++c)
                    v->push_back (w[k++]);
            const double eps = w[k++];
            for (size_t c = 0; c < static_cast<size_t> (channels); ++c)
            {
                // Folds batchnorm into an affine map: (x - mean) * weight / sqrt(var + eps) + beta
                // = x * scale + offset. Example: mean 1, var 3, eps 1, weight 2, beta 0.5 gives
                // scale 1 and offset -0.5.
                scale[c] = weight[c] / std::sqrt (eps + var[c]);
                offset[c] = beta[c] - mean[c] * scale[c];
            }
        }
        std::vector<std::vector<double>> next (static_cast<size_t> (channels), std::vector<double> (T));
        for (size_t o = 0; o < static_cast<size_t> (channels); ++o)
            for (size_t t = 0; t < T; ++t)
            {
                double sum = bias[o];
                for (size_t i = 0; i < static_cast<size_t> (in); ++i)
                {
                    // Samples before the start of the signal count as zero, which matches a model
                    // reset with prewarm switched off.
                    const double past = t >= static_cast<size_t> (d) ? signal[i][t - static_cast<size_t> (d)] : 0.0;
                    sum += W[0][o][i] * past + W[1][o][i] * signal[i][t];
                }
                // Without batchnorm, scale is 1 and offset is 0, so this reduces to
                // activation(sum) with the bias already in sum.
                next[o][t] = activation (sum * scale[o] + offset[o]);
            }
        signal = next;
    }

    std::vector<std::vector<double>> y (static_cast<size_t> (outChannels), std::vector<double> (T));
    std::vector<double> headW;
    // The head is a 1x1 layer with no activation. Its weights are row-major by output (output o,
    // channel c at o * channels + c), and the biases follow all head weights.
    for (int i = 0; i < outChannels * channels; ++i)
        headW.push_back (w[k++]);
    for (size_t o = 0; o < static_cast<size_t> (outChannels); ++o)
    {
        // Reads the bias at k + o without advancing k, because nothing is read after the head.
        const double b = w[k + o];
        for (size_t t = 0; t < T; ++t)
        {
            double sum = b;
            for (size_t c = 0; c < static_cast<size_t> (channels); ++c)
                sum += headW[o * static_cast<size_t> (channels) + c] * signal[c][t];
            y[o][t] = sum;
        }
    }
    return y;
}

double tanhActivation (double x) { return std::tanh (x); }
double leakyActivation (double x) { return x > 0 ? x : 0.1 * x; }

//==============================================================================
TEST (ConvNetWeights, DilationsOneToEightWithEightChannelsNeedTheExpectedCounts)
{
    const std::vector<int> dilations = { 1, 2, 4, 8 };
    // First layer 8 * 1 * 2 + 8 = 24; each 8-to-8 layer 8 * 8 * 2 + 8 = 136, so three give 408;
    // the head adds 8 weights and 1 bias. Total 24 + 408 + 9 = 441.
    const size_t plain = convWeights (1, 8, 1, true) + 3 * convWeights (8, 8, 1, true) + 9;
    // Without biases: 16 + 3 * 128 = 400. Four batchnorm blocks add 4 * 33 = 132, and the head
    // adds 9. Total 541.
    const size_t withBatchnorm = convWeights (1, 8, 1, false) + 3 * convWeights (8, 8, 1, false) + 4 * (4 * 8 + 1) + 9;
    ASSERT_EQ (plain, 441u);
    ASSERT_EQ (withBatchnorm, 541u);

    for (const bool batchnorm : { false, true })
    {
        SCOPED_TRACE (batchnorm);
        const size_t count = batchnorm ? withBatchnorm : plain;
        const nlohmann::json config = { { "channels", 8 }, { "dilations", dilations }, { "batchnorm", batchnorm }, { "activation", "Tanh" } };
        auto model = buildConvNet (config, std::vector<float> (count, 0.01f));
        // The expected prewarm count is one more than the dilation sum 1 + 2 + 4 + 8 = 15.
        EXPECT_EQ (model->PrewarmSampleCount(), 16);
        // One weight too many and one too few each give their own message, under both batchnorm
        // settings.
        expectMessage<std::runtime_error> ([&] { buildConvNet (config, std::vector<float> (count + 1, 0.01f)); },
                                           "Didn't touch all the weights when initializing ConvNet");
        expectMessage<std::runtime_error> ([&] { buildConvNet (config, std::vector<float> (count - 1, 0.01f)); },
                                           "Not enough weights to initialize ConvNet");
    }
}

// activation is the name written into the config, and function is the double-precision twin that
// the reference applies. The two must describe the same curve.
struct ReferenceCase
{
    bool batchnorm;
    int groups;
    const char* activation;
    double (*function) (double);
};

TEST (ConvNetProcessing, MatchesAPlainReferenceForAnyBlockSize)
{
    const std::vector<ReferenceCase> cases = { { false, 1, "Tanh", tanhActivation },
                                               { true, 1, "Tanh", tanhActivation },
                                               { false, 2, "LeakyReLU", leakyActivation } };
    // The dilations are neither increasing nor powers of two, so the reference check does not rely
    // on either.
    const std::vector<int> dilations = { 1, 3, 2 };
    const int channels = 4, inChannels = 2, outChannels = 2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.activation) + (c.batchnorm ? " batchnorm" : "") + " groups " + std::to_string (c.groups));
        size_t count = 0;
        // Example for groups 2 without batchnorm: the first layer takes 4 * (2 / 2) * 2 + 4 = 12
        // weights, each later layer 4 * 2 * 2 + 4 = 20, giving 52. The head adds 2 * 5 = 10, for
        // 62 in all.
        for (size_t b = 0; b < dilations.size(); ++b)
            count += convWeights (b == 0 ? inChannels : channels, channels, c.groups, ! c.batchnorm)
                     + (c.batchnorm ? 4 * channels + 1 : 0);
        count += outChannels * (channels + 1);
        auto weights = archtest::randomSignal (count, 41u, 0.7f);
        if (c.batchnorm) // keep every variance + epsilon positive
            for (auto& v : weights)
                v = std::abs (v) + 0.05f;

        // Tanh is given as a plain string. LeakyReLU is given as an object whose negative_slope of
        // 0.1 matches the factor in leakyActivation.
        nlohmann::json activation = c.activation;
        if (std::string (c.activation) == "LeakyReLU")
            activation = { { "type", "LeakyReLU" }, { "negative_slope", 0.1 } };
        // clang-format off
        const nlohmann::json config = { { "channels", channels }, { "dilations", dilations }, { "batchnorm", c.batchnorm },
                                        { "activation", activation }, { "groups", c.groups },
                                        { "in_channels", inChannels }, { "out_channels", outChannels } };
        // clang-format on
        const std::vector<std::vector<float>> input = { archtest::randomSignal (400, 1u), archtest::randomSignal (400, 2u) };
        // The reference runs once per case on the whole signal. Every block size must reproduce
        // it, so the model has to carry its history across block boundaries.
        const auto expected = referenceConvNet (input, channels, dilations, c.batchnorm, c.groups, outChannels, weights, c.function);

        for (const int block : { 1, 5, 64, 150 }) // 150 is above the size given to Reset
        {
            SCOPED_TRACE (block);
            // A fresh model for each block size keeps history from one run out of the next.
            auto model = buildConvNet (config, weights);
            // With prewarm off, the model starts from zero history, like the zero padding in the
            // reference.
            model->SetPrewarmOnReset (false);
            model->Reset (48000.0, 64);
            const auto out = archtest::runBlocks (*model, input, block);
            // The 2e-5 tolerance absorbs the gap between the model's float arithmetic and the
            // reference's doubles.
            for (size_t o = 0; o < 2; ++o)
                for (size_t t = 0; t < input[0].size(); ++t)
                    ASSERT_NEAR (out[o][t], expected[o][t], 2e-5) << "output " << o << " sample " << t;
        }
    }
}

TEST (ConvNetProcessing, TheFirstBlockAfterAResetWithoutPrewarmAllocatesNothing)
{
    // Same shape as the first weight-count test, so 441 weights fit exactly.
    const nlohmann::json config = { { "channels", 8 }, { "dilations", { 1, 2, 4, 8 } }, { "batchnorm", false }, { "activation", "Tanh" } };
    auto model = buildConvNet (config, std::vector<float> (441, 0.01f));
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, 512);
    std::vector<float> in (512, 0.3f), out (512);
    float* inPointer = in.data();
    float* outPointer = out.data();
    // The counter starts only after Reset, so only allocations inside Process are counted.
    testsupport::ScopedAllocationCounter counter;
    for (int block = 0; block < 80; ++block) // past several history rewinds
        model->Process (&inPointer, &outPointer, block % 2 ? 512 : 301);
    EXPECT_EQ (counter.allocations(), 0);
}

TEST (ConvNetConfig, KeysAreCheckedForTypeAndPresence)
{
    // Each call is expected to fail on its config, so the weight count plays no part in these
    // errors.
    const std::vector<float> weights (50, 0.0f);
    // A number where a boolean is required surfaces as nlohmann's own type_error 302, unwrapped.
    expectMessage<nlohmann::json::type_error> (
        [&] { buildConvNet ({ { "channels", 2 }, { "dilations", { 1 } }, { "batchnorm", 1 }, { "activation", "Tanh" } }, weights); },
        "[json.exception.type_error.302] type must be boolean, but is number");
    expectMessage<nlohmann::json::type_error> (
        [&] { buildConvNet ({ { "channels", 2 }, { "dilations", 1 }, { "batchnorm", false }, { "activation", "Tanh" } }, weights); },
        "[json.exception.type_error.302] type must be array, but is number");
    // A correctly typed but empty dilations array gets a separate runtime error.
    expectMessage<std::runtime_error> (
        [&] { buildConvNet ({ { "channels", 2 }, { "dilations", nlohmann::json::array() }, { "batchnorm", false }, { "activation", "Tanh" } }, weights); },
        "ConvNet: 'dilations' must be a non-empty array");
    expectMessage<std::runtime_error> (
        [&] { buildConvNet ({ { "channels", 2 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Swish" } }, weights); },
        "Unknown activation type: Swish");
    // A missing channels key throws the json out_of_range exception. Its message is not checked.
    EXPECT_THROW (buildConvNet ({ { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" } }, weights),
                  nlohmann::json::out_of_range);
    // With in_channels 2, the input side divides by 2, so only the output side (channels 3) fails
    // the group check.
    expectMessage<std::runtime_error> (
        [&] { buildConvNet ({ { "channels", 3 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" }, { "groups", 2 }, { "in_channels", 2 } }, weights); },
        "out_channels (3) must be divisible by numGroups (2)");
    // A negative dilation is refused even when it follows a valid one.
    expectMessage<std::runtime_error> (
        [&] { buildConvNet ({ { "channels", 2 }, { "dilations", { 1, -2 } }, { "batchnorm", false }, { "activation", "Tanh" } }, weights); },
        "ConvNet: dilations must not be negative");
    expectMessage<std::runtime_error> (
        [&] { buildConvNet ({ { "channels", 0 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" } }, weights); },
        "ConvNet: channels must be at least 1");
}

TEST (ConvNetProcessing, ProcessBeforeAnyResetIsRefused)
{
    auto model = buildConvNet ({ { "channels", 1 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" } },
                               std::vector<float> (5, 0.1f));
    float x = 1.0f, y = 0.0f;
    float* in = &x;
    float* out = &y;
    // Process before any Reset throws. After Reset with a one-frame maximum, the same
    // single-sample call succeeds.
    expectMessage<std::runtime_error> ([&] { model->Process (&in, &out, 1); }, "ConvNet: Reset must be called before Process");
    model->Reset (48000.0, 1);
    EXPECT_NO_THROW (model->Process (&in, &out, 1));
}
} // namespace
