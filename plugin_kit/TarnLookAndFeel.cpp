#include "plugin_kit/TarnLookAndFeel.h"

#include <cmath>

const std::array<juce::Colour, 12> palette {
    juce::Colour (0xffe8e2dc), juce::Colour (0xff0b0a0a), juce::Colour (0xff0b0a09),
    juce::Colour (0xff191716), juce::Colour (0xffff7b6b), juce::Colour (0xffff5a1f),
    juce::Colour (0xffffb347), juce::Colour (0xff575049), juce::Colour (0xff181514),
    juce::Colour (0xff272322), juce::Colour (0xffffc67a), juce::Colour (0xff8d857e)
};

namespace
{
// JUCE's Linux font lookup gives a face without name or style for a family that is not
// installed, so the substitute is chosen here, once.
const juce::String& uiTypefaceName()
{
    static const juce::String name = [] {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (auto* candidate : { "Segoe UI", "DejaVu Sans" })
            if (installed.contains (candidate))
                return juce::String (candidate);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return name;
}

juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }

juce::Point<float> onCircle (float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

/** The disc of the outer radius around one centre without the disc of the inner radius around
    another (nothing is taken out when the inner radius is not positive). */
juce::Path ring (juce::Point<float> outerCentre, float outerRadius, juce::Point<float> innerCentre, float innerRadius)
{
    juce::Path path;
    path.addEllipse (outerCentre.x - outerRadius, outerCentre.y - outerRadius, 2.0f * outerRadius, 2.0f * outerRadius);
    if (innerRadius > 0.0f)
    {
        path.addEllipse (innerCentre.x - innerRadius, innerCentre.y - innerRadius, 2.0f * innerRadius, 2.0f * innerRadius);
        path.setUsingNonZeroWinding (false);
    }
    return path;
}
} // namespace

juce::Font uiFont (float height, int styleFlags, float extraKerning)
{
    return juce::Font (uiTypefaceName(), height, styleFlags).withExtraKerningFactor (extraKerning);
}

//==============================================================================
TarnLookAndFeel::TarnLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1b1817));
    setColour (juce::PopupMenu::textColourId, palette[0]);
    setColour (juce::PopupMenu::headerTextColourId, palette[6]);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette[5]);
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xff000000));
}

juce::Font TarnLookAndFeel::getPopupMenuFont()
{
    return uiFont (15.0f, juce::Font::plain, 0.0f);
}

void TarnLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float rotaryStartAngle,
                                        float rotaryEndAngle, juce::Slider& slider)
{
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    const float size = juce::jmin (fw, fh);
    const float u = size / 60.0f;
    const float cx = fx + fw / 2.0f, cy = fy + fh / 2.0f;
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const bool hover = slider.isMouseOverOrDragging();

    const float arcRadius = size / 2.0f - 2.5f * u;
    const float stroke = 2.6f * u;
    const juce::PathStrokeType arcStroke (stroke, juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);

    const auto& range = slider.getRange();
    const bool symmetric = std::abs (range.getStart() + range.getEnd()) < 1e-6;
    const float from = symmetric ? (rotaryStartAngle + rotaryEndAngle) / 2.0f : rotaryStartAngle;
    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, juce::jmin (angle, from),
                         juce::jmax (angle, from), true);

    g.setColour (black (191));
    g.strokePath (track, arcStroke);

    g.setColour (palette[5].withAlpha ((juce::uint8) 64));
    g.strokePath (value, juce::PathStrokeType (stroke * 2.6f, juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));

    g.setGradientFill (juce::ColourGradient (palette[5], fx, fy + fh, palette[6], fx + fw, fy, false));
    g.strokePath (value, arcStroke);

    // Shadow under the cap. Its gradient is clear beyond Rc + 3u from its centre, and the cap
    // and the inner disc replace whatever lies where they cover whole pixels, so the fills
    // below skip those parts (with margins for edge smoothing and curve flattening): the
    // pixels are the same, the work a third.
    const float capRadius = arcRadius - 5.0f * u;
    const float innerRadius = 0.78f * capRadius;
    constexpr float margin = 3.0f;
    const juce::Point<float> shadowCentre (cx, cy + 3.0f * u);
    g.setGradientFill (juce::ColourGradient (black (178), shadowCentre.x, shadowCentre.y,
                                             juce::Colours::transparentBlack, cx, cy + capRadius + 6.0f * u, true));
    g.fillPath (ring (shadowCentre, juce::jmin (capRadius + 6.0f * u, capRadius + 3.0f * u + margin - 1.0f),
                      { cx, cy }, capRadius - margin));

    const juce::Rectangle<float> cap (cx - capRadius, cy - capRadius, 2.0f * capRadius, 2.0f * capRadius);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a4744), cx, cy - capRadius,
                                             juce::Colour (0xff121110), cx, cy + capRadius, false));
    g.fillPath (ring ({ cx, cy }, capRadius, { cx, cy }, innerRadius - margin));

    // The 28 grip lines, as one path when no pixel can touch two of them.
    g.setColour (black (140));
    const float gripWidth = 1.1f * u;
    const float gripGap = 2.0f * 0.84f * capRadius * std::sin (juce::MathConstants<float>::pi / 28.0f) - gripWidth;
    juce::Path grips;
    for (int i = 0; i < 28; ++i)
    {
        const float a = angle + (float) i * juce::MathConstants<float>::twoPi / 28.0f;
        const juce::Line<float> line (onCircle (cx, cy, 0.84f * capRadius, a), onCircle (cx, cy, 0.99f * capRadius, a));
        if (gripGap >= 2.0f)
            grips.addLineSegment (line, gripWidth);
        else
            g.drawLine (line, gripWidth);
    }
    g.fillPath (grips);

    g.setColour (black (230));
    g.drawEllipse (cap, juce::jmax (u, 1.0f));

    const juce::Rectangle<float> inner (cx - innerRadius, cy - innerRadius, 2.0f * innerRadius,
                                        2.0f * innerRadius);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6a6663), cx - 0.5f * innerRadius,
                                             cy - innerRadius, juce::Colour (0xff1e1c1b),
                                             cx + 0.6f * innerRadius, cy + innerRadius, false));
    g.fillEllipse (inner);

    const float innerLine = juce::jmax (0.8f * u, 1.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 41));
    g.drawEllipse (inner.reduced (0.6f * u), innerLine);
    g.setColour (black (128));
    g.drawEllipse (inner, innerLine);

    const juce::Line<float> pointer (onCircle (cx, cy, 0.3f * innerRadius, angle),
                                     onCircle (cx, cy, 0.92f * innerRadius, angle));
    g.setColour (palette[5].withAlpha ((juce::uint8) (hover ? 153 : 89)));
    g.drawLine (pointer, 5.0f * u);
    g.setColour (hover ? juce::Colours::white : palette[6]);
    g.drawLine (pointer, 2.2f * u);
}
