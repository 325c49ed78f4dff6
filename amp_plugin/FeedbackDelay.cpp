#include "FeedbackDelay.h"

#include <algorithm>
#include <cmath>

void FeedbackDelay::prepare (double fs)
{
    sampleRate = fs;
    buffer.assign ((size_t) (fs * 1.6) + 8, 0.0f);

    const float rate = (float) fs;
    lowCoefficient = 1.0f - std::exp (-20106.193f / rate); // 2 pi * 3200 Hz
    bassCoefficient = 1.0f - std::exp (-879.646f / rate);  // 2 pi * 140 Hz
    smoothing = 1.0f - std::exp (-1.0f / (0.08f * rate));  // 80 ms
    // A target left from a higher rate (or the 18000-sample start value at a very low rate)
    // may not fit the new line; keep it inside, so the read position never leaves the buffer.
    targetDelay = std::max (std::min (targetDelay, (float) buffer.size() - 4.0f), 8.0f);
    reset();
}

void FeedbackDelay::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
    lowState = 0.0f;
    bassState = 0.0f;
    currentDelay = targetDelay;
}

void FeedbackDelay::setDelayMilliseconds (float milliseconds) noexcept
{
    float d = (float) (milliseconds * 0.001 * sampleRate);
    d = std::min (d, (float) buffer.size() - 4.0f);
    targetDelay = std::max (d, 8.0f);
}

void FeedbackDelay::setFeedbackPercent (float percent) noexcept
{
    feedback = std::clamp (percent * 0.01f, 0.0f, 0.95f);
}

float FeedbackDelay::processSample (float x) noexcept
{
    const auto length = (std::uint64_t) buffer.size();

    currentDelay += (targetDelay - currentDelay) * smoothing;

    float p = (float) writeIndex - currentDelay;
    if (p < 0.0f)
        p += (float) length;

    const auto i0 = (std::uint64_t) p % length;
    const auto i1 = (i0 + 1) % length;
    const float t = p - std::floor (p);
    const float s = buffer[i0] + t * (buffer[i1] - buffer[i0]);

    lowState += lowCoefficient * (s - lowState);
    bassState += bassCoefficient * (lowState - bassState);
    const float wet = lowState - bassState;

    buffer[writeIndex] = std::tanh (wet * feedback) + x;
    writeIndex = (writeIndex + 1) % length;
    return wet;
}
