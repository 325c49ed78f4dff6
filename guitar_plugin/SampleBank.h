#pragma once

#include <array>
#include <cstddef>
#include <vector>

//==============================================================================
/** Number of strings of the sampled guitar; string 0 is the high E, string 5 the low E. */
constexpr int numGuitarStrings = 6;
/** Frets recorded per string, 0 (open) to 22. */
constexpr int numGuitarFrets = 23;

/** MIDI notes of the open strings, string 0 (high E) to string 5 (low E).
    String s at fret f plays the note openStringNotes[s] + f. */
constexpr std::array<int, numGuitarStrings> openStringNotes { 64, 59, 55, 50, 45, 40 };

/** A recording is played only when it holds more than this many samples (after its onset
    trim); the loader leaves shorter ones out, so every recording in a bank can be played. */
constexpr std::size_t shortestUnplayableRecording = 4800;

//==============================================================================
/**
    One pickup's recordings: every string and fret, as mono float samples that are
    always played as 48 kHz material.

    Built by the loader thread and handed to the audio thread whole; the voices only
    read it, and it is never changed once it has been handed over.
*/
struct SampleBank
{
    /** Recording of string s (0 = high E) and fret f (0 = open), trimmed to just before its
        onset; an empty vector means there is no recording for that string and fret. */
    std::array<std::array<std::vector<float>, numGuitarFrets>, numGuitarStrings> samples;

    /** Common gain of the bank: 0.5 divided by the median peak of its files. */
    float gain = 1.0f;

    /** Number of files loaded into the bank. */
    int loadedCount = 0;
};
