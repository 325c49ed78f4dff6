#include "plugin_kit/TarnLookAndFeel.h"

#include "plugin_kit/PixelGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

bool sameRectangleAndRange (const Knob& a, const Knob& b)
{
    return a.fx == b.fx && a.fy == b.fy && a.fw == b.fw && a.fh == b.fh && a.start == b.start && a.end == b.end;
}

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
/** The knob's steps that do not depend on the value, drawn once per slider rectangle and kept as
    images that are blended in between the steps that do (value arc, grips, pointer).

    Each step is drawn alone into a transparent image: a pixel there is exactly what JUCE blends
    onto the slider for that step, so blending the pixels again in the same order gives the same
    picture. Per pixel, the steps between two value steps that can reach it form a run, which may
    be blended in any slot it spans; from the topmost opaque step of a run up, the steps are
    composed into one opaque pixel (with JUCE's own blend), and what lies beneath is not needed.
    Runs without an opaque step keep one image per step that leaves something on the pixel. The
    images are then cut into pieces around what they hold, as blending a transparent pixel costs
    as much as any other. Message thread only. */
class KnobLayers
{
public:
    enum Slot
    {
        beforeValueArc,
        beforeGrips,
        beforePointer
    };

    explicit KnobLayers (const Knob& k) : key (k)
    {
        // Everything lies within 31.5u of the centre (the shadow's bottom); a margin for edges.
        const float half = 32.0f * k.u + 3.0f;
        area = juce::Rectangle<float> (k.cx - half, k.cy - half, 2.0f * half, 2.0f * half).getSmallestIntegerContainer();
        const int width = area.getWidth(), height = area.getHeight();

        using Step = void (*) (juce::Graphics&, const Knob&);
        const Step steps[] = { drawTrack, drawShadow, drawCap, drawCapOutline, drawInnerDisc, drawInnerHighlight, drawInnerOutline };
        constexpr int lastOfSlot[] = { 0, 2, 6 }; // steps 0 | 1 2 | 3 4 5 6
        std::vector<Pixels> drawn;
        for (auto* step : steps)
        {
            juce::Image image (juce::Image::ARGB, width, height, true);
            {
                juce::Graphics g (image);
                g.setOrigin (-area.getPosition());
                step (g, k);
            }
            drawn.push_back (pixelsOf (image));
        }

        // The value steps reach no further than half their widths from the track's arc and the
        // grips' ring, and a little more: JUCE's edge tables place edges to 1/256 px, and an arc
        // is drawn as chords 0.05 rad apart, which fall up to 0.00032 of its radius inside it.
        const float slack = 0.1f + 0.0004f * k.arcRadius;
        const juce::Range<float> gripReach (0.84f * k.capRadius - slack,
                                            std::hypot (0.99f * k.capRadius, 0.5f * k.gripWidth()) + slack);

        std::array<std::vector<Pixels>, 3> slotImages; // per slot, the images blended in turn
        const auto put = [&] (int slot, size_t index, size_t pixel, juce::PixelARGB value) {
            auto& images = slotImages[(size_t) slot];
            while (images.size() <= index)
                images.emplace_back ((size_t) (width * height), juce::PixelARGB (0, 0, 0, 0));
            images[index][pixel] = value;
        };

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto pixel = (size_t) (y * width + x);
                const auto corner = area.getPosition().toFloat() + juce::Point<float> ((float) x, (float) y);
                constexpr float halfDiagonal = 0.7072f;
                const bool reached[] = { false,
                                         distanceToTrack (k, corner + juce::Point<float> (0.5f, 0.5f)) <= 0.5f * k.glowWidth() + halfDiagonal + slack,
                                         distanceRange (k, corner.x, corner.y).intersects (gripReach) };

                // Runs of steps with no value step between them that reaches the pixel: slots
                // firstSlot to lastSlot, steps first to last.
                struct Run
                {
                    int firstSlot, lastSlot, first, last;
                };
                Run runs[3] { { 0, 0, 0, lastOfSlot[0] } };
                int numRuns = 1;
                for (int slot = 1; slot < 3; ++slot)
                {
                    if (reached[slot])
                        runs[numRuns++] = { slot, slot, lastOfSlot[slot - 1] + 1, lastOfSlot[slot] };
                    else
                        runs[numRuns - 1].lastSlot = slot, runs[numRuns - 1].last = lastOfSlot[slot];
                }

                // From a run's topmost opaque step up the steps make one opaque pixel, and nothing
                // beneath it is seen (earlier runs are left out); without one, each step that
                // leaves something is blended in turn. A run's pixels go to the slots it spans,
                // one each, and the rest to further images of its last slot.
                for (int r = numRuns; --r >= 0;)
                {
                    const auto& run = runs[r];
                    int entry = 0;
                    const auto add = [&] (juce::PixelARGB value) {
                        const int slot = juce::jmin (run.firstSlot + entry, run.lastSlot);
                        put (slot, (size_t) (entry - (slot - run.firstSlot)), pixel, value);
                        ++entry;
                    };
                    int opaque = -1;
                    for (int step = run.last; step >= run.first && opaque < 0; --step)
                        if (drawn[(size_t) step][pixel].getAlpha() == 255)
                            opaque = step;
                    if (opaque >= 0)
                    {
                        auto composed = drawn[(size_t) opaque][pixel];
                        for (int step = opaque + 1; step <= run.last; ++step)
                            composed.blend (drawn[(size_t) step][pixel]);
                        add (composed);
                        break;
                    }
                    for (int step = run.first; step <= run.last; ++step)
                        if (drawn[(size_t) step][pixel].getNativeARGB() != 0)
                            add (drawn[(size_t) step][pixel]);
                }
            }

        for (size_t slot = 0; slot < slotImages.size(); ++slot)
            for (const auto& image : slotImages[slot])
                for (const auto& r : planPieces (image, width, height).pieces)
                    pieces[slot].push_back ({ copyOf (image, width, r), area.getPosition() + r.getPosition() });
    }

    bool isFor (const Knob& k) const { return sameRectangleAndRange (k, key); }

    void draw (juce::Graphics& g, Slot slot) const
    {
        const auto& list = pieces[(size_t) slot];
        if (list.empty())
            return;
        g.setOpacity (1.0f);
        for (const auto& piece : list)
            g.drawImageAt (piece.image, piece.at.x, piece.at.y);
    }

private:
    using Pixels = std::vector<juce::PixelARGB>; // premultiplied, row by row

    struct Piece
    {
        juce::Image image;
        juce::Point<int> at;
    };

    static Pixels pixelsOf (const juce::Image& image)
    {
        const int width = image.getWidth(), height = image.getHeight();
        Pixels result ((size_t) (width * height));
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                result[(size_t) (y * width + x)] = *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
        return result;
    }

    /** The distance of a point from the track's arc. */
    static float distanceToTrack (const Knob& k, juce::Point<float> p)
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
    static juce::Range<float> distanceRange (const Knob& k, float x, float y)
    {
        const float x0 = x - k.cx, x1 = x + 1.0f - k.cx, y0 = y - k.cy, y1 = y + 1.0f - k.cy;
        const float nearX = x0 > 0.0f ? x0 : (x1 < 0.0f ? -x1 : 0.0f);
        const float nearY = y0 > 0.0f ? y0 : (y1 < 0.0f ? -y1 : 0.0f);
        const float farX = juce::jmax (std::abs (x0), std::abs (x1)), farY = juce::jmax (std::abs (y0), std::abs (y1));
        return { std::hypot (nearX, nearY), std::hypot (farX, farY) };
    }

    /** Pieces covering what the pixels hold, cut for the least blending work: JUCE takes about as
        long to start blending an image as to blend 70 of its pixels, and to start a row as 6. The
        pieces lie in bands of rows (chosen by dynamic programming), side by side in each band. */
    struct Plan
    {
        long cost = 0;
        std::vector<juce::Rectangle<int>> pieces;
    };

    static Plan planPieces (const Pixels& image, int width, int height)
    {
        constexpr long pieceCost = 70, rowCost = 6;
        const int tallestBand = juce::jmin (height, 48);

        // Which pixels hold something: per row, bits by column and counts up to each column.
        const auto words = (size_t) (width + 63) / 64;
        std::vector<std::uint64_t> bits ((size_t) height * words, 0);
        const auto stride = (size_t) width + 1;
        std::vector<int> counts ((size_t) height * stride, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const bool holds = image[(size_t) (y * width + x)].getNativeARGB() != 0;
                bits[(size_t) y * words + (size_t) x / 64] |= (std::uint64_t) holds << (x % 64);
                counts[(size_t) y * stride + (size_t) x + 1] = counts[(size_t) y * stride + (size_t) x] + holds;
            }
        const auto rowHolds = [&] (int y, int left, int right) {
            return counts[(size_t) y * stride + (size_t) right] > counts[(size_t) y * stride + (size_t) left];
        };

        // The columns used in a band, and the first column from x on that is (or is not) used.
        std::vector<std::uint64_t> used (words);
        const auto find = [&] (int x, bool set) {
            while (x < width)
            {
                auto word = used[(size_t) x / 64];
                if (! set)
                    word = ~word;
                word &= ~std::uint64_t (0) << (x % 64);
                if (word != 0)
                    return juce::jmin (width, (x / 64) * 64 + (int) __builtin_ctzll (word));
                x = (x / 64 + 1) * 64;
            }
            return width;
        };

        // The pieces of a band of rows, and what blending them costs: runs of used columns,
        // carried over gaps cheaper to blend than a new piece, trimmed to the rows they use.
        const auto cutBand = [&] (int top, int bottom, std::vector<juce::Rectangle<int>>* result) {
            long cost = 0;
            for (int x = find (0, true); x < width; x = find (x, true))
            {
                int end = find (x, false);
                for (int next = find (end, true); next < width && (long) (next - end) * (bottom - top) < pieceCost;
                     next = find (end, true))
                    end = find (next, false);
                int rowsTop = top, rowsBottom = bottom;
                while (! rowHolds (rowsTop, x, end))
                    ++rowsTop;
                while (! rowHolds (rowsBottom - 1, x, end))
                    --rowsBottom;
                const juce::Rectangle<int> piece (x, rowsTop, end - x, rowsBottom - rowsTop);
                cost += pieceCost + rowCost * piece.getHeight() + (long) piece.getWidth() * piece.getHeight();
                if (result != nullptr)
                    result->push_back (piece);
                x = end;
            }
            return cost;
        };

        // The cheapest cut of the rows above each row into bands, by dynamic programming.
        std::vector<long> best ((size_t) height + 1, 0);
        std::vector<int> bandTop ((size_t) height + 1, 0);
        for (int bottom = 1; bottom <= height; ++bottom)
        {
            best[(size_t) bottom] = -1;
            std::fill (used.begin(), used.end(), 0);
            for (int top = bottom - 1; top >= juce::jmax (0, bottom - tallestBand); --top)
            {
                for (size_t w = 0; w < words; ++w)
                    used[w] |= bits[(size_t) top * words + w];
                const long cost = best[(size_t) top] + cutBand (top, bottom, nullptr);
                if (best[(size_t) bottom] < 0 || cost < best[(size_t) bottom])
                {
                    best[(size_t) bottom] = cost;
                    bandTop[(size_t) bottom] = top;
                }
            }
        }
        Plan plan;
        plan.cost = best[(size_t) height];
        for (int bottom = height; bottom > 0; bottom = bandTop[(size_t) bottom])
        {
            std::fill (used.begin(), used.end(), 0);
            for (int y = bandTop[(size_t) bottom]; y < bottom; ++y)
                for (size_t w = 0; w < words; ++w)
                    used[w] |= bits[(size_t) y * words + w];
            cutBand (bandTop[(size_t) bottom], bottom, &plan.pieces);
        }
        return plan;
    }

    static juce::Image copyOf (const Pixels& image, int width, juce::Rectangle<int> r)
    {
        juce::Image piece (juce::Image::ARGB, r.getWidth(), r.getHeight(), true);
        const juce::Image::BitmapData data (piece, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < r.getHeight(); ++y)
            for (int x = 0; x < r.getWidth(); ++x)
                *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y)) = image[(size_t) ((r.getY() + y) * width + r.getX() + x)];
        return piece;
    }

    Knob key;
    juce::Rectangle<int> area;
    std::array<std::vector<Piece>, 3> pieces;
};

/** The layers of the slider rectangles drawn lately (a handful of knob sizes per editor), or
    null for a rectangle not drawn just before: its layers are made the second time, so that a
    window being resized does not make them for every size it passes through. */
const KnobLayers* knobLayersFor (const Knob& k)
{
    static std::vector<std::unique_ptr<KnobLayers>> recent; // the most recently used last
    static std::vector<Knob> seen;                          // drawn once, without layers
    constexpr size_t kept = 8;
    for (auto it = recent.begin(); it != recent.end(); ++it)
        if ((*it)->isFor (k))
        {
            std::rotate (it, it + 1, recent.end());
            return recent.back().get();
        }
    const auto isThis = [&k] (const Knob& other) { return sameRectangleAndRange (k, other); };
    const auto before = std::find_if (seen.begin(), seen.end(), isThis);
    if (before == seen.end())
    {
        if (seen.size() >= kept)
            seen.erase (seen.begin());
        seen.push_back (k);
        return nullptr;
    }
    seen.erase (before);
    if (recent.size() >= kept)
        recent.erase (recent.begin());
    recent.push_back (std::make_unique<KnobLayers> (k));
    return recent.back().get();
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

    const auto* layers = knob.size >= 1.0f && drawsOnPixelGrid (g.getInternalContext()) ? knobLayersFor (knob) : nullptr;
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
