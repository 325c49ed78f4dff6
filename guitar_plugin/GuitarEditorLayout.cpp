#include "guitar_plugin/GuitarEditorLayout.h"

namespace GuitarEditorGrid
{
using P = GuitarProcessor;
const std::array<KnobRow, numKnobs> knobTable { {
    { P::pBendTime, "BEND TIME" },
    { P::pStrum, "STRUM" },
    { P::pRelease, "RELEASE" },
    { P::pMute, "PALM MUTE" },
    { P::pVibDepth, "DEPTH" },
    { P::pVibRate, "RATE" },
    { P::pVibDelay, "DELAY" },
    { P::pTone, "TONE" },
    { P::pVolume, "VOLUME" },
    { P::pWheelRange, "WHEEL" },
} };

const std::array<Panel, 4> panels { {
    { { 16.0f, 52.0f, 608.0f, 88.0f }, nullptr },
    { { 16.0f, 148.0f, 312.0f, 236.0f }, "PLAYING" },
    { { 336.0f, 148.0f, 288.0f, 114.0f }, "VIBRATO" },
    { { 336.0f, 270.0f, 288.0f, 114.0f }, "GUITAR" },
} };

juce::Rectangle<float> knobBounds (int index)
{
    if (index < 4)
        return { 28.0f + 78.0f * (float) index, 258.0f, 54.0f, 54.0f };
    if (index < 7)
        return { 359.0f + 96.0f * (float) (index - 4), 178.0f, 50.0f, 50.0f };
    return { 359.0f + 96.0f * (float) (index - 7), 300.0f, 50.0f, 50.0f };
}

juce::Rectangle<float> knobCaption (int index)
{
    const auto k = knobBounds (index);
    return { k.getX() - 16.0f, k.getBottom() + 1.0f, k.getWidth() + 32.0f, 12.0f };
}

juce::Rectangle<float> knobReadout (int index)
{
    const auto k = knobBounds (index);
    return { k.getX() - 20.0f, k.getBottom() + 12.0f, k.getWidth() + 40.0f, 12.0f };
}

juce::Rectangle<float> panelCaption (const Panel& panel)
{
    return { panel.area.getX() + 14.0f, panel.area.getY() + 5.0f, 120.0f, 20.0f };
}

juce::Rectangle<float> statusLine (bool showingVersion)
{
    return { 30, 344, showingVersion ? 202.0f : 284.0f, 34 };
}
} // namespace GuitarEditorGrid
