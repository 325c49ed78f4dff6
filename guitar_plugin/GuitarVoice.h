#pragma once

#include <cstdint>
#include <vector>

//==============================================================================
/**
    One sounding string of the sampled guitar: a read position into a recording of the
    current SampleBank plus the envelopes, glide, vibrato and filter state applied to it.

    A plain record driven by VoiceEngine on the audio thread (started by it, rendered by the
    functions of VoiceRender.h). The default values are those of a silent, freshly reset voice.
*/
struct GuitarVoice
{
    bool active = false;                        ///< sounding, or waiting for its strum delay
    const std::vector<float>* sample = nullptr; ///< the recording, owned by the current bank
    double position = 0.0;                      ///< read position in recording samples
    int stringIndex = 0;                        ///< 0 (high E) to 5 (low E)
    int fret = 0;                               ///< 0 to 22
    int note = 0;                               ///< MIDI note it stands for (changed by legato glides)
    bool held = false;                          ///< the key or the legato line still holds it
    float gain = 1.0f;                          ///< velocity gain with random spread
    float glide = 0.0f;                         ///< legato pitch offset in semitones
    float glideFrom = 0.0f;                     ///< offset at the start of the running glide
    float glideTo = 0.0f;                       ///< offset at its end
    int glideLeft = 0;                          ///< samples left in the glide
    int glideLength = 1;                        ///< samples of the whole glide
    float attack = 0.0f;                        ///< fade-in level
    float attackStep = 0.0f;                    ///< fade-in increment per sample
    float releaseLevel = 1.0f;                  ///< release level
    float releaseStep = 0.0f;                   ///< release decrement per sample, 0 while not released
    float muteEnvelope = 1.0f;                  ///< palm-mute level
    float lowpassState = 0.0f;                  ///< tone filter state
    float detune = 0.0f;                        ///< random detune in semitones
    double age = 0.0;                           ///< samples produced so far
    double vibratoPhase = 0.0;                  ///< vibrato phase in cycles
    int startDelay = 0;                         ///< samples to wait before sounding (strum)
    std::uint64_t startTime = 0;                ///< engine sample clock when started

    // Kept by the render so that the vibrato-rate wobble's sine and cosine move on by a small
    // rotation from chunk to chunk instead of being computed anew.
    double wobbleAge = -1.0;                 ///< age at which they were taken, -1 none
    double wobbleSin = 0.0, wobbleCos = 1.0; ///< of the wobble's angle at that age

    /** MIDI note of the string and fret this voice plays, before any glide. */
    int baseNote() const noexcept;

    /** Lets go of the voice: it fades out over the given time, or faster when a shorter
        release is already running (a release only ever shortens). */
    void release (double seconds, double sampleRate) noexcept;

    /** Starts a glide of the pitch offset from where it is now to the given offset. */
    void glideToOffset (float semitones, int lengthSamples) noexcept;
};
