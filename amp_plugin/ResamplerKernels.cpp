#include "amp_plugin/ResamplerKernels.h"

#include "model_runtime/simd_choice.h"

#include <Eigen/Core>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace resampler_kernels
{
namespace
{
// One row of taps as a fixed-size vector, so each dot product is fully unrolled and vectorised.
using Taps = Eigen::Map<const Eigen::Matrix<float, 64, 1>, Eigen::Unaligned>;

float interpolatedDotBaseline (const float* x, const float* rows, float t) noexcept
{
    const Taps xs (x);
    const float a = xs.dot (Taps (rows));
    const float b = xs.dot (Taps (rows + 64));
    return a + (b - a) * t;
}

#if defined(__x86_64__) || defined(__i386__)
// The wider builds are compiled for their instruction sets by function attributes (the rest of
// this file stays at the baseline) and use intrinsics only. They are called only when the
// processor reports the instructions. Each interpolates the rows, then takes one dot product
// in two accumulators.
__attribute__ ((target ("avx2,fma"))) float interpolatedDotAvx2 (const float* x, const float* rows, float t) noexcept
{
    const __m256 tt = _mm256_set1_ps (t);
    __m256 sum[2] = { _mm256_setzero_ps(), _mm256_setzero_ps() };
    for (int k = 0; k < 64; k += 8)
    {
        const __m256 c0 = _mm256_loadu_ps (rows + k);
        const __m256 c = _mm256_fmadd_ps (tt, _mm256_sub_ps (_mm256_loadu_ps (rows + 64 + k), c0), c0);
        sum[(k / 8) & 1] = _mm256_fmadd_ps (_mm256_loadu_ps (x + k), c, sum[(k / 8) & 1]);
    }
    const __m256 s = _mm256_add_ps (sum[0], sum[1]);
    __m128 q = _mm_add_ps (_mm256_castps256_ps128 (s), _mm256_extractf128_ps (s, 1));
    q = _mm_add_ps (q, _mm_movehl_ps (q, q));
    q = _mm_add_ss (q, _mm_shuffle_ps (q, q, 1));
    return _mm_cvtss_f32 (q);
}

__attribute__ ((target ("avx2,fma,avx512f,avx512dq"))) float interpolatedDotAvx512 (const float* x, const float* rows,
                                                                                    float t) noexcept
{
    const __m512 tt = _mm512_set1_ps (t);
    __m512 sum[2] = { _mm512_setzero_ps(), _mm512_setzero_ps() };
    for (int k = 0; k < 64; k += 16)
    {
        const __m512 c0 = _mm512_loadu_ps (rows + k);
        const __m512 c = _mm512_fmadd_ps (tt, _mm512_sub_ps (_mm512_loadu_ps (rows + 64 + k), c0), c0);
        sum[(k / 16) & 1] = _mm512_fmadd_ps (_mm512_loadu_ps (x + k), c, sum[(k / 16) & 1]);
    }
    const __m512 s = _mm512_add_ps (sum[0], sum[1]);
    const __m256 h = _mm256_add_ps (_mm512_maskz_extractf32x8_ps ((__mmask8) 0xFF, s, 0),
                                    _mm512_maskz_extractf32x8_ps ((__mmask8) 0xFF, s, 1));
    __m128 q = _mm_add_ps (_mm256_castps256_ps128 (h), _mm256_extractf128_ps (h, 1));
    q = _mm_add_ps (q, _mm_movehl_ps (q, q));
    q = _mm_add_ss (q, _mm_shuffle_ps (q, q, 1));
    return _mm_cvtss_f32 (q);
}
#endif
} // namespace

InterpolatedDot chooseInterpolatedDot() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    switch (nam::simd::active_kernel_build())
    {
        case nam::simd::KernelBuild::avx512: return interpolatedDotAvx512;
        case nam::simd::KernelBuild::avx2: return interpolatedDotAvx2;
        case nam::simd::KernelBuild::baseline: break;
    }
#endif
    return interpolatedDotBaseline;
}
} // namespace resampler_kernels
