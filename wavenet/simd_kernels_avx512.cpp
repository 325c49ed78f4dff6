// The AVX-512 build of the layer product kernels (compiled with -mavx512f -mavx512vl -mavx512dq
// -mfma; only called when the processor reports all of them).
#if defined(__x86_64__) || defined(__i386__)
#define WAVENET_KERNEL_ENTRY wavenet_accumulate_products_avx512
#define WAVENET_TANH_ENTRY wavenet_tanh_avx512
#define WAVENET_TANH_ACCUMULATE_ENTRY wavenet_tanh_accumulate_avx512
#define WAVENET_KERNEL_TANH_ENTRY wavenet_accumulate_products_tanh_avx512
#include "wavenet/simd_kernels_impl.h"
#endif
