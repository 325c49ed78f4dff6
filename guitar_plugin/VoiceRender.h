#pragma once

#include "GuitarVoice.h"
#include "PlayingSettings.h"

//==============================================================================
// The per-sample render of the voices. Each voice is rendered a chunk at a time in steps: strum
// wait, pitch offsets (detune, glide, wheel), vibrato, playback rates, read positions and taps,
// interpolation with the end fade, then envelopes, palm mute, tone filter, release and gain
// into the output. The result equals a per-sample render in the order strum wait, glide,
// vibrato, end test, interpolation, end fade, fade-in, palm mute, tone, release, sum, advance.
//
// Real-time safe: nothing here allocates, locks or calls the system. The steps are built twice,
// for the baseline instruction set and for AVX2 with FMA; the second is used when the processor
// has both (the two agree to float rounding).

/** Samples rendered per voice at a time; the smoothed pitch wheel of a chunk is computed first,
    so each voice runs its chunk with its state in registers. */
constexpr int renderChunkSamples = 128;

/** Values that hold for one rendered stretch (exponentials computed once, not per sample). */
struct StretchConstants
{
    /** Samples the envelopes and the filter of a sounding voice take at a time, at most. */
    static constexpr int maxBlock = 8;

    bool muteOn;
    float muteDecay;                          ///< palm-mute envelope factor per sample
    double muteDecayPowers[maxBlock + 1];     ///< muteDecay^0 .. muteDecay^8
    float muteDecayPowersFloat[maxBlock + 1]; ///< the same, rounded to float
    bool filterOn;
    float filterCoef;                     ///< one-pole low-pass coefficient
    float filterKeepPowers[maxBlock + 1]; ///< (1 - filterCoef)^0 .. (1 - filterCoef)^8
    float depth;                          ///< vibrato depth in semitones
    float vibStart;                       ///< samples of age before the vibrato fades in
    float fadeRate;                       ///< vibrato fade-in per sample
    double vibInc;                        ///< vibrato cycles per sample
    double wobbleStep;                    ///< radians per sample of the vibrato-rate wobble
    double wobbleSin, wobbleCos;
    float bendCoef;   ///< one-pole smoothing of the pitch wheel
    float outGain;    ///< volume times the bank's gain
    double rateRatio; ///< recording samples per output sample at no pitch offset
};

/** The constants of a stretch from the settings, the host rate, the modulation wheel (0..1) and
    the bank's gain. */
StretchConstants makeStretchConstants (const PlayingSettings& settings, double sampleRate,
                                       float modWheel, float bankGain) noexcept;

/** The smoothed pitch wheel: position follows target with an 8 ms one-pole. Both -1..1. */
struct PitchWheel
{
    float position = 0.0f;
    float target = 0.0f;
};

/** Renders numSamples samples of every active voice into out (overwriting it), advancing the
    wheel's smoothing, and scales the sum by the output gain. Voices are summed in index order. */
void renderStretch (GuitarVoice* voices, int numVoices, PitchWheel& wheel, float wheelRange,
                    float* out, int numSamples, const StretchConstants& k) noexcept;

/** Adds up to renderChunkSamples samples of one active voice into out, given the wheel's pitch
    offset in semitones at each sample. The voice becomes inactive when its release ends or its
    recording runs out. */
void renderVoice (GuitarVoice& voice, float* out, const float* wheelSemis, int numSamples,
                  const StretchConstants& k) noexcept;

/** True when the AVX2/FMA build of the render is in use. */
bool wideVoiceRenderActive() noexcept;
/** Lets tests run the baseline build on a processor that has AVX2 too (false); true restores the
    start-up choice. */
void setWideVoiceRenderAllowed (bool allowed) noexcept;
