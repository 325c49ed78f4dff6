#include "plugin_kit/FlameLogo.h"

#include "ArtFolder.h"
#include "KitDrawing.h"

using namespace kittest;

namespace
{
juce::Image pictureWithCorners (std::array<int, 4> cornerAlphas)
{
    // Opaque black everywhere except an orange middle; the corners get the given alphas.
    juce::Image image (juce::Image::ARGB, 10, 6, true);
    image.clear (image.getBounds(), juce::Colours::black);
    image.setPixelAt (5, 3, juce::Colour (0xffff8000));
    const juce::Point<int> corners[] = { { 0, 0 }, { 9, 0 }, { 0, 5 }, { 9, 5 } };
    for (int i = 0; i < 4; ++i)
        image.setPixelAt (corners[i].x, corners[i].y, juce::Colours::black.withAlpha ((juce::uint8) cornerAlphas[(size_t) i]));
    return image;
}

void writePng (const juce::File& file, const juce::Image& image)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

bool isKeyedOut (const juce::Image& picture)
{
    // The opaque black of the middle row becomes transparent when keyed out.
    return picture.getPixelAt (2, 3).getAlpha() == 0;
}
} // namespace

class LogoArtTest : public GuiTest
{
protected:
    ScopedLibraryFolder library;
};

TEST_F (LogoArtTest, KeyOutMovesBrightnessIntoAlpha)
{
    // m = max (r, g, b); alpha = (m - 0.035) 1.2 up to 1; colour = (r, g, b) / m.
    const struct
    {
        juce::Colour source;
        int alpha, red, green, blue, tolerance;
    } cases[] = {
        { juce::Colour (255, 128, 0), 255, 255, 128, 0, 1 },
        { juce::Colour (51, 25, 0), 50, 255, 125, 0, 6 },    // m 0.2: alpha 0.198
        { juce::Colour (0, 102, 204), 234, 0, 128, 255, 2 }, // m 0.8: alpha 0.918
        { juce::Colour (8, 8, 8), 0, 0, 0, 0, 0 },           // m 0.031: below the threshold
        { juce::Colour (0, 0, 0), 0, 0, 0, 0, 0 },
    };
    juce::Image source (juce::Image::RGB, (int) std::size (cases), 1, true);
    for (int i = 0; i < (int) std::size (cases); ++i)
        source.setPixelAt (i, 0, cases[i].source);
    const auto keyed = keyOutBackground (source);
    EXPECT_EQ (keyed.getFormat(), juce::Image::ARGB);
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        SCOPED_TRACE (i);
        const auto& c = cases[i];
        const auto p = keyed.getPixelAt (i, 0);
        EXPECT_NEAR (p.getAlpha(), c.alpha, 1);
        if (c.alpha > 0)
        {
            EXPECT_NEAR (p.getRed(), c.red, c.tolerance);
            EXPECT_NEAR (p.getGreen(), c.green, c.tolerance);
            EXPECT_NEAR (p.getBlue(), c.blue, c.tolerance);
        }
    }
}

TEST_F (LogoArtTest, PicturesWithTransparentCornersAreDrawnAsTheyAre)
{
    const struct
    {
        std::array<int, 4> corners;
        bool keyed;
    } cases[] = {
        { { 255, 255, 255, 255 }, true },
        { { 250, 250, 250, 250 }, true },
        { { 0, 255, 255, 255 }, false },
        { { 255, 255, 255, 249 }, false },
        { { 255, 100, 255, 255 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.corners));
        writePng (library.art().getChildFile ("logo.png"), pictureWithCorners (c.corners));
        const auto picture = loadLogoArt();
        ASSERT_EQ (picture.getWidth(), 10);
        EXPECT_EQ (isKeyedOut (picture), c.keyed);
    }
    // A picture without an alpha channel is always keyed out.
    library.art().getChildFile ("logo.png").deleteFile();
    writePicture (library.art().getChildFile ("logo.jpg"), 10, 6, juce::Colours::black);
    EXPECT_TRUE (isKeyedOut (loadLogoArt()));
}

TEST_F (LogoArtTest, WithoutAnArtFolderTheEmbeddedPictureIsUsedKeyedOut)
{
    const auto picture = loadLogoArt();
    ASSERT_EQ (picture.getBounds(), juce::Rectangle<int> (0, 0, 653, 244));
    EXPECT_EQ (picture.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (picture.getPixelAt (0, 0).getAlpha(), 0); // the black surroundings
    int opaque = 0;
    for (int y = 0; y < 244; ++y)
        for (int x = 0; x < 653; ++x)
            opaque += picture.getPixelAt (x, y).getAlpha() == 255;
    EXPECT_GT (opaque, 5000); // the letters
}

TEST_F (LogoArtTest, LogoLookupSkipsAnUnreadablePngForAGoodJpg)
{
    library.art().getChildFile ("logo.png").replaceWithText ("not a picture");
    writePicture (library.art().getChildFile ("logo.jpg"), 33, 11, juce::Colours::white);
    writePicture (library.art().getChildFile ("logo.jpeg"), 44, 11, juce::Colours::white);
    EXPECT_EQ (loadLogoArt().getWidth(), 33);
}

TEST_F (LogoArtTest, LogosShareOnePictureWhichIsFreedAfterTheLastAndReloadedAfterwards)
{
    writePicture (library.art().getChildFile ("logo.jpg"), 33, 11, juce::Colours::white);
    std::weak_ptr<LogoArt> shared;
    {
        auto first = std::make_unique<FlameLogo>();
        // The folder changes while a logo is open: the open picture stays.
        writePicture (library.art().getChildFile ("logo.jpg"), 66, 11, juce::Colours::white);
        FlameLogo second;
        shared = sharedLogoArt();
        ASSERT_FALSE (shared.expired());
        EXPECT_EQ (shared.lock()->image.getWidth(), 33);
        first.reset();
        EXPECT_FALSE (shared.expired()); // the second logo still holds it
    }
    EXPECT_TRUE (shared.expired());
    FlameLogo later;
    EXPECT_EQ (sharedLogoArt()->image.getWidth(), 66);
}

//==============================================================================
namespace
{
int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += coloursNear (image.getPixelAt (x, y), colour, tolerance);
    return n;
}

juce::Image paintLogo (FlameLogo& logo)
{
    auto image = blankImage (logo.getWidth(), logo.getHeight());
    juce::Graphics g (image);
    logo.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST_F (LogoArtTest, WithoutAPictureTheNameIsDrawnWithItsBadgeAndFlame)
{
    for (const juce::String badge : { "", "GUITAR" })
    {
        SCOPED_TRACE (badge);
        FlameLogo logo (std::make_shared<LogoArt>());
        logo.badge = badge;
        logo.setSize (306, 60);
        const auto image = paintLogo (logo);
        // "BRAK" in its cream colour on the left half of the text area, below y = 0.36 H.
        EXPECT_GT (countNear (image, { 6, 22, 140, 38 }, juce::Colour (0xfffff4e2), 2), 20);
        // The flame rose above the name during the 45 ticks after layout.
        EXPECT_GT (countNear (image, { 0, 0, 306, 18 }, juce::Colours::transparentBlack, 0), 0);
        int flame = 0;
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 306; ++x)
                flame += image.getPixelAt (x, y).getAlpha() > 0;
        EXPECT_GT (flame, 50);
        // The badge text (palette[6]) only with a badge.
        EXPECT_EQ (countNear (image, { 150, 15, 156, 45 }, juce::Colour (0xffffb347), 3) > 5, badge.isNotEmpty());
    }
}

TEST_F (LogoArtTest, APictureIsDrawnLeftAndBottomAlignedWithTheBadgeToItsRight)
{
    // A 100 x 50 picture in a 200 x 60 logo: aspect 2, width min (1.1 x 60 x 2, 200) = 132,
    // height 66, so the picture's area is (0, -6, 132, 66); the badge starts at 134.4.
    juce::Image picture (juce::Image::ARGB, 100, 50, true);
    picture.clear ({ 0, 0, 100, 50 }, juce::Colour (0xff2010ff));
    auto art = std::make_shared<LogoArt>();
    art->image = picture;
    for (const juce::String badge : { "", "GUITAR" })
    {
        SCOPED_TRACE (badge);
        FlameLogo logo (art);
        logo.badge = badge;
        logo.level = 0.0f;
        logo.setSize (200, 60);
        const auto image = paintLogo (logo);
        // Blue has no green above 0.16 after all, so it seeds no flame: the picture shows as it is.
        EXPECT_TRUE (coloursNear (image.getPixelAt (66, 30), juce::Colour (0xff2010ff), 2));
        EXPECT_TRUE (coloursNear (image.getPixelAt (131, 59), juce::Colour (0xff2010ff), 2));
        EXPECT_EQ (image.getPixelAt (133, 30).getAlpha(), 0);
        EXPECT_EQ (countNear (image, { 134, 15, 66, 30 }, juce::Colour (0xffffb347), 3) > 5, badge.isNotEmpty());
    }
}
