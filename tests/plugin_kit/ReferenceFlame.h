#pragma once

// The fire simulation written out plainly from its description, for comparing the kit's
// FlameField and the textures built on it: the generator, one step, and the colours.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kittest
{
/** The 48-bit linear congruential generator as documented for juce::Random. */
struct ReferenceRandom
{
    std::uint64_t state;

    std::uint32_t next()
    {
        state = (state * 0x5DEECE66DULL + 11) % (1ULL << 48);
        return (std::uint32_t) (state >> 16);
    }
    int nextInt (int n) { return (int) (((std::uint64_t) next() * (std::uint64_t) n) >> 32); }
    float nextFloat()
    {
        const float f = (float) ((double) next() / 4294967296.0);
        return f < 1.0f ? f : 1.0f - 1.0f / 8388608.0f;
    }
};

using HeatGrid = std::vector<std::vector<float>>; // [row][column], row 0 at the top

/** One step: rows top to bottom, columns left to right; per cell a sideways pick of 0, 1 or 2
    then a cooling draw; the bottom row only fades. Returns the cold flag. */
inline bool referenceStep (HeatGrid& grid, ReferenceRandom& random, float cooling)
{
    const int rows = (int) grid.size(), columns = (int) grid[0].size();
    float maxHeat = 0.0f;
    for (int r = 0; r <= rows - 2; ++r)
        for (int c = 0; c < columns; ++c)
        {
            const int k = random.nextInt (3);
            const int s = std::min (std::max (c - 1 + k, 0), columns - 1);
            const auto& below = grid[(size_t) r + 1];
            const float left = s == 0 ? below[(size_t) s] : below[(size_t) s - 1];
            const float centre = below[(size_t) s];
            const float right = s == columns - 1 ? below[(size_t) s] : below[(size_t) s + 1];
            const float further = grid[(size_t) std::min (r + 2, rows - 1)][(size_t) s];
            const float f = random.nextFloat();
            const float v = std::max (0.0f, (left + centre + right + further) * 0.25f - (0.65f + 0.7f * f) * cooling);
            grid[(size_t) r][(size_t) c] = v;
            maxHeat = std::max (maxHeat, v);
        }
    for (auto& v : grid.back())
        v *= 0.6f;
    return maxHeat < 0.02f;
}

/** The grid as premultiplied ARGB fire colours, one pixel per cell. */
inline juce::Image referenceFireImage (const HeatGrid& grid)
{
    const int rows = (int) grid.size(), columns = (int) grid[0].size();
    juce::Image image (juce::Image::ARGB, columns, rows, true);
    auto clamp01 = [] (float v) { return std::min (1.0f, std::max (0.0f, v)); };
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
        {
            const float h = std::min (grid[(size_t) y][(size_t) x], 1.2f);
            const float a = clamp01 ((h - 0.04f) * 3.2f);
            // clang-format off
            reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->setARGB ((juce::uint8) (a * 255), (juce::uint8) (clamp01 (2.4f * h + 0.25f) * a * 255),
                       (juce::uint8) (clamp01 ((h - 0.28f) * 1.5f) * a * 255),
                       (juce::uint8) (clamp01 ((h - 0.9f) * 2.0f) * a * 255));
            // clang-format on
        }
    return image;
}
} // namespace kittest
