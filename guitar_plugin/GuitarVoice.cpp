/*
 * Computes a voice's base note and starts its release fade and legato glide by setting the
 * per-sample state that the render reads.
 */
#include "GuitarVoice.h"

#include "SampleBank.h"

#include <algorithm>

int GuitarVoice::baseNote() const noexcept
{
    return openStringNotes[(std::size_t) stringIndex] + fret;
}

void GuitarVoice::release (double seconds, double sampleRate) noexcept
{
    held = false;
    // A time under one sample gives a step of 1, a one-sample fade.
    const auto step = (float) (1.0 / std::max (1.0, seconds * sampleRate));
    releaseStep = std::max (releaseStep, step);
}

void GuitarVoice::glideToOffset (float semitones, int lengthSamples) noexcept
{
    glideFrom = glide;
    glideTo = semitones;
    glideLength = lengthSamples;
    glideLeft = lengthSamples;
}
