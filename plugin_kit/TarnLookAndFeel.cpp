#include "plugin_kit/TarnLookAndFeel.h"

#include "plugin_kit/KnobLayers.h"
#include "plugin_kit/PixelGrid.h"

#include <cmath>
#include <memory>
#include <vector>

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

//==============================================================================
/** The knob's measures for one slider rectangle and rotary range. */
struct Knob
{
    Knob (int x, int y, int width, int height, float startAngle, float endAngle)
        : fx ((float) x), fy ((float) y), fw ((float) width), fh ((float) height),
          size (juce::jmin (fw, fh)), u (size / 60.0f), cx (fx + fw / 2.0f), cy (fy + fh / 2.0f),
          start (startAngle), end (endAngle), arcRadius (size / 2.0f - 2.5f * u), stroke (2.6f * u),
          capRadius (arcRadius - 5.0f * u), innerRadius (0.78f * capRadius)
    {
    }

    juce::Rectangle<float> cap() const { return { cx - capRadius, cy - capRadius, 2.0f * capRadius, 2.0f * capRadius }; }
    juce::Rectangle<float> inner() const { return { cx - innerRadius, cy - innerRadius, 2.0f * innerRadius, 2.0f * innerRadius }; }
    juce::Point<float> shadowCentre() const { return { cx, cy + 3.0f * u }; }
    float shadowRadius() const { return capRadius + 6.0f * u; }
    float innerLine() const { return juce::jmax (0.8f * u, 1.0f); }
    float gripWidth() const { return 1.1f * u; }
    float glowWidth() const { return stroke * 2.6f; }

    float fx, fy, fw, fh, size, u, cx, cy, start, end, arcRadius, stroke, capRadius, innerRadius;
};

juce::PathStrokeType arcStroke (float width)
{
    return { width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// The knob's drawing steps, in their order. Those that do not depend on the value:

void drawTrack (juce::Graphics& g, const Knob& k)
{
    juce::Path track;
    track.addCentredArc (k.cx, k.cy, k.arcRadius, k.arcRadius, 0.0f, k.start, k.end, true);
    g.setColour (black (191));
    g.strokePath (track, arcStroke (k.stroke));
}

void setShadowFill (juce::Graphics& g, const Knob& k)
{
    const auto centre = k.shadowCentre();
    g.setGradientFill (juce::ColourGradient (black (178), centre.x, centre.y, juce::Colours::transparentBlack,
                                             k.cx, k.cy + k.capRadius + 6.0f * k.u, true));
}

void setCapFill (juce::Graphics& g, const Knob& k)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a4744), k.cx, k.cy - k.capRadius,
                                             juce::Colour (0xff121110), k.cx, k.cy + k.capRadius, false));
}

void drawShadow (juce::Graphics& g, const Knob& k)
{
    setShadowFill (g, k);
    const auto centre = k.shadowCentre();
    const float r = k.shadowRadius();
    g.fillEllipse (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r);
}

void drawCap (juce::Graphics& g, const Knob& k)
{
    setCapFill (g, k);
    g.fillEllipse (k.cap());
}

void drawCapOutline (juce::Graphics& g, const Knob& k)
{
    g.setColour (black (230));
    g.drawEllipse (k.cap(), juce::jmax (k.u, 1.0f));
}

void drawInnerDisc (juce::Graphics& g, const Knob& k)
{
    const float ri = k.innerRadius;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6a6663), k.cx - 0.5f * ri, k.cy - ri,
                                             juce::Colour (0xff1e1c1b), k.cx + 0.6f * ri, k.cy + ri, false));
    g.fillEllipse (k.inner());
}

void drawInnerHighlight (juce::Graphics& g, const Knob& k)
{
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 41));
    g.drawEllipse (k.inner().reduced (0.6f * k.u), k.innerLine());
}

void drawInnerOutline (juce::Graphics& g, const Knob& k)
{
    g.setColour (black (128));
    g.drawEllipse (k.inner(), k.innerLine());
}

// Those that turn with the value. Their paths are kept from one knob to the next so that their
// storage is reused (message thread only); filling a path stroked here is what strokePath and
// drawLine do.

juce::Path& scratchPath (int which)
{
    static juce::Path paths[2];
    paths[which].clear();
    return paths[which];
}

void strokeScratch (juce::Graphics& g, const juce::Path& path, float width)
{
    auto& stroke = scratchPath (1);
    arcStroke (width).createStrokedPath (stroke, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    g.fillPath (stroke);
}

void drawValueArc (juce::Graphics& g, const Knob& k, float angle, float from)
{
    auto& value = scratchPath (0);
    value.addCentredArc (k.cx, k.cy, k.arcRadius, k.arcRadius, 0.0f, juce::jmin (angle, from), juce::jmax (angle, from), true);
    g.setColour (Palette::accent.withAlpha ((juce::uint8) 64));
    strokeScratch (g, value, k.glowWidth());
    g.setGradientFill (juce::ColourGradient (Palette::accent, k.fx, k.fy + k.fh, Palette::highlight, k.fx + k.fw, k.fy, false));
    strokeScratch (g, value, k.stroke);
}

void fillLine (juce::Graphics& g, juce::Line<float> line, float width)
{
    auto& path = scratchPath (0);
    path.addLineSegment (line, width);
    g.fillPath (path);
}

void drawGrips (juce::Graphics& g, const Knob& k, float angle)
{
    // The 28 grip lines, as one path when no pixel can touch two of them.
    g.setColour (black (140));
    const float width = k.gripWidth();
    const float gap = 2.0f * 0.84f * k.capRadius * std::sin (juce::MathConstants<float>::pi / 28.0f) - width;
    if (gap < 2.0f)
    {
        for (int i = 0; i < 28; ++i)
        {
            const float a = angle + (float) i * juce::MathConstants<float>::twoPi / 28.0f;
            fillLine (g, { onCircle (k.cx, k.cy, 0.84f * k.capRadius, a), onCircle (k.cx, k.cy, 0.99f * k.capRadius, a) }, width);
        }
        return;
    }
    auto& grips = scratchPath (0);
    for (int i = 0; i < 28; ++i)
    {
        const float a = angle + (float) i * juce::MathConstants<float>::twoPi / 28.0f;
        grips.addLineSegment ({ onCircle (k.cx, k.cy, 0.84f * k.capRadius, a), onCircle (k.cx, k.cy, 0.99f * k.capRadius, a) }, width);
    }
    g.fillPath (grips);
}

void drawKnobPointer (juce::Graphics& g, const Knob& k, float angle, bool hover)
{
    const juce::Line<float> pointer (onCircle (k.cx, k.cy, 0.3f * k.innerRadius, angle),
                                     onCircle (k.cx, k.cy, 0.92f * k.innerRadius, angle));
    g.setColour (Palette::accent.withAlpha ((juce::uint8) (hover ? 153 : 89)));
    fillLine (g, pointer, 5.0f * k.u);
    g.setColour (hover ? juce::Colours::white : Palette::highlight);
    fillLine (g, pointer, 2.2f * k.u);
}

/** The whole knob drawn step by step (for contexts that scale or turn the drawing). The shadow
    and cap fills skip what the cap and inner disc cover whole: the shadow's gradient is clear
    beyond Rc + 3u from its centre and those discs replace whatever lies where they cover whole
    pixels (margins for edge smoothing and curve flattening): same pixels, a third of the work. */
void drawKnobStepByStep (juce::Graphics& g, const Knob& k, float angle, float from, bool hover)
{
    drawTrack (g, k);
    drawValueArc (g, k, angle, from);
    constexpr float margin = 3.0f;
    setShadowFill (g, k);
    g.fillPath (ring (k.shadowCentre(), juce::jmin (k.shadowRadius(), k.capRadius + 3.0f * k.u + margin - 1.0f),
                      { k.cx, k.cy }, k.capRadius - margin));
    setCapFill (g, k);
    g.fillPath (ring ({ k.cx, k.cy }, k.capRadius, { k.cx, k.cy }, k.innerRadius - margin));
    drawGrips (g, k, angle);
    drawCapOutline (g, k);
    drawInnerDisc (g, k);
    drawInnerHighlight (g, k);
    drawInnerOutline (g, k);
    drawKnobPointer (g, k, angle, hover);
}

//==============================================================================
/** The distance of a point from the track's arc. */
float distanceToTrack (const Knob& k, juce::Point<float> p)
{
    const juce::Point<float> centre (k.cx, k.cy);
    const float angle = std::atan2 (p.x - k.cx, k.cy - p.y); // clockwise from twelve o'clock
    const float turns = std::ceil ((k.start - angle) / juce::MathConstants<float>::twoPi);
    if (angle + turns * juce::MathConstants<float>::twoPi <= k.end)
        return std::abs (p.getDistanceFrom (centre) - k.arcRadius);
    return juce::jmin (p.getDistanceFrom (onCircle (k.cx, k.cy, k.arcRadius, k.start)),
                       p.getDistanceFrom (onCircle (k.cx, k.cy, k.arcRadius, k.end)));
}

/** The distances from the knob's centre of the nearest and farthest points of a pixel. */
juce::Range<float> distanceRange (const Knob& k, float x, float y)
{
    const float x0 = x - k.cx, x1 = x + 1.0f - k.cx, y0 = y - k.cy, y1 = y + 1.0f - k.cy;
    const float nearX = x0 > 0.0f ? x0 : (x1 < 0.0f ? -x1 : 0.0f);
    const float nearY = y0 > 0.0f ? y0 : (y1 < 0.0f ? -y1 : 0.0f);
    const float farX = juce::jmax (std::abs (x0), std::abs (x1)), farY = juce::jmax (std::abs (y0), std::abs (y1));
    return { std::hypot (nearX, nearY), std::hypot (farX, farY) };
}

/** The knob's steps that do not depend on the value as layers, with where the value arc and the
    grips can reach. */
std::unique_ptr<KnobLayers> makeKnobLayers (const Knob& k)
{
    // Everything lies within 31.5u of the centre (the shadow's bottom); a margin for edges.
    const float half = 32.0f * k.u + 3.0f;
    const auto area = juce::Rectangle<float> (k.cx - half, k.cy - half, 2.0f * half, 2.0f * half).getSmallestIntegerContainer();

    const auto step = [&k] (void (*draw) (juce::Graphics&, const Knob&)) -> KnobLayers::Step {
        return [&k, draw] (juce::Graphics& g) { draw (g, k); };
    };
    // Per slot: before the value arc, before the grips, before the pointer.
    const std::array<std::vector<KnobLayers::Step>, KnobLayers::numSlots> fixedSteps {
        std::vector<KnobLayers::Step> { step (drawTrack) },
        std::vector<KnobLayers::Step> { step (drawShadow), step (drawCap) },
        std::vector<KnobLayers::Step> { step (drawCapOutline), step (drawInnerDisc), step (drawInnerHighlight), step (drawInnerOutline) }
    };

    // The value steps reach no further than half their widths from the track's arc and the
    // grips' ring, and a little more: JUCE's edge tables place edges to 1/256 px, and an arc
    // is drawn as chords 0.05 rad apart, which fall up to 0.00032 of its radius inside it.
    const float slack = 0.1f + 0.0004f * k.arcRadius;
    const juce::Range<float> gripReach (0.84f * k.capRadius - slack,
                                        std::hypot (0.99f * k.capRadius, 0.5f * k.gripWidth()) + slack);
    const auto reaches = [&] (KnobLayers::Slot slot, juce::Point<float> corner) {
        constexpr float halfDiagonal = 0.7072f;
        if (slot == KnobLayers::beforeGrips) // the value arc
            return distanceToTrack (k, corner + juce::Point<float> (0.5f, 0.5f)) <= 0.5f * k.glowWidth() + halfDiagonal + slack;
        return distanceRange (k, corner.x, corner.y).intersects (gripReach); // the grips
    };
    return std::make_unique<KnobLayers> (area, fixedSteps, reaches);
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
    setColour (juce::PopupMenu::textColourId, Palette::lightText);
    setColour (juce::PopupMenu::headerTextColourId, Palette::highlight);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::accent);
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
    const Knob knob (x, y, width, height, rotaryStartAngle, rotaryEndAngle);
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const bool hover = slider.isMouseOverOrDragging();
    const auto& range = slider.getRange();
    const bool symmetric = std::abs (range.getStart() + range.getEnd()) < 1e-6;
    const float from = symmetric ? (rotaryStartAngle + rotaryEndAngle) / 2.0f : rotaryStartAngle;

    const KnobPlace place { { x, y, width, height }, rotaryStartAngle, rotaryEndAngle };
    const auto* layers = knob.size >= 1.0f && drawsOnPixelGrid (g.getInternalContext())
                             ? knobLayersFor (place, [&knob] { return makeKnobLayers (knob); })
                             : nullptr;
    if (layers == nullptr)
    {
        drawKnobStepByStep (g, knob, angle, from, hover);
        return;
    }
    layers->draw (g, KnobLayers::beforeValueArc);
    drawValueArc (g, knob, angle, from);
    layers->draw (g, KnobLayers::beforeGrips);
    drawGrips (g, knob, angle);
    layers->draw (g, KnobLayers::beforePointer);
    drawKnobPointer (g, knob, angle, hover);
}
