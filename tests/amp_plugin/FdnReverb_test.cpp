#include "amp_plugin/FdnReverb.h"

#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct Response
{
    std::vector<float> left, right;
};

Response impulseResponse (FdnReverb& r, size_t length)
{
    Response out { std::vector<float> (length), std::vector<float> (length) };
    for (size_t n = 0; n < length; ++n)
    {
        const auto [l, rr] = r.processSample (n == 0 ? 1.0f : 0.0f);
        out.left[n] = l;
        out.right[n] = rr;
    }
    return out;
}

size_t firstNonZero (const std::vector<float>& v)
{
    for (size_t n = 0; n < v.size(); ++n)
        if (v[n] != 0.0f)
            return n;
    return v.size();
}

double energyDb (const Response& r, double fromSeconds, double toSeconds, double rate)
{
    double e = 1e-300;
    for (auto n = (size_t) (fromSeconds * rate); n < (size_t) (toSeconds * rate); ++n)
        e += (double) r.left[n] * r.left[n] + (double) r.right[n] * r.right[n];
    return 10.0 * std::log10 (e);
}
} // namespace

TEST (FdnReverb, LinesDiffusersAndPreDelayAreSizedForTheSampleRate)
{
    FdnReverb r;
    EXPECT_EQ (r.decay, 2.0f);
    r.prepare (48000.0);

    const float nominal[] = { 1425.6f, 1780.8f, 1972.8f, 2097.6f, 2558.4f, 2875.2f, 3230.4f, 3508.8f };
    const size_t buffers[] = { 1489, 1844, 2036, 2161, 2622, 2939, 3294, 3572 };
    for (size_t j = 0; j < 8; ++j)
    {
        EXPECT_NEAR (r.lines[j].nominalDelay, nominal[j], 1e-3) << "line " << j;
        EXPECT_EQ (r.lines[j].buffer.size(), buffers[j]) << "line " << j;
        EXPECT_EQ (r.lines[j].lfoPhase, 0.125f * (float) j);
    }
    EXPECT_EQ (r.diffusers[0].buffer.size(), 230u);
    EXPECT_EQ (r.diffusers[1].buffer.size(), 174u);
    EXPECT_EQ (r.diffusers[2].buffer.size(), 608u);
    EXPECT_EQ (r.diffusers[3].buffer.size(), 450u);
    EXPECT_EQ (r.preDelay.size(), 577u);
    EXPECT_NEAR (r.modulationDepth, 16.8f, 1e-4);

    r.prepare (44100.0);
    EXPECT_EQ (r.diffusers[0].buffer.size(), 211u);
    EXPECT_EQ (r.diffusers[1].buffer.size(), 159u);
    EXPECT_EQ (r.diffusers[2].buffer.size(), 558u);
    EXPECT_EQ (r.diffusers[3].buffer.size(), 413u);
    EXPECT_EQ (r.preDelay.size(), 530u);

    // At 192 kHz the LFO swings 67.2 samples: every line must still hold its longest delay.
    r.prepare (192000.0);
    for (const auto& line : r.lines)
        EXPECT_GT ((float) line.buffer.size(), line.nominalDelay + r.modulationDepth + 1.0f);
}

TEST (FdnReverb, DecaySetsLineGainsForSixtyDecibelsAndTheOutputScale)
{
    FdnReverb r;
    r.prepare (48000.0);
    EXPECT_NEAR (r.lines[0].gain, 0.9025057966698159, 1e-6); // 10^(-3 * 0.0297 / 2)
    EXPECT_NEAR (r.outputScale, 0.34641016151377546, 1e-6);  // 0.6 / sqrt (3)

    r.setDecay (8.0f);
    EXPECT_NEAR (r.lines[7].gain, std::pow (10.0, -3.0 * 0.0731 / 8.0), 1e-6);
    EXPECT_NEAR (r.outputScale, 0.2, 1e-6);

    for (auto [asked, kept] : { std::pair { 0.05f, 0.2f }, { 30.0f, 12.0f }, { 12.0f, 12.0f } })
    {
        r.setDecay (asked);
        EXPECT_EQ (r.decay, kept) << asked;
    }

    // The decay survives a new preparation and is applied at the new rate.
    r.setDecay (4.0f);
    r.prepare (96000.0);
    EXPECT_EQ (r.decay, 4.0f);
    EXPECT_NEAR (r.lines[0].gain, std::pow (10.0, -3.0 * 0.0297 / 4.0), 1e-6);
}

TEST (FdnReverb, AnImpulseReachesLeftAndRightThroughTheirFirstLinesAtTheExpectedTimes)
{
    FdnReverb r;
    r.prepare (48000.0);
    const auto out = impulseResponse (r, 4000);

    // The impulse leaves the 577-sample pre-delay, loses 1 - 0.020726 in the 160 Hz high-pass
    // and passes the four diffusers' direct paths (-0.6 each): 0.979274 * 0.1296 enters every
    // line at position 577. Line 0 (left) reads it first when n - 1441.52 passes 576, with
    // its LFO near +1 (delay 1425.6 + 0.94784 * 16.8), at n = 2018 with t = 0.47625; line 1
    // (right) at n = 2364 (delay 1780.8 + 0.40737 * 16.8, t = 0.35617). Each is then
    // damped (0.493702), scaled by its gain (0.902506, 0.879183) and by 0.346410.
    EXPECT_EQ (firstNonZero (out.left), 2018u);
    EXPECT_EQ (firstNonZero (out.right), 2364u);
    EXPECT_NEAR (out.left[2018], 0.009329699, 2e-5);
    EXPECT_NEAR (out.right[2364], 0.006801327, 2e-5);

    // The two sides take different lines, so they differ once both are sounding.
    double difference = 0;
    for (size_t n = 2364; n < 4000; ++n)
        difference += std::abs (out.left[n] - out.right[n]);
    EXPECT_GT (difference, 0.1);
}

TEST (FdnReverb, TheTailFallsBySixtyDecibelsPerDecayTime)
{
    // Over one second the line gains take 60 dB / decay away: 30 dB at 2 s, 7.5 dB at 8 s.
    // The damping takes a little more, the same for both decays (it does not depend on the
    // decay), so the two drops differ by 22.5 dB.
    double drops[2];
    int i = 0;
    for (float decay : { 2.0f, 8.0f })
    {
        FdnReverb r;
        r.prepare (48000.0);
        r.setDecay (decay);
        const auto out = impulseResponse (r, 48000 * 2);
        drops[i++] = energyDb (out, 0.5, 0.6, 48000) - energyDb (out, 1.5, 1.6, 48000);
    }
    EXPECT_GT (drops[0], 30.0);
    EXPECT_LT (drops[0], 40.0);
    EXPECT_GT (drops[1], 7.5);
    EXPECT_NEAR (drops[0] - drops[1], 22.5, 1.0);
}

TEST (FdnReverb, ProcessingAndDecayChangesDoNotAllocate)
{
    FdnReverb r;
    r.prepare (44100.0);
    float sum = 0;
    {
        testsupport::ScopedAllocationCounter counter;
        for (int n = 0; n < 44100; ++n)
        {
            if (n % 256 == 0)
                r.setDecay (0.3f + (float) (n % 7));
            const auto [l, rr] = r.processSample (std::sin ((float) n * 0.05f));
            sum += std::abs (l) + std::abs (rr);
        }
        EXPECT_EQ (counter.allocations(), 0);
    }
    EXPECT_TRUE (std::isfinite (sum));
    EXPECT_GT (sum, 1.0f);
}
