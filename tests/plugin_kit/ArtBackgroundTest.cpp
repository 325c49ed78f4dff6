#include "plugin_kit/ArtBackground.h"

#include "ArtFolder.h"
#include "KitDrawing.h"
#include "ReferenceFlame.h"

#include <cmath>

using namespace kittest;

namespace
{
const juce::Colour orange (0xffff5a1f), backgroundTop (0xff181514), backgroundBottom (0xff0b0a0a);

juce::Image render (int width, int height, float s, const juce::String& name = "effect")
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    drawArtBackground (g, image.getBounds().toFloat(), s, name);
    return image;
}

juce::uint8 alphaByte (double f) { return f <= 0 ? 0 : (f >= 1 ? 255 : (juce::uint8) std::lround (255 * f)); }

/** The generated texture drawn by plain JUCE calls from the description: the 360 x 120 fire
    after 220 seeded passes, its glow and 90 embers, with generators written out in the test. */
juce::Image referenceTexture (int width, int height, float s)
{
    HeatGrid grid (120, std::vector<float> (360, 0.0f));
    ReferenceRandom fieldRandom { 2024 }, seeder { 4242 };
    for (int pass = 0; pass < 220; ++pass)
    {
        for (int j = 0; j < 360; ++j)
            if (seeder.nextFloat() < 0.6f)
            {
                const double strength = std::max (0.0, 0.46 + 0.26 * std::sin (0.047 * j + 1.3) + 0.2 * std::sin (0.131 * j + 0.4));
                grid.back()[(size_t) j] = std::max (grid.back()[(size_t) j], (float) ((0.6 + 0.6 * seeder.nextFloat()) * strength));
            }
        referenceStep (grid, fieldRandom, 0.016f);
    }

    const float w = (float) width, h = (float) height;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (backgroundTop, 0, 0, backgroundBottom, 0, h, false));
    g.fillAll();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (0.85f);
    g.drawImage (referenceFireImage (grid), { 0, h / 2, w, h / 2 }, juce::RectanglePlacement::stretchToFit);
    g.setGradientFill (juce::ColourGradient (orange.withAlpha ((juce::uint8) 56), w / 2, h,
                                             orange.withAlpha ((juce::uint8) 0), w / 2, 0.2f * h, true));
    g.fillAll();
    for (int i = 0; i < 90; ++i)
    {
        const double u1 = seeder.nextFloat(), u2 = seeder.nextFloat(), u3 = seeder.nextFloat(), u4 = seeder.nextFloat();
        const double px = u1 * w, py = h - 0.95 * h * u2 * u2, r = (0.7 + 1.5 * u3) * s;
        const double b = (0.35 + 0.6 * u4) * (1 - u2);
        g.setColour (orange.withAlpha (alphaByte (0.35 * b)));
        g.fillEllipse ((float) (px - 2 * r), (float) (py - 2 * r), (float) (4 * r), (float) (4 * r));
        g.setColour (juce::Colour (255, 217, 160).withAlpha (alphaByte (b)));
        g.fillEllipse ((float) (px - r / 2), (float) (py - r / 2), (float) r, (float) r);
    }
    return image;
}

/** Per pixel, the largest difference of a colour channel. */
std::vector<int> channelDifferences (const juce::Image& a, const juce::Image& b)
{
    std::vector<int> differences;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            differences.push_back (std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                               std::abs (p.getBlue() - q.getBlue()) }));
        }
    return differences;
}

int maxChannelDifference (const juce::Image& a, const juce::Image& b)
{
    const auto d = channelDifferences (a, b);
    return *std::max_element (d.begin(), d.end());
}

int pixelsDifferingByMoreThanOne (const juce::Image& a, const juce::Image& b)
{
    const auto d = channelDifferences (a, b);
    return (int) std::count_if (d.begin(), d.end(), [] (int v) { return v > 1; });
}

/** The colour under the vignette of a 100 x 100 area: black rising to alpha 140 from the centre
    (50, 50) to the corner (0, 0), sampled at the pixel's centre. */
juce::Colour vignetted (juce::Colour colour, int x, int y)
{
    const float distance = std::hypot ((float) x + 0.5f - 50.0f, (float) y + 0.5f - 50.0f);
    const float keep = 1.0f - 140.0f / 255.0f * std::min (1.0f, distance / std::hypot (50.0f, 50.0f));
    return juce::Colour ((juce::uint8) (colour.getRed() * keep), (juce::uint8) (colour.getGreen() * keep),
                         (juce::uint8) (colour.getBlue() * keep));
}
} // namespace

class ArtBackgroundTest : public GuiTest
{
protected:
    ScopedLibraryFolder library;
};

TEST_F (ArtBackgroundTest, WithoutAPictureTheTextureFollowsTheDescribedDraws)
{
    const auto texture = render (320, 200, 1.5f);
    const auto reference = referenceTexture (320, 200, 1.5f);
    // The test's generators compute in double where the kit uses float: a few ember edges
    // round differently.
    EXPECT_LE (maxChannelDifference (texture, reference), 3);
    EXPECT_LE (pixelsDifferingByMoreThanOne (texture, reference), 64);
}

TEST_F (ArtBackgroundTest, TheTextureIsTheSamePictureOnEveryCall)
{
    const auto first = render (264, 165, 0.4125f);
    render (100, 60, 2.0f);
    EXPECT_EQ (maxChannelDifference (first, render (264, 165, 0.4125f)), 0);
    // The fire sits in the lower half: the bottom rows glow, the top rows are the plain gradient.
    int glowing = 0;
    for (int x = 0; x < 264; ++x)
        glowing += first.getPixelAt (x, 160).getRed() > 60;
    EXPECT_GT (glowing, 100);
}

TEST_F (ArtBackgroundTest, APictureCoversTheAreaCroppedWithDarkenedEdges)
{
    // 200 x 50 picture: blue in its left half, red in its right half, and green beyond its
    // middle 50 columns. Filling a 100 x 100 area scales it to 400 x 100, centred: the area
    // shows source columns 75 to 125 only, blue left of x = 50 and red right of it.
    juce::Image picture (juce::Image::RGB, 200, 50, true);
    picture.clear ({ 0, 0, 200, 50 }, juce::Colour (0xff20e040));
    picture.clear ({ 70, 0, 30, 50 }, juce::Colour (0xff2040e0));
    picture.clear ({ 100, 0, 30, 50 }, juce::Colour (0xffe04020));
    const auto file = library.art().getChildFile ("effect.jpeg");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (1.0f);
        jpeg.writeImageToStream (picture, out);
    }

    const auto image = render (100, 100, 1.0f);
    const juce::Colour blue (0xff2040e0), red (0xffe04020);
    const struct
    {
        int x, y;
        juce::Colour colour;
    } probes[] = { { 40, 50, blue }, { 60, 50, red }, { 0, 0, blue }, { 2, 97, blue }, { 99, 99, red }, { 97, 1, red } };
    for (const auto& p : probes)
        EXPECT_TRUE (coloursNear (image.getPixelAt (p.x, p.y), vignetted (p.colour, p.x, p.y), 8)) << p.x << ", " << p.y;
}

TEST_F (ArtBackgroundTest, OnlyAJpegPictureIsFoundAfterPngAndJpg)
{
    writePicture (library.art().getChildFile ("guitar.jpeg"), 16, 10, juce::Colour (0xff30c060));
    const auto image = render (64, 40, 0.1f, "guitar");
    EXPECT_TRUE (coloursNear (image.getPixelAt (32, 20), juce::Colour (0xff30c060), 6));
    // Another name finds nothing and gets the texture.
    EXPECT_FALSE (coloursNear (render (64, 40, 0.1f, "effect").getPixelAt (32, 20), juce::Colour (0xff30c060), 40));
}
