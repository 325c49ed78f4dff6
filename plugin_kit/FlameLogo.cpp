#include "plugin_kit/FlameLogo.h"

#include "plugin_kit/ArtPicture.h"
#include "plugin_kit/PixelGrid.h"
#include "plugin_kit/TarnLookAndFeel.h"

#include <KitArt.h>

#include <algorithm>
#include <cmath>

namespace
{
/** Keeps the picture only while some logo holds it. */
struct LogoHolder
{
    juce::SpinLock lock;
    std::weak_ptr<LogoArt> art;
};

LogoHolder& logoHolder()
{
    static LogoHolder holder;
    return holder;
}

/** The generator of every logo's ticks in this module. */
juce::Random& tickRandom()
{
    static juce::Random random (77);
    return random;
}

const juce::String fullName ("BRAKTARN"), firstHalf ("BRAK"), secondHalf ("TARN");

juce::Font nameFont (float height) { return uiFont (0.5f * height, juce::Font::bold, 0.16f); }

int gridSize (int pixels) { return juce::jmax (8, pixels / 2); }

/** Makes the pixels of the area transparent (without the drawing context Image::clear makes). */
void clearPixels (juce::Image& image, juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;
    const juce::Image::BitmapData pixels (image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                          juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        std::fill_n (reinterpret_cast<juce::uint32*> (pixels.getLinePointer (y)), area.getWidth(), 0u);
}

/** An image stretched over an area of the component (high resampling quality) and kept as the
    pixels that drawing it leaves on a transparent canvas. Blending those again at some opacity
    gives exactly what drawing the image afresh at that opacity gives, for the price of a copy, on
    every pixel the area covers whole. On pixels it covers in part JUCE rounds the coverage and the
    opacity together, so those are left out of the canvas and drawn afresh. Message thread only. */
class StretchedCanvas
{
public:
    /** Sizes the canvas to the component and finds the pixels that a source of the given size,
        stretched over the area, covers in part. Returns true when anything changed (the canvas
        is then empty). */
    bool setGeometry (int width, int height, juce::Point<int> sourceSize, juce::Rectangle<float> newArea)
    {
        if (canvas.isValid() && canvas.getWidth() == width && canvas.getHeight() == height
            && sourceSize == coveredSize && newArea == area)
            return false;

        canvas = juce::Image (juce::Image::ARGB, width, height, true);
        canvasGraphics = std::make_unique<juce::Graphics> (canvas);
        canvasGraphics->setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        coveredSize = sourceSize;
        area = newArea;
        drawn = {};
        shown = {};

        // An opaque white source leaves alpha 255 exactly where the coverage is whole.
        juce::Image white (juce::Image::ARGB, sourceSize.x, sourceSize.y, false);
        white.clear (white.getBounds(), juce::Colours::white);
        juce::Image coverage (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (coverage);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (white, area, juce::RectanglePlacement::stretchToFit);
        }
        partial.clear();
        const juce::Image::BitmapData pixels (coverage, juce::Image::BitmapData::readOnly);
        const auto isPartial = [&pixels] (int x, int y) {
            const auto alpha = pixels.getLinePointer (y)[x * pixels.pixelStride + juce::PixelARGB::indexA];
            return alpha > 0 && alpha < 255;
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (isPartial (x, y))
                {
                    const int start = x;
                    while (x + 1 < width && isPartial (x + 1, y))
                        ++x;
                    partial.addWithoutMerging ({ start, y, x + 1 - start, 1 });
                }
        partial.consolidate();
        const auto covered = area.getSmallestIntegerContainer();
        firstColumn = juce::jmax (0, covered.getX());
        return true;
    }

    /** Draws the source into the canvas (clearing what was drawn before) on the rows from `top`
        to `bottom`, beyond which the source must leave nothing, and finds the part to show.
        Whole rows are drawn: JUCE resamples a row in runs from where it starts, and the last
        bit of each pixel's position depends on that start. */
    void render (const juce::Image& source, int top, int bottom)
    {
        clearPixels (canvas, drawn);
        drawn = juce::Rectangle<int>::leftTopRightBottom (0, top, canvas.getWidth(), bottom).getIntersection (canvas.getBounds());
        shown = {};
        if (drawn.isEmpty())
            return;

        auto& g = *canvasGraphics;
        g.saveState();
        g.reduceClipRegion (drawn);
        g.drawImage (source, area, juce::RectanglePlacement::stretchToFit);
        g.restoreState();
        for (const auto& r : partial)
            clearPixels (canvas, r.getIntersection (drawn));
        findShownPart();
    }

    /** Blends the source at the context's current opacity. */
    void blend (juce::Graphics& g, const juce::Image& source) const
    {
        if (shown.isValid())
            g.drawImageAt (shown, shownAt.x, shownAt.y);
        if (! partial.isEmpty())
        {
            g.saveState();
            g.reduceClipRegion (partial);
            g.drawImage (source, area, juce::RectanglePlacement::stretchToFit);
            g.restoreState();
        }
    }

private:
    // The smallest part of the canvas holding everything drawn. JUCE blends the first pixel of
    // each row with one more unit of alpha than the rest of the row, so the part starts where the
    // fresh drawing's rows start, or one column early on a transparent column.
    void findShownPart()
    {
        const juce::Image::BitmapData pixels (canvas, juce::Image::BitmapData::readOnly);
        int left = drawn.getRight(), right = drawn.getX(), top = drawn.getBottom(), bottom = drawn.getY();
        for (int y = drawn.getY(); y < drawn.getBottom(); ++y)
        {
            const auto* line = reinterpret_cast<const juce::uint32*> (pixels.getLinePointer (y));
            int x0 = drawn.getX(), x1 = drawn.getRight();
            while (x0 < x1 && line[x0] == 0)
                ++x0;
            if (x0 == x1)
                continue;
            while (line[x1 - 1] == 0)
                --x1;
            left = juce::jmin (left, x0);
            right = juce::jmax (right, x1);
            top = juce::jmin (top, y);
            bottom = y + 1;
        }
        if (left >= right)
            return;
        if (left > firstColumn)
            --left;
        shownAt = { left, top };
        shown = canvas.getClippedImage ({ left, top, right - left, bottom - top });
    }

    juce::Image canvas, shown;
    std::unique_ptr<juce::Graphics> canvasGraphics;
    juce::Point<int> coveredSize, shownAt;
    juce::Rectangle<float> area;
    juce::Rectangle<int> drawn;
    juce::RectangleList<int> partial;
    int firstColumn = 0;
};

/** The canvases of one logo: its picture, drawn once per layout, and its flame, drawn once per
    frame instead of twice. */
struct LogoCanvases
{
    StretchedCanvas picture, fire;
    juce::Image pictureSource;
    bool fireChanged = true; // the flame stepped since its canvas was drawn
};

/** Every live logo's canvases (message thread only). */
std::vector<std::pair<const FlameLogo*, std::unique_ptr<LogoCanvases>>>& logoCanvases()
{
    static std::vector<std::pair<const FlameLogo*, std::unique_ptr<LogoCanvases>>> canvases;
    return canvases;
}

LogoCanvases& canvasesOf (const FlameLogo* logo)
{
    auto& all = logoCanvases();
    for (auto& entry : all)
        if (entry.first == logo)
            return *entry.second;
    all.emplace_back (logo, std::make_unique<LogoCanvases>());
    return *all.back().second;
}

/** The flame of the logo changed: its canvas must be drawn again. */
void flameChanged (const FlameLogo* logo)
{
    for (auto& entry : logoCanvases())
        if (entry.first == logo)
            entry.second->fireChanged = true;
}

void forgetCanvases (const FlameLogo* logo)
{
    auto& all = logoCanvases();
    all.erase (std::remove_if (all.begin(), all.end(), [logo] (const auto& entry) { return entry.first == logo; }),
               all.end());
}

/** The rows of a component of the given height that a flame grid stretched over it can touch:
    those around the rows of cells that are not transparent, with a margin beyond the bilinear
    filter's reach. Empty when the flame is out. */
juce::Range<int> flameRows (const juce::Image& fire, int height)
{
    const juce::Image::BitmapData pixels (fire, juce::Image::BitmapData::readOnly);
    int top = -1, bottom = -1;
    for (int y = 0; y < fire.getHeight(); ++y)
    {
        const auto* line = reinterpret_cast<const juce::uint32*> (pixels.getLinePointer (y));
        if (std::any_of (line, line + fire.getWidth(), [] (juce::uint32 p) { return p != 0; }))
        {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    if (top < 0)
        return {};
    const double scale = (double) height / fire.getHeight();
    return { juce::jmax (0, (int) std::floor ((top - 1) * scale) - 2),
             juce::jmin (height, (int) std::ceil ((bottom + 2) * scale) + 2) };
}
} // namespace

std::shared_ptr<LogoArt> sharedLogoArt()
{
    auto& holder = logoHolder();
    const juce::SpinLock::ScopedLockType lock (holder.lock);
    if (auto live = holder.art.lock())
        return live;
    auto art = std::make_shared<LogoArt>();
    art->image = loadLogoArt();
    holder.art = art;
    return art;
}

juce::Image loadLogoArt()
{
    auto picture = loadLibraryArt ("logo");
    if (! picture.isValid())
        picture = decodeArtPicture (KitArt::logo_png, (size_t) KitArt::logo_pngSize);
    if (! picture.isValid())
        return {};
    if (picture.getFormat() == juce::Image::RGB)
        return keyOutBackground (picture);
    const int right = picture.getWidth() - 1, bottom = picture.getHeight() - 1;
    for (auto corner : { juce::Point<int> (0, 0), { right, 0 }, { 0, bottom }, { right, bottom } })
        if (picture.getPixelAt (corner.x, corner.y).getAlpha() < 250)
            return picture;
    return keyOutBackground (picture);
}

juce::Image keyOutBackground (const juce::Image& source)
{
    const auto argb = source.convertedToFormat (juce::Image::ARGB);
    juce::Image result (juce::Image::ARGB, argb.getWidth(), argb.getHeight(), true);
    const juce::Image::BitmapData in (argb, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < argb.getHeight(); ++y)
        for (int x = 0; x < argb.getWidth(); ++x)
        {
            const auto c = in.getPixelColour (x, y);
            const float r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
            const float m = juce::jmax (r, g, b);
            const float alpha = (m - 0.035f) * 1.2f;
            if (alpha <= 0.0f)
                continue;
            out.setPixelColour (x, y, juce::Colour::fromFloatRGBA (r / m, g / m, b / m, juce::jmin (alpha, 1.0f)));
        }
    return result;
}

//==============================================================================
FlameLogo::FlameLogo() : FlameLogo (sharedLogoArt()) {}

FlameLogo::FlameLogo (std::shared_ptr<LogoArt> picture)
    : art (picture != nullptr ? std::move (picture) : std::make_shared<LogoArt>())
{
}

FlameLogo::~FlameLogo()
{
    forgetCanvases (this);
}

juce::Rectangle<float> FlameLogo::textArea() const
{
    const float W = (float) getWidth(), H = (float) getHeight();
    return { 0.1f * H, 0.36f * H, juce::jmax (0.0f, W - 0.1f * H), juce::jmax (0.0f, H - 0.36f * H) };
}

void FlameLogo::resized()
{
    const int W = getWidth(), H = getHeight();
    const int columns = gridSize (W), rows = gridSize (H);
    flame.resize (columns, rows);
    flameChanged (this);
    seedPoints.clear();
    artImage = art->image;

    if (! artImage.isValid())
    {
        mask = juce::Image (juce::Image::ARGB, columns, rows, true);
        {
            juce::Graphics g (mask);
            g.addTransform (juce::AffineTransform::scale ((float) columns / (float) juce::jmax (1, W),
                                                          (float) rows / (float) juce::jmax (1, H)));
            g.setFont (nameFont ((float) H));
            g.setColour (juce::Colours::white);
            g.drawText (fullName, textArea(), juce::Justification::centredLeft);
        }
        for (int i = 0; i < 45; ++i)
            tick();
        return;
    }

    const float aspect = (float) artImage.getWidth() / (float) artImage.getHeight();
    const float logoW = juce::jmin (1.1f * (float) H * aspect, (float) W);
    const float logoH = logoW / aspect;
    logoArea = { 0.0f, (float) H - logoH, logoW, logoH };

    juce::Image onGrid (juce::Image::ARGB, columns, rows, true);
    {
        juce::Graphics g (onGrid);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const float toGrid = (float) columns / (float) juce::jmax (1, W);
        g.drawImage (artImage, logoArea * toGrid, juce::RectanglePlacement::stretchToFit);
    }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const auto c = onGrid.getPixelAt (x, y);
            if (c.getFloatAlpha() > 0.62f && c.getFloatGreen() > 0.16f)
                seedPoints.push_back ({ x, y });
        }

    mask = juce::Image();
    for (int i = 0; i < 45; ++i)
        tick();
}

void FlameLogo::tick()
{
    const float L = level;
    auto& random = tickRandom();
    const int columns = flame.getColumns(), rows = flame.getRows();
    auto heatUp = [&] (int x, int y, float value) {
        if (x >= 0 && y >= 0 && x < columns && y < rows)
        {
            auto& cell = flame.heat[(size_t) (y * columns + x)];
            cell = juce::jmax (cell, value);
            flame.cold = false;
        }
    };

    if (artImage.isValid())
    {
        for (const auto& p : seedPoints)
            if (random.nextFloat() < 0.3f * L + 0.14f)
                heatUp (p.x, p.y, (0.5f + 0.5f * random.nextFloat()) * (0.5f + 0.45f * L));
        flame.step (0.06f - 0.028f * L);
        flameChanged (this);
    }
    else if (mask.isValid())
    {
        const float brightness = 0.62f + 0.38f * L;
        const juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < mask.getHeight(); ++y)
            for (int x = 0; x < mask.getWidth(); ++x)
                if (pixels.getPixelColour (x, y).getAlpha() > 70 && random.nextFloat() < 0.45f)
                    heatUp (x, y, (0.55f + 0.45f * random.nextFloat()) * brightness);
        flame.step (0.036f - 0.016f * L);
    }
    else
    {
        return;
    }
    repaint();
}

void FlameLogo::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> all (0.0f, 0.0f, W, H);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const auto& fire = flame.getImage();
    const auto stretch = juce::RectanglePlacement::stretchToFit;

    if (artImage.isValid() && drawsOnPixelGrid (g.getInternalContext()) && getWidth() > 0 && getHeight() > 0)
    {
        // The flame is resampled once per frame and the picture once per layout; both are then
        // blended from their canvases (the same pixels as drawing them afresh).
        auto& canvases = canvasesOf (this);
        if (canvases.picture.setGeometry (getWidth(), getHeight(), { artImage.getWidth(), artImage.getHeight() }, logoArea)
            || canvases.pictureSource != artImage)
        {
            canvases.pictureSource = artImage;
            canvases.picture.render (artImage, 0, getHeight());
        }
        if (canvases.fire.setGeometry (getWidth(), getHeight(), { fire.getWidth(), fire.getHeight() }, all)
            || canvases.fireChanged)
        {
            canvases.fireChanged = false;
            const auto rows = flameRows (fire, getHeight());
            canvases.fire.render (fire, rows.getStart(), rows.getEnd());
        }

        g.setOpacity (0.45f);
        canvases.fire.blend (g, fire);
        g.setOpacity (1.0f);
        canvases.picture.blend (g, artImage);
        g.setOpacity (0.3f * level);
        canvases.picture.blend (g, artImage);
        g.setOpacity (0.8f);
        canvases.fire.blend (g, fire);
        g.setOpacity (1.0f);
        if (badge.isNotEmpty())
            drawBadge (g, logoArea.getRight() + 0.04f * H, logoArea.getCentreY());
        return;
    }

    if (artImage.isValid())
    {
        g.setOpacity (0.45f);
        g.drawImage (fire, all, stretch);
        g.setOpacity (1.0f);
        g.drawImage (artImage, logoArea, stretch);
        g.setOpacity (0.3f * level);
        g.drawImage (artImage, logoArea, stretch);
        g.setOpacity (0.8f);
        g.drawImage (fire, all, stretch);
        g.setOpacity (1.0f);
        if (badge.isNotEmpty())
            drawBadge (g, logoArea.getRight() + 0.04f * H, logoArea.getCentreY());
        return;
    }

    g.drawImage (fire, all, stretch);
    const auto text = textArea();
    const auto font = nameFont (H);
    g.setFont (font);
    const float brakWidth = font.getStringWidthFloat (firstHalf);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 140));
    g.drawText (fullName, text.translated (0.0f, 0.03f * H), juce::Justification::centredLeft);
    g.setColour (juce::Colour (0xfffff4e2));
    g.drawText (firstHalf, text, juce::Justification::centredLeft);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffe08a), 0.0f, text.getY() + 0.25f * text.getHeight(),
                                             Palette::accent, 0.0f, text.getY() + 0.85f * text.getHeight(), false));
    const juce::Rectangle<float> tarnArea (text.getX() + brakWidth, text.getY(), juce::jmax (0.0f, text.getWidth() - brakWidth), text.getHeight());
    g.drawText (secondHalf, tarnArea, juce::Justification::centredLeft);
    if (badge.isNotEmpty())
        drawBadge (g, text.getX() + brakWidth + font.getStringWidthFloat (secondHalf) + 0.28f * H, text.getCentreY());
}

void FlameLogo::drawBadge (juce::Graphics& g, float x, float centreY)
{
    const float c = 44.0f * (float) getHeight() / 58.0f;
    const auto font = uiFont (0.24f * c, juce::Font::bold, 0.2f);
    const juce::Rectangle<float> pill (x, centreY - 0.2f * c, font.getStringWidthFloat (badge) + 0.5f * c, 0.4f * c);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 140));
    g.fillRoundedRectangle (pill, 0.2f * c);
    g.setColour (Palette::accent);
    g.drawRoundedRectangle (pill, 0.2f * c, juce::jmax (0.022f * c, 1.0f));
    g.setColour (Palette::highlight);
    g.setFont (font);
    g.drawText (badge, pill, juce::Justification::centred);
}
