#pragma once

// The choice between the two builds of the vector kernels (WaveNet layers, LSTM): the baseline
// x86-64 build, and the AVX2/FMA build that is used when the processor reports both. Made once at
// start-up; tests and benchmarks may force the baseline build.

namespace nam
{
namespace simd
{
/** True when the AVX2/FMA builds of the kernels are in use. */
bool wide_kernels_active();
/** false runs the baseline builds even where AVX2/FMA is available; true restores the start-up
    choice. */
void set_wide_kernels_allowed (bool allowed);
} // namespace simd
} // namespace nam
