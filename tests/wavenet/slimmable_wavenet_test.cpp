// The "WaveNet" entry's choice of model, and the slimmable WaveNet: its reader checks, width
// selection, hand-off and the weight slicing of a narrower network.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "model_runtime/model_file.h"
#include "support/alloc_counter.h"
#include "wavenet/a2_fast.h"
#include "wavenet/slimmable_wavenet.h"
#include "wavenet/wavenet.h"
#include "wavenet/wavenet_config.h"
#include "wavenet/wavenet_entry.h"
#include "wavenet_test_util.h"
#include "support/error_text.h"

using namespace wavenet_test;
using nam::slimmable_wavenet::SlimmableWavenet;

namespace
{
using testsupport::errorOf;

// Selects the uniform channel-slicing method. Adding it to a layer array's config is what makes
// that array slimmable.
const json kUniform = { { "method", "slice_channels_uniform" } };

/** Two arrays: 4 channels (bottleneck 4, gated) then 3 channels (bottleneck 3), Tanh. */
NetDescription twoArrayNetwork()
{
    // The first array's channels of 4 match the second array's input_size, and its head_size of 3
    // matches the second array's channels. embeddedWeights relies on these links when it narrows
    // one array's output together with the next array's input.
    ArrayDescription first;
    first.channels = first.bottleneck = 4;
    first.kernel_sizes = { 2, 3 };
    first.dilations = { 1, 2 };
    first.gating_mode = "gated";
    first.head_size = 3;
    ArrayDescription second;
    second.input_size = 4;
    second.channels = second.bottleneck = 3;
    second.kernel_sizes = { 2 };
    second.dilations = { 4 };
    second.head_size = 1;
    second.head_bias = true;
    NetDescription net;
    net.arrays = { first, second };
    return net;
}

// The same network as makeConfig gives, with every layer array marked slimmable. Weights are
// unchanged, so both configs accept the same weight vector.
json slimmableConfig (const NetDescription& net)
{
    json config = makeConfig (net);
    for (auto& la : config["layers"])
        la["slimmable"] = kUniform;
    return config;
}

SlimmableWavenet& asSlimmable (nam::DSP& model)
{
    auto* slim = dynamic_cast<SlimmableWavenet*> (&model);
    EXPECT_NE (slim, nullptr);
    return *slim;
}

// Every output channel pointer aims at the same buffer, since only the side effect of processing
// matters here: letting the model take up a staged width change.
void processSome (nam::DSP& model, int n)
{
    std::vector<float> in ((size_t) n, 0.1f), out ((size_t) n);
    float* ip = in.data();
    std::vector<float*> outs ((size_t) model.NumOutputChannels(), out.data());
    model.Process (&ip, outs.data(), n);
}

// Goes through the WaveNet entry's config parser, so the concrete class returned shows which model
// the entry chose.
std::unique_ptr<nam::DSP> createWaveNet (const json& config, std::vector<float> weights)
{
    return nam::wavenet::parse_wavenet_config (config, 48000.0)->Create (std::move (weights), 48000.0);
}

/** Full weights in which every value that a narrower network drops is zero, and that narrower
    network's own weights, walked here block by block in model order. */
struct EmbeddedWeights
{
    // full follows the full model's weight order; narrow is the same sequence with every dropped
    // value removed.
    std::vector<float> full, narrow;
};

EmbeddedWeights embeddedWeights (const NetDescription& net, const std::vector<int>& widths, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.6f, 0.6f);
    EmbeddedWeights w;
    // Each draw is consumed whether or not it is kept, so full and narrow come from one stream:
    // kept values match exactly, and dropped ones appear in full as 0.
    auto value = [&] (bool kept) {
        const float v = dist (rng);
        w.full.push_back (kept ? v : 0.0f);
        if (kept)
            w.narrow.push_back (v);
    };
    // rows x cols x taps block (taps innermost) and optional bias; `halves` parts of rows each keep their lead.
    auto block = [&] (int rows, int cols, int taps, bool bias, int halves, int kept_rows_per_half, int kept_cols) {
        const int per_half = rows / halves;
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < cols; ++col)
                for (int k = 0; k < taps; ++k)
                    value (r % per_half < kept_rows_per_half && col < kept_cols);
        // Bias values follow all of the block's matrix values, and they keep exactly the rows the
        // matrix keeps.
        if (bias)
            for (int r = 0; r < rows; ++r)
                value (r % per_half < kept_rows_per_half);
    };
    for (size_t i = 0; i < net.arrays.size(); ++i)
    {
        const auto& a = net.arrays[i];
        const int g = widths[i];
        // The bottleneck shrinks in step with channels: first array 2 * 4 / 4 = 2, second array 2
        // * 3 / 3 = 2.
        const int h = (g * a.bottleneck) / a.channels;
        // An array's input narrows only when it is fed by an earlier array; the first array keeps
        // its full input_size.
        const int kept_in = i > 0 ? widths[i - 1] : a.input_size;
        // A head feeding the next array keeps that array's width. The last array's head keeps
        // every output.
        const int kept_head = i + 1 < net.arrays.size() ? widths[i + 1] : a.head_size;
        const int halves = a.gating_mode == "none" ? 1 : 2;
        // Input rechannel: channels x input_size, one tap, no bias.
        block (a.channels, a.input_size, 1, false, 1, g, kept_in);
        for (int k : a.kernel_sizes)
        {
            // Dilated convolution: twice the bottleneck rows when gated, with channels as columns,
            // k taps and a bias.
            block (halves * a.bottleneck, a.channels, k, true, halves, h, g);
            // Condition mix-in from a single condition input, whose one column is always kept.
            block (halves * a.bottleneck, 1, 1, false, halves, h, 1);
            // 1x1 back to channels, with bias, keeping g rows and h columns.
            block (a.channels, a.bottleneck, 1, true, 1, g, h);
        }
        block (a.head_size, a.bottleneck, 1, a.head_bias, 1, kept_head, h);
    }
    // The single head scale after all arrays is always kept.
    value (true); // head scale
    return w;
}
} // namespace

//==============================================================================
TEST (WaveNetEntry, ChoosesSlimmableThenFastPathThenGeneral)
{
    const NetDescription net = twoArrayNetwork();
    const auto weights = randomWeights (countWeights (net), 1, 0.3f);
    // Without a slimmable entry, the entry builds the general WaveNet.
    EXPECT_NE (dynamic_cast<nam::wavenet::WaveNet*> (createWaveNet (makeConfig (net), weights).get()), nullptr);
    EXPECT_NE (dynamic_cast<SlimmableWavenet*> (createWaveNet (slimmableConfig (net), weights).get()), nullptr);

    // The A2 layout with a slimmable array is a slimmable WaveNet, not the fast path.
    json a2 = makeConfig (NetDescription {});
    // 23 layers with these kernel sizes and dilations form the layout matches_a2_shape accepts,
    // checked below. The 1871 weights are enough for it to build.
    std::vector<int> k { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
    std::vector<int> d { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
    // clang-format off
    json layer = { { "input_size", 1 }, { "condition_size", 1 }, { "channels", 3 }, { "bottleneck", 3 },
                   { "kernel_sizes", k }, { "dilations", d },
                   { "activation", std::vector<json> (23, { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } }) },
                   { "layer1x1", { { "active", true }, { "groups", 1 } } },
                   { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    // clang-format on
    a2 = { { "layers", { layer } }, { "head_scale", 1.0 } };
    EXPECT_TRUE (nam::wavenet::matches_a2_shape (a2, nullptr));
    auto fast = createWaveNet (a2, std::vector<float> (1871, 0.01f));
    // The A2 layout without slimming builds neither the general class nor the slimmable one.
    EXPECT_EQ (dynamic_cast<nam::wavenet::WaveNet*> (fast.get()), nullptr);
    EXPECT_EQ (dynamic_cast<SlimmableWavenet*> (fast.get()), nullptr);
    // Marking the single array slimmable takes precedence over the A2 match.
    a2["layers"][0]["slimmable"] = kUniform;
    EXPECT_NE (dynamic_cast<SlimmableWavenet*> (createWaveNet (a2, std::vector<float> (1871, 0.01f)).get()), nullptr);
}

TEST (WaveNetEntry, SlimmableTestLooksForTheFirstNamedMethod)
{
    using nam::wavenet::is_slimmable_config;
    // No layers, layers that are not an array, and entries that are not objects or whose slimmable
    // value is not an object all give false.
    EXPECT_FALSE (is_slimmable_config (json::object()));
    EXPECT_FALSE (is_slimmable_config ({ { "layers", json::object() } }));
    EXPECT_FALSE (is_slimmable_config ({ { "layers", { 1, "x", { { "slimmable", true } } } } }));
    // The first array's empty method does not stop the search; the second array's uniform method
    // makes the result true.
    EXPECT_TRUE (is_slimmable_config (
        { { "layers", { { { "slimmable", { { "method", "" } } } }, { { "slimmable", kUniform } } } } }));
    EXPECT_FALSE (is_slimmable_config ({ { "layers", { { { "slimmable", json::object() } } } } }));

    // Another method fails at once, before the A2 test or any reader runs.
    const json other = { { "layers", { { { "slimmable", { { "method", "prune" } } } }, { { "slimmable", kUniform } } } } };
    // An unsupported method name is an error from the parser itself, not a false result.
    EXPECT_EQ (errorOf ([&] { nam::wavenet::parse_wavenet_config (other, 48000.0); }),
               "SlimmableWavenet: unsupported slimmable method 'prune'");
    // A non-string method is not skipped: reading it throws json's type_error.
    EXPECT_THROW (is_slimmable_config ({ { "layers", { { { "slimmable", { { "method", 3 } } } } } } }),
                  nlohmann::json::type_error);
}

TEST (WaveNetEntry, ALowerCaseArchitectureNameIsUnknown)
{
    // Architecture names are matched with their case, so "wavenet" finds no registered parser.
    const auto path = writeModelFile ("lower.nam", makeConfig (twoArrayNetwork()), { 0.0f }, "wavenet");
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (path); }),
               "No config parser registered for architecture: wavenet");
}

//==============================================================================
TEST (SlimmableWavenetModel, AtFullWidthItComputesTheGeneralWaveNet)
{
    const NetDescription net = twoArrayNetwork();
    const auto weights = randomWeights (countWeights (net), 9, 0.4f);
    auto slim = nam::load_model_file (writeModelFile ("slim.nam", slimmableConfig (net), weights));
    auto general = nam::load_model_file (writeModelFile ("general.nam", makeConfig (net), weights));
    // With no allowed list given, the model starts at full widths, {4, 3}.
    EXPECT_EQ (asSlimmable (*slim).GetCurrentChannels(), (std::vector<int> { 4, 3 }));
    for (auto* m : { slim.get(), general.get() })
        m->Reset (48000.0, 64);
    const auto input = randomSignal (500, 4, 0.5f);
    // Block sizes of 64 and 7 cover a full block and a short one. EXPECT_EQ demands bitwise
    // equality, not just closeness.
    EXPECT_EQ (processInBlocks (*slim, input, { 64, 7 }), processInBlocks (*general, input, { 64, 7 }));
}

TEST (SlimmableWavenetModel, ANarrowerNetworkKeepsTheLeadingChannelsOfEveryBlock)
{
    const NetDescription net = twoArrayNetwork();
    const std::vector<int> widths { 2, 2 };
    const auto w = embeddedWeights (net, widths, 12);
    // The embedded vector must have exactly the full network's length, or the loads below would
    // reject it.
    ASSERT_EQ (w.full.size(), countWeights (net));

    const auto params = nam::wavenet::read_wavenet_config (makeConfig (net), 48000.0).layer_array_params;
    EXPECT_EQ (nam::slimmable_wavenet::slice_wavenet_weights (params, w.full, widths), w.narrow);
    const auto sliced = nam::slimmable_wavenet::slice_layer_array_params (params, widths);
    // The first array's head feeds the second array, so its head_size shrinks to that array's
    // width of 2. The last head keeps its 1 output.
    EXPECT_EQ (sliced[0].channels, 2);
    EXPECT_EQ (sliced[0].bottleneck, 2);
    EXPECT_EQ (sliced[0].head_size, 2);
    EXPECT_EQ (sliced[1].input_size, 2);
    EXPECT_EQ (sliced[1].head_size, 1);

    // The narrow network and the full one with its dropped weights at zero compute the same.
    json config = slimmableConfig (net);
    // Size 0.0 picks each list's first entry, giving widths {2, 2} to match the sliced weights.
    config["layers"][0]["slimmable"]["kwargs"] = { { "allowed_channels", { 2, 4 } } };
    config["layers"][1]["slimmable"]["kwargs"] = { { "allowed_channels", { 2, 3 } } };
    auto model = nam::load_model_file (writeModelFile ("slim.nam", config, w.full));
    auto full = nam::load_model_file (writeModelFile ("full.nam", makeConfig (net), w.full));
    model->Reset (48000.0, 32);
    full->Reset (48000.0, 32);
    asSlimmable (*model).SetSlimmableSize (0.0);
    const auto input = randomSignal (300, 6, 0.5f);
    const auto expected = processInBlocks (*full, input, { 32 });
    const auto actual = processInBlocks (*model, input, { 32 });
    EXPECT_EQ (asSlimmable (*model).GetCurrentChannels(), widths);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (expected[i], actual[i], 1e-5f) << i;
    // Ensures the comparison is not made between two silent outputs.
    EXPECT_NE (expected[200], 0.0f);
}

TEST (SlimmableWavenetModel, SizesMapToWidthsAndBreakpoints)
{
    NetDescription net;
    ArrayDescription first;
    first.channels = first.bottleneck = 8;
    first.kernel_sizes = { 2 };
    first.dilations = { 1 };
    first.head_size = 8;
    ArrayDescription second = first;
    second.input_size = 8;
    second.head_size = 1;
    net.arrays = { first, second };
    json config = slimmableConfig (net);
    config["layers"][0]["slimmable"]["kwargs"] = { { "allowed_channels", { 4, 8 } } };
    config["layers"][1]["slimmable"]["kwargs"] = { { "allowed_channels", { 2, 4, 8 } } };
    auto model = nam::load_model_file (writeModelFile ("slim.nam", config, randomWeights (countWeights (net), 2, 0.3f)));
    auto& slim = asSlimmable (*model);
    model->Reset (48000.0, 16);

    // Each list splits the size range into equal parts: {4, 8} at 1/2 and {2, 4, 8} at 1/3 and
    // 2/3. The breakpoints are their sorted union.
    const auto points = slim.GetSizeBreakpoints();
    ASSERT_EQ (points.size(), 3u);
    EXPECT_DOUBLE_EQ (points[0], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ (points[1], 0.5);
    EXPECT_DOUBLE_EQ (points[2], 2.0 / 3.0);

    struct Case
    {
        double size;
        std::vector<int> widths;
    };
    // Each size falls into one part of each list. For example, 0.5 lies in the upper half of {4,
    // 8} and the middle third of {2, 4, 8}, giving {8, 4}. Sizes outside 0 to 1 land in the end
    // parts.
    for (const auto& c : { Case { 0.5, { 8, 4 } }, Case { 0.3, { 4, 2 } }, Case { 1.0, { 8, 8 } }, Case { 0.0, { 4, 2 } },
                           Case { 2.5, { 8, 8 } }, Case { -1.0, { 4, 2 } } })
    {
        SCOPED_TRACE (c.size);
        slim.SetSlimmableSize (c.size);
        // SetSlimmableSize only stages the change; the widths read back change after Process runs.
        processSome (*model, 16); // the audio thread takes the staged model
        EXPECT_EQ (slim.GetCurrentChannels(), c.widths);
    }

    // Asking for the current widths cancels a staged change.
    slim.SetSlimmableSize (0.3);
    slim.SetSlimmableSize (0.0);
    slim.SetSlimmableSize (0.9);
    slim.SetSlimmableSize (0.0); // current widths again
    processSome (*model, 16);
    EXPECT_EQ (slim.GetCurrentChannels(), (std::vector<int> { 4, 2 }));
}

TEST (SlimmableWavenetModel, TheDefaultListIsEveryWidthUpToTheFullOne)
{
    NetDescription net;
    ArrayDescription a;
    a.channels = a.bottleneck = 4;
    a.kernel_sizes = { 2 };
    a.dilations = { 1 };
    net.arrays = { a };
    auto model = nam::load_model_file (writeModelFile ("slim.nam", slimmableConfig (net), randomWeights (countWeights (net), 2, 0.3f)));
    // With no kwargs, a 4-channel array allows 1 to 4, splitting the size range into quarters.
    EXPECT_EQ (asSlimmable (*model).GetSizeBreakpoints(), (std::vector<double> { 0.25, 0.5, 0.75 }));
}

TEST (SlimmableWavenetModel, ProcessAllocatesNothingAfterReset)
{
    const NetDescription net = twoArrayNetwork();
    auto model = nam::load_model_file (writeModelFile ("slim.nam", slimmableConfig (net), randomWeights (countWeights (net), 3, 0.3f)));
    model->Reset (48000.0, 128);
    std::vector<float> in (128, 0.2f), out (128);
    float* ip = in.data();
    float* op = out.data();
    testsupport::ScopedAllocationCounter counter;
    // Block sizes of 128 (the Reset maximum), 1 and 77 must all run from buffers made in Reset.
    for (int n : { 128, 1, 77 })
        model->Process (&ip, &op, n);
    EXPECT_EQ (counter.allocations(), 0);
}

TEST (SlimmableWavenetModel, AFailedRequestLeavesTheModelAsItWas)
{
    const NetDescription net = twoArrayNetwork();
    json config = slimmableConfig (net);
    // A head with kernel_size 2 loads, but cannot be slimmed. with_head counts its extra tap so
    // the weight vector still fits.
    config["layers"][1]["head"] = { { "out_channels", 1 }, { "kernel_size", 2 }, { "bias", true } };
    config["layers"][1].erase ("head_size");
    NetDescription with_head = net;
    with_head.arrays[1].head_kernel_size = 2;
    auto model = nam::load_model_file (writeModelFile ("slim.nam", config, randomWeights (countWeights (with_head), 3, 0.3f)));
    auto& slim = asSlimmable (*model);
    model->Reset (48000.0, 8);
    // Narrowing the first array to 2 reaches that second head, so the request throws.
    EXPECT_EQ (errorOf ([&] { slim.RequestChannels ({ 2, 3 }); }),
               "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
               "implemented)");
    processSome (*model, 8);
    // After the failed request, Process still runs the full {4, 3} model.
    EXPECT_EQ (slim.GetCurrentChannels(), (std::vector<int> { 4, 3 }));
}

//==============================================================================
struct SlimErrorCase
{
    const char* name;
    void (*mutate) (json& config);
    const char* message;
    // When false, the error comes from building the model; when true, building succeeds and
    // RequestChannels({2, 2}) fails.
    bool narrow; // the error appears when a narrower model is requested
};

void PrintTo (const SlimErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class SlimmableWavenetError : public ::testing::TestWithParam<SlimErrorCase>
{
};

TEST_P (SlimmableWavenetError, ReportsItsMessage)
{
    NetDescription net = twoArrayNetwork();
    // With the first array ungated, the grouped cases reach the check they target.
    net.arrays[0].gating_mode = "none";
    json config = slimmableConfig (net);
    GetParam().mutate (config);
    // When the config nests the network under "model", the weight count is taken from that inner
    // object, as the model is built from it.
    const auto read = nam::wavenet::read_wavenet_config (config.contains ("model") ? config["model"] : config, 48000.0);
    // The weights fit the config exactly, so the error comes from the rule under test and not from
    // a weight-count mismatch.
    std::vector<float> weights ((size_t) nam::wavenet::count_wavenet_weights (read.layer_array_params, read.head), 0.1f);
    const std::string error = errorOf ([&] {
        auto model = createWaveNet (config, weights);
        if (GetParam().narrow)
            asSlimmable (*model).RequestChannels ({ 2, 2 });
    });
    EXPECT_NE (error.find (GetParam().message), std::string::npos) << error;
}

static const SlimErrorCase kSlimErrors[] = {
    { "not_ascending", [] (json& c) { c["layers"][0]["slimmable"]["kwargs"] = { { "allowed_channels", { 2, 2, 4 } } }; },
      "SlimmableWavenet: allowed_channels must be sorted ascending", false },
    { "last_not_full", [] (json& c) { c["layers"][0]["slimmable"]["kwargs"] = { { "allowed_channels", { 2, 3 } } }; },
      "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array", false },
    { "empty_method_beside_uniform", [] (json& c) { c["layers"][0]["slimmable"] = json::object(); },
      "SlimmableWavenet: unsupported slimmable method ''", false },
    { "every_list_empty",
      [] (json& c) {
          for (auto& la : c["layers"])
              la["slimmable"]["kwargs"] = { { "allowed_channels", nullptr } };
      },
      "SlimmableWavenet: at least one layer array must have allowed_channels", false },
    { "post_stack_head",
      [] (json& c) {
          c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };
      },
      "SlimmableWavenet: post-stack head is not supported", false },
    { "allowed_not_numbers", [] (json& c) { c["layers"][0]["slimmable"]["kwargs"] = { { "allowed_channels", { "a" } } }; },
      "type must be number, but is string", false },
    { "grouped_input", [] (json& c) { c["layers"][1]["groups_input"] = 3; }, "SlimmableWavenet: groups_input > 1 not supported", true },
    { "grouped_mixin",
      [] (json& c) {
          // A two-output condition model, so condition_size 2 and a mix-in grouped by 2 are
          // consistent.
          c["condition_dsp"] = makeModelObject (
              { { "receptive_field", 1 }, { "bias", false }, { "in_channels", 1 }, { "out_channels", 2 } },
              { 1.0f, -1.0f }, "Linear", 48000.0);
          c["layers"][0]["condition_size"] = 2;
          c["layers"][1]["condition_size"] = 2;
          c["layers"][0]["groups_input_mixin"] = 2;
      },
      "SlimmableWavenet: groups_input_mixin > 1 not supported", true },
    { "grouped_layer1x1", [] (json& c) { c["layers"][0]["layer1x1"]["groups"] = 2; },
      "SlimmableWavenet: layer1x1 groups > 1 not supported", true },
    { "grouped_head1x1",
      [] (json& c) { c["layers"][0]["head1x1"] = { { "active", true }, { "out_channels", 3 }, { "groups", 1 } };
                     // Only the second array's head1x1 is grouped; the first array uses groups 1
                     // with the same out_channels.
                     c["layers"][1]["head1x1"] = { { "active", true }, { "out_channels", 3 }, { "groups", 3 } }; },
      "SlimmableWavenet: head1x1 groups > 1 not supported", true },
    { "model_key",
      [] (json& c) {
          // The inner copy carries the bad list, showing that the "model" object, not the outer
          // one, is what gets checked.
          json inner = c;
          inner["layers"][0]["slimmable"]["kwargs"] = { { "allowed_channels", { 3, 1, 4 } } };
          c["model"] = inner;
      },
      "SlimmableWavenet: allowed_channels must be sorted ascending", false },
};

INSTANTIATE_TEST_SUITE_P (Cases, SlimmableWavenetError, ::testing::ValuesIn (kSlimErrors),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SlimmableWavenetConstruction, ListsMustMatchTheArrays)
{
    const auto params = nam::wavenet::read_wavenet_config (makeConfig (twoArrayNetwork()), 48000.0).layer_array_params;
    // One allowed list for two arrays.
    EXPECT_EQ (errorOf ([&] { SlimmableWavenet (params, { { 4 } }, 1, 1.0f, false, nullptr, {}, 48000.0); }),
               "SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    EXPECT_EQ (errorOf ([&] { SlimmableWavenet ({}, {}, 1, 1.0f, false, nullptr, {}, 48000.0); }),
               "SlimmableWavenet: at least one layer array must have allowed_channels");
    // The list count matches and the second array's list may be empty, so the zero in the third
    // argument is what fails.
    EXPECT_EQ (errorOf ([&] { SlimmableWavenet (params, { { 4 }, {} }, 0, 1.0f, false, nullptr, {}, 48000.0); }),
               "Channel counts must be positive");
}

TEST (SlimmableWavenetModel, WidthsRequestedFromAnotherThreadArriveBetweenBlocks)
{
    const NetDescription net = twoArrayNetwork();
    auto model = nam::load_model_file (writeModelFile ("slim.nam", slimmableConfig (net), randomWeights (countWeights (net), 3, 0.3f)));
    auto& slim = asSlimmable (*model);
    model->Reset (48000.0, 32);
    std::atomic<bool> done { false };
    // Cycles sizes 0, 1/3, 2/3 and 1 while the main thread processes. It stops after 200 requests,
    // or sooner if done is set, and leaves a final request for full width.
    std::thread control ([&] {
        for (int i = 0; i < 200 && ! done; ++i)
            slim.SetSlimmableSize ((i % 4) / 3.0);
        slim.SetSlimmableSize (1.0);
        done = true;
    });
    std::vector<float> in (32, 0.1f), out (32);
    float* ip = in.data();
    float* op = out.data();
    // Each block must produce finite output, whatever widths it switched between.
    while (! done)
    {
        model->Process (&ip, &op, 32);
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v));
    }
    control.join();
    // Join guarantees the final request is staged; one more Process applies it.
    model->Process (&ip, &op, 32);
    EXPECT_EQ (slim.GetCurrentChannels(), (std::vector<int> { 4, 3 }));
}
