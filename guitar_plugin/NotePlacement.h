#pragma once

#include "GuitarVoice.h"
#include "PlayingSettings.h"
#include "SampleBank.h"

#include <array>

//==============================================================================
// Where a note is played on the neck and which voice plays it. Pure functions: the voice
// engine gathers their inputs and applies their results.

/** Lowest fret of the four-fret window in which the hand starts. */
constexpr float initialHandPosition = 7.0f;

/** A string and fret for a note; stringIndex is -1 when no string can play the note. */
struct FretPosition
{
    int stringIndex = -1;
    int fret = 0;
};

/** What the placement looks at besides the note. */
struct PlacementContext
{
    PlayingMode mode = PlayingMode::lead;
    float handPosition = initialHandPosition;
    int preferredString = -1; ///< -1 none
    /** Whether each string has a playable recording of the note (at the note's fret). */
    std::array<bool, numGuitarStrings> playable {};
    /** Held, sounding voices on each string (only chords mode avoids them). */
    std::array<int, numGuitarStrings> heldVoices {};
};

/** True when a recording is long enough to be played (more than 4800 samples after its trim). */
bool isPlayable (const std::vector<float>& recording) noexcept;

/** Which strings of a bank hold a playable recording of the note. */
std::array<bool, numGuitarStrings> playableStrings (const SampleBank& bank, int note) noexcept;

/** The cheapest string for the note: open strings suit chords better than lead lines, frets
    outside the four-fret hand window cost their stretch, frets above 17 cost extra, the
    preferred string gets a discount and in chords mode a string already holding a note pays
    heavily. Equal costs go to the lower string index (the higher-pitched string). */
FretPosition placeNote (int note, const PlacementContext& context) noexcept;

/** Where the hand is after playing a fret: it moves just far enough to reach the fret; open
    strings leave it where it is. */
float handPositionAfter (float handPosition, int fret) noexcept;

/** Index of the voice that plays a new note: the first silent one; when all are sounding, the
    oldest released voice, else the oldest held one (the lower index on equal start times). */
int chooseVoice (const GuitarVoice* voices, int numVoices) noexcept;
