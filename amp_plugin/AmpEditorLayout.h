#pragma once

#include "amp_plugin/BrakTarnProcessor.h"
#include "plugin_kit/DesignGrid.h"
#include "plugin_kit/EditorKnobs.h"
#include "plugin_kit/TarnEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The amp editor's geometry: every position on its 640 x 400 design grid (the kit's DesignGrid
// scales them to the window and holds the window size rules).

/** The nine knobs, in editor order: input, gate, boost, output; delay time, repeats, mix;
    reverb decay, mix. */
extern const std::array<KnobSpec<BrakTarnProcessor::Param>, 9> knobTable;

/** One on/off switch of the editor: the text on it and the parameter it drives (a row of the
    processor's parameter table, and that row's identifier). */
struct SwitchSpec
{
    const char* text;
    BrakTarnProcessor::Param parameter;
    juce::String parameterId;
};

/** The power switches of the slots, in slot order: pedal, amp, cabinet. */
extern const std::array<SwitchSpec, 3> slotSwitchTable;

/** The other switches, in editor order: level match, delay, reverb. */
extern const std::array<SwitchSpec, 3> switchTable;

/** Design rectangle of knob i (0 to 8); its caption and read-out reach 14 units out on both
    sides of it. */
juce::Rectangle<float> knobBounds (int index);

/** Design rectangles of the editor, in design units (640 x 400). */
namespace AmpEditorGrid
{
juce::Rectangle<float> slotPanel (int slot); ///< painted panel of slot 0 (pedal), 1 (amp), 2 (cabinet)
juce::Rectangle<float> slotPower (int slot);
juce::Rectangle<float> slotPrevious (int slot);
juce::Rectangle<float> slotNext (int slot);
juce::Rectangle<float> slotName (int slot);

inline const juce::Rectangle<float> header { 0, 0, 640, 44 };
inline const juce::Rectangle<float> logo { 2, 0, 222, 60 };
inline const juce::Rectangle<float> presetPrevious { 232, 11, 22, 22 };
inline const juce::Rectangle<float> preset { 258, 7, 336, 30 };
inline const juce::Rectangle<float> presetNext { 598, 11, 22, 22 };
inline const juce::Rectangle<float> levelsPanel { 16, 152, 312, 232 };
inline const juce::Rectangle<float> delayPanel { 336, 152, 288, 112 };
inline const juce::Rectangle<float> reverbPanel { 336, 272, 288, 112 };
inline const juce::Rectangle<float> delaySwitch { 343, 157, 110, 20 };
inline const juce::Rectangle<float> reverbSwitch { 343, 277, 110, 20 };
inline const juce::Rectangle<float> meter { 32, 298, 280, 18 };
inline const juce::Rectangle<float> levelMatch { 32, 350, 92, 20 };
inline const juce::Rectangle<float> makerLink { 244, 350, 70, 20 };
inline const juce::Rectangle<float> serviceLink { 400, 385, 228, 13 };

inline const juce::Rectangle<float> levelsCaption { 30, 157, 120, 20 };
inline const juce::Rectangle<float> outputLevelCaption { 32, 285, 120, 11 };

/** The centre of the chevron in gap 0 (pedal to amp) or 1 (amp to cabinet) between the slots. */
juce::Point<float> slotChevron (int gap);

/** The meter scale's figures, in dB; -54 dB is the meter's left edge and 0 dB its right. */
inline constexpr int meterScaleDb[] { -48, -36, -24, -12, -6, 0 };
/** Where the figure for a level (in dB) is written under the meter. */
juce::Rectangle<float> meterScaleFigure (int db);

inline const StatusLineLayout statusLine { { 136, 344, 104, 32 }, { 136, 344, 176, 32 }, 9.0f };
} // namespace AmpEditorGrid
