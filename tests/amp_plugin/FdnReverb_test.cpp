#include "amp_plugin/FdnReverb.h"

#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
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

/** The reverb written out plainly, one sample at a time, for comparison with the chunked one. */
class PlainReverb
{
public:
    explicit PlainReverb (double fs)
    {
        const float rate = (float) fs;
        const float ms[] = { 29.7f, 37.1f, 41.1f, 43.7f, 53.3f, 59.9f, 67.3f, 73.1f };
        const float hz[] = { 0.31f, 0.47f, 0.23f, 0.59f, 0.37f, 0.67f, 0.29f, 0.53f };
        const float diffuserSamples[] = { 229.0f, 173.0f, 607.0f, 449.0f };
        depth = rate * 0.00035f;
        const int margin = std::max (64, (int) std::ceil (depth) + 2);
        for (int j = 0; j < 8; ++j)
        {
            nominal[j] = (ms[j] * 0.001f) * rate;
            line[j].assign ((size_t) nominal[j] + (size_t) margin, 0.0f);
            step[j] = hz[j] / rate;
            phase[j] = (float) j * 0.125f;
        }
        for (int i = 0; i < 4; ++i)
            diffuser[i].assign ((size_t) (diffuserSamples[i] * (rate / 48000.0f)) + 1, 0.0f);
        preDelay.assign ((size_t) (fs * 0.012) + 1, 0.0f);
        highPassCoefficient = 1.0f - std::exp (-2.0f * 3.14159265f * 160.0f / rate);
        dampingCoefficient = 1.0f - std::exp (-2.0f * 3.14159265f * 5200.0f / rate);
        this->rate = rate;
        setDecay (2.0f);
    }

    void setDecay (float seconds)
    {
        const float d = seconds > 12.0f ? 12.0f : std::max (0.2f, seconds);
        for (int j = 0; j < 8; ++j)
            gain[j] = std::pow (10.0f, -3.0f * (nominal[j] / rate) / d);
        outputScale = 0.6f / std::sqrt (d + 1.0f);
    }

    std::pair<float, float> processSample (float x)
    {
        const float p = preDelay[preDelayAt];
        preDelay[preDelayAt] = x;
        preDelayAt = (preDelayAt + 1) % preDelay.size();

        highPass += highPassCoefficient * (p - highPass);
        float u = p - highPass;
        for (int i = 0; i < 4; ++i)
        {
            auto& buffer = diffuser[i];
            const float b = buffer[diffuserAt[i]];
            const float v = u + 0.6f * b;
            buffer[diffuserAt[i]] = v;
            diffuserAt[i] = (diffuserAt[i] + 1) % buffer.size();
            u = b - 0.6f * v;
        }

        float y[8], sum = 0.0f;
        for (int j = 0; j < 8; ++j)
        {
            phase[j] += step[j];
            if (phase[j] >= 1.0f)
                phase[j] -= 1.0f;
            const float delay = nominal[j] + (4.0f * std::abs (phase[j] - 0.5f) - 1.0f) * depth;
            const auto length = line[j].size();
            float q = (float) writeAt[j] - delay;
            if (q < 0.0f)
                q += (float) length;
            const auto i0 = (size_t) q % length;
            const auto i1 = (i0 + 1) % length;
            const float t = q - std::floor (q);
            const float s = line[j][i0] + t * (line[j][i1] - line[j][i0]);
            damping[j] += dampingCoefficient * (s - damping[j]);
            y[j] = damping[j] * gain[j];
            sum += y[j];
        }
        const float m = 0.25f * sum;
        for (int j = 0; j < 8; ++j)
        {
            line[j][writeAt[j]] = u + y[j] - m;
            writeAt[j] = (writeAt[j] + 1) % line[j].size();
        }
        return { (y[0] - y[2] + y[4] - y[6]) * outputScale, (y[1] - y[3] + y[5] - y[7]) * outputScale };
    }

private:
    std::vector<float> line[8], diffuser[4], preDelay;
    size_t writeAt[8] {}, diffuserAt[4] {}, preDelayAt = 0;
    float nominal[8] {}, gain[8] {}, damping[8] {}, phase[8] {}, step[8] {};
    float rate = 0, depth = 0, highPass = 0, highPassCoefficient = 0, dampingCoefficient = 0, outputScale = 0;
};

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

TEST (FdnReverb, BlocksGiveThePlainSampleBySampleResult)
{
    // Blocks of every kind of length (single samples, shorter and longer than the chunks the
    // reverb works in, odd ones that move the chunk edges around the rings), decay changes
    // between blocks, at rates from 22.05 kHz (shortest lines) to 192 kHz (widest LFO swing),
    // over more than two passes through the longest line. Every sample of both sides must
    // equal the plain algorithm's up to float rounding.
    const int blockLengths[] = { 1, 128, 37, 512, 2, 129, 4096, 255, 3, 1000 };
    for (double fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        FdnReverb reverb;
        reverb.prepare (fs);
        PlainReverb plain (fs);

        std::minstd_rand random (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        const int total = (int) (fs * 0.4);
        std::vector<float> input ((size_t) total), left ((size_t) total), right ((size_t) total);
        for (int n = 0; n < total; ++n)
            input[(size_t) n] = n < total / 2 || n % 997 == 0 ? noise (random) : 0.0f;

        double worst = 0.0, peak = 0.0;
        int start = 0;
        for (int b = 0; start < total; ++b)
        {
            const float decay = 0.5f + (float) (b % 5) * 2.0f;
            reverb.setDecay (decay);
            plain.setDecay (decay);
            const int length = std::min (blockLengths[b % std::size (blockLengths)], total - start);
            reverb.process (input.data() + start, left.data() + start, right.data() + start, length);
            for (int n = start; n < start + length; ++n)
            {
                const auto [l, r] = plain.processSample (input[(size_t) n]);
                worst = std::max ({ worst, (double) std::abs (l - left[(size_t) n]), (double) std::abs (r - right[(size_t) n]) });
                peak = std::max ({ peak, (double) std::abs (l), (double) std::abs (r) });
            }
            start += length;
        }
        EXPECT_GT (peak, 0.01) << fs;
        EXPECT_LE (worst, 1.0e-6 * peak) << fs;
    }
}

TEST (FdnReverb, TheInputBufferCanTakeTheOutput)
{
    FdnReverb apart, inPlace;
    apart.prepare (44100.0);
    inPlace.prepare (44100.0);
    std::vector<float> input (3000), left (3000), right (3000);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = std::sin ((float) n * 0.01f) * (n < 1000 ? 1.0f : 0.0f);
    auto sameAsLeft = input, sameAsRight = input;
    apart.process (input.data(), left.data(), right.data(), 3000);
    inPlace.process (sameAsLeft.data(), sameAsLeft.data(), right.data(), 3000);
    EXPECT_EQ (sameAsLeft, left);
    inPlace.reset();
    inPlace.process (sameAsRight.data(), left.data(), sameAsRight.data(), 3000);
    EXPECT_EQ (sameAsRight, right);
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
        float block[300], left[300], right[300];
        for (int b = 0; b < 100; ++b)
        {
            for (int n = 0; n < 300; ++n)
                block[n] = std::sin ((float) (b * 300 + n) * 0.03f);
            r.process (block, left, right, 300);
            sum += std::abs (left[0]) + std::abs (right[299]);
        }
        EXPECT_EQ (counter.allocations(), 0);
        EXPECT_EQ (counter.frees(), 0);
    }
    EXPECT_TRUE (std::isfinite (sum));
    EXPECT_GT (sum, 1.0f);
}
