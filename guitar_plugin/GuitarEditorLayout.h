#pragma once

#include "guitar_plugin/GuitarProcessor.h"
#include "plugin_kit/DesignGrid.h"
#include "plugin_kit/EditorKnobs.h"
#include "plugin_kit/TarnEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The guitar editor's geometry: every position on its 640 x 400 design grid (the kit's
// DesignGrid scales them to the window and holds the window size rules). Its controls are
// placed with PixelRounding::singlePrecisionHalfToEven.

namespace GuitarEditorGrid
{
constexpr int numKnobs = 10;

/** The ten knobs, in editor order: bend time, strum, release, palm mute (PLAYING); vibrato
    depth, rate, delay (VIBRATO); tone, volume, wheel range (GUITAR). */
extern const std::array<KnobSpec<GuitarProcessor::Param>, numKnobs> knobTable;

/** Design rectangle of knob i (0 to 9); its caption and read-out reach 16 and 20 units out on
    both sides of it. */
juce::Rectangle<float> knobBounds (int index);

/** A panel of the background with its caption (none for the fretboard's panel). */
struct Panel
{
    juce::Rectangle<float> area;
    const char* caption;
};

/** The fretboard's panel, "PLAYING", "VIBRATO" and "GUITAR". */
extern const std::array<Panel, 4> panels;

/** Where a panel's caption is painted, in its top left corner. */
juce::Rectangle<float> panelCaption (const Panel&);

inline const juce::Rectangle<float> header { 0, 0, 640, 44 };
inline const juce::Rectangle<float> fretboard { 26, 56, 588, 76 };
inline const juce::Rectangle<float> logo { 2, 0, 306, 60 };
inline const juce::Rectangle<float> stylePrevious { 352, 11, 22, 22 };
inline const juce::Rectangle<float> style { 378, 7, 216, 30 };
inline const juce::Rectangle<float> styleNext { 598, 11, 22, 22 };
inline const juce::Rectangle<float> link { 244, 351, 70, 20 };
inline const juce::Rectangle<float> pickupPrevious { 28, 177, 20, 20 };
inline const juce::Rectangle<float> pickup { 52, 172, 240, 30 };
inline const juce::Rectangle<float> pickupNext { 296, 177, 20, 20 };
inline const juce::Rectangle<float> lead { 28, 213, 56, 22 };
inline const juce::Rectangle<float> chords { 88, 213, 66, 22 };
inline const juce::Rectangle<float> legatoPrevious { 162, 214, 20, 20 };
inline const juce::Rectangle<float> legato { 186, 209, 106, 30 };
inline const juce::Rectangle<float> legatoNext { 296, 214, 20, 20 };

inline const StatusLineLayout statusLine { { 30, 344, 202, 34 }, { 30, 344, 284, 34 }, 9.5f };
} // namespace GuitarEditorGrid
