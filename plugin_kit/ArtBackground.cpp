/*
 * Paints an editor's background over a vertical gradient: either the library picture with its
 * edges darkened, or a generated ember texture made of a fire image, a warm glow and 90 embers.
 * The fire is simulated once per process in a function-local static. The seeding generator's state
 * is stored with the fire so that every call draws the same embers for a given area and scale.
 * addGrain works on the raw pixel bytes with a fixed seed.
 */
#include "plugin_kit/ArtBackground.h"

#include "plugin_kit/ArtPicture.h"
#include "plugin_kit/FlameField.h"
#include "plugin_kit/TarnLookAndFeel.h"

#include <cmath>

namespace
{
/** The texture's fire after its 220 passes, and where the seeding generator stood then (the
    embers continue from there). Neither depends on the area or scale, so it is made once. */
struct EmberFire
{
    juce::Image image;
    // Restored into a juce::Random in drawArtBackground, so the embers drawn there continue the
    // same sequence that seeded the fire.
    juce::int64 seederState = 0;
};

EmberFire makeEmberFire()
{
    constexpr int columns = 360, rows = 120;
    FlameField field (2024);
    field.resize (columns, rows);
    juce::Random seeder (4242);

    // Per-column flame strength is two sines summed and clamped at 0, so flame heights vary across
    // the width; at j = 0 it is about 0.46 + 0.25 + 0.08 = 0.79.
    float strength[columns];
    for (int j = 0; j < columns; ++j)
        strength[j] = juce::jmax (0.0f, 0.46f + 0.26f * std::sin (0.047f * (float) j + 1.3f)
                                            + 0.2f * std::sin (0.131f * (float) j + 0.4f));

    // This is the last row of heat, indexed row by row with columns cells per row; only this row
    // is seeded.
    float* const bottom = field.heat.data() + (size_t) (rows - 1) * columns;
    for (int pass = 0; pass < 220; ++pass)
    {
        for (int j = 0; j < columns; ++j)
            if (seeder.nextFloat() < 0.6f)
            {
                // About 60% of columns are seeded each pass, with 0.6 to 1.2 times their strength;
                // jmax never lowers heat already there.
                bottom[j] = juce::jmax (bottom[j], (0.6f + 0.6f * seeder.nextFloat()) * strength[j]);
                field.cold = false;
            }
        field.step (0.016f);
    }
    // The copy keeps the image alive after field is destroyed on return, and the seed is read only
    // after all 220 passes have drawn from it.
    return { field.getImage().createCopy(), seeder.getSeed() };
}

const EmberFire& emberFire()
{
    // Built on first use only; later calls reuse it.
    static const EmberFire fire = makeEmberFire();
    return fire;
}

/** A fraction as an alpha byte: 0 at or below 0, 255 at or above 1, else rounded. */
juce::uint8 alphaByte (float f)
{
    if (f <= 0.0f)
        return 0;
    if (f >= 1.0f)
        return 255;
    return (juce::uint8) juce::roundToInt (255.0f * f);
}
} // namespace

void drawArtBackground (juce::Graphics& g, juce::Rectangle<float> area, float s, const juce::String& name)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float bottom = y + h;

    g.setGradientFill (juce::ColourGradient (Palette::backgroundTop, 0.0f, y, Palette::backgroundBottom, 0.0f, bottom, false));
    g.fillRect (area);

    if (const auto picture = loadLibraryArt (name); picture.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (picture, area, juce::RectanglePlacement::fillDestination);
        // This radial gradient runs from clear at the centre to black alpha 140 at the top-left
        // corner, darkening toward every edge.
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, x + w / 2.0f, y + h / 2.0f,
                                                 juce::Colours::black.withAlpha ((juce::uint8) 140), x, y, true));
        g.fillRect (area);
        return;
    }

    const auto& fire = emberFire();
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (0.85f);
        // The fire fills only the lower half, stretched to the full width whatever its aspect.
        g.drawImage (fire.image, { x, bottom - h / 2.0f, w, h / 2.0f }, juce::RectanglePlacement::stretchToFit);
    }
    g.setOpacity (1.0f);

    g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha ((juce::uint8) 56), x + w / 2.0f, bottom,
                                             Palette::accent.withAlpha ((juce::uint8) 0), x + w / 2.0f, y + 0.2f * h, true));
    g.fillRect (area);

    juce::Random seeder (fire.seederState);
    for (int i = 0; i < 90; ++i)
    {
        const float u1 = seeder.nextFloat(), u2 = seeder.nextFloat(), u3 = seeder.nextFloat(), u4 = seeder.nextFloat();
        // Squaring u2 packs embers toward the bottom: u2 = 0.5 puts one only 0.24h up.
        const float px = x + u1 * w, py = bottom - 0.95f * h * u2 * u2;
        const float r = (0.7f + 1.5f * u3) * s;
        // Brightness falls with height: u2 = 0.5 halves it, and u2 near 1 makes the ember almost
        // invisible.
        const float brightness = (0.35f + 0.6f * u4) * (1.0f - u2);
        g.setColour (Palette::accent.withAlpha (alphaByte (0.35f * brightness)));
        // A faint halo of radius 2r in the accent colour, then a brighter core of diameter r.
        g.fillEllipse (px - 2.0f * r, py - 2.0f * r, 4.0f * r, 4.0f * r);
        g.setColour (juce::Colour (0xffffd9a0).withAlpha (alphaByte (brightness)));
        g.fillEllipse (px - r / 2.0f, py - r / 2.0f, r, r);
    }
}

void addGrain (juce::Image& image)
{
    juce::Random grain (99);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height; ++y)
    {
        auto* bytes = pixels.getLinePointer (y);
        // width × pixelStride covers every channel byte of the row, alpha included.
        for (int x = 0; x < pixels.width * pixels.pixelStride; ++x)
            bytes[x] = (juce::uint8) juce::jlimit (0, 255, (int) bytes[x] + grain.nextInt (7) - 3);
    }
}
