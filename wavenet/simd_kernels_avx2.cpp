// The AVX2/FMA build of the layer product kernels (compiled with -mavx2 -mfma; only called
// when the processor reports both).
#if defined(__x86_64__) || defined(__i386__)
#define WAVENET_KERNEL_ENTRY wavenet_accumulate_products_avx2
#define WAVENET_TANH_ENTRY wavenet_tanh_avx2
#define WAVENET_TANH_ACCUMULATE_ENTRY wavenet_tanh_accumulate_avx2
#define WAVENET_KERNEL_TANH_ENTRY wavenet_accumulate_products_tanh_avx2
#include "wavenet/simd_kernels_impl.h"
#endif
