/*
 * Draws the guitar neck and animates sparks over it. resized caches everything that depends on
 * size: the spark cell grid, per-pixel column taps for stretching it, the neck image and its
 * opaque core. paint copies those caches and draws strings and markers from frets and bend. show
 * updates those two values and reports whether a repaint is needed. animateSparks seeds heat along
 * sounding strings, steps the field and stretches it into sparkPixels, whose lit rows paint then
 * draws.
 */
#include "guitar_plugin/Fretboard.h"

#include "plugin_kit/TarnLookAndFeel.h"

#include <cmath>
#include <cstring>

namespace
{
// One spark cell covers 3 x 3 pixels; resized divides the component's size by this, dropping any
// remainder pixels, and seedSparks divides string positions by it to find cells.
constexpr int sparkCellPixels = 3;
constexpr float sparkCooling = 0.042f;
// drawBoard reads fretX[f - 1] and fretX[f] for each entry, so every entry must lie in 1 to
// numFrets.
constexpr int inlayFrets[] = { 3, 5, 7, 9, 12, 15, 17, 19, 21 };
} // namespace

float Fretboard::fretPosition (int k) noexcept
{
    // Example: k = 12 gives 1 - 2^-1 = 0.5, and the divisor 1 - 2^(-22/12) is about 0.719, so fret
    // 12 lies at about 0.695 of the board; k = 0 gives 0 and k = numFrets gives 1.
    return (1.0f - std::pow (2.0f, -(float) k / 12.0f)) / (1.0f - std::pow (2.0f, -(float) numFrets / 12.0f));
}

//==============================================================================
Fretboard::Geometry::Geometry (juce::Rectangle<int> bounds) noexcept
    : width ((float) bounds.getWidth()), height ((float) bounds.getHeight()), u (height / 76.0f),
      x0 (16.0f * u), y0 (22.0f * u), boardWidth (width - 18.0f * u), boardHeight (height - 24.0f * u),
      rowHeight (boardHeight / 6.0f)
{
}

float Fretboard::Geometry::fretX (int k) const noexcept
{
    return x0 + boardWidth * fretPosition (k);
}

float Fretboard::Geometry::stringY (int i) const noexcept
{
    // i = 0 gives y0 + half a row, the centre of the top row; each further string is one rowHeight
    // lower.
    return y0 + ((float) i + 0.5f) * rowHeight;
}

juce::Point<float> Fretboard::Geometry::markerCentre (int i, int f, float bendSemitones) const noexcept
{
    // An open string's marker sits 9 u left of the board's left edge; a fretted one sits 65% of
    // the way from fret f - 1 to fret f.
    const float x = f == 0 ? x0 - 9.0f * u
                           : x0 + boardWidth * (0.35f * fretPosition (f - 1) + 0.65f * fretPosition (f));
    // The bend is clamped to plus or minus 3 semitones and mapped to a fraction of a row: 1.5
    // semitones gives b = 0.5, half a row.
    const float b = juce::jlimit (-1.0f, 1.0f, bendSemitones / 3.0f);
    // Strings 0 to 2 move towards larger y, strings 3 to 5 towards smaller y, so a bend pushes
    // markers towards the neck's middle.
    const float direction = i < 3 ? 1.0f : -1.0f;
    return { x, stringY (i) + b * rowHeight * direction };
}

//==============================================================================
Fretboard::Fretboard()
{
    // Every string starts silent, so nothing is marked or seeded until the first show.
    frets.fill (-1);
}

Fretboard::~Fretboard() = default;

bool Fretboard::show (const std::array<int, numGuitarStrings>& newFrets, float newBend) noexcept
{
    // Both the frets and the bend must be unchanged for a false result: a bend move of 0.005 with
    // equal frets returns false, and the timer then skips the repaint.
    if (newFrets == frets && std::abs (newBend - bend) <= 0.01f)
        return false;

    frets = newFrets;
    bend = newBend;
    return true;
}

bool Fretboard::anySounding() const noexcept
{
    return soundingCount() > 0;
}

int Fretboard::soundingCount() const noexcept
{
    int count = 0;
    // Only -1 is silent; an open string (fret 0) counts as sounding.
    for (int f : frets)
        count += f >= 0 ? 1 : 0;
    return count;
}

void Fretboard::seedSparks (juce::Random& generator)
{
    const int columns = sparks.getColumns(), rows = sparks.getRows();
    const Geometry geometry (getLocalBounds());

    for (int i = 0; i < numGuitarStrings; ++i)
    {
        const int f = frets[(size_t) i];
        if (f < 0)
            continue;

        // An open string seeds from the left edge across the whole width; a fretted one from its
        // fret's x.
        const float x = f == 0 ? 0.0f : geometry.fretX (f);
        const int row = (int) (geometry.stringY (i) / (float) sparkCellPixels);

        // Each cell from the starting column to the right edge gets heat with probability one
        // half.
        for (int column = (int) (x / (float) sparkCellPixels); column < columns; ++column)
        {
            if (generator.nextFloat() >= 0.5f)
                continue;

            // Heat is drawn before the bounds check, so the generator advances by the same amount
            // whether or not the cell lies in the grid; jmax keeps seeding from ever cooling a
            // cell.
            const float heat = 0.6f + 0.4f * generator.nextFloat();
            // Rows outside the grid are skipped, which happens when the component is too short for
            // a string's row to fall inside it.
            if (column >= 0 && juce::isPositiveAndBelow (row, rows))
            {
                auto& cell = sparks.heat[(size_t) (row * columns + column)];
                cell = juce::jmax (cell, heat);
                sparks.cold = false;
            }
        }
    }
}

bool Fretboard::animateSparks (juce::Random& generator)
{
    // A grid with no columns, as resized makes for a component under 3 pixels wide, has nothing to
    // animate.
    if (sparks.getColumns() == 0)
        return false;

    // Seeding comes before the cold test, so a string that has just started sounding warms the
    // field and is stepped on this very frame.
    seedSparks (generator);

    // With every string silent and the field cold, neither step nor stretch runs and no repaint is
    // asked for.
    if (! anySounding() && sparks.cold)
        return false;

    sparks.step (sparkCooling);
    // Stretching reads the field's image, so it must follow the step to show this frame's heat.
    stretchSparks();
    return true;
}

namespace
{
/** Where a pixel centre of a stretched image falls between two source pixels: their indices
    and the weight of the second in 1/256 (pixel centres map to pixel centres, edges clamped). */
struct Tap
{
    // first and second are source indices; weight is the share of second, 0 to 255, with first
    // getting 256 minus it.
    int first, second, weight;
};

Tap tapFor (int destination, int destinationSize, int sourceSize)
{
    // Example: destination 10 of 300 over 100 source pixels gives 10.5 * 100 / 300 - 0.5 = 3.0, so
    // first 3, second 4, weight 0; destination 0 gives -0.33, clamped to 0.
    const float at = juce::jmax (0.0f, ((float) destination + 0.5f) * (float) sourceSize / (float) destinationSize - 0.5f);
    const int first = juce::jmin ((int) at, sourceSize - 1);
    // At the last source pixel second equals first, so the right and bottom edges repeat the edge
    // pixel instead of reading past it.
    return { first, juce::jmin (first + 1, sourceSize - 1), (int) ((at - (float) first) * 256.0f) };
}
} // namespace

void Fretboard::resized()
{
    // The cell grid is a third of the component's size in each direction, rounded down.
    sparks.resize (getWidth() / sparkCellPixels, getHeight() / sparkCellPixels);
    sparkPixels = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
    // sparkRows is emptied because the new image is blank; paint draws no sparks until the next
    // stretch fills it.
    sparkRows = { 0, 0 };
    columnTaps.clear();
    for (int x = 0; x < sparkPixels.getWidth(); ++x)
    {
        // jmax keeps tapFor from dividing by a zero source width when the grid has no columns.
        const auto tap = tapFor (x, sparkPixels.getWidth(), juce::jmax (1, sparks.getColumns()));
        columnTaps.push_back ({ tap.first, tap.second, tap.weight });
    }

    // The neck is drawn once per size here; paint only copies it.
    board = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
    {
        juce::Graphics g (board);
        drawBoard (g);
    }

    // The neck's inside is opaque: kept as an RGB copy, which draws as a plain copy; only its
    // rim (rounded corners, the nut's and the board's anti-aliased edges) needs blending.
    const Geometry geo (getLocalBounds());
    // The neck is all that drawBoard draws: from the nut's left edge to the last fret's right
    // edge, which lies 0.8 u beyond the board's.
    const float neckRight = juce::jmax (geo.x0 + geo.boardWidth, geo.fretX (numFrets) + 0.8f * geo.u);
    // The area starts 2.5 u left of x0, the nut's left edge, and is clipped to the image.
    neckArea = juce::Rectangle<float>::leftTopRightBottom (geo.x0 - 2.5f * geo.u, geo.y0, neckRight, geo.y0 + geo.boardHeight)
                   .getSmallestIntegerContainer()
                   .getIntersection (board.getBounds());
    // The core is inset 2 u from both ends of the board to keep clear of the rounded corners, and
    // ceil and floor round its edges inwards to whole pixels.
    neckCore = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (geo.x0 + 2.0f * geo.u), (int) std::ceil (geo.y0),
                                                         (int) std::floor (geo.x0 + geo.boardWidth - 2.0f * geo.u),
                                                         (int) std::floor (geo.y0 + geo.boardHeight))
                   .getIntersection (neckArea);
    const juce::Image::BitmapData pixels (board, juce::Image::BitmapData::readOnly);
    // One pixel below full alpha empties the core, so paint blends the whole neck instead; break
    // leaves only the inner loop, and the outer loop stops because its condition tests
    // neckCore.isEmpty().
    for (int y = neckCore.getY(); y < neckCore.getBottom() && ! neckCore.isEmpty(); ++y)
        for (int x = neckCore.getX(); x < neckCore.getRight(); ++x)
            if (pixels.getPixelColour (x, y).getAlpha() != 255)
            {
                neckCore = {};
                break;
            }
    // With no core there is no copy, and paint does not use neckCoreImage.
    neckCoreImage = neckCore.isEmpty() ? juce::Image() : board.getClippedImage (neckCore).convertedToFormat (juce::Image::RGB);
}

//==============================================================================
void Fretboard::drawBoard (juce::Graphics& g) const
{
    const Geometry geo (getLocalBounds());
    const float u = geo.u, x0 = geo.x0, y0 = geo.y0, bw = geo.boardWidth, bh = geo.boardHeight;

    // The fret positions are computed once here and reused by the inlays and the frets.
    float fretX[numFrets + 1];
    for (int k = 0; k <= numFrets; ++k)
        fretX[k] = geo.fretX (k);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a2219), 0.0f, y0,
                                             juce::Colour (0xff1d110c), 0.0f, y0 + bh, false));
    g.fillRoundedRectangle (x0, y0, bw, bh, 2.0f * u);

    // Inlays, midway between a fret and the one before it; a pair at the twelfth
    g.setColour (juce::Colour (0xd9cdbbu).withAlpha ((juce::uint8) 140));
    const float dot = 5.0f * u;
    for (int f : inlayFrets)
    {
        // An inlay centres between fret f - 1 and fret f; the twelfth gets two dots at 28% and 72%
        // of the board's height, the rest one at the middle.
        const float cx = (fretX[f - 1] + fretX[f]) * 0.5f;
        if (f == 12)
        {
            g.fillEllipse (cx - dot * 0.5f, y0 + 0.28f * bh - dot * 0.5f, dot, dot);
            g.fillEllipse (cx - dot * 0.5f, y0 + 0.72f * bh - dot * 0.5f, dot, dot);
        }
        else
        {
            g.fillEllipse (cx - dot * 0.5f, y0 + 0.5f * bh - dot * 0.5f, dot, dot);
        }
    }

    // Fret 0 is the nut, drawn below with its own colour, so fret wires start at 1.
    for (int k = 1; k <= numFrets; ++k)
    {
        const float xk = fretX[k];
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe6e2dc), xk - u, 0.0f,
                                                 juce::Colour (0xff77726c), xk + u, 0.0f, false));
        // Each wire is 1.6 u wide, centred on the fret's x, and lit from the left by the gradient.
        g.fillRect (xk - 0.8f * u, y0, 1.6f * u, bh);
    }

    // Nut
    g.setColour (juce::Colour (0xffece4d2));
    // The nut is drawn last so it lies over the board's left rounded corner.
    g.fillRect (x0 - 2.5f * u, y0, 3.0f * u, bh);
}

void Fretboard::stretchSparks()
{
    // The cell grid stretched bilinearly over the component, as a high-quality image draw would
    // do, but written straight into a cached image: JUCE's general transformed draw cost most of
    // a tick. Each output row first blends its two source rows, then each pixel its two columns.
    const auto& cells = sparks.getImage();
    const int width = sparkPixels.getWidth(), height = sparkPixels.getHeight();
    const int columns = cells.getWidth(), rows = cells.getHeight();
    // With an empty grid the previous sparkPixels and sparkRows stay as they were.
    if (columns == 0 || rows == 0)
        return;

    const juce::Image::BitmapData source (cells, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target (sparkPixels, juce::Image::BitmapData::writeOnly);
    // Four 32-bit sums per cell column: alpha, red, green, blue, each up to 255 * 256.
    rowBlend.resize ((size_t) columns * 4);

    // A row counts as lit when any of its cells has nonzero alpha.
    auto isLit = [&source, columns] (int row) {
        const auto* line = source.getLinePointer (row);
        for (int c = 0; c < columns; ++c)
            if (reinterpret_cast<const juce::PixelARGB*> (line + c * source.pixelStride)->getAlpha() != 0)
                return true;
        return false;
    };

    // firstLit starts at height and lastLit at -1, so if no row is lit the final range has length
    // zero and paint draws no sparks.
    int firstLit = height, lastLit = -1, litRow = -1, unlitRow = -1;
    for (int y = 0; y < height; ++y)
    {
        const auto v = tapFor (y, height, rows);
        auto* out = target.getLinePointer (y);

        // Rows whose source rows hold no visible heat are cleared whole.
        auto lit = [&] (int row) {
            // litRow and unlitRow live outside the loop and remember the last lit and unlit source
            // rows; neighbouring output rows share source rows, so most rows are scanned only
            // once.
            if (row == litRow)
                return true;
            if (row == unlitRow)
                return false;
            const bool result = isLit (row);
            (result ? litRow : unlitRow) = row;
            return result;
        };
        if (! lit (v.first) && ! lit (v.second))
        {
            std::memset (out, 0, (size_t) (width * target.pixelStride));
            continue;
        }

        firstLit = juce::jmin (firstLit, y);
        lastLit = y;
        const auto* line0 = source.getLinePointer (v.first);
        const auto* line1 = source.getLinePointer (v.second);
        // The two row weights always add up to 256.
        const juce::uint32 w1 = (juce::uint32) v.weight, w0 = 256u - w1;
        for (int c = 0; c < columns; ++c)
        {
            const auto* p0 = reinterpret_cast<const juce::PixelARGB*> (line0 + c * source.pixelStride);
            const auto* p1 = reinterpret_cast<const juce::PixelARGB*> (line1 + c * source.pixelStride);
            auto* blend = rowBlend.data() + c * 4;
            // Alpha is blended along with the colour channels, because the sparks are drawn over
            // the neck and strings with blending.
            blend[0] = p0->getAlpha() * w0 + p1->getAlpha() * w1;
            blend[1] = p0->getRed() * w0 + p1->getRed() * w1;
            blend[2] = p0->getGreen() * w0 + p1->getGreen() * w1;
            blend[3] = p0->getBlue() * w0 + p1->getBlue() * w1;
        }

        for (int x = 0; x < width; ++x)
        {
            const auto& h = columnTaps[(size_t) x];
            const auto* b0 = rowBlend.data() + h.first * 4;
            const auto* b1 = rowBlend.data() + h.second * 4;
            const juce::uint32 u1 = (juce::uint32) h.weight, u0 = 256u - u1;
            // After both blends a channel is scaled by 256 * 256; adding 32768 before shifting by
            // 16 rounds to nearest, so two full cells give (255 * 65536 + 32768) >> 16 = 255.
            auto channel = [&] (int k) { return (juce::uint8) ((b0[k] * u0 + b1[k] * u1 + 32768u) >> 16); };
            // Sum 0 holds alpha and 1 to 3 red, green, blue, matching setARGB's order.
            reinterpret_cast<juce::PixelARGB*> (out + x * target.pixelStride)->setARGB (channel (0), channel (1), channel (2), channel (3));
        }
    }
    // Only rows firstLit to lastLit can hold heat; paint limits its draw to them.
    sparkRows = { firstLit, lastLit + 1 };
}

//==============================================================================
void Fretboard::paint (juce::Graphics& g)
{
    const Geometry geo (getLocalBounds());
    const float u = geo.u;

    // The neck: its opaque inside copied, its rim blended.
    auto drawNeckPart = [&g, this] (juce::Rectangle<int> r) {
        if (! r.isEmpty())
            g.drawImage (board, r.getX(), r.getY(), r.getWidth(), r.getHeight(), r.getX(), r.getY(), r.getWidth(), r.getHeight());
    };
    // Without an opaque core the whole neck area is drawn with blending.
    if (neckCore.isEmpty())
    {
        drawNeckPart (neckArea);
    }
    else
    {
        // The core is copied as an opaque RGB image; the four strips around it (above, below,
        // left, right) are drawn from the ARGB board with blending, and they meet without overlap.
        g.drawImageAt (neckCoreImage, neckCore.getX(), neckCore.getY());
        drawNeckPart (neckArea.withBottom (neckCore.getY()));
        drawNeckPart (neckArea.withTop (neckCore.getBottom()));
        drawNeckPart (neckArea.withTop (neckCore.getY()).withBottom (neckCore.getBottom()).withRight (neckCore.getX()));
        drawNeckPart (neckArea.withTop (neckCore.getY()).withBottom (neckCore.getBottom()).withLeft (neckCore.getRight()));
    }

    // Strings across the whole width, over the nut and past the board
    const float width = geo.width;
    for (int i = 0; i < numGuitarStrings; ++i)
    {
        const float y = geo.stringY (i);
        // Thickness grows with the string index: 0.7 u for string 0 up to 2.1 u for string 5.
        const float t = (0.7f + 0.28f * (float) i) * u;

        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 115));
        // The shadow line sits below each string and is at least one pixel high.
        g.fillRect (0.0f, y + t * 0.5f, width, juce::jmax (0.8f * u, 1.0f));

        const bool sounding = frets[(size_t) i] >= 0;
        // A sounding string takes the highlight colour; silent strings 0 to 2 and 3 to 5 each take
        // their own colour.
        g.setColour (sounding ? Palette::highlight : juce::Colour (i < 3 ? 0xffd4d2ce : 0xffb99b6a));
        g.fillRect (0.0f, y - t * 0.5f, width, juce::jmax (t, 1.0f));
    }

    // Sparks
    if (! sparks.cold)
    {
        // sparks.cold skips the draw entirely, and the row range limits it to rows stretchSparks
        // found lit.
        if (sparkRows.getLength() > 0)
            g.drawImage (sparkPixels, 0, sparkRows.getStart(), sparkPixels.getWidth(), sparkRows.getLength(),
                         0, sparkRows.getStart(), sparkPixels.getWidth(), sparkRows.getLength());
    }

    // Note markers
    for (int i = 0; i < numGuitarStrings; ++i)
    {
        const int f = frets[(size_t) i];
        if (f < 0)
            continue;

        // Every sounding string's marker is moved by the same shown bend.
        const auto c = geo.markerCentre (i, f, bend);

        // A soft glow of radius 9 u fades from the accent colour to transparent, then a solid dot
        // of radius 3.5 u with its highlight offset up and left sits on top.
        const float glow = 9.0f * u;
        g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha ((juce::uint8) 191), c.x, c.y,
                                                 Palette::accent.withAlpha ((juce::uint8) 0), c.x + glow, c.y, true));
        g.fillEllipse (c.x - glow, c.y - glow, 2.0f * glow, 2.0f * glow);

        const float r = 3.5f * u;
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xfffff0d0), c.x - 1.05f * u, c.y - 1.4f * u,
                                                 Palette::accent, c.x + r, c.y + r, true));
        g.fillEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r);
    }
}
