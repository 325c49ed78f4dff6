// The A2 layout: the shape test, the fast-path model against the general WaveNet on the same
// network and weights, its weight errors, prewarm and real-time behaviour.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "model_runtime/model_file.h"
#include "support/alloc_counter.h"
#include "model_runtime/simd_choice.h"
#include "wavenet/a2_fast.h"
#include "wavenet/simd_kernels.h"
#include "wavenet/wavenet.h"
#include "wavenet_test_util.h"

using namespace wavenet_test;

namespace
{
// Kernel sizes and dilations of the 23 layers, in order. TheTablesDescribeTheLayout checks both
// against the library's kA2 tables, so a config built from them has the layout the shape test
// looks for.
const std::vector<int> kKernels { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
const std::vector<int> kDilations { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };

// A single layer array whose channels equal its bottleneck, with 23 LeakyReLU activations of slope
// 0.01, an active ungrouped 1x1, a one-output head of kernel 16 with bias, and a head_scale. The
// exact_layout case expects it to match for both 3 and 8 channels. Each shape case changes one
// part of it.
json a2Config (int channels)
{
    json activation = json::array();
    for (int i = 0; i < 23; ++i)
        activation.push_back ({ { "type", "LeakyReLU" }, { "negative_slope", 0.01 } });
    json layer = { { "input_size", 1 },
                   { "condition_size", 1 },
                   { "channels", channels },
                   { "bottleneck", channels },
                   { "kernel_sizes", kKernels },
                   { "dilations", kDilations },
                   { "activation", activation },
                   { "layer1x1", { { "active", true }, { "groups", 1 } } },
                   { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    return { { "layers", { layer } }, { "head_scale", 0.02 } };
}

/** The same network, written so that it does not pass the shape test (no "bottleneck"). */
json generalEquivalent (int channels)
{
    // Only "bottleneck" is removed, and the tests load both files with one weight vector.
    // isGeneral is asserted on each loaded model to show which reader took which file.
    json config = a2Config (channels);
    config["layers"][0].erase ("bottleneck");
    return config;
}

/** Weight counts worked out by hand from the layout (rechannel, 23 layers, head, bias, scale). */
size_t a2WeightCount (int c)
{
    // Only c = 3 and c = 8 are used here; any other value gets the 8-channel count.
    return c == 3 ? 1871u : 12146u;
}

// Example: c = 3 gives a scale of 0.6 / sqrt(18) ≈ 0.141, and c = 8 gives 0.6 / sqrt(48) ≈ 0.087.
std::vector<float> a2Weights (int c, unsigned seed)
{
    // Scaled so that 23 residual layers neither die out nor blow up.
    auto w = randomWeights (a2WeightCount (c), seed, 0.6f / std::sqrt ((float) (6 * c)));
    w.back() = 0.5f; // head scale
    return w;
}

float maxAbs (const std::vector<float>& v)
{
    float m = 0.0f;
    for (float x : v)
        m = std::max (m, std::fabs (x));
    return m;
}

// The tolerance is relative to the largest expected magnitude, with a floor of 1e-3. Example: a
// peak of 0.4 allows 8e-6 per sample. The ASSERT_NEAR in the loop stops at the first sample
// outside it.
void expectSameUpToRounding (const std::vector<float>& expected, const std::vector<float>& actual)
{
    ASSERT_EQ (expected.size(), actual.size());
    const float scale = std::max (maxAbs (expected), 1e-3f);
    // A nearly silent expected output would pass almost any comparison, so it is rejected first.
    ASSERT_GT (maxAbs (expected), 1e-4f) << "signal too small to compare";
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (expected[i], actual[i], 2e-5f * scale) << "at sample " << i;
}

// Tells which implementation load_model_file chose: the general WaveNet class or the fast path.
bool isGeneral (const nam::DSP& model)
{
    return dynamic_cast<const nam::wavenet::WaveNet*> (&model) != nullptr;
}
} // namespace

//==============================================================================
TEST (A2Shape, TheTablesDescribeTheLayout)
{
    using namespace nam::wavenet::a2_fast;
    // Builds vectors from the library's arrays over kA2LayerCount entries, so a different length
    // or any differing entry shows as a vector mismatch.
    EXPECT_EQ (std::vector<int> (kA2KernelSizes, kA2KernelSizes + kA2LayerCount), kKernels);
    EXPECT_EQ (std::vector<int> (kA2Dilations, kA2Dilations + kA2LayerCount), kDilations);
}

// One shape-test case: a name used as the test suffix, an edit applied to the A2 config, and
// whether the edited config should still match.
struct ShapeCase
{
    const char* name;
    void (*mutate) (json& config);
    bool matches;
};

void PrintTo (const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class A2ShapeTest : public ::testing::TestWithParam<ShapeCase>
{
};

// Each case runs on 3 and 8 channels. It checks the answer, the channel count reported through the
// out-parameter, that a null out-parameter is accepted, and that the config is left unchanged.
TEST_P (A2ShapeTest, AnswersAsTheLayoutRulesSay)
{
    for (int channels : { 3, 8 })
    {
        json config = a2Config (channels);
        GetParam().mutate (config);
        const json before = config;
        // Starts at -1. On a mismatch it must still be -1, and on a match it must hold the channel
        // count.
        int found = -1;
        EXPECT_EQ (nam::wavenet::matches_a2_shape (config, &found), GetParam().matches) << channels;
        EXPECT_EQ (found, GetParam().matches ? channels : -1);
        EXPECT_EQ (nam::wavenet::matches_a2_shape (config, nullptr), GetParam().matches);
        EXPECT_EQ (config, before);
    }
}

// Shorthand for the single layer object in the table below; it is undefined right after the table.
#define LAYER(config) (config)["layers"][0]
// The two slope cases bracket the allowed difference from 0.01: 0.9e-7 away still matches and
// 1.1e-7 away does not. gating_mode must be an array of exactly 23 "none". "gated" as the number 1
// matches, but true does not. A FiLM entry counts as inactive when it is null or an object without
// "active", and as active when it is true or has "active" set to true.
static const ShapeCase kShapeCases[] = {
    { "exact_layout", [] (json&) {}, true },
    { "no_bottleneck", [] (json& c) { LAYER (c).erase ("bottleneck"); }, false },
    { "slope_not_written", [] (json& c) { LAYER (c)
                                          ["activation"][5].erase ("negative_slope"); }, false },
    { "layer1x1_without_active", [] (json& c) { LAYER (c)
                                                ["layer1x1"].erase ("active"); }, false },
    { "kernel_written_as_float", [] (json& c) { LAYER (c)
                                                ["kernel_sizes"][0] = 6.0; }, false },
    { "slope_just_inside", [] (json& c) { LAYER (c)
                                          ["activation"][0]["negative_slope"] = 0.01 + 0.9e-7; }, true },
    { "slope_just_outside", [] (json& c) { LAYER (c)
                                           ["activation"][0]["negative_slope"] = 0.01 + 1.1e-7; }, false },
    { "gating_all_none", [] (json& c) { LAYER (c)
                                        ["gating_mode"] = std::vector<std::string> (23, "none"); }, true },
    { "gating_single_string", [] (json& c) { LAYER (c)
                                             ["gating_mode"] = "none"; }, false },
    { "gating_22_entries", [] (json& c) { LAYER (c)
                                          ["gating_mode"] = std::vector<std::string> (22, "none"); }, false },
    { "gated_number", [] (json& c) { LAYER (c)
                                     ["gated"] = 1; }, true },
    { "gated_true", [] (json& c) { LAYER (c)
                                   ["gated"] = true; }, false },
    { "secondary_all_null", [] (json& c) { LAYER (c)
                                           ["secondary_activation"] = std::vector<json> (23, nullptr); }, true },
    { "secondary_sigmoid", [] (json& c) { LAYER (c)
                                          ["secondary_activation"] = "Sigmoid"; }, false },
    { "head1x1_boolean", [] (json& c) { LAYER (c)
                                        ["head1x1"] = true; }, true },
    { "head1x1_active", [] (json& c) { LAYER (c)
                                       ["head1x1"] = { { "active", true } }; }, false },
    { "film_without_active", [] (json& c) { LAYER (c)
                                            ["conv_pre_film"] = { { "shift", true } }; }, true },
    { "film_null", [] (json& c) { LAYER (c)
                                  ["head1x1_post_film"] = nullptr; }, true },
    { "film_active", [] (json& c) { LAYER (c)
                                    ["activation_post_film"] = { { "active", true } }; }, false },
    { "film_true", [] (json& c) { LAYER (c)
                                  ["layer1x1_post_film"] = true; }, false },
    { "two_arrays", [] (json& c) { c["layers"].push_back (c["layers"][0]); }, false },
    { "two_inputs", [] (json& c) { c["in_channels"] = 2; }, false },
    { "post_stack_head", [] (json& c) { c["head"] = json::object(); }, false },
    { "condition_model", [] (json& c) { c["condition_dsp"] = json::object(); }, false },
    { "no_head_scale", [] (json& c) { c.erase ("head_scale"); }, false },
    { "sixteen_channels", [] (json& c) { LAYER (c)["channels"] = 16; LAYER (c)["bottleneck"] = 16; }, false },
    { "head_without_bias", [] (json& c) { LAYER (c)
                                          ["head"]["bias"] = false; }, false },
    { "head_dilation_2", [] (json& c) { LAYER (c)
                                        ["head"]["head_dilation"] = 2; }, false },
    { "grouped_input", [] (json& c) { LAYER (c)
                                      ["groups_input"] = 2; }, false },
    { "slimmable", [] (json& c) { LAYER (c)
                                  ["slimmable"] = json::object(); }, false },
    { "wrong_dilation", [] (json& c) { LAYER (c)
                                       ["dilations"][22] = 240; }, false },
};
#undef LAYER

// Uses each case's name as the test-name suffix.
INSTANTIATE_TEST_SUITE_P (Cases, A2ShapeTest, ::testing::ValuesIn (kShapeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Malformed values are not answered with false: nlohmann's type_error is expected to reach the
// caller.
TEST (A2Shape, MalformedValuesRaiseTheJsonErrors)
{
    json not_object = a2Config (3);
    not_object["layers"][0] = json::array();
    EXPECT_THROW (nam::wavenet::matches_a2_shape (not_object, nullptr), nlohmann::json::type_error);
    json null_size = a2Config (3);
    null_size["layers"][0]["input_size"] = nullptr;
    EXPECT_THROW (nam::wavenet::matches_a2_shape (null_size, nullptr), nlohmann::json::type_error);
}

TEST (A2Shape, HelperPredicatesFollowTheirRules)
{
    using nam::wavenet::is_feature_inactive;
    EXPECT_TRUE (nam::wavenet::is_json_array_of_none (json::array()));
    EXPECT_FALSE (nam::wavenet::is_json_array_of_none (json ("none")));
    EXPECT_FALSE (nam::wavenet::is_json_array_of_none (json { "none", "gated" }));
    EXPECT_TRUE (nam::wavenet::is_json_array_of_null (json { nullptr, nullptr }));
    EXPECT_FALSE (nam::wavenet::is_json_array_of_null (json (nullptr)));
    // Rules shown here: a missing key, false, null and an object with "active" false are inactive;
    // true and the number 3 are active.
    const json o = { { "a", false }, { "b", true }, { "c", 3 }, { "d", { { "active", false } } }, { "e", nullptr } };
    EXPECT_TRUE (is_feature_inactive (o, "missing"));
    EXPECT_TRUE (is_feature_inactive (o, "a"));
    EXPECT_FALSE (is_feature_inactive (o, "b"));
    EXPECT_FALSE (is_feature_inactive (o, "c"));
    EXPECT_TRUE (is_feature_inactive (o, "d"));
    EXPECT_TRUE (is_feature_inactive (o, "e"));
}

TEST (A2Shape, CreatingTheFastConfigForAnotherLayoutFails)
{
    // FAIL records a failure if no exception is thrown. If one is thrown, its text must match
    // exactly.
    try
    {
        nam::wavenet::create_a2_fast_config (generalEquivalent (3), 48000.0);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "create_a2_fast_config: config does not match A2 shape");
    }
}

//==============================================================================
class A2FastPath : public ::testing::TestWithParam<int>
{
};

TEST_P (A2FastPath, ComputesWhatTheGeneralWaveNetComputesForAnyBlocksAndResets)
{
    const int c = GetParam();
    const auto weights = a2Weights (c, 40u + (unsigned) c);
    const auto fast_path = writeModelFile ("fast.nam", a2Config (c), weights);
    const auto general_path = writeModelFile ("general.nam", generalEquivalent (c), weights);
    const auto input = randomSignal (2048, 3, 0.5f);
    // Repeated for every SIMD kernel build the machine supports. Each build is set as the limit
    // before loading, so both models are built under it.
    for (const auto build : nam::simd::supported_kernel_builds())
    {
        SCOPED_TRACE (nam::simd::kernel_build_name (build));
        nam::simd::set_kernel_build_limit (build);
        auto fast = nam::load_model_file (fast_path);
        auto general = nam::load_model_file (general_path);
        ASSERT_FALSE (isGeneral (*fast));
        ASSERT_TRUE (isGeneral (*general));
        // Both models are expected to report the same prewarm length.
        EXPECT_EQ (fast->PrewarmSampleCount(), 6347);
        EXPECT_EQ (general->PrewarmSampleCount(), 6347);

        // The models are reset once before the three patterns and not between them, so each
        // pattern continues from the state the previous one left, in both models alike.
        fast->Reset (48000.0, 512);
        general->Reset (48000.0, 512);
        for (const auto& blocks : std::vector<std::vector<int>> { { 512 }, { 37 }, { 1 } })
        {
            SCOPED_TRACE (blocks[0]);
            // The one-sample pattern runs over only the first 300 samples; the others use all
            // 2048.
            const std::vector<float> part (input.begin(), input.begin() + (blocks[0] == 1 ? 300 : 2048));
            expectSameUpToRounding (processInBlocks (*general, part, blocks), processInBlocks (*fast, part, blocks));
        }

        // A second reset with another block size refills both from their steady states.
        fast->Reset (48000.0, 100);
        general->Reset (48000.0, 100);
        expectSameUpToRounding (processInBlocks (*general, input, { 100, 3 }),
                                processInBlocks (*fast, input, { 100, 3 }));
    }
    // Puts the limit back at avx512, so tests that run after this one are not held to the last
    // build of the loop.
    nam::simd::set_kernel_build_limit (nam::simd::KernelBuild::avx512);
}

TEST_P (A2FastPath, TheSteadyStateIsTheStateThatSilenceLeaves)
{
    const int c = GetParam();
    const auto weights = a2Weights (c, 7);
    const auto path = writeModelFile ("fast.nam", a2Config (c), weights);
    const auto input = randomSignal (512, 9, 0.5f);

    auto plain = nam::load_model_file (path);
    // Without prewarm, the reference reaches the silence steady state by actually processing 8192
    // zero samples before the input.
    plain->SetPrewarmOnReset (false);
    plain->Reset (48000.0, 256);
    processInBlocks (*plain, std::vector<float> (8192, 0.0f), { 256 });
    const auto expected = processInBlocks (*plain, input, { 256 });

    auto model = nam::load_model_file (path);
    model->Reset (48000.0, 256); // processes silence, captures
    model->Reset (48000.0, 64);  // refills
    const auto silence = processInBlocks (*model, std::vector<float> (64, 0.0f), { 64 });
    // A settled state gives a constant output for silent input, so every sample must equal the
    // first.
    for (float v : silence)
        EXPECT_EQ (v, silence[0]);
    // A reset before the input, so the comparison starts from the refilled steady state and not
    // from the state after the 64 silent samples.
    model->Reset (48000.0, 64);
    expectSameUpToRounding (expected, processInBlocks (*model, input, { 64 }));
}

TEST_P (A2FastPath, ABlockLargerThanTheMaximumResizesAndStartsFromSilence)
{
    const int c = GetParam();
    const auto path = writeModelFile ("fast.nam", a2Config (c), a2Weights (c, 5));
    const auto input = randomSignal (164, 2, 0.5f);

    auto fresh = nam::load_model_file (path);
    // The reference starts from silence without prewarm, at the larger block size of 100.
    fresh->SetPrewarmOnReset (false);
    fresh->Reset (48000.0, 100);
    const auto expected = processInBlocks (*fresh, input, { 100, 64 });

    auto model = nam::load_model_file (path);
    model->Reset (48000.0, 64);
    // Exact equality: a first block of 100 after a reset for 64 is expected to give the same
    // output as the fresh reference. The maximum buffer size is expected to grow to 100.
    EXPECT_EQ (processInBlocks (*model, input, { 100, 64 }), expected);
    EXPECT_EQ (model->GetMaxBufferSize(), 100);
}

TEST_P (A2FastPath, AnEmptyBlockChangesNothing)
{
    const int c = GetParam();
    const auto path = writeModelFile ("fast.nam", a2Config (c), a2Weights (c, 5));
    const auto input = randomSignal (128, 2, 0.5f);
    auto a = nam::load_model_file (path);
    auto b = nam::load_model_file (path);
    a->Reset (48000.0, 64);
    b->Reset (48000.0, 64);
    // An empty block with null channel pointers. Afterwards, b's output must be bit-identical to
    // a's, which never saw it.
    float* none = nullptr;
    b->Process (&none, &none, 0);
    EXPECT_EQ (processInBlocks (*a, input, { 64 }), processInBlocks (*b, input, { 64 }));
}

// Each block size used here is at most the 512 given to Reset. The counter counts only the Process
// calls made within its scope.
TEST_P (A2FastPath, ProcessAllocatesNothingAfterReset)
{
    const int c = GetParam();
    auto model = nam::load_model_file (writeModelFile ("fast.nam", a2Config (c), a2Weights (c, 5)));
    model->Reset (48000.0, 512);
    const auto input = randomSignal (512, 2, 0.5f);
    std::vector<float> output (512);
    // Process takes non-const channel pointers; the input is only read.
    float* in_ptr = const_cast<float*> (input.data());
    float* out_ptr = output.data();
    testsupport::ScopedAllocationCounter counter;
    for (int n : { 512, 1, 37, 300 })
        model->Process (&in_ptr, &out_ptr, n);
    EXPECT_EQ (counter.allocations(), 0);
}

TEST_P (A2FastPath, AWeightListOfAnyOtherLengthIsRefused)
{
    const int c = GetParam();
    const auto weights = a2Weights (c, 5);
    struct Case
    {
        size_t size;
        const char* message;
    };
    // One value short and an empty list report running out of weights. One value too many reports
    // exactly one trailing entry.
    for (const auto& k : { Case { weights.size() - 1, "A2FastModel: weight stream exhausted" },
                           Case { 0, "A2FastModel: weight stream exhausted" },
                           Case { weights.size() + 1, "A2FastModel: weight stream has 1 trailing bytes" } })
    {
        SCOPED_TRACE (k.size);
        std::vector<float> w (k.size, 0.01f);
        try
        {
            nam::load_model_file (writeModelFile ("bad.nam", a2Config (c), w));
            FAIL() << "no error";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), k.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Channels, A2FastPath, ::testing::Values (3, 8));

// The conv_pre_film object without "active" passes the shape test, so the fast path reads this
// file and finds the extra values left over.
TEST (A2FastPath, AFileWrittenForAnActiveFilmFailsOnTheFastPathsTrailingWeights)
{
    json config = a2Config (3);
    config["layers"][0]["conv_pre_film"] = { { "shift", false } }; // no "active": the shape test passes
    // The general reader would read this FiLM (1 -> 3 with bias) in every layer: 6 more values each.
    auto weights = a2Weights (3, 2);
    // 23 layers × 6 values = 138, the count the error message reports.
    weights.insert (weights.end(), 23 * 6, 0.0f);
    try
    {
        nam::load_model_file (writeModelFile ("film.nam", config, weights));
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "A2FastModel: weight stream has 138 trailing bytes");
    }
}
