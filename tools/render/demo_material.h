#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Deterministic demo material, so a render can be tried with nothing from outside. */
namespace demo
{
/** About six seconds of mono, plucked-string guitar notes (an arpeggio, a strummed chord and
    a short line) at the given rate, peaking at -6 dBFS. The same on every call. */
juce::AudioBuffer<float> makeGuitarInput (double sampleRate);

/** A short phrase for a guitar instrument at 120 bpm: a line of eighth notes, a held power
    chord and a last high note; one track with its tempo, 960 ticks per quarter note. */
juce::MidiFile makeGuitarPhrase();
} // namespace demo
