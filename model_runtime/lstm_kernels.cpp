// The baseline build of the LSTM kernels and the choice between the two builds.
#define LSTM_PROCESS_ENTRY lstm_process_baseline
#include "model_runtime/lstm_kernels_impl.h"

#include "model_runtime/simd_choice.h"

#if defined(__x86_64__) || defined(__i386__)
// Defined by the AVX2/FMA and AVX-512 builds, each of which includes the same kernel body compiled
// for its own instruction set under these names.
void lstm_process_avx2 (const nam::lstm::kernels::ModelView& model, const float* const* input, int in_channels,
                        float* const* output, int n);
void lstm_process_avx512 (const nam::lstm::kernels::ModelView& model, const float* const* input, int in_channels,
                          float* const* output, int n);
#endif

namespace nam
{
namespace lstm
{
namespace kernels
{
// Each call asks which kernel build is active and forwards every argument unchanged to that
// build's entry point.
void process (const ModelView& model, const float* const* input, int in_channels, float* const* output, int n)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (nam::simd::active_kernel_build())
    {
        case nam::simd::KernelBuild::avx512: lstm_process_avx512 (model, input, in_channels, output, n); return;
        case nam::simd::KernelBuild::avx2: lstm_process_avx2 (model, input, in_channels, output, n); return;
        // The baseline case breaks out of the switch, so it reaches the baseline call below, as
        // every non-x86 target does.
        case nam::simd::KernelBuild::baseline: break;
    }
#endif
    lstm_process_baseline (model, input, in_channels, output, n);
}
} // namespace kernels
} // namespace lstm
} // namespace nam
