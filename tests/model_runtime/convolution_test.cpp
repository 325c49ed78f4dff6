/*
 * Tests grouped, depthwise and dilated convolution layers and their ring-buffer history against
 * hand-computed numbers and against references rebuilt from the flat weight list. Weights are
 * consumed through a cursor passed to SetWeights or SetSizeAndWeights, and the tests check that
 * the cursor advances by exactly the layer's share. SetMaxBufferSize sizes the layer before
 * Process, which reads a channels-by-frames matrix and leaves its result in GetOutput. weightCount
 * and referenceTaps recompute the layout on their own, and the parameterised test compares each
 * frame with a direct sum over a stored history of every input frame. The remaining tests cover
 * ring-buffer rewinds, steady-state snapshots and allocation-free processing once a layer is
 * sized.
 */
#include "model_runtime/convolution.h"

#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include "support/error_text.h"

namespace
{
using testsupport::errorOf;

// With the default start, each weight's value equals its 1-based position in the flat list, so
// assertions can tell exactly which weight landed where.
std::vector<float> sequence (size_t n, float start = 1.0f)
{
    std::vector<float> v (n);
    std::iota (v.begin(), v.end(), start);
    return v;
}

struct ConvCase
{
    int in, out, kernel, dilation, groups;
    bool bias;
};

std::string describe (const ConvCase& c)
{
    return "in " + std::to_string (c.in) + " out " + std::to_string (c.out) + " k " + std::to_string (c.kernel) + " d "
           + std::to_string (c.dilation) + " g " + std::to_string (c.groups) + (c.bias ? " bias" : "");
}

// Weight count straight from the documented order.
size_t weightCount (const ConvCase& c)
{
    // Depthwise (in == out == groups) needs one weight per channel per tap. Otherwise the count is
    // groups * (out / groups) * (in / groups) * kernel. Example: in 4, out 6, kernel 2, groups 2
    // gives 2 * 3 * 2 * 2 = 24.
    const bool depthwise = c.in == c.out && c.in == c.groups;
    const size_t w = depthwise ? static_cast<size_t> (c.in * c.kernel)
                               : static_cast<size_t> (c.groups * (c.out / c.groups) * (c.in / c.groups) * c.kernel);
    return w + (c.bias ? static_cast<size_t> (c.out) : 0u);
}

// Tap matrices rebuilt from the flat list in the documented order (group, output, input, tap).
std::vector<Eigen::MatrixXf> referenceTaps (const ConvCase& c, const std::vector<float>& w, Eigen::VectorXf& bias)
{
    // Each tap is a full out-by-in matrix filled with zeros. Depthwise weights become a diagonal
    // and grouped weights leave cross-group entries zero, so the comparison can use plain dense
    // products.
    std::vector<Eigen::MatrixXf> taps (static_cast<size_t> (c.kernel), Eigen::MatrixXf::Zero (c.out, c.in));
    size_t p = 0;
    // Depthwise order is channel, then tap.
    if (c.in == c.out && c.in == c.groups)
    {
        for (int ch = 0; ch < c.in; ++ch)
            for (int k = 0; k < c.kernel; ++k)
                taps[static_cast<size_t> (k)](ch, ch) = w[p++];
    }
    else
    {
        // Grouped order is group, output, input, with the tap innermost.
        const int ig = c.in / c.groups, og = c.out / c.groups;
        for (int g = 0; g < c.groups; ++g)
            for (int o = 0; o < og; ++o)
                for (int i = 0; i < ig; ++i)
                    for (int k = 0; k < c.kernel; ++k)
                        taps[static_cast<size_t> (k)](g * og + o, g * ig + i) = w[p++];
    }
    // The bias is zeroed when absent so the reference can always add it.
    bias = Eigen::VectorXf::Zero (c.out);
    if (c.bias)
        for (int o = 0; o < c.out; ++o)
            bias (o) = w[p++];
    return taps;
}
} // namespace

//==============================================================================
TEST (Convolution, GroupCountsThatDoNotDivideTheChannelsAreRefused)
{
    // in_channels is checked before out_channels: (16, 8, 3) fails on the input side, while (15,
    // 8, 3) passes it and fails on 8. Group counts of zero or below are refused before either
    // check.
    EXPECT_EQ (errorOf ([] { nam::PointwiseConvolution (16, 8, true, 3); }), "in_channels (16) must be divisible by numGroups (3)");
    EXPECT_EQ (errorOf ([] { nam::PointwiseConvolution (15, 8, true, 3); }), "out_channels (8) must be divisible by numGroups (3)");
    EXPECT_EQ (errorOf ([] { nam::DilatedConvolution (16, 8, 3, true, 1, 3); }), "in_channels (16) must be divisible by numGroups (3)");
    EXPECT_EQ (errorOf ([] { nam::DilatedConvolution (15, 8, 3, true, 1, 3); }), "out_channels (8) must be divisible by numGroups (3)");
    EXPECT_EQ (errorOf ([] { nam::PointwiseConvolution (4, 4, true, 0); }), "numGroups (0) must be at least 1");
    EXPECT_EQ (errorOf ([] { nam::DilatedConvolution (4, 4, 3, true, 1, -2); }), "numGroups (-2) must be at least 1");
}

TEST (Convolution, PointwiseReadsGroupedWeightsBlockByBlockThenBiases)
{
    // in 4, out 2, groups 2: row 0 sees inputs 0-1, row 1 inputs 2-3.
    nam::PointwiseConvolution conv (4, 2, true, 2);
    const auto w = sequence (6);
    const float* cursor = w.data();
    conv.SetWeights (cursor);
    EXPECT_EQ (cursor - w.data(), 6);
    Eigen::MatrixXf expected (2, 4);
    // Group 0's row 0 takes weights 1 and 2 in columns 0-1, and group 1's row 1 takes weights 3
    // and 4 in columns 2-3. Biases 5 and 6 follow.
    expected << 1, 2, 0, 0, 0, 0, 3, 4;
    EXPECT_EQ (conv.GetWeight(), expected);
    EXPECT_EQ (conv.GetBias(), Eigen::Vector2f (5, 6));

    conv.SetMaxBufferSize (8);
    // A taller matrix: the layer reads its first 4 rows through the column stride.
    Eigen::MatrixXf big (6, 3);
    // Rows 4-5 are all 9s, so any read past the four-row view would change the result.
    big << 1, 0, 2, 1, 0, 0, 1, 1, 0, 1, 0, 3, 9, 9, 9, 9, 9, 9;
    conv.Process (big.topRows (4), 3);
    Eigen::MatrixXf out (2, 3);
    // Column 0 is (1, 1, 1, 1): row 0 = 1 + 2 + 5 = 8 and row 1 = 3 + 4 + 6 = 13. Column 2 is (2,
    // 0, 0, 3): row 0 = 2 + 5 = 7 and row 1 = 4 * 3 + 6 = 18.
    out << 1 * 1 + 2 * 1 + 5, 0 + 5, 2 + 5, 3 * 1 + 4 * 1 + 6, 3 * 1 + 0 + 6, 0 + 4 * 3 + 6;
    // Only the first 3 columns are compared, because the layer was sized for 8 frames and only 3
    // were processed.
    EXPECT_EQ (conv.GetOutput().leftCols (3), out);
}

TEST (Convolution, EqualChannelsAndGroupsTakeTheDepthwiseForm)
{
    // In the depthwise form the dense weight matrix is left empty.
    nam::PointwiseConvolution point (4, 4, true, 4);
    EXPECT_TRUE (point.IsDepthwise());
    EXPECT_EQ (point.GetWeight().size(), 0);
    const auto w = sequence (20);
    float* cursor = const_cast<float*> (w.data());
    point.SetWeights (cursor);
    EXPECT_EQ (cursor - w.data(), 8); // 4 weights, 4 biases
    point.SetMaxBufferSize (2);
    Eigen::MatrixXf x = Eigen::MatrixXf::Ones (4, 2);
    x (2, 1) = -2;
    point.Process (x, 2);
    Eigen::MatrixXf expected (4, 2);
    // Channel c has weight c + 1 and bias c + 5. Example: channel 2 at column 1 gives 3 * -2 + 7 =
    // 1, and every other entry is weight + bias.
    expected << 6, 6, 8, 8, 10, 1, 12, 12;
    EXPECT_EQ (point.GetOutput(), expected);

    nam::DilatedConvolution dilated (4, 4, 3, true, 1, 4);
    EXPECT_TRUE (dilated.IsDepthwise());
    cursor = const_cast<float*> (w.data());
    dilated.SetWeights (cursor);
    EXPECT_EQ (cursor - w.data(), 16); // 4 x 3 weights, 4 biases
    // Channel-major, tap-minor: channel 1's taps are 4, 5, 6.
    EXPECT_EQ (dilated.GetDepthwiseTapWeights()[0](1), 4.0f);
    EXPECT_EQ (dilated.GetDepthwiseTapWeights()[2](1), 6.0f);
    // The 4 biases come right after the 12 tap weights.
    EXPECT_EQ (dilated.GetBias(), Eigen::Vector4f (13, 14, 15, 16));
}

TEST (Convolution, GroupedDilatedLayerConsumesItsShareAndLeavesCrossGroupEntriesZero)
{
    // 4 to 4 channels, kernel 3, groups 2: each output sees 2 inputs, so 4 * 2 * 3 = 24 weights
    // are read and no biases.
    nam::DilatedConvolution conv (4, 4, 3, false, 1, 2);
    EXPECT_FALSE (conv.IsDepthwise());
    const auto w = sequence (30);
    float* cursor = const_cast<float*> (w.data());
    conv.SetWeights (cursor);
    EXPECT_EQ (cursor - w.data(), 24);
    for (const auto& tap : conv.GetTapWeights())
    {
        // Cross-group entries must stay zero. In-group entries are non-zero because sequence
        // starts at 1.
        EXPECT_EQ (tap (0, 3), 0.0f);
        EXPECT_EQ (tap (3, 0), 0.0f);
        EXPECT_NE (tap (0, 1), 0.0f);
        EXPECT_NE (tap (3, 2), 0.0f);
    }
    // Output 1 of group 0, input 0: weights 7, 8, 9 for taps 0, 1, 2.
    EXPECT_EQ (conv.GetTapWeights()[0](1, 0), 7.0f);
    EXPECT_EQ (conv.GetTapWeights()[2](1, 0), 9.0f);
    EXPECT_EQ (conv.GetInChannels(), 4);
    EXPECT_EQ (conv.GetOutChannels(), 4);
    EXPECT_EQ (conv.GetKernelSize(), 3);
}

TEST (Convolution, TapZeroIsTheOldestFrameAndTheLastTapTheCurrentOne)
{
    // kernel 3, dilation 4: output t = 1 * x[t - 8] + 10 * x[t - 4] + 100 * x[t].
    nam::DilatedConvolution conv;
    std::vector<float> w { 1, 10, 100, 0.5f };
    float* cursor = w.data();
    // Sizes the layer and reads its weights in one call: 1 input, 1 output, kernel 3, dilation 4,
    // with bias, 1 group.
    conv.SetSizeAndWeights (1, 1, 3, 4, true, 1, cursor);
    EXPECT_EQ (cursor, w.data() + 4);
    conv.SetMaxBufferSize (3);
    // Look-back is (kernel - 1) * dilation = 8. The storage holds the 3-frame block plus twice
    // that look-back: 3 + 16.
    EXPECT_EQ (conv.GetInputBuffer().GetLookBack(), 8);
    EXPECT_EQ (conv.GetInputBuffer().GetStorage().cols(), 3 + 16);

    std::vector<float> out;
    for (int t = 0; t < 12; t += 3)
    {
        Eigen::MatrixXf x = Eigen::MatrixXf::Zero (1, 3);
        if (t == 0)
            x (0, 0) = 1.0f; // impulse at t = 0
        conv.Process (x, 3);
        for (int j = 0; j < 3; ++j)
            out.push_back (conv.GetOutput() (0, j));
    }
    // The impulse meets tap 2 at t = 0 (100 + 0.5), tap 1 at t = 4 (10 + 0.5) and tap 0 at t = 8
    // (1 + 0.5). Every other frame is the bias alone.
    const std::vector<float> expected { 100.5f, 0.5f, 0.5f, 0.5f, 10.5f, 0.5f, 0.5f, 0.5f, 1.5f, 0.5f, 0.5f, 0.5f };
    EXPECT_EQ (out, expected);
}

class DilatedConvolutionMatchesReference : public ::testing::TestWithParam<ConvCase>
{
};

TEST_P (DilatedConvolutionMatchesReference, OverManyBlocksOfVaryingSize)
{
    const ConvCase c = GetParam();
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    // Three spare weights let the cursor check prove that the layer stops at its own share.
    std::vector<float> w (weightCount (c) + 3);
    for (auto& x : w)
        x = value (rng);

    nam::DilatedConvolution conv (c.in, c.out, c.kernel, c.bias, c.dilation, c.groups);
    const float* cursor = w.data();
    conv.SetWeights (cursor);
    ASSERT_EQ (static_cast<size_t> (cursor - w.data()), weightCount (c));
    Eigen::VectorXf bias;
    const auto taps = referenceTaps (c, w, bias);

    const int maxBlock = 16;
    conv.SetMaxBufferSize (maxBlock);
    EXPECT_EQ (conv.GetInputBuffer().GetLookBack(), (c.kernel - 1) * c.dilation);

    // history keeps every input frame since the start, so the expected output never depends on the
    // ring buffer under test.
    std::vector<Eigen::VectorXf> history;
    std::uniform_int_distribution<int> size (1, maxBlock);
    for (int block = 0; block < 60; ++block)
    {
        // Random block sizes from 1 to 16 move the block boundaries to varying positions in the
        // history.
        const int n = size (rng);
        Eigen::MatrixXf x (c.in, n);
        for (int j = 0; j < n; ++j)
        {
            for (int i = 0; i < c.in; ++i)
                x (i, j) = value (rng);
            history.push_back (x.col (j));
        }
        conv.Process (x, n);
        for (int j = 0; j < n; ++j)
        {
            const long t = static_cast<long> (history.size()) - n + j;
            Eigen::VectorXf expected = bias;
            for (int k = 0; k < c.kernel; ++k)
            {
                // Tap k looks back (kernel - 1 - k) * dilation frames. Example: kernel 3, dilation
                // 2 reads t - 4, t - 2 and t. Frames before the start count as zero.
                const long src = t - static_cast<long> (c.kernel - 1 - k) * c.dilation;
                if (src >= 0)
                    expected += taps[static_cast<size_t> (k)] * history[static_cast<size_t> (src)];
            }
            // isApprox compares relative size. When the expected vector is near zero, the frame is
            // accepted without a comparison.
            ASSERT_TRUE (conv.GetOutput().col (j).isApprox (expected, 1e-5f) || (expected.norm() < 1e-6f))
                << "block " << block << " frame " << j << "\n"
                << conv.GetOutput().col (j).transpose() << "\n"
                << expected.transpose();
        }
    }
}

// The shapes cover plain, grouped and depthwise layers, kernel 1, more outputs than inputs, and a
// dilation of 8.
INSTANTIATE_TEST_SUITE_P (Shapes, DilatedConvolutionMatchesReference,
                          ::testing::Values (ConvCase { 2, 3, 3, 2, 1, true }, ConvCase { 4, 4, 3, 4, 2, true },
                                             ConvCase { 4, 4, 3, 1, 4, false }, ConvCase { 3, 2, 1, 1, 1, true },
                                             ConvCase { 4, 6, 2, 3, 2, false }, ConvCase { 3, 3, 6, 5, 3, true },
                                             ConvCase { 16, 16, 3, 8, 1, true }),
                          [] (const auto& info) {
                              // gtest parameter names may hold only letters, digits and
                              // underscores, so the spaces from describe are replaced.
                              std::string s = describe (info.param);
                              for (auto& ch : s)
                                  if (ch == ' ')
                                      ch = '_';
                              return s;
                          });

TEST (Convolution, KernelSizeOneRewindsTheHistoryToColumnZeroWhenFull)
{
    std::vector<float> w { 2.0f };
    float* cursor = w.data();
    nam::DilatedConvolution conv;
    conv.SetSizeAndWeights (1, 1, 1, 1, false, 1, cursor);
    conv.SetMaxBufferSize (4);
    // Kernel 1 has no look-back, so the storage is exactly the 4-frame maximum.
    EXPECT_EQ (conv.GetInputBuffer().GetLookBack(), 0);
    EXPECT_EQ (conv.GetInputBuffer().GetStorage().cols(), 4);
    Eigen::MatrixXf x (1, 3);
    x << 1, 2, 3;
    conv.Process (x, 3);
    EXPECT_EQ (conv.GetInputBuffer().GetWriteIndex(), 3);
    conv.Process (x, 3); // 3 + 3 > 4: starts again at column 0
    EXPECT_EQ (conv.GetInputBuffer().GetWriteIndex(), 3);
    // With weight 2 and no bias, the output is twice the input: 2, 4, 6.
    EXPECT_EQ (conv.GetOutput().leftCols (3), (Eigen::MatrixXf (1, 3) << 2, 4, 6).finished());
}

TEST (Convolution, RingBufferRewindKeepsTheLookBackFramesBeforeTheBlock)
{
    nam::SampleRingBuffer ring;
    ring.SetLookBack (2);
    ring.Reset (1, 3); // 3 + 4 columns, write index 2
    // The write index starts at the look-back, leaving 2 zero frames of history before the first
    // block.
    EXPECT_EQ (ring.GetWriteIndex(), 2);
    for (float v : { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f })
    {
        Eigen::MatrixXf x = Eigen::MatrixXf::Constant (1, 1, v);
        ring.Write (x, 1);
        ring.Advance (1);
    }
    // Five one-frame writes move the write index from 2 to 7, the end of the 7-column storage.
    EXPECT_EQ (ring.GetWriteIndex(), 7);
    Eigen::MatrixXf x (1, 2);
    x << 6, 7;
    ring.Write (x, 2); // 7 + 2 > 7: frames 4 and 5 move to columns 0 and 1
    EXPECT_EQ (ring.GetWriteIndex(), 2);
    // ReadView with 2 frames at offset 2 returns the two look-back frames just moved. At offset 0
    // it returns the block that was written.
    EXPECT_EQ (ring.ReadView (2, 2), (Eigen::MatrixXf (1, 2) << 4, 5).finished());
    EXPECT_EQ (ring.ReadView (2, 0), x);
    ring.Advance (2);
    Eigen::VectorXf last;
    ring.CopyLastFrame (last);
    EXPECT_EQ (last, Eigen::VectorXf::Constant (1, 7.0f));
}

TEST (Convolution, RestoringTheSteadyStateFillsTheHistoryWithTheSnapshotFrame)
{
    // 2 to 2 channels, kernel 3, dilation 2, no bias, one group: 12 weights and a look-back of 4.
    nam::DilatedConvolution conv (2, 2, 3, false, 2, 1);
    const auto w = sequence (12);
    const float* cursor = w.data();
    conv.SetWeights (cursor);
    conv.SetMaxBufferSize (4);
    Eigen::MatrixXf x (2, 4);
    x << 1, 2, 3, 4, -1, -2, -3, -1;
    conv.Process (x, 4);
    // The snapshot frame is the last input frame, (4, -1).
    conv.SnapshotSteadyState();
    EXPECT_TRUE (conv.HasSteadyState());
    conv.Process (Eigen::MatrixXf::Constant (2, 4, 9.0f), 4);
    conv.RestoreSteadyState();
    const auto& storage = conv.GetInputBuffer().GetStorage();
    for (Eigen::Index c = 0; c < storage.cols(); ++c)
        EXPECT_EQ (storage.col (c), Eigen::Vector2f (4, -1));
    // After the restore, the write index sits at the look-back of (3 - 1) * 2 = 4.
    EXPECT_EQ (conv.GetInputBuffer().GetWriteIndex(), 4);

    // The restored history answers as if (4, -1) had been the input forever: every tap sees it.
    // Row 0 weights (input 0: 1, 2, 3; input 1: 4, 5, 6), row 1 (7, 8, 9; 10, 11, 12).
    conv.Process (Eigen::MatrixXf (Eigen::Vector2f (4, -1)), 1);
    // Row 0: (1 + 2 + 3) * 4 - (4 + 5 + 6) = 9. Row 1: (7 + 8 + 9) * 4 - (10 + 11 + 12) = 63.
    EXPECT_FLOAT_EQ (conv.GetOutput() (0, 0), 6 * 4 - 15);
    EXPECT_FLOAT_EQ (conv.GetOutput() (1, 0), 24 * 4 - 33);

    conv.SetMaxBufferSize (8); // keeps the snapshot
    EXPECT_TRUE (conv.HasSteadyState());
    cursor = w.data();
    conv.SetWeights (cursor); // forgets it
    EXPECT_FALSE (conv.HasSteadyState());
}

TEST (Convolution, ProcessingAllocatesNothingAfterSizing)
{
    struct Shape
    {
        int channels, kernel, dilation, groups, frames;
    };
    // The shapes include a depthwise layer (16 groups), kernel 1, and dilation 512 with 4096-frame
    // blocks.
    for (const Shape s : { Shape { 16, 3, 8, 1, 512 }, Shape { 16, 3, 1, 16, 512 }, Shape { 8, 1, 1, 1, 64 },
                           Shape { 64, 3, 512, 1, 4096 }, Shape { 32, 2, 3, 4, 2048 } })
    {
        SCOPED_TRACE (std::to_string (s.channels) + " channels, " + std::to_string (s.frames) + " frames");
        nam::DilatedConvolution dilated (s.channels, s.channels, s.kernel, true, s.dilation, s.groups);
        nam::PointwiseConvolution pointwise (s.channels, s.channels, true, s.groups);
        // Both layers share one weight list. The pointwise layer continues from where the dilated
        // layer left the cursor.
        std::vector<float> w (100000, 0.01f);
        const float* cursor = w.data();
        dilated.SetWeights (cursor);
        pointwise.SetWeights (cursor);
        dilated.SetMaxBufferSize (s.frames);
        pointwise.SetMaxBufferSize (s.frames);
        Eigen::MatrixXf x = Eigen::MatrixXf::Random (s.channels, s.frames);

        // Counting starts after sizing, and covers varied block sizes plus the snapshot and
        // restore below.
        testsupport::ScopedAllocationCounter counter;
        for (int n : { s.frames, 1, s.frames / 2 + 1, s.frames, 7 })
        {
            dilated.Process (x, n);
            pointwise.Process (dilated.GetOutput(), n);
        }
        dilated.SnapshotSteadyState();
        dilated.RestoreSteadyState();
        EXPECT_EQ (counter.allocations(), 0);
    }
}
