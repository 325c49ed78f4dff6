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

/** Compares four channels (alpha, red, green, blue) within the tolerance. */
inline ::testing::AssertionResult channelsNear (const int (&a)[4], const int (&e)[4], int tolerance,
                                                juce::Colour actual, juce::Colour expected)
{
    for (int i = 0; i < 4; ++i)
        if (std::abs (a[i] - e[i]) > tolerance)
            return ::testing::AssertionFailure()
                   << "got " << actual.toDisplayString (true) << ", expected "
                   << expected.toDisplayString (true) << " (tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

/** Every channel (alpha included) within the tolerance. */
inline ::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int a[] = { actual.getAlpha(), actual.getRed(), actual.getGreen(), actual.getBlue() };
    const int e[] = { expected.getAlpha(), expected.getRed(), expected.getGreen(), expected.getBlue() };
    return channelsNear (a, e, tolerance, actual, expected);
}

/** Premultiplied channels within the tolerance: for translucent pixels, whose unpremultiplied
    colour is coarse at low alpha. */
inline ::testing::AssertionResult premultipliedNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto pa = actual.getPixelARGB(), pe = expected.getPixelARGB();
    const int a[] = { pa.getAlpha(), pa.getRed(), pa.getGreen(), pa.getBlue() };
    const int e[] = { pe.getAlpha(), pe.getRed(), pe.getGreen(), pe.getBlue() };
    return channelsNear (a, e, tolerance, actual, expected);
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
