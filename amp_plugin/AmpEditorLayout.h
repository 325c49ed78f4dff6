#pragma once

#include "amp_plugin/BrakTarnProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

// The amp editor's geometry: every position on its 640 x 400 design grid, how a design
// rectangle becomes a child's bounds at the window's scale, and the window size rules.

/** How a knob's value is written under it. */
enum class KnobValueKind
{
    signedDb,     ///< "+1.5 dB", "0.0 dB", "-0.1 dB"
    gateDb,       ///< "OFF" at the bottom of the range, else "-45.5 dB"
    milliseconds, ///< "438 ms"
    seconds,      ///< "2.3 s"
    percent       ///< "20 %"
};

/** One knob of the editor: caption painted under it, parameter it drives (a row of the
    processor's parameter table, and that row's identifier), value text kind. */
struct KnobSpec
{
    const char* caption;
    BrakTarnProcessor::Param parameter;
    KnobValueKind kind;
    juce::String parameterId;
};

/** The nine knobs, in editor order: input, gate, boost, output; delay time, repeats, mix;
    reverb decay, mix. */
extern const std::array<KnobSpec, 9> knobTable;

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

/** Design rectangle of knob i (0 to 8). */
juce::Rectangle<float> knobBounds (int index);

/** Design rectangles of the editor, in design units (640 x 400). */
namespace AmpEditorGrid
{
constexpr float designWidth = 640.0f;
constexpr float designHeight = 400.0f;

juce::Rectangle<float> slotPanel (int slot);    ///< painted panel of slot 0 (pedal), 1 (amp), 2 (cabinet)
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

/** The status line; wider while it shows an error. */
juce::Rectangle<float> statusLine (bool showingError);
} // namespace AmpEditorGrid

/** A design rectangle at a window width: each of its four numbers times width / 640, rounded
    to the nearest integer on its own (halves away from zero). */
juce::Rectangle<int> scaledBounds (juce::Rectangle<float> design, int windowWidth);

//==============================================================================
/** The range the window's width may take. */
struct WindowWidthLimits
{
    int minimum = 480;
    int maximum = 1600;
};

/** The width of the window before the user or a stored width changes it. */
constexpr int defaultWindowWidth = 1056;

/** Height for a width at the fixed 640 : 400 aspect (integer division). */
constexpr int windowHeightFor (int width) { return width * 400 / 640; }

/** Limits from the area of the primary display (none without a display): the maximum is
    min (1600, 0.85 x its width, 0.85 x its height x 640 / 400), each product truncated; the
    minimum min (480, maximum). */
WindowWidthLimits windowWidthLimits (std::optional<juce::Rectangle<int>> primaryDisplayArea);

/** The limits for the display this process sees now (JUCE's primary display's user area). */
WindowWidthLimits currentWindowWidthLimits();

/** The width the editor opens at: the stored width as an int (defaultWindowWidth when none is
    stored), raised to the minimum or lowered to the maximum. */
int openingWindowWidth (const juce::var& storedWidth, WindowWidthLimits limits);
