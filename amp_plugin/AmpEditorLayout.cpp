/*
 * Fills the editor's knob and switch tables and works out where each control sits on the 640 x 400
 * design grid. Each switch takes its parameter identifier from the processor's parameter table, so
 * the tables and the processor name the same parameters. The knob and slot positions come from
 * fixed starting points plus fixed steps, and the meter scale from a linear dB mapping.
 */
#include "amp_plugin/AmpEditorLayout.h"

namespace
{
using Processor = BrakTarnProcessor;

// The enum value is used directly as the row index into the parameter table, so each Param passed
// here must match its table row.
SwitchSpec powerSwitch (const char* text, Processor::Param parameter)
{
    return { text, parameter, Processor::parameterTable()[(size_t) parameter].id };
}
} // namespace

const std::array<KnobSpec<BrakTarnProcessor::Param>, 9> knobTable { {
    knobSpec<Processor> ("INPUT", Processor::pInput, KnobValueKind::signedDb),
    knobSpec<Processor> ("GATE", Processor::pGate, KnobValueKind::gateDb),
    knobSpec<Processor> ("BOOST", Processor::pBoost, KnobValueKind::signedDb),
    knobSpec<Processor> ("OUTPUT", Processor::pOutput, KnobValueKind::signedDb),
    knobSpec<Processor> ("TIME", Processor::pDelayTime, KnobValueKind::milliseconds),
    knobSpec<Processor> ("REPEATS", Processor::pDelayFeedback, KnobValueKind::percent),
    knobSpec<Processor> ("MIX", Processor::pDelayMix, KnobValueKind::percent),
    knobSpec<Processor> ("DECAY", Processor::pReverbDecay, KnobValueKind::seconds),
    knobSpec<Processor> ("MIX", Processor::pReverbMix, KnobValueKind::percent),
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

// Knobs 0 to 3 form the levels row at x 24, 102, 180 and 258. Knobs 4 to 6 form the delay row at
// 359, 455 and 551, and knobs 7 and 8 the reverb row at 407 and 503.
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
// Slots start 208 units apart (16, 224, 432), and each panel is 192 wide, which leaves a 16-unit
// gap between panels.
float slotX (int slot) { return 16.0f + 208.0f * (float) slot; }
} // namespace

juce::Rectangle<float> slotPanel (int slot) { return { slotX (slot), 52, 192, 92 }; }
juce::Rectangle<float> slotPower (int slot) { return { slotX (slot) + 7, 58, 110, 20 }; }
juce::Rectangle<float> slotPrevious (int slot) { return { slotX (slot) + 140, 58, 20, 20 }; }
juce::Rectangle<float> slotNext (int slot) { return { slotX (slot) + 164, 58, 20, 20 }; }
juce::Rectangle<float> slotName (int slot) { return { slotX (slot) + 8, 82, 176, 54 }; }

// Gap 0 is centred at slotX(1) - 8 = 216, midway between panel 0's right edge (208) and panel 1's
// left edge (224).
juce::Point<float> slotChevron (int gap) { return { slotX (gap + 1) - 8.0f, 98.0f }; }

juce::Rectangle<float> meterScaleFigure (int db)
{
    // Maps -54..0 dB linearly across the meter's 280 units, then shifts left by 14 to centre the
    // 28-wide figure; -12 dB gives 32 + 42 * 280 / 54 - 14 ≈ 235.8.
    const float x = meter.getX() + (float) (db + 54) * meter.getWidth() / 54.0f - 14.0f;
    return { x, 318, 28, 10 };
}
} // namespace AmpEditorGrid
