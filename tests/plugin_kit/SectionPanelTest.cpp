#include "plugin_kit/SectionPanel.h"

#include "KitDrawing.h"

using namespace kittest;

class SectionPanelTest : public GuiTest
{
};

TEST_F (SectionPanelTest, AtHalfScaleTheOutlineStaysOnePixelWide)
{
    // The panel's left edge at x = 10.5 puts a 1 px outline exactly over column 10. Beneath
    // it lie the drop shadow (radius round (5), offset round (1.5)) and the body; the
    // outline (black, alpha 204) must cover the column fully, leaving 51/255 of what lies beneath.
    const juce::Rectangle<float> area (10.5f, 20.5f, 200.0f, 100.0f);
    const float s = 0.5f;

    auto panel = juce::Image (juce::Image::RGB, 240, 160, true);
    auto beneath = panel.createCopy();
    {
        juce::Graphics g (panel);
        g.fillAll (juce::Colours::white);
        drawSectionPanel (g, area, s);
    }
    {
        juce::Graphics g (beneath);
        g.fillAll (juce::Colours::white);
        juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 140), 5, { 0, 2 })
            .drawForRectangle (g, area.toNearestInt());
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff272322).withAlpha ((juce::uint8) 219), 0, area.getY(),
                                                 juce::Colour (0xff191716).withAlpha ((juce::uint8) 199), 0, area.getBottom(), false));
        g.fillRoundedRectangle (area, 3.5f);
    }
    for (int y : { 50, 70, 100 })
    {
        SCOPED_TRACE (y);
        const auto under = beneath.getPixelAt (10, y);
        const auto expected = juce::Colour ((juce::uint8) (under.getRed() * 51 / 255),
                                            (juce::uint8) (under.getGreen() * 51 / 255),
                                            (juce::uint8) (under.getBlue() * 51 / 255));
        EXPECT_TRUE (coloursNear (panel.getPixelAt (10, y), expected, 2));
        // Column 11 is inside the body: no outline there.
        EXPECT_GT (panel.getPixelAt (11, y).getGreen(), panel.getPixelAt (10, y).getGreen() + 15);
    }
}

TEST_F (SectionPanelTest, AccentStripFadesAcrossThePanelOrAlongItself)
{
    // Scale 1, panel (0.5, 0.5, 400, 100): the strip is the rectangle (10.5, 1.5, 180, 1.5).
    // Across the panel its alpha falls from 230 at x = 0.5 to 0 at x = 400.5; along itself
    // from 230 at x = 10.5 to 0 at x = 190.5.
    const juce::Rectangle<float> area (0.5f, 0.5f, 400.0f, 100.0f);
    for (auto fade : { AccentFade::acrossPanel, AccentFade::alongStrip })
    {
        SCOPED_TRACE ((int) fade);
        auto withStrip = juce::Image (juce::Image::RGB, 420, 120, true);
        {
            juce::Graphics g (withStrip);
            drawSectionPanel (g, area, 1.0f, fade);
        }
        // Row 2 is fully inside the strip (1.5 to 3.0); compare the strip's pixel with the
        // pixel just right of the strip's end.
        const float x = 180.0f;
        const float alpha = fade == AccentFade::acrossPanel ? 230.0f * (1.0f - (x + 0.5f - 0.5f) / 400.0f)
                                                            : 230.0f * (1.0f - (x + 0.5f - 10.5f) / 180.0f);
        const auto strip = withStrip.getPixelAt ((int) x, 2);
        const auto plain = withStrip.getPixelAt (195, 2);
        const float a = alpha / 255.0f;
        EXPECT_NEAR (strip.getRed(), 255 * a + plain.getRed() * (1 - a), 3);
        EXPECT_NEAR (strip.getGreen(), 0x5a * a + plain.getGreen() * (1 - a), 3);
    }
}
