// The voice render's baseline build, the choice between the two builds, and the stretch loop.
#define VOICE_RENDER_ENTRY renderVoiceBaseline
#include "guitar_plugin/VoiceRenderSteps.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
// Defined in the translation unit built with AVX2 and FMA from the same steps, and only reached
// when the processor reports both.
void renderVoiceAvx2 (GuitarVoice& v, const float* recording, int recordingSize, float* out,
                      const float* wheelSemis, int numSamples, const StretchConstants& k) noexcept;
#endif

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

bool processorHasWideRender()
{
#if defined(__x86_64__) || defined(__i386__)
    // Runs during static initialisation, so the processor's features are probed here before they
    // are asked about.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

// Probed once, when the program starts. The relaxed flag is a lone switch and guards no other
// data.
const bool processorHasWide = processorHasWideRender();
std::atomic<bool> wideAllowed { true };
} // namespace

bool wideVoiceRenderActive() noexcept
{
    return processorHasWide && wideAllowed.load (std::memory_order_relaxed);
}

void setWideVoiceRenderAllowed (bool allowed) noexcept
{
    wideAllowed.store (allowed, std::memory_order_relaxed);
}

//==============================================================================
//==============================================================================
StretchConstants makeStretchConstants (const PlayingSettings& settings, double sampleRate,
                                       float modWheel, float bankGain) noexcept
{
    const auto rate = (float) sampleRate;

    StretchConstants k;
    const float m = std::clamp (settings.mute, 0.0f, 1.0f);
    const float open = (1.0f - m) * (1.0f - m);
    k.muteOn = m > 0.01f;
    // Time constant is 0.07 + 0.6 open seconds, e.g. mute 1 gives 70 ms, mute 0.5 gives open 0.25
    // and 0.22 s.
    k.muteDecay = std::exp (-1.0f / ((0.07f + 0.6f * open) * rate));

    const float t = std::clamp (settings.tone, 0.0f, 1.0f);
    // Tone 0 gives 400 Hz, tone 1 gives 20 kHz, tone 0.5 about 2.8 kHz.
    const float toneCutoff = 400.0f * std::pow (50.0f, t);
    // With the mute off this cutoff is out of reach, so the tone alone decides.
    const float muteCutoff = k.muteOn ? 700.0f + 7000.0f * open : 1000000.0f;
    const float cutoff = std::min (muteCutoff, toneCutoff);
    // Above 17 kHz the filter is skipped, e.g. at full tone.
    k.filterOn = cutoff < 17000.0f;
    k.filterCoef = 1.0f - std::exp (-(float) twoPi * cutoff / rate);

    const double keep = (double) (1.0f - k.filterCoef);
    double decayPower = 1.0, keepPower = 1.0;
    // Powers are built by repeated products up to maxBlock, the decay's in double so the block
    // envelopes gather no float rounding.
    for (int j = 0; j <= StretchConstants::maxBlock; ++j, decayPower *= (double) k.muteDecay, keepPower *= keep)
    {
        k.muteDecayPowers[j] = decayPower;
        k.filterKeepPowers[j] = (float) keepPower;
        k.muteDecayPowersFloat[j] = (float) decayPower;
    }

    // Depth is in semitones: the full modulation wheel adds 0.6, and vibDepth counts hundredths of
    // a semitone.
    k.depth = (60.0f * modWheel + settings.vibDepth) * 0.01f;
    // The full modulation wheel starts the vibrato at once, without the delay.
    k.vibStart = (1.0f - modWheel) * settings.vibDelay * 0.001f * rate;
    k.fadeRate = 1.0f / (0.4f * rate);
    k.vibInc = (double) settings.vibRate / sampleRate;
    k.wobbleStep = 4.4 / sampleRate;
    k.wobbleSin = std::sin (k.wobbleStep);
    k.wobbleCos = std::cos (k.wobbleStep);

    k.bendCoef = 1.0f - std::exp (-1.0f / (0.008f * rate));
    // Volume is in dB, so -6 dB gives about 0.5, and -100 dB or below is silence.
    k.outGain = (settings.volume > -100.0f ? std::pow (10.0f, settings.volume * 0.05f) : 0.0f) * bankGain;
    k.rateRatio = 48000.0 / sampleRate; // recordings are 48 kHz material
    return k;
}

void renderStretch (GuitarVoice* voices, int numVoices, PitchWheel& wheel, float wheelRange,
                    float* out, int numSamples, const StretchConstants& k) noexcept
{
    // Voices only add into out, so it starts at zero.
    std::fill (out, out + numSamples, 0.0f);
    float wheelSemis[renderChunkSamples];

    for (int done = 0; done < numSamples; done += renderChunkSamples)
    {
        // Chunks keep wheelSemis within its stack array.
        const int len = std::min (renderChunkSamples, numSamples - done);

        for (int i = 0; i < len; ++i)
        {
            // The wheel is smoothed once per sample for all voices, even when none is active.
            wheel.position += k.bendCoef * (wheel.target - wheel.position);
            wheelSemis[i] = wheel.position * wheelRange;
        }

        // Voices add into the buffer in index order, the same order as a per-sample sum.
        for (int v = 0; v < numVoices; ++v)
            if (voices[v].active)
                renderVoice (voices[v], out + done, wheelSemis, len, k);
    }

    // The gain scales the finished sum once, not each voice.
    for (int i = 0; i < numSamples; ++i)
        out[i] *= k.outGain;
}

void renderVoice (GuitarVoice& v, float* out, const float* wheelSemis, int numSamples,
                  const StretchConstants& k) noexcept
{
    const float* const recording = v.sample->data();
    const auto size = (int) v.sample->size();

#if defined(__x86_64__) || defined(__i386__)
    // The flag is read on every call, so a test's switch takes effect at the next voice.
    if (wideVoiceRenderActive())
    {
        renderVoiceAvx2 (v, recording, size, out, wheelSemis, numSamples, k);
        return;
    }
#endif
    renderVoiceBaseline (v, recording, size, out, wheelSemis, numSamples, k);
}
