#include "guitar_plugin/Fretboard.h"
#include "plugin_kit/KitDrawing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

using kittest::coloursNear;

namespace
{
// The board's geometry written out from its description: u = H / 76, board from (16 u, 22 u),
// 18 u narrower and 24 u lower than the component, six rows; equal-tempered frets scaled so
// that fret 22 ends the board.
struct Board
{
    double width, height;
    double u = height / 76.0;
    double x0 = 16.0 * u, y0 = 22.0 * u, bw = width - 18.0 * u, bh = height - 24.0 * u, rh = bh / 6.0;

    static double pos (int k) { return (1.0 - std::pow (2.0, -k / 12.0)) / (1.0 - std::pow (2.0, -22.0 / 12.0)); }
    double fretX (int k) const { return x0 + bw * pos (k); }
    double stringY (int i) const { return y0 + (i + 0.5) * rh; }
    double boardY (double fraction) const { return y0 + fraction * bh; }
    /** The board's gradient colour at y. */
    juce::Colour boardColour (double y) const
    {
        return juce::Colour (0xff3a2219).interpolatedWith (juce::Colour (0xff1d110c), (float) ((y - y0) / bh));
    }
};

using Frets = std::array<int, numGuitarStrings>;

constexpr Frets silent { -1, -1, -1, -1, -1, -1 };

Frets withNote (int string, int fret)
{
    auto frets = silent;
    frets[(size_t) string] = fret;
    return frets;
}

class FretboardTest : public kittest::GuiTest
{
protected:
    /** The fretboard painted over opaque black (u = 8: large enough to measure a marker). */
    juce::Image render (const Frets& frets, float bend, int width = 588 * 8, int height = 76 * 8)
    {
        fretboard.setBounds (0, 0, width, height);
        fretboard.show (frets, bend);
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        fretboard.paintEntireComponent (g, true);
        return image;
    }

    Fretboard fretboard;
};

/** The pixels around (x, y) along one line for which the test holds: the first and one past
    the last index of the run through the start point; an empty run when it does not hold there. */
std::pair<int, int> runThrough (int start, int limit, const std::function<bool (int)>& holds)
{
    if (! holds (start))
        return { start, start };
    int first = start, end = start + 1;
    while (first > 0 && holds (first - 1))
        --first;
    while (end < limit && holds (end))
        ++end;
    return { first, end };
}

/** The dot of a marker near the expected centre, measured: the centre and the half-widths of
    its chords 2 u above and 2 u beside the centre. The dot is the only thing with a red channel
    of 250 or more there apart from a lit string (frets reach 230, the glow less), and each chord
    is symmetric about the centre. Half-widths of 0: no dot at the expected place. */
struct MeasuredDot
{
    double x, y, halfAcross, halfDown;
};

MeasuredDot measureDot (const juce::Image& image, double cx, double cy, double u)
{
    auto isDot = [&image] (int x, int y) { return image.getPixelAt (x, y).getRed() >= 250; };
    const int rowY = (int) std::floor (cy - 2.0 * u);
    const int columnX = (int) std::floor (cx + 2.0 * u);

    const auto across = runThrough ((int) std::floor (cx), image.getWidth(), [&] (int x) { return isDot (x, rowY); });
    const auto down = runThrough ((int) std::floor (cy), image.getHeight(), [&] (int y) { return isDot (columnX, y); });
    return { (across.first + across.second) * 0.5, (down.first + down.second) * 0.5,
             (across.second - across.first) * 0.5, (down.second - down.first) * 0.5 };
}
} // namespace

TEST_F (FretboardTest, MarkersSitOnTheStringAndFretTheyPlayAndMoveWithTheBend)
{
    const Board b { 588 * 8, 76 * 8 };

    struct Case
    {
        const char* what;
        int string, fret;
        float bend;
        double x, y;
    };
    const Case cases[] = {
        { "fret 12: 65 % of the way from fret 11 to fret 12", 2, 12, 0.0f,
          b.fretX (11) + 0.65 * (b.fretX (12) - b.fretX (11)), b.stringY (2) },
        { "an open string: left of the nut, at x0 - 9 u", 3, 0, 0.0f, b.x0 - 9.0 * b.u, b.stringY (3) },
        { "bend +1.5 on string 0: half a spacing below", 0, 5, 1.5f,
          b.fretX (4) + 0.65 * (b.fretX (5) - b.fretX (4)), b.stringY (0) + 0.5 * b.rh },
        { "bend +1.5 on string 5: half a spacing above", 5, 7, 1.5f,
          b.fretX (6) + 0.65 * (b.fretX (7) - b.fretX (6)), b.stringY (5) - 0.5 * b.rh },
        { "bend 5: one full spacing, as for 3", 1, 3, 5.0f,
          b.fretX (2) + 0.65 * (b.fretX (3) - b.fretX (2)), b.stringY (1) + b.rh },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto image = render (withNote (c.string, c.fret), c.bend);
        const auto dot = measureDot (image, c.x, c.y, b.u);
        const double chord = std::sqrt (3.5 * 3.5 - 2.0 * 2.0) * b.u; // radius 3.5 u, 2 u off centre
        EXPECT_NEAR (dot.halfAcross, chord, 1.5);
        EXPECT_NEAR (dot.halfDown, chord, 1.5);
        EXPECT_NEAR (dot.x, c.x, 1.0);
        EXPECT_NEAR (dot.y, c.y, 1.0);
    }

    // A bend past 3 semitones is clamped: the pictures are identical.
    const auto bentFive = render (withNote (1, 3), 5.0f);
    const auto bentThree = render (withNote (1, 3), 3.0f);
    int differing = 0;
    for (int y = 0; y < bentFive.getHeight(); ++y)
        for (int x = 0; x < bentFive.getWidth(); ++x)
            differing += bentFive.getPixelAt (x, y) != bentThree.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST_F (FretboardTest, StringsInlaysAndLitStringsHaveTheirColours)
{
    const Board b { 588 * 4, 76 * 4 };
    const auto image = render (withNote (4, 0), 0.0f, 588 * 4, 76 * 4);
    const auto at = [&image] (double x, double y) { return image.getPixelAt ((int) x, (int) y); };

    // Between frets 1 and 2 (no inlay): three light plain strings, two bronze, the lit one amber.
    const double x = 0.5 * (b.fretX (1) + b.fretX (2));
    const juce::uint32 expected[] = { 0xffd4d2ce, 0xffd4d2ce, 0xffd4d2ce, 0xffb99b6a, 0xffffb347, 0xffb99b6a };
    for (int i = 0; i < numGuitarStrings; ++i)
        EXPECT_TRUE (coloursNear (at (x, b.stringY (i)), juce::Colour (expected[i]), 2)) << "string " << i;

    // Inlays midway between a fret and the one before it: a pair at the twelfth, one dot at the
    // seventh; the inlay colour 0xd9cdbb at alpha 140 over the board.
    const auto inlay = [&b] (double y) {
        return b.boardColour (y).interpolatedWith (juce::Colour (0xffd9cdbb), 140.0f / 255.0f);
    };
    const double x12 = 0.5 * (b.fretX (11) + b.fretX (12)), x7 = 0.5 * (b.fretX (6) + b.fretX (7));
    for (double fraction : { 0.28, 0.72 })
        EXPECT_TRUE (coloursNear (at (x12, b.boardY (fraction)), inlay (b.boardY (fraction)), 4)) << fraction;
    EXPECT_TRUE (coloursNear (at (x12, b.boardY (0.5)), b.boardColour (b.boardY (0.5)), 4));
    EXPECT_TRUE (coloursNear (at (x7, b.boardY (0.5)), inlay (b.boardY (0.5)), 4));
}

TEST_F (FretboardTest, ShowReportsOnlyChangesThatThePictureShows)
{
    struct Case
    {
        Frets frets;
        float bend;
        bool changed;
    };
    const Case steps[] = {
        { silent, 0.0f, false }, // as constructed
        { withNote (0, 3), 0.0f, true },
        { withNote (0, 3), 0.01f, false }, // within 0.01 semitone
        { withNote (0, 3), 0.5f, true },
        { withNote (0, 4), 0.5f, true },
        { silent, 0.5f, true },
    };
    for (size_t i = 0; i < std::size (steps); ++i)
        EXPECT_EQ (fretboard.show (steps[i].frets, steps[i].bend), steps[i].changed) << "step " << i;
}

TEST_F (FretboardTest, SparksRiseFromTheFretWhileANoteSoundsAndDieOutAfterwards)
{
    const Board b { 588, 76 };
    fretboard.setBounds (0, 0, 588, 76);
    juce::Random generator (11);

    EXPECT_FALSE (fretboard.animateSparks (generator)) << "nothing sounds and nothing burns";

    // Seeded on the string's grid row from fret 12 on; each step carries heat up by at most two
    // rows (a cell reads the two rows below it) and sideways by at most two columns.
    fretboard.show (withNote (2, 12), 0.0f);
    const int columns = fretboard.sparks.getColumns(), seedRow = (int) (b.stringY (2) / 3.0);
    const int firstColumn = (int) (b.fretX (12) / 3.0);
    ASSERT_EQ (columns, 196);
    ASSERT_EQ (fretboard.sparks.getRows(), 25);

    for (int frame = 1; frame <= 5; ++frame)
    {
        EXPECT_TRUE (fretboard.animateSparks (generator));
        EXPECT_FALSE (fretboard.sparks.cold);
        for (int r = 0; r < fretboard.sparks.getRows(); ++r)
            for (int c = 0; c < columns; ++c)
                if (fretboard.sparks.heat[(size_t) (r * columns + c)] > 0.0f)
                    ASSERT_TRUE (r < seedRow && r >= seedRow - 2 * frame && c >= firstColumn - 2 * frame)
                        << "frame " << frame << ": heat at row " << r << ", column " << c;
    }

    // Silence: it keeps stepping while warm, then stops for good.
    fretboard.show (silent, 0.0f);
    int steppedFrames = 0;
    while (fretboard.animateSparks (generator) && steppedFrames < 1000)
        ++steppedFrames;
    EXPECT_GT (steppedFrames, 0);
    EXPECT_LT (steppedFrames, 1000);
    EXPECT_TRUE (fretboard.sparks.cold);
    EXPECT_FALSE (fretboard.animateSparks (generator));
}

TEST_F (FretboardTest, SparksAreTheHeatGridStretchedSmoothlyOverTheBoard)
{
    // Animated sparks, compared with a fretboard showing the same notes without sparks over
    // which the heat grid is drawn with JUCE's high-quality stretch. Markers lie at the left,
    // so the right 60 % of the board holds only board, strings and sparks.
    const auto notes = withNote (1, 2);
    fretboard.setBounds (0, 0, 588 * 2, 76 * 2);
    fretboard.show (notes, 0.0f);
    juce::Random generator (11);
    for (int frame = 0; frame < 12; ++frame)
        fretboard.animateSparks (generator);
    ASSERT_FALSE (fretboard.sparks.cold);

    const auto image = render (notes, 0.0f, 588 * 2, 76 * 2);

    Fretboard plain;
    plain.setBounds (fretboard.getBounds());
    plain.show (notes, 0.0f);
    juce::Image expected (juce::Image::RGB, fretboard.getWidth(), fretboard.getHeight(), true);
    {
        juce::Graphics g (expected);
        g.fillAll (juce::Colours::black);
        plain.paintEntireComponent (g, true);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (fretboard.sparks.getImage(), fretboard.getLocalBounds().toFloat());
    }

    int worst = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = image.getWidth() * 2 / 5; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y), e = expected.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (a.getRed() - e.getRed()), std::abs (a.getGreen() - e.getGreen()),
                                std::abs (a.getBlue() - e.getBlue()) });
        }
    EXPECT_LE (worst, 4);
}
