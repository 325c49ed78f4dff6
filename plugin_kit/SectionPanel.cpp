/*
 * Paints the editor's raised section panels and its header band, with all sizes scaled by the
 * caller's s. Both functions are stateless and draw in a fixed back-to-front order, so each later
 * fill covers the one before.
 */
#include "plugin_kit/SectionPanel.h"

#include "plugin_kit/TarnLookAndFeel.h"

void drawSectionPanel (juce::Graphics& g, juce::Rectangle<float> area, float s, AccentFade fade)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Outline thickness, never below 1 px: s 0.5 gives 1, s 2 gives 2.
    const float t = juce::jmax (s, 1.0f);

    // Drawn before the body so the body covers the shadow's inner part; blur and offset are
    // rounded to whole pixels.
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 140), juce::roundToInt (10.0f * s),
                      { 0, juce::roundToInt (3.0f * s) })
        .drawForRectangle (g, area.toNearestInt());

    g.setGradientFill (juce::ColourGradient (Palette::panelTop.withAlpha ((juce::uint8) 219), x, y,
                                             Palette::panelBottom.withAlpha ((juce::uint8) 199), x, y + h, false));
    g.fillRoundedRectangle (area, 7.0f * s);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 204));
    g.drawRoundedRectangle (area, 7.0f * s, t);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 18));
    // Inset by t so the highlight sits just inside the outline.
    g.drawRoundedRectangle (area.reduced (t), 6.0f * s, juce::jmax (0.8f * s, 1.0f));

    const float stripX = x + 10.0f * s;
    // With w 200 and s 1, the strip spans x+10 to x+100; acrossPanel fades over x to x+200, so
    // alpha at the strip's end is about 115, while alongStrip reaches 0 there.
    const float fadeStart = fade == AccentFade::acrossPanel ? x : stripX;
    const float fadeEnd = fade == AccentFade::acrossPanel ? x + w : stripX + 0.45f * w;
    g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha ((juce::uint8) 230), fadeStart, 0.0f,
                                             Palette::accent.withAlpha ((juce::uint8) 0), fadeEnd, 0.0f, false));
    // Placed at y + t, just below the outline.
    g.fillRect (juce::Rectangle<float> (stripX, y + t, 0.45f * w, juce::jmax (1.5f * s, 1.0f)));
}

void drawHeaderBand (juce::Graphics& g, juce::Rectangle<float> band, float s)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xe61a1716), 0.0f, 0.0f,
                                             juce::Colour (0xcc0d0c0c), 0.0f, band.getBottom(), false));
    g.fillRect (band);

    const float line = juce::jmax (1.0f, 1.2f * s);
    g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha ((juce::uint8) 230), 0.0f, 0.0f,
                                             Palette::accent.withAlpha ((juce::uint8) 13), band.getRight(), 0.0f, false));
    // The rule covers the band's bottom line pixels, over the fill.
    g.fillRect (juce::Rectangle<float> (0.0f, band.getBottom() - line, band.getRight(), line));
}
