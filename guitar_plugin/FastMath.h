#pragma once

// Polynomial forms of the per-sample functions of the voice render. Plain arithmetic with no
// calls and no branches that depend on the data, so loops over them vectorise.
//
// The render is compiled twice, for two instruction sets (VoiceRenderSteps.h). These functions
// therefore have internal linkage and use no library code: no copy compiled for one instruction
// set can end up being called from the other.
namespace fastmath
{
/** 2^x for x in [-126, 126], within a few float ulps. No clamp here: the caller clamps x in a
    loop of its own, since a clamp in this loop would stop it vectorising. */
static inline float exp2Approx (float x) noexcept
{
    const int n = (int) (x + 128.5f) - 128;                 // nearest integer
    const float f = (x - (float) n) * 0.69314718055994531f; // |f| <= ln(2) / 2

    // e^f by its Taylor series to the 7th power: truncation error below 1e-8 for |f| <= 0.35.
    // clang-format off
    const float p = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f
                                 + f * (1.0f / 720.0f + f * (1.0f / 5040.0f)))))));
    // clang-format on

    const auto bits = (unsigned int) (n + 127) << 23;
    float scale;
    __builtin_memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

/** cos (2 pi t) for t in [0, 1), within about 3e-7. */
static inline float cosTwoPi (float t) noexcept
{
    // Fold onto a quarter turn: cos (2 pi t) = -cos (2 pi (t - 1/2)), and cos is even; beyond a
    // quarter turn, cos (x) = -cos (pi - x).
    const float w = __builtin_fabsf (t - 0.5f);  // 0 .. 0.5, result negated
    const float q = w < 0.5f - w ? w : 0.5f - w; // 0 .. 0.25
    const float x = q * 6.283185307179586f;
    const float x2 = x * x;
    // clang-format off
    const float c = 1.0f + x2 * (-0.5f + x2 * (1.0f / 24.0f + x2 * (-1.0f / 720.0f + x2 * (1.0f / 40320.0f
                        + x2 * (-1.0f / 3628800.0f + x2 * (1.0f / 479001600.0f))))));
    // clang-format on
    return w > 0.25f ? c : -c;
}
} // namespace fastmath
