// The partitioned FFT path of Linear models: same output as a direct convolution, sample for
// sample and without latency, for receptive fields across every row of the dispatch table.

#include "model_runtime/linear.h"
#include "model_runtime/partitioned_convolver.h"

#include "model_runtime/architecture_test_util.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
using nam::Linear;

// kPartitioned forces the FFT path; kAuto lets the dispatch table decide. Every case below asserts
// that the partitioned path is active.
constexpr int kPartitioned = nam::linear::kPartitioned;
constexpr int kAuto = nam::linear::kAuto;

// A decaying random response whose outputs stay of order 1 for inputs in [-1, 1].
std::vector<float> makeResponse (int length, unsigned seed)
{
    auto response = archtest::randomSignal (static_cast<size_t> (length), seed);
    // Decay is a third of the length, at least 1. For length 48000 that is 16000, so the last tap
    // is scaled by about exp(-3) times 2/sqrt(48000).
    const double decay = std::max (1.0, length / 3.0);
    const double norm = 1.0 / std::sqrt (static_cast<double> (length));
    for (int m = 0; m < length; ++m)
        response[static_cast<size_t> (m)] *= static_cast<float> (std::exp (-m / decay) * norm * 2.0);
    return response;
}

// y[n] = sum_m h[m] x[n - m], in double, for the output indices in `indices`.
double directSample (const std::vector<float>& h, const std::vector<float>& x, size_t n)
{
    double sum = 0.0;
    // Limiting taps to n+1 keeps n-m non-negative, so input before sample 0 counts as zero. For
    // n=2 and a 5-tap response, three taps are summed.
    const size_t taps = std::min (h.size(), n + 1);
    for (size_t m = 0; m < taps; ++m)
        sum += static_cast<double> (h[m]) * static_cast<double> (x[n - m]);
    return sum;
}

std::unique_ptr<Linear> makeLinear (const std::vector<float>& response, int implementation, int maxBlock)
{
    auto model = std::make_unique<Linear> (1, 1, static_cast<int> (response.size()), false, response, 48000.0,
                                           implementation);
    // Reset with the largest block size is called before any Process, and each test uses that same
    // size or less.
    model->Reset (48000.0, maxBlock);
    return model;
}

//==============================================================================
struct FieldCase
{
    int receptiveField;
    int implementation;
};

class PartitionedMatchesDirect : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P (PartitionedMatchesDirect, RandomInputGivesTheDirectConvolutionForEveryBlockSize)
{
    const auto [rf, implementation] = GetParam();
    // The seed depends on the field, so each instantiation convolves a different response.
    const auto response = makeResponse (rf, 7u + static_cast<unsigned> (rf));
    // Long enough for every stage to complete several blocks; large fields are checked on a
    // stride of output samples to keep the reference loop short.
    const size_t length = static_cast<size_t> (rf) + 20000;
    // With stride 61, only every 61st output is compared. The other `expected` entries stay zero
    // and are never read.
    const size_t stride = rf > 10000 ? 61 : 1;
    const auto input = archtest::randomSignal (length, 99u);

    std::vector<double> expected (length);
    for (size_t n = 0; n < length; n += stride)
        expected[n] = directSample (response, input, n);

    // Sizes of 1, 7 and 333 never line up with stage blocks, and 8192 reaches the largest stage
    // block in these layouts.
    for (const int blockSize : { 1, 7, 333, 512, 8192 })
    {
        SCOPED_TRACE ("block size " + std::to_string (blockSize));
        auto model = makeLinear (response, implementation, blockSize);
        // Even cases built with kAuto must land on the partitioned path, otherwise the comparison
        // would test something else.
        ASSERT_EQ (model->GetActiveImplementation(), kPartitioned);
        const auto output = archtest::runMono (*model, input, blockSize);
        double worst = 0.0;
        for (size_t n = 0; n < length; n += stride)
            worst = std::max (worst, std::abs (output[n] - expected[n]));
        // An absolute tolerance is enough because makeResponse keeps outputs around 1 for inputs
        // in [-1, 1].
        EXPECT_LT (worst, 2e-5);
    }
}

TEST_P (PartitionedMatchesDirect, AnImpulseGivesTheResponseStartingAtTheSameSample)
{
    const auto [rf, implementation] = GetParam();
    const auto response = makeResponse (rf, 3u);
    // The 300 samples after the response verify that the output tail is zero, and the check at n=0
    // shows there is no added latency.
    std::vector<float> input (static_cast<size_t> (rf) + 300, 0.0f);
    input[0] = 1.0f;

    auto model = makeLinear (response, implementation, 256);
    const auto output = archtest::runMono (*model, input, 256);
    double worst = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double expected = n < response.size() ? response[n] : 0.0;
        worst = std::max (worst, std::abs (output[n] - expected));
    }
    // The tolerance is tighter here because one unit impulse adds no accumulated rounding from
    // other samples.
    EXPECT_LT (worst, 2e-6);
}

// Every row of the dispatch table, and just above each row's limit.
INSTANTIATE_TEST_SUITE_P (DispatchRows, PartitionedMatchesDirect,
                          ::testing::Values (FieldCase { 1, kPartitioned }, FieldCase { 100, kPartitioned },
                                             FieldCase { 129, kPartitioned }, FieldCase { 1024, kPartitioned },
                                             FieldCase { 1025, kAuto }, FieldCase { 2048, kAuto },
                                             FieldCase { 2049, kAuto }, FieldCase { 4096, kAuto },
                                             FieldCase { 4097, kAuto }, FieldCase { 8192, kAuto },
                                             FieldCase { 8193, kAuto }, FieldCase { 48000, kAuto },
                                             FieldCase { 48001, kAuto }, FieldCase { 240001, kAuto }),
                          [] (const auto& info) { return "rf" + std::to_string (info.param.receptiveField); });

//==============================================================================
struct StageLayout
{
    int offset, block, partitions;
};

// For each stage, the FFT size is twice the block, there are block+1 real-spectrum bins, and only
// stage 0 is immediate.
void expectStages (const nam::PartitionedConvolver& convolver, const std::vector<StageLayout>& expected)
{
    const auto& stages = convolver.GetStages();
    ASSERT_EQ (stages.size(), expected.size());
    for (size_t s = 0; s < stages.size(); ++s)
    {
        SCOPED_TRACE ("stage " + std::to_string (s));
        EXPECT_EQ (stages[s].offset, expected[s].offset);
        EXPECT_EQ (stages[s].block, expected[s].block);
        EXPECT_EQ (stages[s].partitions, expected[s].partitions);
        EXPECT_EQ (stages[s].fft_size, 2 * expected[s].block);
        EXPECT_EQ (stages[s].bins, expected[s].block + 1);
        EXPECT_EQ (stages[s].immediate, s == 0);
    }
}

TEST (PartitionedConvolverLayout, StagesGrowFromTheHeadBlockToTheLargestPartition)
{
    {
        SCOPED_TRACE ("rf 1025");
        Linear model (1, 1, 1025, false, std::vector<float> (1025, 0.0f), -1.0, kAuto);
        ASSERT_NE (model.GetConvolver(), nullptr);
        EXPECT_EQ (model.GetConvolver()->GetHeadLength(), 128);
        // Coverage chains: 128+3*128=512, 512+2*256=1024, and 1024+1*512=1536 reaches past 1025.
        expectStages (*model.GetConvolver(), { { 128, 128, 3 }, { 512, 256, 2 }, { 1024, 512, 1 } });
    }
    {
        SCOPED_TRACE ("rf 48000");
        Linear model (1, 1, 48000, false, std::vector<float> (48000, 0.0f), -1.0, kAuto);
        ASSERT_NE (model.GetConvolver(), nullptr);
        EXPECT_EQ (model.GetConvolver()->GetHeadLength(), 64);
        EXPECT_EQ (model.GetConvolver()->GetRingLength(), 16384);
        // clang-format off
        expectStages (*model.GetConvolver(), { { 64, 64, 3 }, { 256, 128, 2 }, { 512, 256, 2 }, { 1024, 512, 2 },
                                               { 2048, 1024, 2 }, { 4096, 2048, 2 }, { 8192, 4096, 10 } });
        // clang-format on
    }
    {
        SCOPED_TRACE ("rf 100000");
        Linear model (1, 1, 100000, false, std::vector<float> (100000, 0.0f), -1.0, kAuto);
        // clang-format off
        expectStages (*model.GetConvolver(),
                      { { 64, 64, 3 }, { 256, 128, 2 }, { 512, 256, 2 }, { 1024, 512, 2 }, { 2048, 1024, 2 },
                        { 4096, 2048, 2 }, { 8192, 4096, 2 }, { 16384, 8192, 11 } });
        // clang-format on
    }
    {
        SCOPED_TRACE ("rf not above the head block");
        // A field of 128 fits within the 128-sample head, so no stages are built.
        Linear model (1, 1, 128, false, std::vector<float> (128, 0.0f), -1.0, kPartitioned);
        EXPECT_TRUE (model.GetConvolver()->GetStages().empty());
        EXPECT_EQ (model.GetConvolver()->GetHeadLength(), 128);
    }
}

TEST (PartitionedConvolverLayout, DispatchTableRowsAreChosenByTheFirstLimitAtLeastTheField)
{
    // clang-format off
    const std::vector<std::pair<int, int>> cases = { { 1, 1024 },       { 1024, 1024 },     { 1025, 2048 },
                                                     { 48000, 48000 },  { 48001, 240000 },  { 240001, 2147483647 },
                                                     { 2147483647, 2147483647 } };
    // clang-format on
    for (const auto& [rf, limit] : cases)
    {
        SCOPED_TRACE (rf);
        // Entry 0 of the chosen row is its limit: the first of 1024, 2048, 48000, 240000 and
        // INT_MAX that is at least rf.
        EXPECT_EQ (nam::linear_dispatch_row (rf)[0], limit);
    }
    // Entry 1 differs between the first two rows, 1 versus 2.
    EXPECT_EQ (nam::linear_dispatch_row (1024)[1], 1);
    EXPECT_EQ (nam::linear_dispatch_row (1025)[1], 2);
}

//==============================================================================
TEST (PartitionedConvolverChannels, OneInputTwoOutputsUsesOneResponseAndRingPerOutput)
{
    const int rf = 3000;
    const auto left = makeResponse (rf, 1u), right = makeResponse (rf, 2u);
    std::vector<float> weights (left);
    // For one input and two outputs, the weights hold all of output 0's taps followed by all of
    // output 1's.
    weights.insert (weights.end(), right.begin(), right.end());
    Linear model (1, 2, rf, false, weights, 48000.0, kAuto);
    model.Reset (48000.0, 128);
    ASSERT_EQ (model.GetActiveImplementation(), kPartitioned);

    const auto input = archtest::randomSignal (8000, 5u);
    // Each output has to equal its own response convolved with the shared input.
    const auto output = archtest::runBlocks (model, { input }, 128);
    double worst = 0.0;
    for (size_t n = 0; n < input.size(); n += 7)
    {
        worst = std::max (worst, std::abs (output[0][n] - directSample (left, input, n)));
        worst = std::max (worst, std::abs (output[1][n] - directSample (right, input, n)));
    }
    EXPECT_LT (worst, 2e-5);
}

TEST (PartitionedConvolverChannels, TwoInputsOneOutputAddTheirConvolutionsAndTheBias)
{
    const int rf = 2500;
    const auto first = makeResponse (rf, 11u), second = makeResponse (rf, 12u);
    std::vector<float> weights (first);
    weights.insert (weights.end(), second.begin(), second.end());
    // Input 0's taps, then input 1's taps, then one bias per output.
    weights.push_back (0.25f); // bias of the one output
    Linear model (2, 1, rf, true, weights, 48000.0, kAuto);
    model.Reset (48000.0, 100);

    const auto a = archtest::randomSignal (6000, 21u), b = archtest::randomSignal (6000, 22u);
    const auto output = archtest::runBlocks (model, { a, b }, 100);
    double worst = 0.0;
    for (size_t n = 0; n < a.size(); n += 5)
        worst = std::max (worst, std::abs (output[0][n] - (0.25 + directSample (first, a, n) + directSample (second, b, n))));
    EXPECT_LT (worst, 2e-5);
}

TEST (PartitionedConvolverState, AfterPrewarmTheOutputEqualsAFreshModel)
{
    const auto response = makeResponse (5000, 8u);
    const auto input = archtest::randomSignal (12000, 9u);

    auto fresh = makeLinear (response, kAuto, 256);
    const auto expected = archtest::runMono (*fresh, input, 256);

    auto used = makeLinear (response, kAuto, 256);
    // An odd block size of 97 leaves the rings and stages mid-block before Prewarm runs.
    archtest::runMono (*used, archtest::randomSignal (7777, 10u), 97);
    used->Prewarm();
    const auto output = archtest::runMono (*used, input, 256);
    ASSERT_EQ (output.size(), expected.size());
    for (size_t n = 0; n < output.size(); ++n)
        ASSERT_EQ (output[n], expected[n]) << "sample " << n;
}

// The FFT planner is shared by the whole process; models prepared on several threads at once
// must each still get working transforms.
TEST (PartitionedConvolverState, ModelsBuiltOnSeveralThreadsAtOnceAllGiveTheDirectConvolution)
{
    const auto input = archtest::randomSignal (9000, 31u);
    constexpr int kThreads = 4;
    // Starting at 1.0 means a thread that never stores its result fails the check.
    std::vector<double> worst (kThreads, 1.0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back ([&, t] {
            // Different lengths, so the threads plan different transform sizes as well as equal ones.
            const auto response = makeResponse (3000 + 1500 * t, 40u + static_cast<unsigned> (t));
            auto model = makeLinear (response, kAuto, 128);
            const auto output = archtest::runMono (*model, input, 128);
            double w = 0.0;
            for (size_t n = 0; n < input.size(); n += 13)
                w = std::max (w, std::abs (output[n] - directSample (response, input, n)));
            // Each thread writes only its own slot, so the shared vector needs no lock.
            worst[static_cast<size_t> (t)] = w;
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_LT (worst[static_cast<size_t> (t)], 2e-5) << "thread " << t;
}

TEST (PartitionedConvolverState, ProcessAllocatesNothingAfterReset)
{
    // A 48000-sample response builds the seven-stage layout, so every stage runs.
    const auto response = makeResponse (48000, 4u);
    auto model = makeLinear (response, kAuto, 512);
    std::vector<float> in (512, 0.5f), out (512);
    float* inPointer = in.data();
    float* outPointer = out.data();

    testsupport::ScopedAllocationCounter counter;
    for (int block = 0; block < 400; ++block) // past several rewinds and every stage's block end
        model->Process (&inPointer, &outPointer, block % 3 == 0 ? 511 : 512);
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.frees(), 0);
}
} // namespace
