#include "plugin_kit/FlameLogo.h"

#include "plugin_kit/ArtPicture.h"
#include "plugin_kit/TarnLookAndFeel.h"

#include <KitArt.h>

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

FlameLogo::~FlameLogo() = default;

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
                                             palette[5], 0.0f, text.getY() + 0.85f * text.getHeight(), false));
    g.drawText (secondHalf, juce::Rectangle<float> (text.getX() + brakWidth, text.getY(),
                                                    juce::jmax (0.0f, text.getWidth() - brakWidth), text.getHeight()),
                juce::Justification::centredLeft);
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
    g.setColour (palette[5]);
    g.drawRoundedRectangle (pill, 0.2f * c, juce::jmax (0.022f * c, 1.0f));
    g.setColour (palette[6]);
    g.setFont (font);
    g.drawText (badge, pill, juce::Justification::centred);
}
