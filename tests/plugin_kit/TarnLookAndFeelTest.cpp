#include "plugin_kit/TarnLookAndFeel.h"

#include "KitDrawing.h"

using namespace kittest;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float startAngle = 1.2f * pi, endAngle = 2.8f * pi;

struct Knob
{
    juce::Image image;
    float cx, cy, arcRadius;
};

Knob drawKnob (TarnLookAndFeel& lnf, int width, int height, double minimum, double maximum, double value)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange (minimum, maximum);
    slider.setValue (value, juce::dontSendNotification);
    Knob knob { blankImage (width, height), width / 2.0f, height / 2.0f, 0.0f };
    const float size = (float) juce::jmin (width, height);
    knob.arcRadius = size / 2.0f - 2.5f * size / 60.0f;
    juce::Graphics g (knob.image);
    lnf.drawRotarySlider (g, 0, 0, width, height, (float) slider.valueToProportionOfLength (value),
                          startAngle, endAngle, slider);
    return knob;
}

juce::Point<float> arcPoint (const Knob& knob, float angle)
{
    return { knob.cx + knob.arcRadius * std::sin (angle), knob.cy - knob.arcRadius * std::cos (angle) };
}

/** The value gradient: orange at the bottom-left corner of the slider to amber at its top-right. */
juce::Colour valueGradientAt (juce::Point<float> p, float width, float height)
{
    const float dx = width, dy = -height;
    const float t = juce::jlimit (0.0f, 1.0f, (p.x * dx + (p.y - height) * dy) / (dx * dx + dy * dy));
    const juce::Colour a (0xffff5a1f), b (0xffffb347);
    return juce::Colour ((juce::uint8) std::lround (a.getRed() + t * (b.getRed() - a.getRed())),
                         (juce::uint8) std::lround (a.getGreen() + t * (b.getGreen() - a.getGreen())),
                         (juce::uint8) std::lround (a.getBlue() + t * (b.getBlue() - a.getBlue())),
                         (juce::uint8) 255);
}

const juce::Colour darkTrack = juce::Colours::black.withAlpha ((juce::uint8) 191);

/** The knob exactly as described, one primitive per step, for comparing whole pictures. */
void drawKnobAsDescribed (juce::Graphics& g, float x, float y, float width, float height, float position,
                          bool symmetric, bool hover, float startAngle = ::startAngle, float endAngle = ::endAngle)
{
    using juce::Colour;
    const auto black = [] (int a) { return juce::Colours::black.withAlpha ((juce::uint8) a); };
    const auto at = [] (float cx, float cy, float r, float a) { return juce::Point<float> (cx + r * std::sin (a), cy - r * std::cos (a)); };
    const Colour p5 (0xffff5a1f), p6 (0xffffb347);
    const float size = std::min (width, height), u = size / 60, cx = x + width / 2, cy = y + height / 2;
    const float angle = startAngle + position * (endAngle - startAngle);
    const float R = size / 2 - 2.5f * u;
    const float from = symmetric ? (startAngle + endAngle) / 2 : startAngle;
    juce::Path track, value;
    track.addCentredArc (cx, cy, R, R, 0, startAngle, endAngle, true);
    value.addCentredArc (cx, cy, R, R, 0, std::min (angle, from), std::max (angle, from), true);
    const auto curvedRound = [] (float w) { return juce::PathStrokeType (w, juce::PathStrokeType::curved, juce::PathStrokeType::rounded); };
    g.setColour (black (191));
    g.strokePath (track, curvedRound (2.6f * u));
    g.setColour (p5.withAlpha ((juce::uint8) 64));
    g.strokePath (value, curvedRound (2.6f * u * 2.6f));
    g.setGradientFill (juce::ColourGradient (p5, x, y + height, p6, x + width, y, false));
    g.strokePath (value, curvedRound (2.6f * u));
    const float Rc = R - 5 * u;
    g.setGradientFill (juce::ColourGradient (black (178), cx, cy + 3 * u, juce::Colours::transparentBlack, cx, cy + Rc + 6 * u, true));
    g.fillEllipse (cx - (Rc + 6 * u), cy + 3 * u - (Rc + 6 * u), 2 * (Rc + 6 * u), 2 * (Rc + 6 * u));
    g.setGradientFill (juce::ColourGradient (Colour (0xff4a4744), cx, cy - Rc, Colour (0xff121110), cx, cy + Rc, false));
    g.fillEllipse (cx - Rc, cy - Rc, 2 * Rc, 2 * Rc);
    g.setColour (black (140));
    for (int i = 0; i < 28; ++i)
    {
        const float a = angle + (float) i * juce::MathConstants<float>::twoPi / 28;
        g.drawLine ({ at (cx, cy, 0.84f * Rc, a), at (cx, cy, 0.99f * Rc, a) }, 1.1f * u);
    }
    g.setColour (black (230));
    g.drawEllipse (cx - Rc, cy - Rc, 2 * Rc, 2 * Rc, std::max (u, 1.0f));
    const float Ri = 0.78f * Rc;
    const juce::Rectangle<float> inner (cx - Ri, cy - Ri, 2 * Ri, 2 * Ri);
    g.setGradientFill (juce::ColourGradient (Colour (0xff6a6663), cx - 0.5f * Ri, cy - Ri, Colour (0xff1e1c1b), cx + 0.6f * Ri, cy + Ri, false));
    g.fillEllipse (inner);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 41));
    g.drawEllipse (inner.reduced (0.6f * u), std::max (0.8f * u, 1.0f));
    g.setColour (black (128));
    g.drawEllipse (inner, std::max (0.8f * u, 1.0f));
    const juce::Line<float> pointer (at (cx, cy, 0.3f * Ri, angle), at (cx, cy, 0.92f * Ri, angle));
    g.setColour (p5.withAlpha ((juce::uint8) (hover ? 153 : 89)));
    g.drawLine (pointer, 5 * u);
    g.setColour (hover ? juce::Colours::white : p6);
    g.drawLine (pointer, 2.2f * u);
}

class TarnLookAndFeelTest : public GuiTest
{
protected:
    TarnLookAndFeel lnf;
};
} // namespace

TEST_F (TarnLookAndFeelTest, KnobValueArcLightsFromTheStartOrFromTheTopCentreForSymmetricRanges)
{
    struct Case
    {
        const char* name;
        double minimum, maximum, value;
        std::vector<float> lit, dark; // angles on the arc, in units of pi
    };
    const Case cases[] = {
        { "plain range at its minimum", 0, 10, 0, {}, { 1.5f, 2.0f, 2.5f } },
        { "plain range half way", 0, 10, 5, { 1.35f, 1.7f }, { 2.3f, 2.6f } },
        { "plain range at its maximum", 0, 10, 10, { 1.35f, 2.0f, 2.65f }, {} },
        { "symmetric range at 0", -12, 12, 0, {}, { 1.5f, 1.8f, 2.2f, 2.5f } },
        { "symmetric range at +6", -12, 12, 6, { 2.1f, 2.25f }, { 1.8f, 1.5f, 2.65f } },
        { "symmetric range at -6", -12, 12, -6, { 1.75f, 1.9f }, { 2.2f, 2.5f, 1.35f } },
        { "range not quite symmetric", -12, 11.99, 0, { 1.35f, 1.7f }, { 2.3f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto knob = drawKnob (lnf, 120, 120, c.minimum, c.maximum, c.value);
        for (float a : c.lit)
        {
            SCOPED_TRACE ("lit at " + std::to_string (a) + " pi");
            const auto p = arcPoint (knob, a * pi);
            EXPECT_TRUE (coloursNear (pixelAt (knob.image, p.x, p.y), valueGradientAt (p, 120, 120), 3));
        }
        for (float a : c.dark)
        {
            SCOPED_TRACE ("dark at " + std::to_string (a) + " pi");
            const auto p = arcPoint (knob, a * pi);
            EXPECT_TRUE (coloursNear (pixelAt (knob.image, p.x, p.y), darkTrack, 2));
        }
    }
}

TEST_F (TarnLookAndFeelTest, KnobInAWideSliderIsACircleOfTheShortSideWithTheGradientOverTheWholeSlider)
{
    const auto knob = drawKnob (lnf, 200, 120, 0, 10, 10);
    EXPECT_FLOAT_EQ (knob.arcRadius, 55.0f);
    for (float a : { 1.5f, 2.0f, 2.5f })
    {
        SCOPED_TRACE (a);
        const auto p = arcPoint (knob, a * pi);
        EXPECT_TRUE (coloursNear (pixelAt (knob.image, p.x, p.y), valueGradientAt (p, 200, 120), 3));
    }
    // Left and right of the circle nothing is drawn.
    for (float x : { 5.0f, 30.0f, 170.0f, 195.0f })
        EXPECT_EQ (pixelAt (knob.image, x, 60.0f).getAlpha(), 0) << x;
}

TEST_F (TarnLookAndFeelTest, SmallKnobsKeepTheirCapOutlineOnePixelWide)
{
    // The cap radius is 3/8 of the size, so the top of the cap outline lies at size/8 below the
    // top edge. Shifting the drawing so that it lies on a pixel's middle row makes a 1 px
    // outline cover that row fully: opaque black at alpha 230 over the cap's edge. A thinner
    // outline would let the transparent half above the cap show through.
    for (int size : { 20, 30, 40, 56 })
    {
        SCOPED_TRACE (size);
        const float top = size / 8.0f;
        const int row = (int) std::floor (top);
        const float shift = (float) row + 0.5f - top;
        auto image = blankImage (size, size);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::translation (0.0f, shift));
            juce::Slider slider;
            lnf.drawRotarySlider (g, 0, 0, size, size, 0.0f, startAngle, endAngle, slider);
        }
        const auto probe = image.getPixelAt (size / 2, row);
        EXPECT_GE (probe.getAlpha(), 229);
        EXPECT_LE (probe.getRed(), 12);
    }
}

TEST_F (TarnLookAndFeelTest, KnobPicturesMatchTheDescriptionPixelForPixel)
{
    // The knob keeps what does not turn with the value in images drawn once per size (from its
    // second drawing on), at another place on the device than the slider's. JUCE's rounding is
    // not quite the same from one place to another, so on the pixel grid a few pixels may differ
    // by one unit (premultiplied). On a clear destination one pixel of the 200 x 120 knob differs
    // by two units of alpha: JUCE covers it with its cap outline alone 228 or 230 at the two
    // places. A scaled or part-pixel shifted drawing is drawn step by step and matches exactly.
    // Each knob is drawn twice: the first and a later drawing must match.
    const struct
    {
        juce::Image::PixelFormat format;
        juce::Colour background;
        juce::Point<int> origin;
        float scale, shift;       // a scaled display; a part-pixel shift
        int offPixels, tolerance; // how many pixels may be off, by how much (premultiplied)
    } destinations[] = {
        { juce::Image::RGB, juce::Colour (0xff272322), {}, 1.0f, 0.0f, 4, 1 },
        { juce::Image::ARGB, juce::Colours::transparentBlack, {}, 1.0f, 0.0f, 4, 2 },
        { juce::Image::ARGB, juce::Colours::transparentBlack, { 23, 9 }, 1.0f, 0.0f, 4, 2 },
        { juce::Image::RGB, juce::Colour (0xff191716), { 23, 9 }, 1.0f, 0.0f, 4, 1 },
        { juce::Image::ARGB, juce::Colour (0x80272322), {}, 1.5f, 0.0f, 0, 0 },
        { juce::Image::RGB, juce::Colour (0xff272322), {}, 1.0f, 0.25f, 0, 0 },
    };
    // Knobs from 20 to 200 px, wide and tall sliders, and two sizes again with
    // another rotary range.
    // clang-format off
    const struct
    {
        int width, height;
        float start = startAngle, end = endAngle;
    } sizes[] = { { 20, 20 }, { 24, 24 }, { 30, 30 }, { 37, 37 }, { 46, 46 }, { 50, 50 }, { 60, 60 }, { 62, 62 },
                  { 83, 83 }, { 102, 102 }, { 120, 120 }, { 160, 160 }, { 200, 120 }, { 120, 200 }, { 33, 80 },
                  { 60, 60, 1.25f * pi, 2.75f * pi }, { 120, 120, 1.1f * pi, 2.9f * pi } };
    // clang-format on
    for (const auto& d : destinations)
        for (const auto& size : sizes)
            for (bool symmetric : { false, true })
                for (float position : { 0.0f, 0.3f, 0.5f, 0.77f, 1.0f })
                {
                    SCOPED_TRACE (std::to_string (size.width) + "x" + std::to_string (size.height) + " at "
                                  + std::to_string (position) + (symmetric ? " symmetric" : "") + " origin "
                                  + d.origin.toString().toStdString() + " scale " + std::to_string (d.scale)
                                  + " shift " + std::to_string (d.shift));
                    juce::Slider slider;
                    slider.setRange (symmetric ? -12.0 : 0.0, 12.0);
                    const auto paint = [&] (auto&& drawKnob) {
                        juce::Image image (d.format, (int) std::ceil ((float) (size.width + 4 + d.origin.x) * d.scale),
                                           (int) std::ceil ((float) (size.height + 4 + d.origin.y) * d.scale), true);
                        juce::Graphics g (image);
                        g.fillAll (d.background);
                        g.addTransform (juce::AffineTransform::scale (d.scale).translated (0.0f, d.shift));
                        g.setOrigin (d.origin);
                        drawKnob (g);
                        return image;
                    };
                    const auto described = paint ([&] (juce::Graphics& g) {
                        drawKnobAsDescribed (g, 2, 2, (float) size.width, (float) size.height, position, symmetric, false, size.start,
                                             size.end);
                    });
                    for (int drawing = 0; drawing < 2; ++drawing)
                    {
                        const auto kit = paint ([&] (juce::Graphics& g) {
                            lnf.drawRotarySlider (g, 2, 2, size.width, size.height, position, size.start, size.end, slider);
                        });
                        int off = 0, wrong = 0;
                        for (int y = 0; y < kit.getHeight(); ++y)
                            for (int x = 0; x < kit.getWidth(); ++x)
                            {
                                const auto a = kit.getPixelAt (x, y), b = described.getPixelAt (x, y);
                                off += a != b;
                                wrong += ! premultipliedNear (a, b, d.tolerance);
                            }
                        EXPECT_EQ (wrong, 0) << "drawing " << drawing;
                        EXPECT_LE (off, d.offPixels) << "drawing " << drawing;
                    }
                }
}

TEST_F (TarnLookAndFeelTest, PopupMenusUseTheKitFontAndColours)
{
    const auto font = lnf.getPopupMenuFont();
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    EXPECT_FALSE (font.isBold());
    EXPECT_EQ (font.getTypefaceName(), uiFont (15.0f, 0, 0.0f).getTypefaceName());
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff1b1817));
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colours::black);
}

TEST_F (TarnLookAndFeelTest, UiFontKeepsHeightStyleAndKerningOnAnInstalledFace)
{
    const auto font = uiFont (12.5f, juce::Font::bold | juce::Font::italic, 0.14f);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.5f);
    EXPECT_TRUE (font.isBold());
    EXPECT_TRUE (font.isItalic());
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.14f);
    EXPECT_TRUE (juce::Font::findAllTypefaceNames().contains (font.getTypefaceName())
                 || font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName());
    // Bold text is wider than plain text in the same face.
    EXPECT_GT (uiFont (20.0f, juce::Font::bold, 0.0f).getStringWidthFloat ("BRAKTARN"),
               uiFont (20.0f, juce::Font::plain, 0.0f).getStringWidthFloat ("BRAKTARN"));
}
