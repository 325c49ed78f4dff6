#include "plugin_kit/FittedText.h"

namespace
{
/** Width of the text laid out in the font, measured as juce::Graphics::drawText measures it. */
float lineWidth (const juce::Font& font, const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions (text, glyphs, offsets);
    return offsets.isEmpty() ? 0.0f : offsets.getLast();
}
} // namespace

void drawFittedLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                     juce::Justification justification, float minimumScale)
{
    const auto font = g.getCurrentFont();
    const float width = lineWidth (font, text);

    // drawText shortens a line only when it overhangs its area by more than a pixel.
    if (width <= area.getWidth() + 1.0f)
    {
        g.drawText (text, area, justification, true);
        return;
    }

    // Widths scale linearly with the horizontal scale (kerning included).
    const float scale = juce::jlimit (juce::jmin (minimumScale, 1.0f), 1.0f, area.getWidth() / width);
    g.setFont (font.withHorizontalScale (font.getHorizontalScale() * scale));
    g.drawText (text, area, justification, true);
    g.setFont (font);
}
