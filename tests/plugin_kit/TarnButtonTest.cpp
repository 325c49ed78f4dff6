/*
 * Tests how TarnButton paints and handles the mouse, using Google Test fixtures. The local paint
 * helper sizes a button, sets its toggle and mouse state, and renders it into a blank image. Most
 * tests then read single pixels, or the most opaque pixel in a region, and compare lamp, glow,
 * fill, outline, chevron, face and text colours with expected values for each style and state. The
 * other tests call the mouse handlers directly to check right-clicks, and paint buttons of size 0
 * to 2 to check nothing lands outside them.
 */
#include "plugin_kit/TarnButton.h"

#include "KitDrawing.h"

using namespace kittest;

namespace
{
// Expected colours shared by the cases below, compared either straight or at a derived alpha.
const juce::Colour orange (0xffff5a1f), amber (0xffffb347), dim (0xff8d857e), light (0xffe8e2dc);

// The bounds are set before the toggle and button state, so the paint uses the final size.
// dontSendNotification keeps listeners from firing. Passing true to paintEntireComponent ignores
// the component's alpha level.
juce::Image paint (TarnButton& button, int width, int height, juce::Button::ButtonState state, bool on)
{
    button.setBounds (0, 0, width, height);
    button.setToggleState (on, juce::dontSendNotification);
    button.setState (state);
    auto image = blankImage (width, height);
    juce::Graphics g (image);
    button.paintEntireComponent (g, true);
    return image;
}

/** The most opaque pixel inside the area: for text of a large bold font, a fully covered pixel
    of the text colour. */
juce::Colour mostOpaque (const juce::Image& image, juce::Rectangle<int> area)
{
    // A default Colour has alpha 0, so an empty area returns transparent black. The strict > keeps
    // the first pixel found, in row order, when alphas tie.
    juce::Colour best;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);
    return best;
}

using State = juce::Button::ButtonState;
} // namespace

// An empty fixture, so the tests below group under this name and inherit GuiTest's setup.
class TarnButtonTest : public GuiTest
{
};

TEST_F (TarnButtonTest, PowerSwitchLampGlowAndTextFollowTheToggleAndTheMouse)
{
    // H = 40: lamp centre (16.8, 20), diameter 18.4; its gradient's centre (13.12, 15.4);
    // the glow (radius 16.3) reaches above the lamp.
    struct Case
    {
        bool on;
        State state;
        juce::Colour lampCentre, text;
        bool glow;
    };
    // The lit lamp is the same with or without hover. The text changes with hover only when the
    // switch is off.
    const Case cases[] = {
        { true, State::buttonNormal, juce::Colour (0xffffe2b0), light, true },
        { true, State::buttonOver, juce::Colour (0xffffe2b0), light, true },
        { false, State::buttonNormal, juce::Colour (0xff4a2a1e), dim, false },
        // palette[11] brightened by 0.3: each channel c becomes 255 - (255 - c) / 1.3, truncated.
        { false, State::buttonOver, juce::Colour (0xff4a2a1e), juce::Colour (167, 161, 155), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.on) + " " + std::to_string ((int) c.state));
        TarnButton button (TarnButton::powerSwitch);
        // Gives the text area enough glyph coverage for mostOpaque to find a fully covered pixel.
        button.text = "MMM";
        const auto image = paint (button, 160, 40, c.state, c.on);
        EXPECT_TRUE (coloursNear (pixelAt (image, 13.12f, 15.4f), c.lampCentre, 8));
        // y = 7.5 lies above the lamp's top edge (20 - 9.2 = 10.8) but within the glow's reach (20
        // - 16.3 = 3.7). Only glow can colour this pixel.
        const auto glow = pixelAt (image, 16.8f, 7.5f);
        if (c.glow)
            EXPECT_TRUE (premultipliedNear (glow, orange.withAlpha (glow.getAlpha()), 1)) << glow.getAlpha();
        // An alpha of 10 or less counts as no glow, whether the glow case expects glow or not.
        EXPECT_EQ (glow.getAlpha() > 10, c.glow);
        // The area starts at x = 37, well right of the lamp's edge at 16.8 + 9.2 = 26, so it holds
        // text only.
        EXPECT_TRUE (coloursNear (mostOpaque (image, { 37, 0, 123, 40 }), c.text, 1));
    }
}

TEST_F (TarnButtonTest, TogglePillFillOutlineAndTextFollowTheToggleAndTheMouse)
{
    struct Case
    {
        bool on;
        State state;
        juce::Colour fill, outline, text;
    };
    const Case cases[] = {
        { true, State::buttonNormal, orange.withAlpha ((juce::uint8) 41), orange, amber },
        { true, State::buttonOver, orange.withAlpha ((juce::uint8) 61), orange, amber },
        { true, State::buttonDown, orange.withAlpha ((juce::uint8) 76), orange, amber },
        { false, State::buttonNormal, juce::Colours::black.withAlpha ((juce::uint8) 89),
          juce::Colour (0xff575049).withAlpha ((juce::uint8) 204), dim },
        { false, State::buttonOver, juce::Colours::black.withAlpha ((juce::uint8) 128),
          juce::Colour (0xff575049), dim },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.on) + " " + std::to_string ((int) c.state));
        TarnButton button (TarnButton::toggle);
        auto image = paint (button, 120, 40, c.state, c.on);
        // The pill's centre pixel, with no text yet, shows the fill alone.
        EXPECT_TRUE (premultipliedNear (image.getPixelAt (60, 20), c.fill, 1));
        // The 1 px outline on the box edge at y = 1 covers half of the top row.
        const auto edge = image.getPixelAt (60, 0);
        // At half coverage, the outline's premultiplied colour is its colour at half alpha. The
        // tolerance of 2 allows for rounding at the edge.
        EXPECT_TRUE (premultipliedNear (edge, c.outline.withMultipliedAlpha (0.5f), 2));

        // Text is added only after the fill and edge checks, so glyphs cannot affect those probes.
        button.text = "ON";
        image = paint (button, 120, 40, c.state, c.on);
        // The 2 px inset keeps the outline out of the search for the text colour.
        EXPECT_TRUE (coloursNear (mostOpaque (image, { 2, 2, 116, 36 }), c.text, 1));
    }
}

TEST_F (TarnButtonTest, ArrowsPointTheirWayAndDarkenWhenPressed)
{
    // H = 40: chevron half height c = 6.8, its tip 0.55 c = 3.74 from the centre.
    struct Case
    {
        TarnButton::Style style;
        State state;
        int fillAlpha;
        juce::Colour chevron;
    };
    const Case cases[] = {
        { TarnButton::previousArrow, State::buttonNormal, 76, dim },
        { TarnButton::previousArrow, State::buttonOver, 128, amber },
        { TarnButton::previousArrow, State::buttonDown, 166, amber },
        { TarnButton::nextArrow, State::buttonNormal, 76, dim },
        { TarnButton::nextArrow, State::buttonOver, 128, amber },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.style) + " " + std::to_string ((int) c.state));
        // The toggle state is looped over to show that arrows draw the same whether on or off.
        for (bool on : { false, true })
        {
            TarnButton button (c.style);
            const auto image = paint (button, 40, 40, c.state, on);
            // (8, 20) lies in the box fill, left of the chevron, so only the state's fill alpha
            // shows there.
            EXPECT_TRUE (coloursNear (image.getPixelAt (8, 20), juce::Colours::black.withAlpha ((juce::uint8) c.fillAlpha), 1));
            // For the previous arrow the tip is at 20 - 3.74 = 16.26. For the next arrow it is at
            // 23.74.
            const float tip = c.style == TarnButton::previousArrow ? 20.0f - 3.74f : 20.0f + 3.74f;
            // The mirrored point across x = 20 must show bare fill, which proves the chevron
            // points one way only.
            const float away = 40.0f - tip;
            EXPECT_TRUE (coloursNear (pixelAt (image, tip, 20.0f), c.chevron, 2));
            EXPECT_EQ (pixelAt (image, away, 20.0f).getAlpha(), c.fillAlpha);
        }
    }
}

TEST_F (TarnButtonTest, DisplayFaceShadowAndOutline)
{
    for (State state : { State::buttonNormal, State::buttonOver })
    {
        SCOPED_TRACE ((int) state);
        TarnButton button (TarnButton::display);
        const auto image = paint (button, 200, 40, state, false);
        // Below the inner shadow (which ends at y = 8 at scale 1) the face is palette[2].
        EXPECT_TRUE (coloursNear (image.getPixelAt (100, 30), juce::Colour (0xff0b0a09), 0));
        // Row 3 (centre 3.5): the shadow's alpha there is 166 (1 - 2.5 / 7) = 106.7 over the face.
        const float keep = 1.0f - 106.7f / 255.0f;
        EXPECT_TRUE (coloursNear (image.getPixelAt (100, 3),
                                  juce::Colour ((juce::uint8) (11 * keep), (juce::uint8) (10 * keep),
                                                (juce::uint8) (9 * keep), (juce::uint8) 255),
                                  1));
        // The 1 px outline on the left edge at x = 1 covers half of column 0.
        const auto expectedEdge = state == State::buttonOver ? orange.withAlpha ((juce::uint8) 70)
                                                             : juce::Colours::black.withAlpha ((juce::uint8) 128);
        // On hover the left edge shows orange. Otherwise it shows half-alpha black.
        EXPECT_TRUE (premultipliedNear (image.getPixelAt (0, 20), expectedEdge, 2));
    }
}

TEST_F (TarnButtonTest, DisplayTextSitsBelowTheCaptionBand)
{
    // At scale 1 and 40 px height the inner area is (8, 4, 184, 32); a caption takes its top
    // 11 px, the main text the 21 px below.
    TarnButton button (TarnButton::display);
    // An empty caption gives the uncaptioned layout to compare against.
    button.setTexts ("MAIN", {});
    const auto plain = paint (button, 200, 40, State::buttonNormal, false);
    button.setTexts ("MAIN", "caption");
    const auto captioned = paint (button, 200, 40, State::buttonNormal, false);

    // Scans the inner columns 8 to 191 in rows fromRow to 35. It returns the last row with a pixel
    // near the colour, or -1 if there is none.
    auto lastTextRow = [] (const juce::Image& image, juce::Colour colour, int fromRow) {
        int last = -1;
        for (int y = fromRow; y < 36; ++y)
            for (int x = 8; x < 192; ++x)
                if (coloursNear (image.getPixelAt (x, y), colour, 2))
                    last = y;
        return last;
    };
    // Returns the first matching row from the top across the inner columns, or -1 if no pixel
    // matches.
    auto firstTextRow = [] (const juce::Image& image, juce::Colour colour) {
        for (int y = 0; y < 40; ++y)
            for (int x = 8; x < 192; ++x)
                if (coloursNear (image.getPixelAt (x, y), colour, 2))
                    return y;
        return -1;
    };
    const juce::Colour mainText (0xffffc67a);
    // Without a caption the area is taller than 26 px: text at the top (two lines allowed).
    EXPECT_LE (firstTextRow (plain, mainText), 8);
    // With a caption the text is centred in rows 15 to 35.
    EXPECT_GE (firstTextRow (captioned, mainText), 17);
    // The main text must end within the 21 px band below the caption.
    EXPECT_LE (lastTextRow (captioned, mainText, 0), 34);
    // The caption is upper-cased palette[7] brightened by 0.25: 255 - 0.8 (255 - c), truncated.
    const juce::Colour captionColour (120, 115, 109);
    // Together with the checks below, this keeps the caption within rows 4 to 15, in the top band
    // of the inner area.
    const int captionTop = firstTextRow (captioned, captionColour);
    EXPECT_GE (captionTop, 4);
    EXPECT_LE (lastTextRow (captioned, captionColour, 0), 15);
}

// Covers every style, since the right-click rule applies to all five.
TEST_F (TarnButtonTest, RightClicksNeitherPressToggleNorClick)
{
    for (auto style : { TarnButton::powerSwitch, TarnButton::toggle, TarnButton::previousArrow,
                        TarnButton::nextArrow, TarnButton::display })
    {
        SCOPED_TRACE (style);
        TarnButton button (style);
        button.setBounds (0, 0, 100, 30);
        button.setVisible (true);
        int clicks = 0;
        button.onClick = [&clicks] { ++clicks; };

        // The handlers are called directly, so no real mouse or window is needed.
        button.mouseDown (mouseEvent (button, rightButton));
        EXPECT_NE (button.getState(), juce::Button::buttonDown);
        button.mouseDrag (mouseEvent (button, rightButton, { 6.0f, 6.0f }));
        EXPECT_NE (button.getState(), juce::Button::buttonDown);
        button.mouseUp (mouseEvent (button, rightButton));
        EXPECT_EQ (clicks, 0);
        EXPECT_FALSE (button.getToggleState());

        // A left click afterwards behaves as usual: it clicks, and the two switch looks toggle.
        button.mouseDown (mouseEvent (button, leftButton));
        EXPECT_EQ (button.getState(), juce::Button::buttonDown);
        button.mouseUp (mouseEvent (button, leftButton));
        EXPECT_EQ (clicks, 1);
        // Only powerSwitch and toggle flip their toggle state. The other styles just click.
        EXPECT_EQ (button.getToggleState(), style == TarnButton::powerSwitch || style == TarnButton::toggle);
    }
}

TEST_F (TarnButtonTest, TinyButtonsPaintWithoutNegativeBoxes)
{
    for (auto style : { TarnButton::powerSwitch, TarnButton::toggle, TarnButton::previousArrow,
                        TarnButton::nextArrow, TarnButton::display })
        for (int size : { 0, 1, 2 })
        {
            TarnButton button (style);
            button.setTexts ("text", "caption");
            // The 4 x 4 image is larger than any tested button. Pixel (3, 3) lies outside every
            // tested size, so it must stay transparent.
            auto image = blankImage (4, 4);
            juce::Graphics g (image);
            // Sizes 0 to 2 leave no room for the inner boxes. Painting must neither spill outside
            // the button nor fail.
            button.setBounds (0, 0, size, size);
            button.paintEntireComponent (g, true);
            EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), 0);
        }
}
