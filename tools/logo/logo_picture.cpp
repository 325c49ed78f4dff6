/*
 * Paints the logo as float coverage planes for the letters, the swash and the sparks, using JUCE's
 * software renderer. It blurs them into glow planes and mixes everything per pixel into an opaque
 * RGB image. Every shape comes from fixed numbers and a fixed random seed, so the pixels depend
 * only on this code, the font and the renderer. The logo test relies on that.
 */
#include "logo_picture.h"

#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr int pictureWidth = 653, pictureHeight = 244;

/** A float plane of the picture's size. */
struct Plane
{
    // Row-major, one float per pixel; at has no bounds check, so callers keep x and y inside the
    // picture.
    std::vector<float> v = std::vector<float> ((size_t) pictureWidth * pictureHeight, 0.0f);
    float& at (int x, int y) { return v[(size_t) (y * pictureWidth + x)]; }
};

/** Coverage of whatever the painter draws in white, as a plane of 0..1. */
template <typename Paint>
Plane coverage (Paint&& paint)
{
    // Cleared to transparent, so the alpha read back is how much of each pixel the painter
    // covered, antialiased edges and set opacity included.
    juce::Image mask (juce::Image::ARGB, pictureWidth, pictureHeight, true, juce::SoftwareImageType());
    {
        juce::Graphics g (mask);
        g.setColour (juce::Colours::white);
        paint (g);
    }
    Plane plane;
    const juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x)
            plane.at (x, y) = pixels.getPixelColour (x, y).getFloatAlpha();
    return plane;
}

/** Separable Gaussian blur with edges treated as black. */
Plane blurred (const Plane& source, float sigma)
{
    // Three sigmas each side holds nearly all of the curve. Sigma 14 gives radius 42 and 85 taps;
    // sigma 2.5 gives radius 8 and 17 taps.
    const int radius = (int) std::ceil (3.0f * sigma);
    std::vector<float> kernel ((size_t) (2 * radius + 1));
    float sum = 0.0f;
    for (int i = -radius; i <= radius; ++i)
        sum += kernel[(size_t) (i + radius)] = std::exp (-(float) (i * i) / (2.0f * sigma * sigma));
    // Normalised to sum 1 so a fully covered area stays at 1. Taps falling outside the picture are
    // skipped without renormalising, which darkens the border.
    for (auto& k : kernel)
        k /= sum;

    Plane across, result;
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x)
        {
            float acc = 0.0f;
            for (int i = -radius; i <= radius; ++i)
                if (x + i >= 0 && x + i < pictureWidth)
                    acc += kernel[(size_t) (i + radius)] * source.v[(size_t) (y * pictureWidth + x + i)];
            across.at (x, y) = acc;
        }
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x)
        {
            float acc = 0.0f;
            for (int i = -radius; i <= radius; ++i)
                if (y + i >= 0 && y + i < pictureHeight)
                    acc += kernel[(size_t) (i + radius)] * across.v[(size_t) ((y + i) * pictureWidth + x)];
            result.at (x, y) = acc;
        }
    return result;
}

/** The name as one path: DejaVu Sans Bold, slanted like handwriting, fitted into the area. */
juce::Path namePath (juce::Rectangle<float> area)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font ("DejaVu Sans", 100.0f, juce::Font::bold).withExtraKerningFactor (-0.02f),
                          "BrakTarn", 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    // A negative horizontal shear moves points with larger y to the left; since y grows downward,
    // the tops lean right.
    path.applyTransform (juce::AffineTransform::shear (-0.3f, 0.0f));
    // Scaled after the shear, so the slanted outline fits the area with its proportions kept.
    path.applyTransform (path.getTransformToScaleToFit (area, true));
    return path;
}

/** A swash under the name, thick in the middle and thin at both ends. */
juce::Path swashPath()
{
    juce::Path swash;
    swash.startNewSubPath (70.0f, 196.0f);
    // The first curve runs out along an upper edge and the second returns along a lower one to the
    // same end points. The shape is therefore widest mid-way and pinches to points at 70,196 and
    // 600,150.
    swash.cubicTo (220.0f, 184.0f, 430.0f, 180.0f, 600.0f, 150.0f);
    swash.cubicTo (430.0f, 172.0f, 220.0f, 178.0f, 70.0f, 196.0f);
    swash.closeSubPath();
    return swash;
}

struct Rgb
{
    float r, g, b;
};

Rgb mix (Rgb a, Rgb b, float t) { return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t }; }
} // namespace

juce::Image drawLogoPicture()
{
    const auto name = namePath ({ 36.0f, 38.0f, 580.0f, 142.0f });
    const auto letters = coverage ([&] (juce::Graphics& g) { g.fillPath (name); });
    const auto swash = coverage ([&] (juce::Graphics& g) { g.fillPath (swashPath()); });

    // Sparks drift up and to the right of the letters; a fixed seed keeps them in place.
    juce::Random random (653);
    // Every draw shifts all later sparks, so changing the count or order of nextFloat calls moves
    // the whole pattern. A product of two uniform values leans toward 0, so most sparks sit near
    // the top and most radii near 0.8.
    const auto sparks = coverage ([&] (juce::Graphics& g) {
        for (int i = 0; i < 70; ++i)
        {
            const float x = 30.0f + 600.0f * random.nextFloat();
            const float y = 12.0f + 210.0f * random.nextFloat() * random.nextFloat();
            const float radius = 0.8f + 1.8f * random.nextFloat() * random.nextFloat();
            g.setOpacity (0.45f + 0.55f * random.nextFloat());
            g.fillEllipse (x - radius, y - radius, 2.0f * radius, 2.0f * radius);
        }
    });

    Plane body;
    for (size_t i = 0; i < body.v.size(); ++i)
        body.v[i] = juce::jmax (letters.v[i], 0.8f * swash.v[i]);
    const auto wideGlow = blurred (body, 14.0f);
    const auto nearGlow = blurred (body, 4.0f);
    const auto sparkGlow = blurred (sparks, 2.5f);

    const Rgb ember { 0.75f, 0.07f, 0.01f }, flame { 1.0f, 0.32f, 0.04f }, top { 1.0f, 0.86f, 0.52f },
        bottom { 1.0f, 0.34f, 0.06f }, spark { 1.0f, 0.74f, 0.36f };

    juce::Image picture (juce::Image::RGB, pictureWidth, pictureHeight, true, juce::SoftwareImageType());
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < pictureHeight; ++y)
    {
        // Letter fill gradient: rows down to 40 take top, rows from 180 take bottom, row 110 lies
        // halfway.
        const Rgb core = mix (top, bottom, juce::jlimit (0.0f, 1.0f, ((float) y - 40.0f) / 140.0f));
        for (int x = 0; x < pictureWidth; ++x)
        {
            const size_t i = (size_t) (y * pictureWidth + x);
            const float wide = 1.1f * wideGlow.v[i], near = 0.9f * nearGlow.v[i];
            const float c = body.v[i], s = sparks.v[i], sg = 1.4f * sparkGlow.v[i];
            // Outside the shapes (c 0) a pixel shows the ember and flame glow; inside (c 1) it
            // shows the core colour. Spark coverage s then blends toward the spark colour, clamped
            // to 0..1 before scaling to 0..255.
            const auto channel = [&] (float e, float f, float k, float p) {
                const float glow = e * wide + f * near + f * sg;
                const float lit = glow * (1.0f - c) + k * c;
                return (juce::uint8) std::lround (255.0f * juce::jlimit (0.0f, 1.0f, lit * (1.0f - s) + p * s));
            };
            reinterpret_cast<juce::PixelRGB*> (pixels.getPixelPointer (x, y))
                ->setARGB (255, channel (ember.r, flame.r, core.r, spark.r), channel (ember.g, flame.g, core.g, spark.g),
                           channel (ember.b, flame.b, core.b, spark.b));
        }
    }
    return picture;
}
