// Sequential models: chains of complete models, rate reconciliation, channel checks, every
// configuration message, the chain-wide prewarm and block-size rules.

#include "model_runtime/model_file.h"
#include "model_runtime/sequential.h"

#include "model_runtime/architecture_test_util.h"
#include "support/alloc_counter.h"
#include "support/nam_file_writer.h"
#include "support/wav_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

namespace
{
using archtest::StubModel;
using nam::sequential::SequentialModel;
using json = nlohmann::json;

// Builds one complete child model as JSON through makeNamModel: a Linear architecture with the
// given receptive field, bias flag, channel counts, flat weight list and expected rate. The
// defaults give a 1 x 1 child expecting 48000 Hz, so most tests state only the weights.
json linearChild (int rf, bool bias, std::vector<float> weights, double rate = 48000.0, int in = 1, int out = 1)
{
    return testsupport::makeNamModel ("Linear", { { "receptive_field", rf }, { "bias", bias }, { "in_channels", in }, { "out_channels", out } },
                                      weights, rate);
}

// Creates a Sequential model straight from ModelFileData, with no file on disk. The default rate
// of -1 is kept when no child names a rate; a rate given here is the one every child must match.
std::unique_ptr<nam::DSP> buildSequential (const json& config, std::vector<float> weights = {}, double rate = -1.0)
{
    nam::ModelFileData data;
    data.version = "0.7.0";
    data.architecture = "Sequential";
    data.config = config;
    data.weights = std::move (weights);
    data.expected_sample_rate = rate;
    return nam::create_model (data);
}

// Passes only if fn throws std::runtime_error with exactly this what(). A normal return records a
// non-fatal failure and the test goes on; an exception of any other type is not caught here and
// reaches gtest.
void expectRuntimeError (const std::function<void()>& fn, const std::string& message)
{
    try
    {
        fn();
        ADD_FAILURE() << "expected: " << message;
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ (std::string (e.what()), message);
    }
}

// Gives raw StubModel pointers to owning unique_ptrs for SequentialModel; tests keep the raw
// pointers to read the stubs' counters, which stay valid only while the owning chain lives.
std::vector<std::unique_ptr<nam::DSP>> stubs (std::initializer_list<StubModel*> models)
{
    std::vector<std::unique_ptr<nam::DSP>> result;
    for (auto* m : models)
        result.emplace_back (m);
    return result;
}

//==============================================================================
TEST (SequentialChain, TheSecondChildProcessesTheFirstChildsOutput)
{
    testsupport::TemporaryFolder dir;
    // A one-sample delay, then y = 2x + 0.5.
    testsupport::writeNamFile (dir.file ("chain.nam"),
                               testsupport::makeNamModel ("Sequential",
                                                          { { "models", { linearChild (2, false, { 0.0f, 1.0f }), linearChild (1, true, { 2.0f, 0.5f }) } } },
                                                          {}, 48000.0));
    auto model = nam::load_model_file (dir.file ("chain.nam"));
    EXPECT_EQ (model->GetExpectedSampleRate(), 48000.0);
    model->ResetAndPrewarm (48000.0, 4);
    // Trace: the delay turns 1..5 into 0..4, and 2x + 0.5 gives 0.5 up to 8.5; the leading 0.5
    // shows the delay holds zero after ResetAndPrewarm.
    EXPECT_THAT (archtest::runMono (*model, { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }, 4),
                 ::testing::ElementsAre (0.5f, 2.5f, 4.5f, 6.5f, 8.5f));
}

TEST (SequentialChain, AChainCanHoldAnotherChain)
{
    // A complete Sequential model can be a child, and its rate of -1 leaves the outer rate open.
    // Trace: 1 becomes 3, then -3; 2 becomes 6, then -6.
    const json inner = testsupport::makeNamModel ("Sequential", { { "models", { linearChild (1, false, { 3.0f }) } } }, {}, -1.0);
    auto model = buildSequential ({ { "models", { inner, linearChild (1, false, { -1.0f }) } } });
    model->Reset (48000.0, 8);
    EXPECT_THAT (archtest::runMono (*model, { 1.0f, 2.0f }, 8), ::testing::ElementsAre (-3.0f, -6.0f));
}

TEST (SequentialChain, ExpectedRatesAreReconciledAcrossChildren)
{
    // A known rate plus an unknown (-1) reconciles to 48000, and a lone unknown child leaves -1.
    // Two known rates that differ throw with the first as expected; a rate given to the chain
    // takes the expected slot, so 44100 is named first.
    EXPECT_EQ (buildSequential ({ { "models", { linearChild (1, false, { 1 }, 48000.0), linearChild (1, false, { 1 }, -1.0) } } })
                   ->GetExpectedSampleRate(),
               48000.0);
    EXPECT_EQ (buildSequential ({ { "models", { linearChild (1, false, { 1 }, -1.0) } } })->GetExpectedSampleRate(), -1.0);
    expectRuntimeError ([] { buildSequential ({ { "models", { linearChild (1, false, { 1 }, 48000.0), linearChild (1, false, { 1 }, 44100.0) } } }); },
                        "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)");
    expectRuntimeError ([] { buildSequential ({ { "models", { linearChild (1, false, { 1 }, 48000.0) } } }, {}, 44100.0); },
                        "SequentialModel: submodel sample rate mismatch (expected 44100, got 48000)");
}

TEST (SequentialChain, NeighbouringChannelCountsMustMatch)
{
    // Each neighbouring pair compares the earlier child's output count with the later child's
    // input count, and the message names both indices.
    expectRuntimeError (
        [] { buildSequential ({ { "models", { linearChild (1, false, { 1 }), linearChild (1, false, { 1 }, 48000.0, 2, 2) } } }); },
        "SequentialModel: channel mismatch between submodels 0 and 1 (1 output channels versus 2 input channels)");
    // One in, two out, then two in, one out: accepted, 1 x 1 overall.
    auto model = buildSequential ({ { "models", { linearChild (1, false, { 1, 2 }, 48000.0, 1, 2), linearChild (1, false, { 1, 1 }, 48000.0, 2, 1) } } });
    model->Reset (48000.0, 2);
    // Trace: the first child maps x to channels x and 2x, the second sums them with weights 1 and
    // 1, so 1 gives 3 and -1 gives -3.
    EXPECT_THAT (archtest::runMono (*model, { 1.0f, -1.0f }, 2), ::testing::ElementsAre (3.0f, -3.0f));
}

TEST (SequentialChain, ConfigurationMistakesHaveTheirOwnMessages)
{
    const json child = linearChild (1, false, { 1 });
    expectRuntimeError ([&] { buildSequential ({ { "models", { child } } }, { 0.0f }); },
                        "Sequential: top-level weights must be empty; weights belong to the child models");
    // An object without 'models', an array or null as the config share one message; an empty
    // array, a number or an object as 'models' share another.
    for (const json& config : { json { { "other", 1 } }, json::array(), json (nullptr) })
        expectRuntimeError ([&] { buildSequential (config); }, "Sequential: config must contain a 'models' array");
    for (const json& models : { json::array(), json (3), json { { "a", child } } })
        expectRuntimeError ([&] { buildSequential ({ { "models", models } }); }, "Sequential: 'models' must be a non-empty array");
    // Dropping any one of the four keys from the second child, or giving a bare number as a child,
    // gets the same message, so the check reaches past the first child.
    for (const char* key : { "version", "architecture", "config", "weights" })
    {
        json incomplete = child;
        incomplete.erase (key);
        expectRuntimeError ([&] { buildSequential ({ { "models", { child, incomplete } } }); },
                            "Sequential: each child must be a complete NAM model with version, architecture, config, and weights");
    }
    expectRuntimeError ([&] { buildSequential ({ { "models", { 5 } } }); },
                        "Sequential: each child must be a complete NAM model with version, architecture, config, and weights");
    // A child's own error passes through.
    expectRuntimeError ([] { buildSequential ({ { "models", { linearChild (2, false, { 1 }) } } }); },
                        "Linear parameter count does not match impulse responses and output biases");

    // The constructor repeats the checks: an empty vector gets the configuration message and a
    // null entry gets its own.
    expectRuntimeError ([] { SequentialModel ({}, -1.0); }, "Sequential: 'models' must be a non-empty array");
    std::vector<std::unique_ptr<nam::DSP>> withNull;
    withNull.emplace_back (new StubModel (-1.0));
    withNull.emplace_back (nullptr);
    expectRuntimeError ([&] { SequentialModel (std::move (withNull), -1.0); }, "SequentialModel: null model provided");
}

//==============================================================================
TEST (SequentialLifecycle, ResetWarmsTheChainAsAWholeAndNoChildAlone)
{
    auto* first = new StubModel (-1.0, 2.0f);
    auto* second = new StubModel (-1.0, 3.0f);
    first->prewarmCount = 100;
    second->prewarmCount = 50;
    SequentialModel chain (stubs ({ first, second }), -1.0);
    // The chain's prewarm count is the sum of its children's, 100 + 50 = 150.
    EXPECT_EQ (chain.PrewarmSampleCount(), 150);

    // Reset resets each child once with the block size, yet no child runs its own prewarm
    // (prewarms stays 0), and each child's flag reads true again afterwards.
    chain.Reset (48000.0, 64); // prewarm on reset is on by default
    EXPECT_EQ (first->prewarms, 0);
    EXPECT_EQ (second->prewarms, 0);
    EXPECT_EQ (first->resets, 1);
    EXPECT_EQ (second->lastResetSize, 64);
    EXPECT_TRUE (first->GetPrewarmOnReset()); // restored after the reset
    // ceil(150 / 64) = 3 blocks of 64 through both children.
    EXPECT_EQ (first->frameCounts, (std::vector<int> { 64, 64, 64 }));
    // The second child sees the same blocks as the first, so prewarm samples pass through the
    // whole chain.
    EXPECT_EQ (second->frameCounts, first->frameCounts);

    // The flag set on the chain reaches every child.
    chain.SetPrewarmOnReset (false);
    EXPECT_FALSE (first->GetPrewarmOnReset());
    EXPECT_FALSE (second->GetPrewarmOnReset());
}

TEST (SequentialLifecycle, AFailedChildResetRestoresEveryPrewarmFlag)
{
    auto* first = new StubModel (-1.0);
    auto* second = new StubModel (-1.0);
    second->throwOnReset = true;
    first->SetPrewarmOnReset (true);
    second->SetPrewarmOnReset (false);
    SequentialModel chain (stubs ({ first, second }), -1.0);
    // When a child's reset throws, each child's flag is back to its value from before Reset: true
    // for the first, false for the second.
    EXPECT_THROW (chain.Reset (48000.0, 16), std::runtime_error);
    EXPECT_TRUE (first->GetPrewarmOnReset());
    EXPECT_FALSE (second->GetPrewarmOnReset());
}

TEST (SequentialLifecycle, PrewarmCountsSaturateAtTheIntMaximum)
{
    auto* first = new StubModel (-1.0);
    auto* second = new StubModel (-1.0);
    // INT_MAX - 5 + 10 would overflow int; the sum is clamped to INT_MAX instead.
    first->prewarmCount = INT_MAX - 5;
    second->prewarmCount = 10;
    SequentialModel chain (stubs ({ first, second }), -1.0);
    EXPECT_EQ (chain.PrewarmSampleCount(), INT_MAX);
}

TEST (SequentialLifecycle, BlocksMustFitTheSizeGivenToReset)
{
    auto* first = new StubModel (-1.0);
    auto* second = new StubModel (-1.0);
    SequentialModel chain (stubs ({ first, second }), -1.0);
    std::vector<float> in (600, 1.0f), out (600);
    float* inPointer = in.data();
    float* outPointer = out.data();
    // Before any Reset even one frame is rejected, so the limit starts below 1.
    expectRuntimeError ([&] { chain.Process (&inPointer, &outPointer, 1); },
                        "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");

    // Turning prewarm off keeps Reset from adding prewarm blocks to the children's frameCounts.
    chain.SetPrewarmOnReset (false);
    chain.Reset (48000.0, 512);
    // 513 is one past the 512 given to Reset. A negative count has its own message, and zero
    // frames is accepted and still forwarded once to each child.
    expectRuntimeError ([&] { chain.Process (&inPointer, &outPointer, 513); },
                        "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
    expectRuntimeError ([&] { chain.Process (&inPointer, &outPointer, -1); }, "SequentialModel: num_frames cannot be negative");
    chain.Process (&inPointer, &outPointer, 0);
    EXPECT_EQ (first->frameCounts, (std::vector<int> { 0 }));
    EXPECT_EQ (second->frameCounts, (std::vector<int> { 0 }));
}

TEST (SequentialLifecycle, ProcessAllocatesNothingAfterReset)
{
    const json lstm = testsupport::makeNamModel ("LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 4 } },
                                                 std::vector<float> (4 * 4 * 5 + 24 + 5, 0.05f), 48000.0);
    auto model = buildSequential ({ { "models", { linearChild (3, true, { 0.5f, 0.25f, 0.125f, 0.1f }), lstm } } });
    model->ResetAndPrewarm (48000.0, 256);
    std::vector<float> in (256, 0.2f), out (256);
    float* inPointer = in.data();
    float* outPointer = out.data();
    // After ResetAndPrewarm, 50 blocks of 1, 6, ... 246 frames, all within 256, must make no
    // allocation while the counter is in scope; the changing sizes check that no block length
    // causes one.
    testsupport::ScopedAllocationCounter counter;
    for (int block = 0; block < 50; ++block)
        model->Process (&inPointer, &outPointer, 1 + block * 5);
    EXPECT_EQ (counter.allocations(), 0);
}
} // namespace
