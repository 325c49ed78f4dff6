/*
 * Chooses a string and fret for a note by scoring every string that can reach it with a playable
 * recording, tracks how that choice moves the four-fret hand window, and picks the voice slot that
 * takes the note. The engine fills the context through playableStrings, calls placeNote, then
 * chooseVoice, and finally handPositionAfter with the chosen fret.
 */
#include "NotePlacement.h"

namespace
{
constexpr int maxFret = numGuitarFrets - 1;

constexpr float notACandidate = 1.0e9f;
constexpr float unplayableCost = 1.0e8f;
} // namespace

bool isPlayable (const std::vector<float>& recording) noexcept
{
    return recording.size() > shortestUnplayableRecording;
}

std::array<bool, numGuitarStrings> playableStrings (const SampleBank& bank, int note) noexcept
{
    std::array<bool, numGuitarStrings> playable {};

    for (int s = 0; s < numGuitarStrings; ++s)
    {
        // The fret is the note's distance from the open string: note 64 on string 1 (open 59) is
        // fret 5.
        const int f = note - openStringNotes[(size_t) s];
        playable[(size_t) s] = f >= 0 && f <= maxFret && isPlayable (bank.samples[(size_t) s][(size_t) f]);
    }

    return playable;
}

FretPosition placeNote (int note, const PlacementContext& context) noexcept
{
    const float h = context.handPosition;
    const bool chords = context.mode == PlayingMode::chords;
    int bestString = -1;
    float bestCost = notACandidate;

    for (int s = 0; s < numGuitarStrings; ++s)
    {
        const int f = note - openStringNotes[(size_t) s];

        if (f < 0 || f > maxFret || ! context.playable[(size_t) s])
            continue;

        float cost = 0.0f;

        if (f == 0)
        {
            cost = chords ? 0.5f : 4.0f;
        }
        else
        {
            const auto ff = (float) f;

            // With the hand at 7, frets 7 to 10 cost nothing, fret 5 costs 2 and fret 12 costs 2
            // (12 - 10).
            if (ff < h)
                cost = h - ff;
            else if (ff > h + 3.0f)
                cost = ff - (h + 3.0f);

            if (f > 17)
                cost += 0.5f * (float) (f - 17);
        }

        if (s == context.preferredString)
            cost -= 1.5f;

        // Each held voice on the string adds 100, so a second note there loses to nearly any free
        // string.
        if (chords)
            for (int i = 0; i < context.heldVoices[(size_t) s]; ++i)
                cost += 100.0f;

        // A strict comparison keeps the earlier, lower-index string on equal costs.
        if (cost < notACandidate && cost < bestCost)
        {
            bestCost = cost;
            bestString = s;
        }
    }

    if (bestString < 0 || bestCost >= unplayableCost)
        return {};

    return { bestString, note - openStringNotes[(size_t) bestString] };
}

float handPositionAfter (float handPosition, int fret) noexcept
{
    if (fret <= 0)
        return handPosition;

    const auto ff = (float) fret;

    if (handPosition > ff)
        return ff;
    if (ff > handPosition + 3.0f)
        return ff - 3.0f;
    return handPosition;
}

int chooseVoice (const GuitarVoice* voices, int numVoices) noexcept
{
    for (int i = 0; i < numVoices; ++i)
        if (! voices[i].active)
            return i;

    int chosen = -1;

    for (int i = 0; i < numVoices; ++i)
        if (! voices[i].held && (chosen < 0 || voices[i].startTime < voices[chosen].startTime))
            chosen = i;

    // Reached only when every voice is both active and held.
    if (chosen < 0)
        for (int i = 0; i < numVoices; ++i)
            if (chosen < 0 || voices[i].startTime < voices[chosen].startTime)
                chosen = i;

    return chosen;
}
