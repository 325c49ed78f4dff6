#include "amp_plugin/AmpEditorLayout.h"

#include <cmath>

namespace
{
using Processor = BrakTarnProcessor;

KnobSpec knob (const char* caption, Processor::Param parameter, KnobValueKind kind)
{
    return { caption, parameter, kind, Processor::parameterTable()[(size_t) parameter].id };
}

SwitchSpec powerSwitch (const char* text, Processor::Param parameter)
{
    return { text, parameter, Processor::parameterTable()[(size_t) parameter].id };
}
} // namespace

const std::array<KnobSpec, 9> knobTable { {
    knob ("INPUT", Processor::pInput, KnobValueKind::signedDb),
    knob ("GATE", Processor::pGate, KnobValueKind::gateDb),
    knob ("BOOST", Processor::pBoost, KnobValueKind::signedDb),
    knob ("OUTPUT", Processor::pOutput, KnobValueKind::signedDb),
    knob ("TIME", Processor::pDelayTime, KnobValueKind::milliseconds),
    knob ("REPEATS", Processor::pDelayFeedback, KnobValueKind::percent),
    knob ("MIX", Processor::pDelayMix, KnobValueKind::percent),
    knob ("DECAY", Processor::pReverbDecay, KnobValueKind::seconds),
    knob ("MIX", Processor::pReverbMix, KnobValueKind::percent),
} };

const std::array<SwitchSpec, 3> slotSwitchTable { {
    powerSwitch ("PEDAL", Processor::pPedalOn),
    powerSwitch ("AMP", Processor::pAmpOn),
    powerSwitch ("CABINET", Processor::pCabOn),
} };

const std::array<SwitchSpec, 3> switchTable { {
    powerSwitch ("LEVEL MATCH", Processor::pLevelMatch),
    powerSwitch ("DELAY", Processor::pDelayOn),
    powerSwitch ("REVERB", Processor::pReverbOn),
} };

juce::Rectangle<float> knobBounds (int index)
{
    if (index < 4)
        return { 24.0f + 78.0f * (float) index, 182.0f, 62.0f, 62.0f };
    if (index < 7)
        return { 359.0f + 96.0f * (float) (index - 4), 184.0f, 50.0f, 50.0f };
    return { 407.0f + 96.0f * (float) (index - 7), 304.0f, 50.0f, 50.0f };
}

namespace AmpEditorGrid
{
namespace
{
float slotX (int slot) { return 16.0f + 208.0f * (float) slot; }
} // namespace

juce::Rectangle<float> slotPanel (int slot) { return { slotX (slot), 52, 192, 92 }; }
juce::Rectangle<float> slotPower (int slot) { return { slotX (slot) + 7, 58, 110, 20 }; }
juce::Rectangle<float> slotPrevious (int slot) { return { slotX (slot) + 140, 58, 20, 20 }; }
juce::Rectangle<float> slotNext (int slot) { return { slotX (slot) + 164, 58, 20, 20 }; }
juce::Rectangle<float> slotName (int slot) { return { slotX (slot) + 8, 82, 176, 54 }; }

juce::Rectangle<float> knobCaption (int index)
{
    const auto k = knobBounds (index);
    return { k.getX() - 14, k.getBottom() + 1, k.getWidth() + 28, 12 };
}

juce::Rectangle<float> knobReadout (int index)
{
    const auto k = knobBounds (index);
    return { k.getX() - 14, k.getBottom() + 12, k.getWidth() + 28, 12 };
}

juce::Point<float> slotChevron (int gap) { return { slotX (gap + 1) - 8.0f, 98.0f }; }

juce::Rectangle<float> meterScaleFigure (int db)
{
    const float x = meter.getX() + (float) (db + 54) * meter.getWidth() / 54.0f - 14.0f;
    return { x, 318, 28, 10 };
}

juce::Rectangle<float> statusLine (bool showingError)
{
    return { 136, 344, showingError ? 176.0f : 104.0f, 32 };
}
} // namespace AmpEditorGrid
