/*
 * Picks the widest kernel build the processor supports once, during static initialisation, and
 * lets callers cap it at run time; the active build is the narrower of the two.
 */
#include "model_runtime/simd_choice.h"

#include <algorithm>
#include <atomic>

namespace nam
{
namespace simd
{
namespace
{
KernelBuild processorBuild()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // AVX-512 is considered only when AVX2 and FMA are both present.
    if (! (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")))
        return KernelBuild::baseline;
    if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq"))
        return KernelBuild::avx512;
    return KernelBuild::avx2;
#else
    return KernelBuild::baseline;
#endif
}

const KernelBuild kProcessorBuild = processorBuild();
// Starts at the widest value, so there is no cap until set_kernel_build_limit is called; relaxed
// ordering is enough because only this one value is shared.
std::atomic<int> limit { static_cast<int> (KernelBuild::avx512) };
} // namespace

KernelBuild widest_supported_kernel_build()
{
    return kProcessorBuild;
}

std::vector<KernelBuild> supported_kernel_builds()
{
    std::vector<KernelBuild> builds;
    // The enum values run from 0 to 2 without gaps, so counting up to the processor's build lists
    // each build it can run.
    for (int b = 0; b <= static_cast<int> (kProcessorBuild); ++b)
        builds.push_back (static_cast<KernelBuild> (b));
    return builds;
}

const char* kernel_build_name (KernelBuild build)
{
    switch (build)
    {
        case KernelBuild::avx512: return "AVX-512";
        case KernelBuild::avx2: return "AVX2";
        case KernelBuild::baseline: break;
    }
    return "baseline";
}

KernelBuild active_kernel_build()
{
    return static_cast<KernelBuild> (std::min (static_cast<int> (kProcessorBuild), limit.load (std::memory_order_relaxed)));
}

void set_kernel_build_limit (KernelBuild newLimit)
{
    limit.store (static_cast<int> (newLimit), std::memory_order_relaxed);
}

} // namespace simd
} // namespace nam
