// The baseline build of the layer product kernels and the choice between the two builds.
#define WAVENET_KERNEL_ENTRY wavenet_accumulate_products_baseline
#define WAVENET_TANH_ENTRY wavenet_tanh_baseline
#define WAVENET_TANH_ACCUMULATE_ENTRY wavenet_tanh_accumulate_baseline
#include "wavenet/simd_kernels_impl.h"

#include "model_runtime/simd_choice.h"

#if defined(__x86_64__) || defined(__i386__)
void wavenet_accumulate_products_avx2 (int rows, int n, const float* init, int init_stride, const float* bias,
                                       const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out,
                                       int out_stride);
void wavenet_tanh_avx2 (float* data, int count);
void wavenet_tanh_accumulate_avx2 (float* data, int count, float* sum);
#endif

namespace nam
{
namespace wavenet
{
namespace kernels
{
bool wide_kernels_active()
{
    return nam::simd::wide_kernels_active();
}

void set_wide_kernels_allowed (bool allowed)
{
    nam::simd::set_wide_kernels_allowed (allowed);
}

void accumulate_products (int rows, int n, const float* init, int init_stride, const float* bias,
                          const ProductTerm* terms, int term_count, float* out, int out_stride)
{
#if defined(__x86_64__) || defined(__i386__)
    if (wide_kernels_active())
    {
        wavenet_accumulate_products_avx2 (rows, n, init, init_stride, bias, terms, term_count, out, out_stride);
        return;
    }
#endif
    wavenet_accumulate_products_baseline (rows, n, init, init_stride, bias, terms, term_count, out, out_stride);
}

void tanh_in_place (float* data, int count)
{
#if defined(__x86_64__) || defined(__i386__)
    if (wide_kernels_active())
    {
        wavenet_tanh_avx2 (data, count);
        return;
    }
#endif
    wavenet_tanh_baseline (data, count);
}
} // namespace kernels
} // namespace wavenet
} // namespace nam

namespace nam
{
namespace wavenet
{
namespace kernels
{
void tanh_accumulate (float* data, int count, float* sum)
{
#if defined(__x86_64__) || defined(__i386__)
    if (wide_kernels_active())
    {
        wavenet_tanh_accumulate_avx2 (data, count, sum);
        return;
    }
#endif
    wavenet_tanh_accumulate_baseline (data, count, sum);
}
} // namespace kernels
} // namespace wavenet
} // namespace nam
