// The general WaveNet against a plain sample-by-sample reference, its weight order and count,
// prewarm and steady state, and allocation-free processing.

#include <gtest/gtest.h>

#include <cmath>

#include "model_runtime/model_file.h"
#include "support/alloc_counter.h"
#include "model_runtime/simd_choice.h"
#include "wavenet/simd_kernels.h"
#include "wavenet/wavenet.h"
#include "wavenet/wavenet_config.h"
#include "wavenet_test_util.h"

using namespace wavenet_test;

namespace
{
// The tolerance grows with the expected value: at 2e-5, an expected value of 3 allows 8e-5. ASSERT
// stops at the first bad sample and reports its index.
void expectClose (const std::vector<float>& expected, const std::vector<float>& actual, float tolerance)
{
    ASSERT_EQ (expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (expected[i], actual[i], tolerance * (1.0f + std::fabs (expected[i]))) << "at sample " << i;
}

std::unique_ptr<nam::DSP> loadWithoutPrewarm (const std::filesystem::path& path, int max_block)
{
    auto model = nam::load_model_file (path);
    // Prewarm is switched off before Reset, so the model starts from a cleared state, which is the
    // state the reference starts from.
    model->SetPrewarmOnReset (false);
    model->Reset (48000.0, max_block);
    return model;
}

ArrayDescription smallArray (std::string mode, bool layer1x1, int channels, int bottleneck)
{
    ArrayDescription a;
    a.channels = channels;
    a.bottleneck = bottleneck;
    // Kernel sizes 2 and 3 with dilations 1 and 3 give each variant a real look-back of 1 and 6
    // samples.
    a.kernel_sizes = { 2, 3 };
    a.dilations = { 1, 3 };
    a.gating_mode = std::move (mode);
    a.layer1x1 = layer1x1;
    a.head_size = 1;
    a.head_bias = true;
    return a;
}
} // namespace

//==============================================================================
class StandardCapture : public ::testing::TestWithParam<int>
{
};

TEST_P (StandardCapture, LoadsFromAFileAndMatchesThePlainReferenceInAnyBlockSplit)
{
    // The same network is run under every kernel build the machine supports, with the build limit
    // lowered step by step.
    for (const auto build : nam::simd::supported_kernel_builds())
    {
        SCOPED_TRACE (nam::simd::kernel_build_name (build));
        nam::simd::set_kernel_build_limit (build);
        const NetDescription net = standardNetwork (GetParam());
        const size_t count = countWeights (net);
        // For parameter 10, the weight count is pinned to a fixed number, so any change in weight
        // layout shows up here.
        if (GetParam() == 10)
            EXPECT_EQ (count, 13802u);
        // The seed depends on the parameter, so each instance draws different weights.
        const auto weights = randomWeights (count, 7u + (unsigned) GetParam(), 0.25f);
        const auto path = writeModelFile ("standard.nam", makeConfig (net), weights);
        const auto input = randomSignal (3000, 99, 0.5f);
        const auto expected = ReferenceWaveNet (net, weights).run (input);

        // The splits are one full block, single samples, and uneven mixed blocks, so state carried
        // across block edges is exercised.
        for (const auto& blocks : std::vector<std::vector<int>> { { 512 }, { 1 }, { 37, 64, 5 } })
        {
            SCOPED_TRACE (blocks.size() == 1 ? "block " + std::to_string (blocks[0]) : std::string ("mixed blocks"));
            auto model = loadWithoutPrewarm (path, 512);
            // The loader must return the general WaveNet class for this file.
            ASSERT_NE (dynamic_cast<nam::wavenet::WaveNet*> (model.get()), nullptr);
            EXPECT_EQ (model->NumInputChannels(), 1);
            EXPECT_EQ (model->NumOutputChannels(), 1);
            expectClose (expected, processInBlocks (*model, input, blocks), 2e-5f);
        }
    }
    // The build limit is a process-wide setting, so it is put back to avx512 for the tests that
    // follow.
    nam::simd::set_kernel_build_limit (nam::simd::KernelBuild::avx512);
}

INSTANTIATE_TEST_SUITE_P (DilationsPerArray, StandardCapture, ::testing::Values (10, 7, 13));

//==============================================================================
struct VariantCase
{
    const char* name;
    NetDescription net;
};

void PrintTo (const VariantCase& c, std::ostream* os)
{
    *os << c.name;
}

class WaveNetVariant : public ::testing::TestWithParam<VariantCase>
{
};

// The file and the reference output are built once, and the model is reloaded under each kernel
// build.
TEST_P (WaveNetVariant, MatchesThePlainReference)
{
    const NetDescription& net = GetParam().net;
    const auto weights = randomWeights (countWeights (net), 3, 0.5f);
    const auto path = writeModelFile ("variant.nam", makeConfig (net), weights);
    const auto input = randomSignal (700, 5, 0.8f);
    const auto expected = ReferenceWaveNet (net, weights).run (input);
    for (const auto build : nam::simd::supported_kernel_builds())
    {
        SCOPED_TRACE (nam::simd::kernel_build_name (build));
        nam::simd::set_kernel_build_limit (build);
        auto model = loadWithoutPrewarm (path, 64);
        // Mixed blocks of 64, 13 and 1 stay within the 64-sample maximum given to Reset.
        expectClose (expected, processInBlocks (*model, input, { 64, 13, 1 }), 2e-5f);
    }
    nam::simd::set_kernel_build_limit (nam::simd::KernelBuild::avx512);
}

static std::vector<VariantCase> variantCases()
{
    std::vector<VariantCase> cases;
    // Gated and blended modes each get their own case, named after the mode.
    for (const char* mode : { "gated", "blended" })
    {
        NetDescription net;
        net.arrays = { smallArray (mode, true, 3, 2) };
        cases.push_back ({ mode, net });
    }
    {
        NetDescription net;
        // With layer1x1 off, the bottleneck must equal channels (3).
        net.arrays = { smallArray ("none", false, 3, 3) };
        cases.push_back ({ "without_layer1x1", net });
    }
    {
        NetDescription net;
        auto a = smallArray ("none", true, 4, 4);
        // The modern head has kernel 3 and dilation 2, and its 2 outputs feed a post-stack head
        // with kernels {3, 1}.
        a.modern_head = true;
        a.head_kernel_size = 3;
        a.head_dilation = 2;
        a.head_size = 2;
        a.activation = "ReLU";
        net.arrays = { a };
        net.with_post_head = true;
        net.post_head.kernel_sizes = { 3, 1 };
        net.post_head.channels = 5;
        net.post_head.activation = "Tanh";
        cases.push_back ({ "dilated_head_and_post_stack_head", net });
    }
    {
        NetDescription net;
        // The second array's 2 channels match the first array's head_size of 2, which the chaining
        // check between arrays requires.
        auto first = smallArray ("gated", true, 4, 3);
        first.head_size = 2;
        auto second = smallArray ("none", true, 2, 2);
        second.input_size = 4;
        net.arrays = { first, second };
        cases.push_back ({ "two_arrays", net });
    }
    {
        NetDescription net;
        auto a = smallArray ("none", true, 3, 3);
        a.head1x1_out = 2;
        a.head_size = 1;
        net.arrays = { a };
        cases.push_back ({ "head1x1", net });
    }
    {
        NetDescription net;
        auto a = smallArray ("gated", true, 3, 2);
        a.head1x1_out = 4;
        net.arrays = { a };
        cases.push_back ({ "gated_head1x1", net });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Cases, WaveNetVariant, ::testing::ValuesIn (variantCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (WaveNetModel, ANestedConditionModelFeedsEveryLayersMixIn)
{
    NetDescription net;
    net.arrays = { smallArray ("none", true, 3, 3) };
    json config = makeConfig (net);
    const json linear = { { "receptive_field", 1 }, { "bias", false }, { "in_channels", 1 }, { "out_channels", 1 } };
    // The condition model doubles its input, and the reference is given the same factor of 2.
    config["condition_dsp"] = makeModelObject (linear, { 2.0f }, "Linear", 48000.0);
    const auto weights = randomWeights (countWeights (net), 11, 0.5f);
    auto model = loadWithoutPrewarm (writeModelFile ("conditioned.nam", config, weights), 32);
    const auto input = randomSignal (300, 2, 0.5f);
    expectClose (ReferenceWaveNet (net, weights, 2.0).run (input), processInBlocks (*model, input, { 32, 7 }), 2e-5f);
}

TEST (WaveNetModel, TheLastWeightIsTheHeadScaleWhateverTheConfigSays)
{
    NetDescription net;
    net.arrays = { smallArray ("none", true, 2, 2) };
    net.config_head_scale = 123.0f;
    auto weights = randomWeights (countWeights (net), 1, 0.5f);
    // The config says 123, but the value read back must be the final weight, 0.5.
    weights.back() = 0.5f;
    nam::wavenet::WaveNet* wavenet = nullptr;
    auto model = nam::load_model_file (writeModelFile ("scale.nam", makeConfig (net), weights));
    wavenet = dynamic_cast<nam::wavenet::WaveNet*> (model.get());
    ASSERT_NE (wavenet, nullptr);
    EXPECT_EQ (wavenet->GetHeadScale(), 0.5f);
}

TEST (WaveNetModel, WithoutAPostStackHeadEveryOutputChannelCarriesItsHeadRow)
{
    NetDescription net;
    auto a = smallArray ("none", true, 3, 3);
    a.head_size = 2;
    net.arrays = { a };
    const auto weights = randomWeights (countWeights (net), 21, 0.5f);
    auto model = loadWithoutPrewarm (writeModelFile ("two_out.nam", makeConfig (net), weights), 16);
    ASSERT_EQ (model->NumOutputChannels(), 2);

    // Row 1 of the head equals row 0 of a network whose head weights have the rows swapped.
    NetDescription single = net;
    single.arrays[0].head_size = 1;
    // The tail of the weights is 2 head rows of 3 weights, then 2 biases, then the head scale.
    // Cutting 9 from the end leaves everything before the head.
    std::vector<float> single_weights (weights.begin(), weights.end() - 1 - 2 - 2 * 3);
    const auto head_begin = weights.end() - 1 - 2 - 2 * 3;
    // Only row 1 and its bias are kept, so the single-output network reproduces the second output
    // channel.
    single_weights.insert (single_weights.end(), head_begin + 3, head_begin + 6); // row 1 weights
    single_weights.push_back (*(head_begin + 7));                                 // row 1 bias
    single_weights.push_back (weights.back());

    const auto input = randomSignal (96, 4, 0.5f);
    std::vector<float> out0 (input.size()), out1 (input.size());
    // Process takes non-const pointers; the input is only read.
    float* in_ptr = const_cast<float*> (input.data());
    // The 96 samples run as six 16-sample blocks, matching the maximum given to Reset.
    for (size_t t = 0; t < input.size(); t += 16)
    {
        float* outs[2] = { out0.data() + t, out1.data() + t };
        float* in_block = in_ptr + t;
        model->Process (&in_block, outs, 16);
    }
    expectClose (ReferenceWaveNet (single, single_weights).run (input), out1, 2e-5f);
}

//==============================================================================
TEST (WaveNetWeights, ACountThatDiffersFromTheModelIsRefusedWithBothMessages)
{
    NetDescription net;
    net.arrays = { smallArray ("gated", true, 3, 2) };
    const size_t k = countWeights (net);
    const json config = makeConfig (net);
    struct Case
    {
        size_t size;
        std::string message;
    };
    // Too many weights and too few give different messages, and zero weights counts as too few.
    for (const auto& c : { Case { k + 1, "Weight mismatch: assigned " + std::to_string (k) + " weights, but "
                                             + std::to_string (k + 1) + " were provided." },
                           Case { k - 1, "Weight mismatch: provided " + std::to_string (k - 1)
                                             + " weights, but the model expects more." },
                           Case { 0, "Weight mismatch: provided 0 weights, but the model expects more." } })
    {
        SCOPED_TRACE (c.size);
        try
        {
            nam::load_model_file (writeModelFile ("count.nam", config, std::vector<float> (c.size, 0.1f)));
            FAIL() << "no error";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), c.message);
        }
    }
}

//==============================================================================
TEST (WaveNetPrewarm, CountIsOnePlusEveryLookBack)
{
    NetDescription net;
    ArrayDescription a;
    a.kernel_sizes = { 3, 3 };
    a.dilations = { 1, 2 };
    net.arrays = { a };
    auto model = nam::load_model_file (writeModelFile ("count.nam", makeConfig (net), randomWeights (countWeights (net), 1, 0.3f)));
    // Kernels of 3 at dilations 1 and 2 look back 2 and 4 samples; 1 + 2 + 4 = 7.
    EXPECT_EQ (model->PrewarmSampleCount(), 7);

    net.arrays[0].modern_head = true;
    net.arrays[0].head_kernel_size = 4;
    net.arrays[0].head_dilation = 3;
    net.with_post_head = true;
    net.post_head.kernel_sizes = { 3, 2 };
    auto bigger = nam::load_model_file (writeModelFile ("count2.nam", makeConfig (net), randomWeights (countWeights (net), 1, 0.3f)));
    // The head kernel of 4 at dilation 3 adds 9, and post-head kernels of 3 and 2 add 2 and 1,
    // giving 19 in total.
    EXPECT_EQ (bigger->PrewarmSampleCount(), 7 + 9 + 2 + 1);
}

TEST (WaveNetPrewarm, ASecondResetRestoresTheSteadyStateOfSilenceWithoutProcessing)
{
    const NetDescription net = standardNetwork (4);
    const auto weights = randomWeights (countWeights (net), 17, 0.3f);
    const auto path = writeModelFile ("warm.nam", makeConfig (net), weights);
    const auto input = randomSignal (400, 8, 0.5f);

    // A model that ran a long silence with no prewarm at all is the yardstick.
    auto plain = loadWithoutPrewarm (path, 64);
    // 5000 samples of silence take the prewarm-free model to its steady state before the real
    // input.
    processInBlocks (*plain, std::vector<float> (5000, 0.0f), { 64 });
    const auto expected = processInBlocks (*plain, input, { 64 });

    auto model = nam::load_model_file (path);
    // Prewarm stays on here, so Reset alone must reach the same state the long silence reached.
    model->Reset (48000.0, 64); // first prewarm: runs silence and captures the steady state
    expectClose (expected, processInBlocks (*model, input, { 64 }), 1e-6f);

    // A second Reset with a smaller block size must restore that state; the prewarm in between is
    // checked for allocations.
    model->Reset (48000.0, 32); // refill, another block size
    {
        testsupport::ScopedAllocationCounter counter;
        model->Prewarm(); // a refill prewarm allocates nothing either
        EXPECT_EQ (counter.allocations(), 0);
    }
    expectClose (expected, processInBlocks (*model, input, { 32 }), 1e-6f);
}

TEST (WaveNetPrewarm, WithAConditionModelEveryPrewarmRunsSilence)
{
    NetDescription net;
    net.arrays = { smallArray ("none", true, 2, 2) };
    json config = makeConfig (net);
    const json linear = { { "receptive_field", 1 }, { "bias", true }, { "in_channels", 1 }, { "out_channels", 1 } };
    // The condition model has a bias of 0.25, so even silent input gives it a nonzero output, and
    // its own state matters across resets.
    config["condition_dsp"] = makeModelObject (linear, { 1.0f, 0.25f }, "Linear", 48000.0);
    auto model = nam::load_model_file (writeModelFile ("cond.nam", config, randomWeights (countWeights (net), 3, 0.5f)));
    model->Reset (48000.0, 16);
    const auto first = processInBlocks (*model, std::vector<float> (8, 0.0f), { 8 });
    model->Reset (48000.0, 16);
    const auto second = processInBlocks (*model, std::vector<float> (8, 0.0f), { 8 });
    // Equal outputs after two resets show the second prewarm reaches the same state as the first.
    expectClose (first, second, 1e-6f);
}

//==============================================================================
TEST (WaveNetRealTime, ProcessAllocatesNothingAfterReset)
{
    std::vector<std::pair<const char*, json>> configs;
    // The four configs cover the standard network, a blended array with both heads, all eight
    // FiLMs with head1x1 and PReLU, and a condition model with a 3-sample look-back.
    configs.emplace_back ("standard", makeConfig (standardNetwork (10)));
    NetDescription heady;
    auto a = smallArray ("blended", true, 4, 3);
    a.modern_head = true;
    a.head_kernel_size = 2;
    heady.arrays = { a };
    heady.with_post_head = true;
    heady.post_head.kernel_sizes = { 2, 1 };
    configs.emplace_back ("blended_with_heads", makeConfig (heady));
    json film = makeConfig (NetDescription { { smallArray ("gated", true, 3, 2) } });
    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
        film["layers"][0][key] = json::object();
    film["layers"][0]["head1x1"] = { { "active", true }, { "out_channels", 2 }, { "groups", 1 } };
    film["layers"][0]["bottleneck"] = 2;
    film["layers"][0]["activation"] = { { "type", "PReLU" }, { "negative_slopes", { 0.1, 0.2 } } };
    configs.emplace_back ("film_head1x1_prelu", film);
    json conditioned = makeConfig (NetDescription { { smallArray ("none", true, 2, 2) } });
    conditioned["condition_dsp"] = makeModelObject (
        { { "receptive_field", 3 }, { "bias", false }, { "in_channels", 1 }, { "out_channels", 1 } },
        { 0.5f, 0.25f, 1.0f }, "Linear", 48000.0);
    configs.emplace_back ("condition_model", conditioned);

    for (const auto& [name, config] : configs)
    {
        SCOPED_TRACE (name);
        // Any weights will do here: only the allocations of Process are counted.
        const auto read = nam::wavenet::read_wavenet_config (config, 48000.0);
        // The weight count comes from the parsed config, so every config loads whatever its shape.
        const auto count = nam::wavenet::count_wavenet_weights (read.layer_array_params, read.head);
        auto model = nam::load_model_file (writeModelFile ("rt.nam", config, randomWeights ((size_t) count, 5, 0.3f)));
        model->Reset (48000.0, 256);
        const auto input = randomSignal (256, 1, 0.5f);
        std::vector<float> output (256);
        float* in_ptr = const_cast<float*> (input.data());
        // Every output channel points to the same buffer, since only allocations are checked, not
        // the values.
        std::vector<float*> outs ((size_t) model->NumOutputChannels(), output.data());
        testsupport::ScopedAllocationCounter counter;
        // The block sizes vary but stay within the 256 given to Reset, and the counter covers all
        // four calls.
        for (int n : { 256, 1, 37, 200 })
            model->Process (&in_ptr, outs.data(), n);
        EXPECT_EQ (counter.allocations(), 0);
        EXPECT_EQ (counter.frees(), 0);
    }
}
