/*
 * Compares the drawn logo with the PNG named by EMBEDDED_LOGO and requires every pixel to match.
 * Any change to the drawing code fails here until the PNG is rewritten with make_logo.
 */
#include "logo_picture.h"

#include <gtest/gtest.h>

TEST (LogoPicture, TheEmbeddedPictureIsWhatTheToolDraws)
{
    const auto embedded = juce::ImageFileFormat::loadFrom (juce::File (EMBEDDED_LOGO));
    ASSERT_TRUE (embedded.isValid());
    EXPECT_EQ (embedded.getFormat(), juce::Image::RGB);

    const auto drawn = drawLogoPicture();
    ASSERT_EQ (embedded.getWidth(), 653);
    ASSERT_EQ (embedded.getHeight(), 244);
    ASSERT_EQ (drawn.getBounds(), embedded.getBounds());
    int differing = 0;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
            differing += drawn.getPixelAt (x, y) != embedded.getPixelAt (x, y);
    EXPECT_EQ (differing, 0) << "plugin_kit/resources/logo.png is out of date: run make_logo on it";
}
