// The AVX2/FMA build of the LSTM kernels (compiled with -mavx2 -mfma; only called when the
// processor reports both).
#if defined(__x86_64__) || defined(__i386__)
#define LSTM_PROCESS_ENTRY lstm_process_avx2
#include "model_runtime/lstm_kernels_impl.h"
#endif
