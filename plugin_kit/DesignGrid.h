#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// Both editors are drawn on a 640 x 400 design grid scaled by the window's width / 640. This is
// that grid, how its rectangles become pixels at a window width, and the rules for the window's
// size: the limits the display allows, the width the window opens at and the height of a width.

namespace DesignGrid
{
constexpr float width = 640.0f;
constexpr float height = 400.0f;
} // namespace DesignGrid

/** The scale of a window width: width / 640, in single precision. */
inline float designScale (int windowWidth) { return (float) windowWidth / DesignGrid::width; }

/** A design rectangle at a scale, still in fractions of a pixel: each of its four numbers times
    the scale. */
inline juce::Rectangle<float> scaledDesign (juce::Rectangle<float> design, float scale)
{
    return { design.getX() * scale, design.getY() * scale, design.getWidth() * scale, design.getHeight() * scale };
}

/** How a design number times the scale becomes a whole pixel count. The amp editor's layout
    takes the exact product and rounds halves away from zero; the guitar editor's takes the
    product of the number and designScale in single precision and rounds halves to even. The two
    differ only at a product of a whole number and a half (at width 480, 22 x 0.75 = 16.5 gives 17
    or 16), and each editor keeps its own so that no control moves by a pixel. */
enum class PixelRounding
{
    exactHalfAwayFromZero,
    singlePrecisionHalfToEven
};

/** A design rectangle at a window width: each of its four numbers scaled and rounded to a whole
    pixel on its own. */
juce::Rectangle<int> scaledBounds (juce::Rectangle<float> design, int windowWidth,
                                   PixelRounding rounding = PixelRounding::exactHalfAwayFromZero);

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
