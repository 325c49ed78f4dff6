#include "amp_plugin/FeedbackDelay.h"

#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The echo path's band-pass at 48 kHz: one-pole low-passes at 3200 Hz and 140 Hz,
// 1 - exp (-2 pi f / 48000), the second subtracted from the first.
constexpr double lowCoefficient48k = 0.34221623118015443;
constexpr double bassCoefficient48k = 0.01815905787797667;

std::vector<double> bandPass (const std::vector<double>& s)
{
    double low = 0, bass = 0;
    std::vector<double> out;
    for (double v : s)
    {
        low += lowCoefficient48k * (v - low);
        bass += bassCoefficient48k * (low - bass);
        out.push_back (low - bass);
    }
    return out;
}

/** A delay at 48 kHz already sitting at the given delay (no glide). */
FeedbackDelay makeDelay (float milliseconds, float feedbackPercent)
{
    FeedbackDelay d;
    d.prepare (48000.0);
    d.setDelayMilliseconds (milliseconds);
    d.setFeedbackPercent (feedbackPercent);
    d.prepare (48000.0); // jumps the current delay to the target
    return d;
}

std::vector<float> impulseResponse (FeedbackDelay& d, size_t length)
{
    std::vector<float> out (length);
    for (size_t n = 0; n < length; ++n)
        out[n] = d.processSample (n == 0 ? 1.0f : 0.0f);
    return out;
}
} // namespace

TEST (FeedbackDelay, LineLengthCoefficientsAndDelayLimitsFollowTheSampleRate)
{
    FeedbackDelay d;
    EXPECT_EQ (d.targetDelay, 18000.0f);
    EXPECT_EQ (d.currentDelay, 18000.0f);

    d.prepare (48000.0);
    EXPECT_EQ (d.buffer.size(), 76808u); // 1.6 s + 8
    EXPECT_NEAR (d.lowCoefficient, lowCoefficient48k, 1e-6);
    EXPECT_NEAR (d.bassCoefficient, bassCoefficient48k, 1e-7);
    EXPECT_NEAR (d.smoothing, 1.0 - std::exp (-1.0 / 3840.0), 1e-7); // single precision
    EXPECT_EQ (d.currentDelay, 18000.0f);                            // the first preparation keeps the start value

    struct Case
    {
        float ms;
        float samples;
    };
    for (auto c : { Case { 40, 1920 }, Case { 380, 18240 }, Case { 1200, 57600 }, Case { 5000, 76804 }, Case { 0.05f, 8 } })
    {
        d.setDelayMilliseconds (c.ms);
        EXPECT_NEAR (d.targetDelay, c.samples, 1e-2) << c.ms << " ms";
    }

    for (auto [percent, expected] : { std::pair { 30.0f, 0.3f }, { 90.0f, 0.9f }, { 120.0f, 0.95f }, { -5.0f, 0.0f } })
    {
        d.setFeedbackPercent (percent);
        EXPECT_NEAR (d.feedback, expected, 1e-6) << percent << " %";
    }

    d.prepare (44100.0);
    EXPECT_EQ (d.buffer.size(), 70568u);
    EXPECT_EQ (d.writeIndex, 0u);
}

TEST (FeedbackDelay, WithoutFeedbackAnImpulseGivesOneBandPassedEcho)
{
    auto d = makeDelay (40.0f, 0.0f);
    const auto out = impulseResponse (d, 3 * 1920 + 10);

    for (size_t n = 0; n < 1920; ++n)
        ASSERT_EQ (out[n], 0.0f) << n;

    // The echo is the band-pass's impulse response, starting exactly 1920 samples later.
    EXPECT_NEAR (out[1920], 0.33600190683137093, 1e-6); // lc * (1 - bc)
    std::vector<double> impulse (1920, 0.0);
    impulse[0] = 1.0;
    const auto expected = bandPass (impulse);
    for (size_t k = 0; k < 1920; ++k)
        ASSERT_NEAR (out[1920 + k], expected[k], 1e-6) << k;

    // Nothing comes back a second time.
    for (size_t n = 2 * 1920; n < out.size(); ++n)
        ASSERT_LT (std::abs (out[n]), 1e-9f) << n;
}

TEST (FeedbackDelay, EachRepeatPassesTheBandPassAndTheClipAgain)
{
    auto d = makeDelay (40.0f, 50.0f);
    const auto out = impulseResponse (d, 3 * 1920);

    std::vector<double> first (out.begin() + 1920, out.begin() + 2 * 1920), fed;
    for (double v : first)
        fed.push_back (std::tanh (0.5 * v));
    const auto second = bandPass (fed);

    for (size_t k = 0; k < 1920; ++k)
        ASSERT_NEAR (out[2 * 1920 + k], second[k], 1e-6) << k;
    EXPECT_GT (std::abs (out[2 * 1920]), 0.01f);
}

TEST (FeedbackDelay, FractionalDelayInterpolatesAcrossTheLineEnd)
{
    // 1920.5 samples: at n = 1920 the read position is -0.5, which wraps to the line's end and
    // interpolates between its last sample and sample 0; the impulse is split in halves.
    auto d = makeDelay (40.0f, 0.0f);
    d.targetDelay = d.currentDelay = 1920.5f;
    const auto out = impulseResponse (d, 1920 + 400);

    EXPECT_EQ (out[1919], 0.0f);
    std::vector<double> s (400, 0.0);
    s[0] = s[1] = 0.5;
    const auto expected = bandPass (s);
    for (size_t k = 0; k < 400; ++k)
        ASSERT_NEAR (out[1920 + k], expected[k], 1e-6) << k;
}

TEST (FeedbackDelay, DelayChangesGlideWithAnEightyMillisecondTimeConstant)
{
    auto d = makeDelay (40.0f, 0.0f);
    d.setDelayMilliseconds (20.0f);
    for (int n = 0; n < 3840; ++n)
        d.processSample (0.0f);
    // 80 ms later one time constant has passed: 960 + 960 / e.
    EXPECT_NEAR (d.currentDelay, 960.0 + 960.0 * 0.36787944117144233, 0.5);
}

TEST (FeedbackDelay, PreparingAtALowerRateKeepsTheDelayInsideTheShorterLine)
{
    FeedbackDelay d;
    d.prepare (96000.0);
    d.setDelayMilliseconds (1200.0f); // 115200 samples
    d.prepare (44100.0);              // line of 70568 samples
    EXPECT_LE (d.currentDelay, 70564.0f);
    EXPECT_LE (d.targetDelay, 70564.0f);

    FeedbackDelay low;
    low.prepare (8000.0); // the 18000-sample start value does not fit 12808 samples
    EXPECT_LE (low.currentDelay, (float) low.buffer.size() - 4.0f);
    for (int n = 0; n < 20000; ++n)
        ASSERT_TRUE (std::isfinite (low.processSample (n == 0 ? 1.0f : 0.0f)));
}

TEST (FeedbackDelay, HighestFeedbackStaysBoundedAndProcessingDoesNotAllocate)
{
    auto d = makeDelay (40.0f, 95.0f);
    unsigned seed = 1;
    float peak = 0;
    {
        testsupport::ScopedAllocationCounter counter;
        for (int n = 0; n < 48000 * 5; ++n)
        {
            seed = seed * 1664525u + 1013904223u;
            const float x = (float) ((seed >> 8) / 8388608.0 - 1.0);
            peak = std::max (peak, std::abs (d.processSample (x)));
            if (n % 512 == 0)
            {
                d.setDelayMilliseconds (40.0f + (float) (n % 3000) * 0.01f);
                d.setFeedbackPercent (95.0f);
            }
        }
        EXPECT_EQ (counter.allocations(), 0);
    }
    // The line holds at most |x| + 1 thanks to the tanh, and the band-pass peaks below 1.
    EXPECT_LT (peak, 2.0f);
    EXPECT_GT (peak, 0.1f);
}
