#include "model_runtime/simd_choice.h"

#include <atomic>

namespace nam
{
namespace simd
{
namespace
{
bool processorHasWideKernels()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

const bool kProcessorHasWideKernels = processorHasWideKernels();
std::atomic<bool> wideAllowed { true };
} // namespace

bool wide_kernels_active()
{
    return kProcessorHasWideKernels && wideAllowed.load (std::memory_order_relaxed);
}

void set_wide_kernels_allowed (bool allowed)
{
    wideAllowed.store (allowed, std::memory_order_relaxed);
}
} // namespace simd
} // namespace nam
