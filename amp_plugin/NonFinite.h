#pragma once

// Guards of the audio thread against NaN and infinity: one glitching plug-in upstream or one
// overflowing stage must cost at most the samples it touches, never the rest of the session.
// Both loops work on the bits of the samples (an exponent of all ones is NaN or infinity), so
// they vectorise without fast-math and allocate nothing.

#include <cstdint>
#include <cstring>

namespace nonfinite
{
inline std::uint32_t bitsOf (float x) noexcept
{
    std::uint32_t u;
    std::memcpy (&u, &x, sizeof u);
    return u;
}

/** True when every sample is a finite number. */
inline bool allFinite (const float* samples, int count) noexcept
{
    std::uint32_t exponentAllOnes = 0;
    for (int i = 0; i < count; ++i)
        exponentAllOnes |= static_cast<std::uint32_t> ((bitsOf (samples[i]) & 0x7f800000u) == 0x7f800000u);
    return exponentAllOnes == 0;
}

/** Replaces NaN and infinite samples by silence. */
inline void replaceWithSilence (float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        samples[i] = (bitsOf (samples[i]) & 0x7f800000u) == 0x7f800000u ? 0.0f : samples[i];
}
} // namespace nonfinite
