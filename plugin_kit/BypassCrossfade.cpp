/*
 * Mixes the output between processed and bypassed signals by a per-sample level. prepare sets the
 * step from the rate and arms a jump, setBypassed picks each block's target (jumping straight
 * there when armed), and apply mixes in place and stores where the level ended.
 */
#include "plugin_kit/BypassCrossfade.h"

#include <algorithm>
#include <cmath>

void BypassCrossfade::prepare (double sampleRate) noexcept
{
    // At 48 kHz, 0.01 s is 480 samples and a step of 1/480; the max keeps at least one sample at
    // very low rates.
    step = 1.0f / (float) std::max (1.0, std::round (sampleRate * crossfadeSeconds));
    skipCrossfade = true;
}

void BypassCrossfade::setBypassed (bool bypassed) noexcept
{
    target = bypassed ? 1.0f : 0.0f;
    // Only the first call after prepare or skipNextCrossfade jumps; every later call just moves
    // the target.
    if (skipCrossfade)
        level = target;
    skipCrossfade = false;
}

void BypassCrossfade::apply (float* const* processed, const float* const* bypassed, int numChannels, int n) noexcept
{
    if (n <= 0 || isFullyProcessed())
        return;

    // Fully bypassed: the bypassed signal is copied (silence for a null channel) without any
    // mixing.
    if (level == 1.0f && target == 1.0f)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            if (bypassed[c] != nullptr)
                std::copy (bypassed[c], bypassed[c] + n, processed[c]);
            else
                std::fill (processed[c], processed[c] + n, 0.0f);
        }
        return;
    }

    // Every channel takes the same levels; the last one is where the next block goes on.
    const float start = level, delta = target > start ? step : -step;
    // Each level is computed from the block's start instead of accumulated, so all channels see
    // the same values and the level lands exactly on the target: from 0 with step 1/480, sample
    // 480 reaches 1.
    auto levelAfter = [&] (int samples) {
        const float moved = start + (float) samples * delta;
        return delta > 0.0f ? std::min (moved, target) : std::max (moved, target);
    };

    for (int c = 0; c < numChannels; ++c)
    {
        float* y = processed[c];
        const float* d = bypassed[c];
        for (int i = 0; i < n; ++i)
        {
            // Using i + 1 makes the first sample already one step past the stored level, and the
            // last one equal to the level stored below.
            const float a = levelAfter (i + 1);
            y[i] = (1.0f - a) * y[i] + a * (d != nullptr ? d[i] : 0.0f); // exact at either end
        }
    }
    level = levelAfter (n);
}
