#include "GuitarVoice.h"

#include "SampleBank.h"

int GuitarVoice::baseNote() const noexcept
{
    return openStringNotes[(std::size_t) stringIndex] + fret;
}
