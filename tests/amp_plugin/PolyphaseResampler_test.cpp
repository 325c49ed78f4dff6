#include "amp_plugin/PolyphaseResampler.h"

#include "model_runtime/simd_choice.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Feeds the whole input in blocks of the given sizes (cycled) and returns every output. */
std::vector<float> runInBlocks (PolyphaseResampler& rs, const std::vector<float>& in, std::vector<int> blockSizes)
{
    std::vector<float> out;
    std::vector<float> scratch (in.size() * 4 + 64);
    size_t pos = 0, b = 0;
    while (pos < in.size())
    {
        const int n = (int) std::min<size_t> ((size_t) blockSizes[b++ % blockSizes.size()], in.size() - pos);
        const int got = rs.process (in.data() + pos, n, scratch.data());
        out.insert (out.end(), scratch.begin(), scratch.begin() + got);
        pos += (size_t) n;
    }
    return out;
}

std::vector<float> sine (double frequency, double rate, double amplitude, size_t length)
{
    std::vector<float> s (length);
    for (size_t i = 0; i < length; ++i)
        s[i] = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) i / rate));
    return s;
}

/** Uniform noise in [-1, 1) from a small linear congruential generator. */
std::vector<float> noise (size_t length, unsigned seed)
{
    std::vector<float> in (length);
    for (auto& v : in)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (float) ((seed >> 8) / 8388608.0 - 1.0);
    }
    return in;
}
} // namespace

TEST (PolyphaseResampler, ConstantInputComesOutUnchangedOnceTheStartIsPast)
{
    for (auto [from, to] : { std::pair { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 48000.0 }, { 48000.0, 88200.0 } })
    {
        SCOPED_TRACE (testing::Message() << from << " -> " << to);
        PolyphaseResampler rs;
        rs.prepare (from, to, 512);
        const auto out = runInBlocks (rs, std::vector<float> (8192, 1.0f), { 512 });
        ASSERT_GT (out.size(), 1000u);

        // Output j sits at input time j * ratio; once its 31 taps of look-back are inside the
        // input (time >= 31), every tap sees a 1.
        const size_t settled = (size_t) std::ceil (31.0 / rs.getRatio());
        for (size_t j = settled; j < out.size(); ++j)
            ASSERT_NEAR (out[j], 1.0f, 2e-6f) << "output " << j;
    }
}

TEST (PolyphaseResampler, FirstOutputAppearsAfterThirtyThreeInputs)
{
    // Outputs at input times 0 and 0.91875 (upsampling) both sit on input sample 0 and need
    // the same 32 samples after it; downsampling's second output (time 1.088) needs one more.
    struct Case
    {
        double from, to;
        int outputsAtThirtyThree;
    };
    for (auto c : { Case { 44100.0, 48000.0, 2 }, Case { 48000.0, 44100.0, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to);
        PolyphaseResampler rs;
        rs.prepare (c.from, c.to, 512);
        float out[4];
        const float one = 1.0f;
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ (rs.process (&one, 1, out), 0) << "input " << i;
        EXPECT_EQ (rs.history.size(), 63u);
        EXPECT_EQ (rs.process (&one, 1, out), c.outputsAtThirtyThree);
    }
}

TEST (PolyphaseResampler, UpsamplingFrom44100GivesFiveHundredFiftySevenOrEightPerBlockOf512)
{
    PolyphaseResampler rs;
    rs.prepare (44100.0, 48000.0, 512);
    EXPECT_DOUBLE_EQ (rs.getRatio(), 0.91875);

    std::vector<float> in (512, 0.25f), out (600);

    // First block: outputs j with j * 0.91875 < 512 - 32, that is j = 0 ... 522.
    EXPECT_EQ (rs.process (in.data(), 512, out.data()), 523);

    long total = 523;
    const int blocks = 200;
    for (int b = 1; b < blocks; ++b)
    {
        const int got = rs.process (in.data(), 512, out.data());
        ASSERT_TRUE (got == 557 || got == 558) << "block " << b << " gave " << got;
        total += got;
        ASSERT_LE (rs.history.size(), 63u);
    }

    // After T inputs, outputs exist for j * ratio < T - 32: ceil ((T - 32) / ratio).
    const long expected = (long) std::ceil ((512.0 * blocks - 32.0) / 0.91875);
    EXPECT_NEAR ((double) total, (double) expected, 1.0);
}

TEST (PolyphaseResampler, DownsamplingCutOffFollowsTheOutputRate)
{
    // The centre tap of row 0 is 2 fc divided by the row's sum; fc = 0.48 * 44100 / 48000.
    // Rebuild row 0 the plain way to check the table holds the windowed sinc at that cut-off.
    PolyphaseResampler rs;
    rs.prepare (48000.0, 44100.0, 64);
    ASSERT_EQ (rs.table.size(), 513u * 64u);

    auto i0 = [] (double x) {
        double sum = 1, term = 1;
        for (int m = 1; m < 40; ++m)
        {
            term *= (x / (2 * m)) * (x / (2 * m));
            sum += term;
        }
        return sum;
    };
    const double fc = 0.48 * 44100.0 / 48000.0;
    for (int j : { 0, 137, 256, 512 })
    {
        double row[64], sum = 0;
        for (int k = 0; k < 64; ++k)
        {
            const double u = k - 31 - j / 512.0;
            const double s = std::abs (u) < 1e-12 ? 2 * fc : std::sin (2 * pi * fc * u) / (pi * u);
            const double r = u / 32.0;
            row[k] = s * (std::abs (r) < 1 ? i0 (7 * std::sqrt (1 - r * r)) / i0 (7) : 0.0);
            sum += row[k];
        }
        for (int k = 0; k < 64; ++k)
            ASSERT_NEAR (rs.table[(size_t) (j * 64 + k)], row[k] / sum, 1e-7) << "row " << j << " tap " << k;
    }
    // Row 512 is row 0 moved by one tap; row 0's last tap and row 512's first lie on the
    // window's edge.
    EXPECT_EQ (rs.table[63], 0.0f);
    EXPECT_EQ (rs.table[512 * 64], 0.0f);
    for (int k = 0; k < 63; ++k)
        ASSERT_NEAR (rs.table[(size_t) (512 * 64 + k + 1)], rs.table[(size_t) k], 1e-7f);
}

TEST (PolyphaseResampler, PassbandSinesKeepTheirFrequencyLevelAndPhase)
{
    struct Case
    {
        double from, to, frequency;
    };
    for (auto c : { Case { 44100, 48000, 1000 }, Case { 44100, 48000, 12000 }, Case { 48000, 44100, 440 },
                    Case { 48000, 44100, 15000 }, Case { 96000, 48000, 5000 } })
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to << " at " << c.frequency << " Hz");
        PolyphaseResampler rs;
        rs.prepare (c.from, c.to, 256);
        const auto out = runInBlocks (rs, sine (c.frequency, c.from, 0.5, 16384), { 256 });

        // Output j lies at input time j * ratio, so it must equal the sine at time j / to.
        double worst = 0;
        for (size_t j = 200; j < out.size(); ++j)
            worst = std::max (worst, std::abs (out[j] - 0.5 * std::sin (2 * pi * c.frequency * (double) j / c.to)));
        EXPECT_LT (worst, 0.5 * 5e-4); // error below -66 dB of the signal
    }
}

TEST (PolyphaseResampler, DownsamplingRejectsToneAboveTheNewNyquist)
{
    // 25 kHz at 48 kHz would alias to 19.1 kHz at 44.1 kHz; the filter must remove it.
    PolyphaseResampler rs;
    rs.prepare (48000, 44100, 512);
    const auto out = runInBlocks (rs, sine (25000, 48000, 1.0, 24000), { 512 });
    float peak = 0;
    for (size_t j = 200; j < out.size(); ++j)
        peak = std::max (peak, std::abs (out[j]));
    EXPECT_LT (peak, 1e-3f); // below -60 dB
}

TEST (PolyphaseResampler, SplitBlocksGiveTheSameOutputAsWholeBlocks)
{
    const auto in = noise (20000, 12345);

    for (auto [from, to] : { std::pair { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 48000.0 } })
    {
        SCOPED_TRACE (testing::Message() << from << " -> " << to);
        PolyphaseResampler whole, split;
        whole.prepare (from, to, 512);
        split.prepare (from, to, 512);
        const auto a = runInBlocks (whole, in, { 512 });
        const auto b = runInBlocks (split, in, { 1, 7, 64, 13, 500, 2, 512, 33 });
        ASSERT_EQ (a.size(), b.size());
        for (size_t j = 0; j < a.size(); ++j)
            ASSERT_EQ (a[j], b[j]) << "output " << j;
    }
}

TEST (PolyphaseResampler, EveryOutputInterpolatesTheTwoRowsAroundItsReadPositionInEveryBuild)
{
    // Output j lies at input time j * ratio after the 31 zeros the history starts with; it is
    // the weighted sum of the 64 inputs around that time with the rows r and r + 1 of the table
    // around its fraction, interpolated between them. Worked out here in double precision.
    const auto in = noise (6000, 777);
    std::vector<double> primed (31, 0.0);
    primed.insert (primed.end(), in.begin(), in.end());

    for (const auto build : nam::simd::supported_kernel_builds())
        for (auto [from, to] : { std::pair { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 48000.0 } })
        {
            SCOPED_TRACE (testing::Message() << nam::simd::kernel_build_name (build) << " " << from << " -> " << to);
            nam::simd::set_kernel_build_limit (build);
            PolyphaseResampler rs;
            rs.prepare (from, to, 512);
            const auto out = runInBlocks (rs, in, { 1, 128, 37, 512, 5 });
            ASSERT_GT (out.size(), in.size() / 3);

            for (size_t j = 0; j < out.size(); ++j)
            {
                const double time = 31.0 + (double) j * rs.getRatio();
                const auto whole = (size_t) time;
                const double f = (time - (double) whole) * 512.0;
                const auto r = (size_t) f;
                const double t = f - (double) r;
                double expected = 0.0;
                for (size_t k = 0; k < 64; ++k)
                {
                    const double a = rs.table[r * 64 + k], b = rs.table[(r + 1) * 64 + k];
                    expected += primed[whole - 31 + k] * (a + t * (b - a));
                }
                ASSERT_NEAR (out[j], expected, 2e-6) << "output " << j;
            }
        }
    nam::simd::set_kernel_build_limit (nam::simd::KernelBuild::avx512);
}

TEST (PolyphaseResampler, NoCallWritesMoreThanMaxOutputsForItsInputs)
{
    // Up to eightfold either way, in calls of one sample to calls longer than prepared for (taken
    // in pieces), from the start and at every point after.
    const auto in = noise (20000, 99);
    for (auto [from, to] : { std::pair { 48000.0, 384000.0 }, { 44100.0, 192000.0 }, { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 384000.0, 48000.0 } })
        for (const size_t block : { 1, 3, 64, 511, 4096 })
        {
            SCOPED_TRACE (testing::Message() << from << " -> " << to << " in blocks of " << block);
            PolyphaseResampler rs;
            rs.prepare (from, to, 512);
            std::vector<float> out;
            for (size_t pos = 0; pos < in.size(); pos += block)
            {
                const int n = (int) std::min (block, in.size() - pos);
                out.assign ((size_t) rs.maxOutputsFor (n), 0.0f);
                ASSERT_LE (rs.process (in.data() + pos, n, out.data()), (int) out.size()) << "at input " << pos;
            }
        }
}

TEST (PolyphaseResampler, CallsLongerThanPreparedForAreConsumedWithoutAllocating)
{
    PolyphaseResampler whole, big;
    whole.prepare (44100, 48000, 4096);
    big.prepare (44100, 48000, 64);
    std::vector<float> in = sine (3000, 44100, 0.7, 4096), a (4600), b (4600);

    int na = 0, nb = 0;
    {
        testsupport::ScopedAllocationCounter counter;
        na = whole.process (in.data(), 4096, a.data());
        nb = big.process (in.data(), 4096, b.data());
        EXPECT_EQ (counter.allocations(), 0);
    }
    ASSERT_EQ (na, nb);
    for (int j = 0; j < na; ++j)
        ASSERT_EQ (a[(size_t) j], b[(size_t) j]);
}

TEST (PolyphaseResampler, UnpreparedConverterGivesNothing)
{
    PolyphaseResampler rs;
    float in[8] = {}, out[16];
    EXPECT_EQ (rs.process (in, 8, out), 0);
    EXPECT_EQ (rs.getRatio(), 1.0);
}
