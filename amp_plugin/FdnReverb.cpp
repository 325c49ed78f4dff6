#include "FdnReverb.h"

#include <algorithm>
#include <cmath>

namespace
{
struct LineSetting
{
    float milliseconds, lfoHz;
};

// Mutually prime-ish lengths between 30 and 73 ms, each with its own slow LFO rate.
constexpr LineSetting lineSettings[FdnReverb::numLines] = {
    { 29.7f, 0.31f }, { 37.1f, 0.47f }, { 41.1f, 0.23f }, { 43.7f, 0.59f },
    { 53.3f, 0.37f }, { 59.9f, 0.67f }, { 67.3f, 0.29f }, { 73.1f, 0.53f },
};

// Diffuser delays in samples at 48 kHz, in processing order.
constexpr float diffuserSamplesAt48k[FdnReverb::numDiffusers] = { 229.0f, 173.0f, 607.0f, 449.0f };

constexpr float allpassGain = 0.6f;

/** (position + 1) modulo length, without a division. */
inline std::uint64_t advance (std::uint64_t position, std::uint64_t length) noexcept
{
    return position + 1 == length ? 0 : position + 1;
}
} // namespace

void FdnReverb::prepare (double fs)
{
    sampleRate = fs;
    const float rate = (float) fs;

    modulationDepth = rate * 0.00035f;

    // 64 samples beyond the nominal delay hold the LFO's swing; at very high rates, where the
    // swing is larger than that, the margin grows with it.
    const int margin = std::max (64, (int) std::ceil (modulationDepth) + 2);

    for (int j = 0; j < numLines; ++j)
    {
        auto& line = lines[(size_t) j];
        line.nominalDelay = (lineSettings[j].milliseconds * 0.001f) * rate;
        line.buffer.assign ((size_t) line.nominalDelay + (size_t) margin, 0.0f);
        line.lfoStep = lineSettings[j].lfoHz / rate;
    }

    for (int i = 0; i < numDiffusers; ++i)
        diffusers[(size_t) i].buffer.assign ((size_t) (diffuserSamplesAt48k[i] * (rate / 48000.0f)) + 1, 0.0f);

    preDelay.assign ((size_t) (fs * 0.012) + 1, 0.0f);
    reset();

    highPassCoefficient = 1.0f - std::exp (-1005.3096f / rate);   // 2 pi * 160 Hz
    dampingCoefficient = 1.0f - std::exp (-32672.564f / rate);    // 2 pi * 5200 Hz

    setDecay (decay);
}

void FdnReverb::reset() noexcept
{
    for (int j = 0; j < numLines; ++j)
    {
        auto& line = lines[(size_t) j];
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePosition = 0;
        line.dampingState = 0.0f;
        line.lfoPhase = (float) j * 0.125f;
    }

    for (auto& ap : diffusers)
    {
        std::fill (ap.buffer.begin(), ap.buffer.end(), 0.0f);
        ap.position = 0;
    }

    std::fill (preDelay.begin(), preDelay.end(), 0.0f);
    preDelayPosition = 0;
    highPassState = 0.0f;
}

void FdnReverb::setDecay (float seconds) noexcept
{
    decay = seconds > 12.0f ? 12.0f : std::max (0.2f, seconds);

    // Each pass through a line loses its share of 60 dB per decay time.
    if (sampleRate > 0.0)
    {
        const float rate = (float) sampleRate;
        for (auto& line : lines)
            line.gain = std::pow (10.0f, -3.0f * (line.nominalDelay / rate) / decay);
    }

    outputScale = 0.6f / std::sqrt (decay + 1.0f);
}

std::pair<float, float> FdnReverb::processSample (float x) noexcept
{
    // Pre-delay of the whole buffer length.
    const float p = preDelay[preDelayPosition];
    preDelay[preDelayPosition] = x;
    preDelayPosition = advance (preDelayPosition, preDelay.size());

    highPassState += highPassCoefficient * (p - highPassState);
    float u = p - highPassState;

    for (auto& ap : diffusers)
    {
        const float b = ap.buffer[ap.position];
        const float v = u + allpassGain * b;
        ap.buffer[ap.position] = v;
        ap.position = advance (ap.position, ap.buffer.size());
        u = b - allpassGain * v;
    }

    float y[numLines];
    float sum = 0.0f;

    for (int j = 0; j < numLines; ++j)
    {
        auto& line = lines[(size_t) j];
        const auto length = (std::uint64_t) line.buffer.size();

        line.lfoPhase += line.lfoStep;
        if (line.lfoPhase >= 1.0f)
            line.lfoPhase -= 1.0f;

        // Triangle LFO between +1 and -1.
        const float delay = line.nominalDelay + (4.0f * std::abs (line.lfoPhase - 0.5f) - 1.0f) * modulationDepth;

        float q = (float) line.writePosition - delay;
        if (q < 0.0f)
            q += (float) length;

        // q lies in [0, length] (rounding can land on length itself), so one subtraction
        // does the modulo.
        auto i0 = (std::uint64_t) q;
        if (i0 >= length)
            i0 -= length;
        const auto i1 = advance (i0, length);
        const float t = q - std::floor (q);
        const float s = line.buffer[i0] + t * (line.buffer[i1] - line.buffer[i0]);

        line.dampingState += dampingCoefficient * (s - line.dampingState);
        y[j] = line.dampingState * line.gain;
        sum += y[j];
    }

    // Householder feedback: each line gets the input plus its own output minus a quarter of
    // the sum, which is the orthogonal matrix I - (2/8) J.
    const float m = 0.25f * sum;

    for (int j = 0; j < numLines; ++j)
    {
        auto& line = lines[(size_t) j];
        line.buffer[line.writePosition] = u + y[j] - m;
        line.writePosition = advance (line.writePosition, line.buffer.size());
    }

    const float left = (y[0] - y[2] + y[4] - y[6]) * outputScale;
    const float right = (y[1] - y[3] + y[5] - y[7]) * outputScale;
    return { left, right };
}
