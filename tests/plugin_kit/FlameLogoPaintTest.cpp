#include "plugin_kit/FlameLogo.h"

#include "KitDrawing.h"

#include <functional>

using namespace kittest;

namespace
{
/** A drawing context that draws nothing and keeps the images drawn into it. It reports a scale,
    as a high-resolution display does, so that painters draw afresh rather than from a cache. */
class ImageCatcher : public juce::LowLevelGraphicsContext
{
public:
    std::vector<juce::Image> images;

    void drawImage (const juce::Image& image, const juce::AffineTransform&) override { images.push_back (image.createCopy()); }
    float getPhysicalPixelScaleFactor() override { return 2.0f; }

    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int>) override {}
    void addTransform (const juce::AffineTransform&) override {}
    bool clipToRectangle (const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList (const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
    juce::Rectangle<int> getClipBounds() const override { return { -10000, -10000, 20000, 20000 }; }
    bool isClipEmpty() const override { return false; }
    void saveState() override {}
    void restoreState() override {}
    void beginTransparencyLayer (float) override {}
    void endTransparencyLayer() override {}
    void setFill (const juce::FillType&) override {}
    void setOpacity (float) override {}
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    void fillRect (const juce::Rectangle<int>&, bool) override {}
    void fillRect (const juce::Rectangle<float>&) override {}
    void fillRectList (const juce::RectangleList<float>&) override {}
    void fillPath (const juce::Path&, const juce::AffineTransform&) override {}
    void drawLine (const juce::Line<float>&) override {}
    void setFont (const juce::Font& f) override { font = f; }
    const juce::Font& getFont() override { return font; }
    void drawGlyph (int, const juce::AffineTransform&) override {}

private:
    juce::Font font;
};

/** The logo's flame as it stands: the first image its paint draws (the picture is the other). */
juce::Image currentFlame (FlameLogo& logo, const juce::Image& picture)
{
    ImageCatcher catcher;
    {
        juce::Graphics g (catcher);
        logo.paint (g);
    }
    for (const auto& image : catcher.images)
        if (image.getBounds() != picture.getBounds())
            return image;
    return {};
}

/** A logo picture made here: a faint haze to its edges, a soft glow and bright bars (which seed
    the flame). */
juce::Image testPicture()
{
    juce::Image picture (juce::Image::ARGB, 260, 97, true);
    picture.clear (picture.getBounds(), juce::Colour (0x30ff7040));
    juce::Graphics g (picture);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xccff5a1f), 130.0f, 48.0f, juce::Colour (0x00ff5a1f), 10.0f, 10.0f, true));
    g.fillEllipse (10.0f, 8.0f, 240.0f, 80.0f);
    g.setColour (juce::Colour (0xffffe08a));
    for (int i = 0; i < 6; ++i)
        g.fillRect (30.0f + 36.0f * (float) i, 30.0f + 3.3f * (float) i, 17.5f, 41.0f);
    return picture;
}

struct Destination
{
    juce::Image::PixelFormat format;
    juce::Point<int> origin;
    juce::Rectangle<int> clip; // a repaint of this part only (logo coordinates); empty: the whole logo
    float scale, shift;        // a scaled display; a part-pixel shift
};

/** The logo painted as described: flame at 0.45, picture at 1 and at 0.3 level, flame at 0.8. */
void paintAsDescribed (juce::Graphics& g, const juce::Image& flame, const juce::Image& picture, int W, int H, float level)
{
    const float aspect = (float) picture.getWidth() / (float) picture.getHeight();
    const float logoW = std::min (1.1f * (float) H * aspect, (float) W), logoH = logoW / aspect;
    const juce::Rectangle<float> all (0.0f, 0.0f, (float) W, (float) H), logo (0.0f, (float) H - logoH, logoW, logoH);
    const auto stretch = juce::RectanglePlacement::stretchToFit;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (0.45f);
    g.drawImage (flame, all, stretch);
    g.setOpacity (1.0f);
    g.drawImage (picture, logo, stretch);
    g.setOpacity (0.3f * level);
    g.drawImage (picture, logo, stretch);
    g.setOpacity (0.8f);
    g.drawImage (flame, all, stretch);
}

juce::Image paintInto (const Destination& d, juce::Rectangle<int> clip, int W, int H, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (d.format, (int) std::ceil ((float) (W + 2 * d.origin.x) * d.scale),
                       (int) std::ceil ((float) (H + 2 * d.origin.y) * d.scale), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff191716));
    g.addTransform (juce::AffineTransform::scale (d.scale).translated (d.shift, 0.0f));
    g.setOrigin (d.origin);
    g.reduceClipRegion (clip);
    paint (g);
    return image;
}

struct Difference
{
    int pixels = 0, worst = 0; // pixels that differ; the largest difference of a channel
};

Difference compare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    Difference d;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            d.pixels += p != q;
            for (auto channel : { &juce::Colour::getAlpha, &juce::Colour::getRed, &juce::Colour::getGreen, &juce::Colour::getBlue })
                d.worst = std::max (d.worst, std::abs ((int) (p.*channel)() - (int) (q.*channel)()));
        }
    return d;
}

class FlameLogoPaintTest : public GuiTest
{
};
} // namespace

TEST_F (FlameLogoPaintTest, LogoPaintsItsFlameAndPictureAsDescribedFrameAfterFrame)
{
    auto art = std::make_shared<LogoArt>();
    art->image = testPicture();
    const Destination destinations[] = {
        { juce::Image::ARGB, { 0, 0 }, {}, 1.0f, 0.0f },
        { juce::Image::RGB, { 0, 0 }, {}, 1.0f, 0.0f },
        { juce::Image::RGB, { 13, 6 }, {}, 1.0f, 0.0f },
        { juce::Image::ARGB, { 3, 2 }, { 40, 10, 70, 60 }, 1.0f, 0.0f },
        { juce::Image::RGB, { 0, 0 }, {}, 1.5f, 0.0f },
        { juce::Image::RGB, { 0, 0 }, {}, 1.0f, 0.4f },
    };
    // Wide: the picture's right edge and (above the logo) its top edge cut pixels; narrow: it
    // fills the width and its top edge cuts a row inside the logo.
    const juce::Point<int> sizes[] = { { 366, 99 }, { 150, 99 }, { 61, 40 } };
    FlameLogo logo (art);
    for (auto size : sizes)
    {
        logo.setSize (size.x, size.y);
        int frame = 0;
        for (float level : { 0.7f, 0.0f, 1.0f, 0.35f })
        {
            logo.level = level;
            logo.tick();
            const auto flame = currentFlame (logo, art->image);
            ASSERT_TRUE (flame.isValid());
            for (const auto& d : destinations)
            {
                SCOPED_TRACE (std::to_string (size.x) + "x" + std::to_string (size.y) + " frame " + std::to_string (frame)
                              + " origin " + d.origin.toString().toStdString() + " scale " + std::to_string (d.scale)
                              + " shift " + std::to_string (d.shift));
                const juce::Rectangle<int> whole (size.x, size.y);
                const auto clip = d.clip.isEmpty() ? whole : d.clip;
                const auto painted = paintInto (d, clip, size.x, size.y, [&] (juce::Graphics& g) { logo.paint (g); });
                const auto described = paintInto (d, whole, size.x, size.y, [&] (juce::Graphics& g) {
                    paintAsDescribed (g, flame, art->image, size.x, size.y, level);
                });
                if (clip == whole)
                {
                    EXPECT_EQ (compare (painted, described, painted.getBounds()).pixels, 0);
                    continue;
                }
                // A partial repaint: JUCE starts each row it draws at the cut, blending the first
                // pixel with one more unit of alpha, and resamples a picture row cut by the logo's
                // edge from there; elsewhere it shows the pixels of a whole repaint.
                const auto inside = clip + d.origin;
                EXPECT_LE (compare (painted, described, inside).worst, 2);
                EXPECT_LE (compare (painted, described, inside.withTrimmedLeft (1)).pixels, clip.getWidth());
            }
            ++frame;
        }
    }
}
