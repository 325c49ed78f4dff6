#pragma once

// Off-screen drawing helpers for the kit's tests: a JUCE GUI context, blank images, pixel
// reads and colour comparison with a tolerance per channel.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace kittest
{
/** A fixture that brings up JUCE's message manager and desktop (no display needed). */
class GuiTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

/** A transparent ARGB image. */
inline juce::Image blankImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true);
}

/** The (unpremultiplied) colour of the pixel that holds the point (x, y). */
inline juce::Colour pixelAt (const juce::Image& image, float x, float y)
{
    return image.getPixelAt ((int) std::floor (x), (int) std::floor (y));
}

/** Every channel (alpha included) within the tolerance. */
inline ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int d[] = { actual.getAlpha() - expected.getAlpha(), actual.getRed() - expected.getRed(),
                      actual.getGreen() - expected.getGreen(), actual.getBlue() - expected.getBlue() };
    for (int v : d)
        if (std::abs (v) > tolerance)
            return ::testing::AssertionFailure()
                   << "got " << actual.toDisplayString (true) << ", expected "
                   << expected.toDisplayString (true) << " (tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

/** Premultiplied channels within the tolerance: for translucent pixels, whose unpremultiplied
    colour is coarse at low alpha. */
inline ::testing::AssertionResult premultipliedNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto a = actual.getPixelARGB(), e = expected.getPixelARGB();
    const int d[] = { a.getAlpha() - e.getAlpha(), a.getRed() - e.getRed(), a.getGreen() - e.getGreen(),
                      a.getBlue() - e.getBlue() };
    for (int v : d)
        if (std::abs (v) > tolerance)
            return ::testing::AssertionFailure()
                   << "got " << actual.toDisplayString (true) << ", expected "
                   << expected.toDisplayString (true) << " (premultiplied, tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

/** A right-, left- or middle-button event on the component at the given position. */
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::ModifierKeys mods,
                                    juce::Point<float> position = { 5.0f, 5.0f })
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, position, now, 1, false);
}

inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys middleButton { juce::ModifierKeys::middleButtonModifier };
} // namespace kittest
