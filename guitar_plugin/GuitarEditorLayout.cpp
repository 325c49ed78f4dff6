/*
 * Defines the guitar editor's design-grid tables: the ten knobs with their captions, parameters
 * and read-out kinds, and the four background panels. It also supplies the arithmetic that places
 * the knobs in rows and each panel's caption in its corner.
 */
#include "guitar_plugin/GuitarEditorLayout.h"

namespace GuitarEditorGrid
{
using Processor = GuitarProcessor;
const std::array<KnobSpec<Processor::Param>, numKnobs> knobTable { {
    knobSpec<Processor> ("BEND TIME", Processor::pBendTime, KnobValueKind::milliseconds),
    knobSpec<Processor> ("STRUM", Processor::pStrum, KnobValueKind::fineMilliseconds),
    knobSpec<Processor> ("RELEASE", Processor::pRelease, KnobValueKind::milliseconds),
    knobSpec<Processor> ("PALM MUTE", Processor::pMute, KnobValueKind::percentOrOff),
    knobSpec<Processor> ("DEPTH", Processor::pVibDepth, KnobValueKind::centsOrOff),
    knobSpec<Processor> ("RATE", Processor::pVibRate, KnobValueKind::hertz),
    knobSpec<Processor> ("DELAY", Processor::pVibDelay, KnobValueKind::milliseconds),
    knobSpec<Processor> ("TONE", Processor::pTone, KnobValueKind::percent),
    knobSpec<Processor> ("VOLUME", Processor::pVolume, KnobValueKind::signedDb),
    knobSpec<Processor> ("WHEEL", Processor::pWheelRange, KnobValueKind::semitones),
} };

// Order matters: the first panel has no caption, while the other three are captioned.
const std::array<Panel, 4> panels { {
    { { 16.0f, 52.0f, 608.0f, 88.0f }, nullptr },
    { { 16.0f, 148.0f, 312.0f, 236.0f }, "PLAYING" },
    { { 336.0f, 148.0f, 288.0f, 114.0f }, "VIBRATO" },
    { { 336.0f, 270.0f, 288.0f, 114.0f }, "GUITAR" },
} };

juce::Rectangle<float> knobBounds (int index)
{
    // Knobs 0 to 3 form the PLAYING row, 78 units apart: knob 3 starts at x = 28 + 234 = 262.
    if (index < 4)
        return { 28.0f + 78.0f * (float) index, 258.0f, 54.0f, 54.0f };
    // Knobs 4 to 6 sit 96 apart in the VIBRATO row at y 178, and 7 to 9 sit in the GUITAR row at y
    // 300. Knob 5 and knob 8 therefore share x = 455.
    if (index < 7)
        return { 359.0f + 96.0f * (float) (index - 4), 178.0f, 50.0f, 50.0f };
    return { 359.0f + 96.0f * (float) (index - 7), 300.0f, 50.0f, 50.0f };
}

juce::Rectangle<float> panelCaption (const Panel& panel)
{
    // For "PLAYING" at (16, 148), the caption box is 120 x 20 at (30, 153).
    return { panel.area.getX() + 14.0f, panel.area.getY() + 5.0f, 120.0f, 20.0f };
}
} // namespace GuitarEditorGrid
