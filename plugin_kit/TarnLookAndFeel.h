#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The visual vocabulary both editors share: twelve colours, one font function and the
// look-and-feel that colours pop-up menus and draws every rotary knob. Message thread only.

/** The twelve colours of both editors, indexed 0 to 11. Painters name them by role (Palette
    below); the table keeps the order in which they were first numbered. */
extern const std::array<juce::Colour, 12> palette;

/** The palette's entries by what they paint. */
namespace Palette
{
inline const juce::Colour& lightText = palette[0];        ///< menu text, knob captions, a lit switch's text
inline const juce::Colour& backgroundBottom = palette[1]; ///< the window's gradient, bottom
inline const juce::Colour& displayFace = palette[2];      ///< a display button's face
inline const juce::Colour& panelBottom = palette[3];      ///< a section panel's gradient, bottom
inline const juce::Colour& errorText = palette[4];        ///< a status line that reports a failure
inline const juce::Colour& accent = palette[5];           ///< orange: glows, rules, lit lamps and outlines
inline const juce::Colour& highlight = palette[6];        ///< amber: hovered read-outs, pointers, menu headers
inline const juce::Colour& muted = palette[7];            ///< outlines of what is off, scales, the version
inline const juce::Colour& backgroundTop = palette[8];    ///< the window's gradient, top
inline const juce::Colour& panelTop = palette[9];         ///< a section panel's gradient, top
inline const juce::Colour& displayText = palette[10];     ///< a display button's main text
inline const juce::Colour& dimText = palette[11];         ///< captions, read-outs at rest, links
} // namespace Palette

/** The one font of the kit: "Segoe UI" at the given height, JUCE style flags (plain 0, bold 1,
    italic 2, underlined 4) and extra kerning (a proportion of the height; 0 is normal).
    Where "Segoe UI" is not installed (Linux) "DejaVu Sans" stands in, else JUCE's default
    sans-serif face, so the style flags still apply and text looks the same on every machine. */
juce::Font uiFont (float height, int styleFlags, float extraKerning);

//==============================================================================
/** JUCE's dark V4 look with the kit's pop-up menu colours and font and the kit's rotary knob.
    Each editor owns one, constructed before its widgets, and sets it on itself. */
class TarnLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TarnLookAndFeel();

    /** uiFont (15, plain, 0) for every pop-up menu. */
    juce::Font getPopupMenuFont() override;

    /** The knob: a track arc with a glowing value arc, a shadowed cap with 28 grip lines
        that turn with the value, an inner disc and a pointer that lights up under the mouse.
        A slider whose range is symmetric about zero lights its arc from the top centre. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnLookAndFeel)
};
