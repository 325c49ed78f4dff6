#include "plugin_kit/FittedText.h"
#include "plugin_kit/TarnButton.h"
#include "plugin_kit/TarnLookAndFeel.h"

#include "KitDrawing.h"

using namespace kittest;

namespace
{
/** Text drawn by a function into a transparent image, white on nothing. */
template <typename Draw>
juce::Image drawn (int width, int height, Draw&& draw)
{
    auto image = blankImage (width, height);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    draw (g);
    return image;
}

/** Number of pixels whose colours differ. */
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

bool hasInk (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                return true;
    return false;
}
} // namespace

class FittedTextTest : public GuiTest
{
};

TEST_F (FittedTextTest, ATooWideLineIsCondensedToEightyPercentBeforeItLosesLetters)
{
    const auto font = uiFont (14.0f, juce::Font::bold, 0.1f);
    const juce::String text ("WHEN KEYS OVERLAP");
    const float natural = font.getStringWidthFloat (text);
    ASSERT_GT (natural, 50.0f);

    // Each case: the area's width as a share of the text's own width, and how JUCE's plain
    // drawText must draw the same text for the picture to be the same: at which horizontal
    // scale, and whether it may shorten it.
    struct Case
    {
        const char* name;
        float share;
        float expectedScale;
        bool shortened;
    };
    const Case cases[] = {
        { "room to spare", 1.2f, 1.0f, false },
        { "just fits", 1.0f, 1.0f, false },
        { "needs 90 %", 0.9f, 0.9f, false },
        { "needs 80 %", 0.8f, 0.8f, false },
        { "needs 70 %: 80 % and an ellipsis", 0.7f, 0.8f, true },
        { "needs 40 %: 80 % and an ellipsis", 0.4f, 0.8f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::Rectangle<float> area (3.0f, 2.0f, natural * c.share, 20.0f);
        const int width = (int) natural + 10, height = 24;

        const auto fitted = drawn (width, height, [&] (juce::Graphics& g) {
            g.setFont (font);
            drawFittedLine (g, text, area, juce::Justification::centredLeft);
            EXPECT_EQ (g.getCurrentFont(), font) << "the context's font is left as it was";
        });
        const auto reference = drawn (width, height, [&] (juce::Graphics& g) {
            g.setFont (font.withHorizontalScale (c.expectedScale));
            g.drawText (text, area, juce::Justification::centredLeft, c.shortened);
        });
        ASSERT_TRUE (hasInk (fitted));
        EXPECT_EQ (differingPixels (fitted, reference), 0);

        if (c.shortened)
        {
            // The whole text at 80 % is wider than the area: only an ellipsis makes it fit.
            const auto whole = drawn (width, height, [&] (juce::Graphics& g) {
                g.setFont (font.withHorizontalScale (0.8f));
                g.drawText (text, area, juce::Justification::centredLeft, false);
            });
            EXPECT_GT (differingPixels (fitted, whole), 0);
        }
    }
}

TEST_F (FittedTextTest, CentredAndRightPlacementsFollowTheCondensedWidth)
{
    const auto font = uiFont (12.0f, juce::Font::plain, 0.0f);
    const juce::String text ("Level Match");
    const float natural = font.getStringWidthFloat (text);
    const juce::Rectangle<float> area (5.0f, 0.0f, 0.85f * natural, 16.0f);

    for (const auto justification : { juce::Justification::centred, juce::Justification::centredRight })
    {
        const auto fitted = drawn ((int) natural + 12, 16, [&] (juce::Graphics& g) {
            g.setFont (font);
            drawFittedLine (g, text, area, justification);
        });
        const auto reference = drawn ((int) natural + 12, 16, [&] (juce::Graphics& g) {
            g.setFont (font.withHorizontalScale (0.85f));
            g.drawText (text, area, justification, false);
        });
        EXPECT_EQ (differingPixels (fitted, reference), 0) << (int) justification;
    }
}

TEST_F (FittedTextTest, ADisplayCaptionThatIsTooWideIsDrawnWholeAndCondensed)
{
    // The guitar editor's legato chooser: a 106 x 30 display at scale 1, whose caption takes the
    // top 11 px of the inner area (8, 4, 90, 22). "WHEN KEYS OVERLAP" in the caption face is
    // wider than 90 px wherever the layout's own face is not installed, but fits at 80 %.
    const auto captionFont = uiFont (9.0f, juce::Font::bold, 0.1f);
    const juce::String caption ("WHEN KEYS OVERLAP");
    const float natural = captionFont.getStringWidthFloat (caption);
    if (natural <= 91.0f)
        GTEST_SKIP() << "the caption fits without condensing in this face";
    ASSERT_LE (0.8f * natural, 90.0f) << "the caption does not fit even at 80 %";

    auto paint = [] (const juce::String& captionText) {
        TarnButton button (TarnButton::display);
        button.setBounds (0, 0, 106, 30);
        button.setTexts ({}, captionText);
        auto image = blankImage (106, 30);
        juce::Graphics g (image);
        button.paintEntireComponent (g, true);
        return image;
    };

    const auto withCaption = paint ("When keys overlap");
    // The same display without a caption, and the whole caption drawn by JUCE at the scale that
    // makes it exactly 90 px wide.
    auto reference = paint ({});
    {
        juce::Graphics g (reference);
        g.setColour (palette[7].brighter (0.25f));
        g.setFont (captionFont.withHorizontalScale (90.0f / natural));
        g.drawText (caption, juce::Rectangle<float> (8.0f, 4.0f, 90.0f, 11.0f), juce::Justification::centredLeft, false);
    }
    EXPECT_EQ (differingPixels (withCaption, reference), 0);
}

TEST_F (FittedTextTest, TextsThatFitAreDrawnExactlyAsBefore)
{
    // Every look's text that fits its place is drawn as JUCE's drawText draws it: compared with
    // the same text drawn by the test over a button without text.
    struct Case
    {
        TarnButton::Style style;
        juce::Rectangle<float> place;
        float height;
        int flags;
        float kerning;
        juce::Justification justification;
    };
    const int W = 120, H = 24;
    const Case cases[] = {
        { TarnButton::powerSwitch, { 0.92f * H, 0.0f, W - 0.92f * H, (float) H }, 0.56f * H, juce::Font::bold, 0.14f, juce::Justification::centredLeft },
        { TarnButton::toggle, { 1.0f, 1.0f, W - 2.0f, H - 2.0f }, 0.46f * H, juce::Font::bold, 0.1f, juce::Justification::centred },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.style);
        auto paint = [&] (const juce::String& text) {
            TarnButton button (c.style);
            button.setBounds (0, 0, W, H);
            button.setTexts (text, {});
            auto image = blankImage (W, H);
            juce::Graphics g (image);
            button.paintEntireComponent (g, true);
            return image;
        };
        const auto withText = paint ("PEDAL");
        auto reference = paint ({});
        {
            juce::Graphics g (reference);
            g.setColour (palette[11]);
            g.setFont (uiFont (c.height, c.flags, c.kerning));
            g.drawText ("PEDAL", c.place, c.justification, true);
        }
        EXPECT_EQ (differingPixels (withText, reference), 0);
    }
}
