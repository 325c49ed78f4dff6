#pragma once

/**
    The inner product of PolyphaseResampler, one build per instruction set: 64 input samples
    against the two neighbouring filter rows around a read position, interpolated between them
    by t. The baseline build takes both dot products and interpolates their results; the wider
    builds interpolate the rows and take one dot product, which is the same value up to float
    rounding.
*/
namespace resampler_kernels
{
/** x: 64 input samples; rows: two rows of 64 taps, one after the other; t: 0 ... 1. */
using InterpolatedDot = float (*) (const float* x, const float* rows, float t) noexcept;

/** The widest build that the processor and nam::simd's current limit allow. */
InterpolatedDot chooseInterpolatedDot() noexcept;
} // namespace resampler_kernels
