#pragma once

// The choice between the builds of the vector kernels (WaveNet layers, LSTM): baseline x86-64,
// AVX2 with FMA, and AVX-512 (F, VL, DQ) with FMA. The widest one the processor supports is chosen
// once, at start-up; tests and benchmarks may cap the choice to run a narrower build.

#include <vector>

namespace nam
{
namespace simd
{
enum class KernelBuild
{
    baseline = 0,
    avx2 = 1,
    avx512 = 2
};

/** The build the kernels use now. */
KernelBuild active_kernel_build();
/** The widest build this processor can run. */
KernelBuild widest_supported_kernel_build();
/** Caps the build used (the processor's own limit still applies). */
void set_kernel_build_limit (KernelBuild limit);

/** Every build this processor can run, baseline first (for tests and benchmarks). */
std::vector<KernelBuild> supported_kernel_builds();
/** "baseline", "AVX2" or "AVX-512". */
const char* kernel_build_name (KernelBuild build);

} // namespace simd
} // namespace nam
