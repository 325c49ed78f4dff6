/*
 * Turns design-grid rectangles into pixel rectangles at a window width under either rounding rule.
 * It also works out the range of window widths the primary display allows, and the width the
 * window opens at, clamped into that range.
 */
#include "plugin_kit/DesignGrid.h"

#include <cmath>

juce::Rectangle<int> scaledBounds (juce::Rectangle<float> design, int windowWidth, PixelRounding rounding)
{
    // Design numbers are whole units, so number x width / 640 is exact in double and a half
    // stays a half (a float scale would tip some of them either way).
    const auto exact = [windowWidth] (float v) { return (int) std::lround ((double) v * (double) windowWidth / (double) DesignGrid::width); };

    // The product is taken in float with designScale, then rounded by juce::roundToInt.
    const auto singlePrecision = [scale = designScale (windowWidth)] (float v) { return juce::roundToInt (v * scale); };

    if (rounding == PixelRounding::singlePrecisionHalfToEven)
        return { singlePrecision (design.getX()), singlePrecision (design.getY()), singlePrecision (design.getWidth()),
                 singlePrecision (design.getHeight()) };

    // At width 480, x = 22 gives 22 x 480 / 640 = 16.5, which lround takes away from zero to 17.
    return { exact (design.getX()), exact (design.getY()), exact (design.getWidth()), exact (design.getHeight()) };
}

//==============================================================================
WindowWidthLimits windowWidthLimits (std::optional<juce::Rectangle<int>> area)
{
    WindowWidthLimits limits;

    if (area.has_value())
    {
        // The casts truncate: a 1920 x 1080 area gives byWidth 1632 and byHeight 918 x 1.6 =
        // 1468.8, so 1468; the maximum is then 1468.
        const auto byWidth = (int) (0.85 * (double) area->getWidth());
        const auto byHeight = (int) (0.85 * (double) area->getHeight() * 640.0 / 400.0);
        limits.maximum = juce::jmin (1600, byWidth, byHeight);
    }

    // When the maximum falls below 480 the minimum drops with it, so the minimum never exceeds the
    // maximum. Without an area, the limits are 480 to 1600.
    limits.minimum = juce::jmin (480, limits.maximum);
    return limits;
}

WindowWidthLimits currentWindowWidthLimits()
{
    // Without a primary display the struct's defaults stand.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return windowWidthLimits (display->userArea);
    return windowWidthLimits (std::nullopt);
}

int openingWindowWidth (const juce::var& storedWidth, WindowWidthLimits limits)
{
    // A stored 2000 with the limits above opens at 1468; no stored width gives 1056, if the limits
    // allow it.
    auto width = storedWidth.isVoid() ? defaultWindowWidth : (int) storedWidth;

    if (width < limits.minimum)
        width = limits.minimum;
    else if (width > limits.maximum)
        width = limits.maximum;
    return width;
}
