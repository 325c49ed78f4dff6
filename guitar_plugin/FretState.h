#pragma once

#include "GuitarVoice.h"
#include "SampleBank.h"

#include <array>
#include <atomic>

//==============================================================================
/**
    What the fretboard shows: per string the fret that sounds (-1 for a silent string), and the
    bend in semitones.

    Threading: written by the audio thread after every rendered stretch, read by the editor's
    timer. Each value is stored and loaded atomically; the seven are not one unit, so a reader
    may see the frets of one publish and the bend of another.
*/
struct FretState
{
    /** A plain copy of the published values. */
    struct Values
    {
        std::array<int, numGuitarStrings> frets;
        float bend;
    };

    std::array<std::atomic<int>, numGuitarStrings> frets {};
    std::atomic<float> bend { 0.0f };

    /** Stores the six frets one after another, then the bend. */
    void store (const Values& values) noexcept;
    /** Loads the six frets and the bend. */
    Values load() const noexcept;
};

/** The fretboard the voices make: the fret of every voice that sounds (started, past its strum
    delay, release level above 0.3; a later voice on a string wins), and the bend: the wheel's
    semitones plus the glide of the held lead voice. */
FretState::Values shownFretboard (const GuitarVoice* voices, int numVoices, int leadNote,
                                  float wheelSemitones) noexcept;
