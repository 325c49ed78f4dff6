// The AVX2/FMA build of the voice render (compiled with -mavx2 -mfma; only called when the
// processor reports both).
#if defined(__x86_64__) || defined(__i386__)
#define VOICE_RENDER_ENTRY renderVoiceAvx2
#include "guitar_plugin/VoiceRenderSteps.h"
#endif
