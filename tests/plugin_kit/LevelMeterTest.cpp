#include "plugin_kit/LevelMeter.h"

#include "KitDrawing.h"

using namespace kittest;

namespace
{
const juce::Colour orange (0xffff5a1f), amber (0xffffb347), red (0xffff3b30);

juce::Image paintMeter (LevelMeter& meter, int width, int height)
{
    meter.setSize (width, height);
    auto image = blankImage (width, height);
    juce::Graphics g (image);
    meter.paintEntireComponent (g, true);
    return image;
}

/** Segment k (1 to 36) stands for 1.5 k - 54 dB. */
juce::Colour segmentColour (int k) { return k >= 35 ? red : (k >= 29 ? amber : orange); }
} // namespace

class LevelMeterTest : public GuiTest
{
};

TEST_F (LevelMeterTest, SegmentsLightUpToThePeakOfEachRow)
{
    // 280 x 18: gap 1.5, segments 227.5 / 36 = 6.319 wide every 7.819, rows 7.5 high,
    // the bottom row from 10.5.
    const struct
    {
        float peak;
        int lastLit; // 0: none
    } cases[] = {
        // clang-format off
        { 1.0f, 36 }, { 0.5f, 32 }, { 0.0f, 0 }, { 2.0f, 36 }, { -1.0f, 0 },
        { 0.00237f, 1 }, // -52.5 dB lights the first segment (threshold -52.5 - 0.75)
        { 0.00200f, 0 }, // -54 dB does not
        // clang-format on
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peak);
        LevelMeter meter;
        meter.peaks = { c.peak, 1.0f };
        const auto image = paintMeter (meter, 280, 18);
        const float step = (280.0f - 35 * 1.5f) / 36.0f + 1.5f;
        for (int k = 1; k <= 36; ++k)
        {
            SCOPED_TRACE (k);
            const float centreX = ((float) k - 1.0f) * step + 3.16f;
            const auto colour = segmentColour (k);
            const auto expected = k <= c.lastLit ? colour : colour.withAlpha ((juce::uint8) 33);
            EXPECT_TRUE (premultipliedNear (pixelAt (image, centreX, 3.75f), expected, 1));
            EXPECT_TRUE (premultipliedNear (pixelAt (image, centreX, 14.25f), colour, 1)); // bottom row at 1.0
        }
    }
}

TEST_F (LevelMeterTest, GapsAreOneAndAHalfPixelsAt280AndOnePixelWhenNarrower)
{
    const struct
    {
        int width;
        float gap;
    } cases[] = { { 280, 1.5f }, { 420, 2.25f }, { 186, 1.0f }, { 120, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        LevelMeter meter;
        meter.peaks = { 1.0f, 1.0f };
        const auto image = paintMeter (meter, c.width, 24);
        // Across the middle of the top row the lit coverage adds up to the 36 segment widths
        // (within the rounding of 72 anti-aliased edges; a gap of 0.964 px at 186 px would
        // add 1.25 px).
        float covered = 0.0f;
        const int middle = (int) ((24.0f - 2.0f * c.gap) / 4.0f);
        for (int x = 0; x < c.width; ++x)
            covered += image.getPixelAt (x, middle).getFloatAlpha();
        EXPECT_NEAR (covered, (float) c.width - 35.0f * c.gap, 0.6f);
        // Between the rows: 2 gaps, transparent where a pixel lies wholly inside.
        const float rowHeight = (24.0f - 2.0f * c.gap) / 2.0f;
        for (int y = (int) std::ceil (rowHeight); y + 1 <= (int) std::floor (rowHeight + 2.0f * c.gap); ++y)
            EXPECT_EQ (image.getPixelAt (c.width / 2, y).getAlpha(), 0) << y;
    }
}
