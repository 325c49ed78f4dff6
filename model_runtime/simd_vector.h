#pragma once

// Vector helpers for the kernels that are compiled twice, once for the baseline instruction set
// and once for each wider one (see simd_choice.h). Included only by such kernel bodies: everything
// here has internal linkage and uses no library header (the compiler's intrinsics are inlined
// always), so nothing compiled for one instruction set can be linked into the other.

#if defined(__SSE__)
#include <immintrin.h>
#endif

namespace
{
#if defined(__AVX512F__)
constexpr int kWidth = 16;
#elif defined(__AVX__)
constexpr int kWidth = 8;
#else
constexpr int kWidth = 4;
#endif

template <int W>
struct Vec
{
    typedef float type __attribute__ ((vector_size (W * sizeof (float))));
    typedef float unaligned __attribute__ ((vector_size (W * sizeof (float)), aligned (sizeof (float)), may_alias));
};

template <int W>
inline typename Vec<W>::type load (const float* p)
{
    return *reinterpret_cast<const typename Vec<W>::unaligned*> (p);
}

template <int W>
inline void store (float* p, typename Vec<W>::type v)
{
    *reinterpret_cast<typename Vec<W>::unaligned*> (p) = v;
}

/** 1 / q: the processor's reciprocal estimate refined by one Newton step (relative error about
    2e-7), far cheaper than a division. */
template <int W>
inline typename Vec<W>::type reciprocal (typename Vec<W>::type q)
{
    typedef typename Vec<W>::type V;
    V r;
#if defined(__AVX512F__)
    if constexpr (W == 16)
        r = (V) _mm512_maskz_rcp14_ps ((__mmask16) 0xFFFF, (__m512) q);
    else
#endif
#if defined(__AVX__)
        if constexpr (W == 8)
        r = (V) _mm256_rcp_ps ((__m256) q);
    else
#endif
#if defined(__SSE__)
        if constexpr (W == 4)
        r = (V) _mm_rcp_ps ((__m128) q);
    else
#endif
        return 1.0f / q;
    return r * (2.0f - q * r);
}

/** Rational approximation of tanh on [-c, c] (odd degree-13 over even degree-6 polynomial),
    saturated outside; tiny inputs pass through. Within 4e-7 of the exact value. */
template <int W>
inline typename Vec<W>::type tanhApprox (typename Vec<W>::type x_in)
{
    typedef typename Vec<W>::type V;
#ifdef __FMA__
    const float clamp = 7.99881172180175781f;
#else
    const float clamp = 7.90531110763549805f;
#endif
    const V plus = V {} + clamp;
    const V minus = V {} - clamp;
    V x = x_in < plus ? x_in : plus;
    x = x > minus ? x : minus;
    const V magnitude = x_in < 0.0f ? -x_in : x_in;
    const V x2 = x * x;
    V p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = x2 * p + -8.60467152213735e-11f;
    p = x2 * p + 5.12229709037114e-08f;
    p = x2 * p + 1.48572235717979e-05f;
    p = x2 * p + 6.37261928875436e-04f;
    p = x2 * p + 4.89352455891786e-03f;
    p = x * p;
    V q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = x2 * q + 2.26843463243900e-03f;
    q = x2 * q + 4.89352518554385e-03f;
    const V result = p * reciprocal<W> (q);
    return magnitude < 0.0004f ? x_in : result;
}
} // namespace
