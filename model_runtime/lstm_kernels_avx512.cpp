// The AVX-512 build of the LSTM kernels (compiled with -mavx512f -mavx512vl -mavx512dq -mfma; only
// called when the processor reports all of them).
#if defined(__x86_64__) || defined(__i386__)
#define LSTM_PROCESS_ENTRY lstm_process_avx512
#include "model_runtime/lstm_kernels_impl.h"
#endif
