// The baseline build of the layer product kernels and the choice between the builds.
#define WAVENET_KERNEL_ENTRY wavenet_accumulate_products_baseline
// With the kernel entry name above, these macros give the baseline build of the shared kernel body
// its own external names, so the dispatchers below can call each build by a distinct symbol.
#define WAVENET_TANH_ENTRY wavenet_tanh_baseline
#define WAVENET_TANH_ACCUMULATE_ENTRY wavenet_tanh_accumulate_baseline
#define WAVENET_KERNEL_TANH_ENTRY wavenet_accumulate_products_tanh_baseline
#include "wavenet/simd_kernels_impl.h"

#include "model_runtime/simd_choice.h"

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 and AVX-512 builds are defined in their own translation units, which compile to nothing
// outside x86, so they are declared only there.
void wavenet_accumulate_products_avx2 (int rows, int n, const float* init, int init_stride, const float* bias,
                                       const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out,
                                       int out_stride, long mirror_offset);
void wavenet_accumulate_products_tanh_avx2 (int rows, int n, const float* bias,
                                            const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out,
                                            int out_stride, float* sum, int sum_stride);
void wavenet_accumulate_products_tanh_avx512 (int rows, int n, const float* bias,
                                              const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out,
                                              int out_stride, float* sum, int sum_stride);
void wavenet_tanh_avx2 (float* data, int count);
void wavenet_tanh_accumulate_avx2 (float* data, int count, float* sum);
void wavenet_accumulate_products_avx512 (int rows, int n, const float* init, int init_stride, const float* bias,
                                         const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out,
                                         int out_stride, long mirror_offset);
void wavenet_tanh_avx512 (float* data, int count);
void wavenet_tanh_accumulate_avx512 (float* data, int count, float* sum);
#endif

namespace nam
{
namespace wavenet
{
namespace kernels
{
void accumulate_products (int rows, int n, const float* init, int init_stride, const float* bias,
                          const ProductTerm* terms, int term_count, float* out, int out_stride, long mirror_offset)
{
#if defined(__x86_64__) || defined(__i386__)
    // Each case returns after its call, and the baseline case breaks out, so exactly one build
    // runs. On non-x86 targets the switch is compiled out and only the baseline call remains.
    switch (nam::simd::active_kernel_build())
    {
        case nam::simd::KernelBuild::avx512:
            wavenet_accumulate_products_avx512 (rows, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror_offset);
            return;
        case nam::simd::KernelBuild::avx2:
            wavenet_accumulate_products_avx2 (rows, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror_offset);
            return;
        case nam::simd::KernelBuild::baseline: break;
    }
#endif
    wavenet_accumulate_products_baseline (rows, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror_offset);
}

// Same dispatch for the fused activation variant, which takes no init block or mirror offset but
// needs the sum block.
void accumulate_products_tanh (int rows, int n, const float* bias, const ProductTerm* terms, int term_count,
                               float* out, int out_stride, float* sum, int sum_stride)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (nam::simd::active_kernel_build())
    {
        case nam::simd::KernelBuild::avx512:
            wavenet_accumulate_products_tanh_avx512 (rows, n, bias, terms, term_count, out, out_stride, sum, sum_stride);
            return;
        case nam::simd::KernelBuild::avx2:
            wavenet_accumulate_products_tanh_avx2 (rows, n, bias, terms, term_count, out, out_stride, sum, sum_stride);
            return;
        case nam::simd::KernelBuild::baseline: break;
    }
#endif
    wavenet_accumulate_products_tanh_baseline (rows, n, bias, terms, term_count, out, out_stride, sum, sum_stride);
}

// Plain element-wise activation, dispatched the same way.
void tanh_in_place (float* data, int count)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (nam::simd::active_kernel_build())
    {
        case nam::simd::KernelBuild::avx512: wavenet_tanh_avx512 (data, count); return;
        case nam::simd::KernelBuild::avx2: wavenet_tanh_avx2 (data, count); return;
        case nam::simd::KernelBuild::baseline: break;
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
// Fused activation plus accumulation into sum, dispatched like the others.
void tanh_accumulate (float* data, int count, float* sum)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (nam::simd::active_kernel_build())
    {
        case nam::simd::KernelBuild::avx512: wavenet_tanh_accumulate_avx512 (data, count, sum); return;
        case nam::simd::KernelBuild::avx2: wavenet_tanh_accumulate_avx2 (data, count, sum); return;
        case nam::simd::KernelBuild::baseline: break;
    }
#endif
    wavenet_tanh_accumulate_baseline (data, count, sum);
}
} // namespace kernels
} // namespace wavenet
} // namespace nam
