/*
 * Carries the fretboard picture from the voices to the editor: shownFretboard reduces a voice
 * array to one fret per string plus a bend, store writes that copy into the per-value atomics, and
 * load reads it back one value at a time.
 */
#include "FretState.h"

void FretState::store (const Values& values) noexcept
{
    for (size_t s = 0; s < frets.size(); ++s)
        frets[s].store (values.frets[s]);

    bend.store (values.bend);
}

FretState::Values FretState::load() const noexcept
{
    Values values;

    for (size_t s = 0; s < frets.size(); ++s)
        values.frets[s] = frets[s].load();

    values.bend = bend.load();
    return values;
}

FretState::Values shownFretboard (const GuitarVoice* voices, int numVoices, int leadNote,
                                  float wheelSemitones) noexcept
{
    FretState::Values shown;
    shown.frets.fill (-1);
    float shownGlide = 0.0f;

    for (int i = 0; i < numVoices; ++i)
    {
        const auto& v = voices[i];

        if (v.active && v.startDelay <= 0 && v.releaseLevel > 0.3f)
        {
            // stringIndex indexes the array directly, so it must lie in 0 to numGuitarStrings - 1;
            // a later voice on the same string overwrites an earlier one.
            shown.frets[(size_t) v.stringIndex] = v.fret;

            if (v.held && v.note == leadNote)
                shownGlide = v.glide;
        }
    }

    // The glide is added only when a held voice plays leadNote; otherwise the bend is the wheel
    // alone.
    shown.bend = wheelSemitones + shownGlide;
    return shown;
}
