/*
 * Runs a fire simulation on a row-major heat grid and renders it as premultiplied ARGB pixels.
 * resize sets the grid, clears the heat and the image, and precomputes how the random generator
 * advances over one row's draws. step rebuilds every row but the bottom from the rows below, with
 * a random sideways shift and cooling; it clears rows whose sources are all zero and applies that
 * jump instead of drawing. The generator's state lives in a juce::Random between steps, and
 * getImage recolours only after a step or resize marked the image dirty.
 */
#include "plugin_kit/FlameField.h"

#include <algorithm>
#include <cstdint>

namespace
{
constexpr std::uint64_t stateMask = 0xffffffffffffULL;
constexpr std::uint64_t multiplier = 0x5deece66dULL, increment = 11;
} // namespace

FlameField::FlameField (juce::int64 seed) : random (seed) {}

void FlameField::resize (int newColumns, int newRows)
{
    // Requests under 5 become 4: 3 or 4 gives 4, while 5 stays 5.
    columns = newColumns < 5 ? 4 : newColumns;
    rows = newRows < 5 ? 4 : newRows;
    heat.assign ((size_t) columns * (size_t) rows, 0.0f);
    image = juce::Image (juce::Image::ARGB, columns, rows, true);
    rowIsCold.assign ((size_t) rows, 1);

    // A row takes two draws per cell; composing the recurrence that often gives one jump.
    rowJumpMultiplier = 1;
    rowJumpIncrement = 0;
    // Composing state -> state x multiplier + increment with itself 2 x columns times gives one
    // affine jump; 4 columns make it eight draws.
    for (int i = 0; i < 2 * columns; ++i)
    {
        rowJumpMultiplier = (rowJumpMultiplier * multiplier) & stateMask;
        rowJumpIncrement = (rowJumpIncrement * multiplier + increment) & stateMask;
    }
    cold = true;
    dirty = true;
}

void FlameField::step (float cooling)
{
    // Before the first resize the grid is empty.
    if (columns == 0)
        return;

    // juce::Random's own recurrence, run inline on its state: two draws per cell make the call
    // overhead the larger part of a step otherwise. The state is handed back at the end.
    auto state = (std::uint64_t) random.getSeed();
    auto nextOutput = [&state]() noexcept {
        state = (state * multiplier + increment) & stateMask;
        // Each draw is the state with its low 16 bits dropped.
        return (std::uint32_t) (state >> 16);
    };

    // A row whose two rows below held no heat becomes all 0 whatever it draws, so its draws are
    // jumped over in one go (the same outputs follow) and it is simply cleared.
    for (int r = 0; r < rows; ++r)
    {
        const float* const cells = heat.data() + (size_t) r * (size_t) columns;
        // These flags describe the grid as the previous step left it; the rows below r are still
        // unchanged when row r is computed, since the loop runs top down.
        rowIsCold[(size_t) r] = std::all_of (cells, cells + columns, [] (float v) { return v == 0.0f; });
    }
    constexpr float largestFloat = 1.0f - std::numeric_limits<float>::epsilon();

    float maxHeat = 0.0f;
    const int lastColumn = columns - 1;
    for (int r = 0; r < rows - 1; ++r)
    {
        float* const row = heat.data() + (size_t) r * (size_t) columns;
        const float* const below = row + columns;
        // The second-to-last row has a single row below, which then serves as both below and
        // twoBelow.
        const int further = juce::jmin (r + 2, rows - 1);
        const float* const twoBelow = heat.data() + (size_t) further * (size_t) columns;
        // With cooling at 0 or above, an all-zero source average can only give 0. The row is
        // therefore cleared, and the generator jumps over the 2 x columns draws it would have
        // made. A negative cooling can add heat, so it takes the full path.
        if (rowIsCold[(size_t) r + 1] && rowIsCold[(size_t) further] && cooling >= 0.0f)
        {
            std::fill (row, row + columns, 0.0f);
            state = (state * rowJumpMultiplier + rowJumpIncrement) & stateMask;
            continue;
        }
        for (int c = 0; c < columns; ++c)
        {
            // Maps a 32-bit draw to 0, 1 or 2 by multiply and shift, so the source column is c -
            // 1, c or c + 1, clamped to the grid.
            const int k = (int) (((std::uint64_t) nextOutput() * 3u) >> 32);
            const int s = juce::jlimit (0, lastColumn, c - 1 + k);
            // At either edge the missing neighbour is replaced by the centre cell.
            const float left = below[s > 0 ? s - 1 : s];
            const float centre = below[s];
            const float right = below[s < lastColumn ? s + 1 : s];
            const float under = twoBelow[s];

            float f = (float) nextOutput() / 4294967296.0f;
            // The float division by 2^32 can round up to exactly 1, so f is held just below 1.
            if (f == 1.0f)
                f = largestFloat;

            // Cooling subtracts 0.65 to 1.35 times cooling. Sources 0.8, 1, 0.6 and 0.6 average
            // 0.75; with cooling 0.05 and f 0.5 the cell gets 0.7.
            const float value = juce::jmax (0.0f, (left + centre + right + under) * 0.25f
                                                      - (0.65f + 0.7f * f) * cooling);
            row[c] = value;
            maxHeat = juce::jmax (maxHeat, value);
        }
    }

    float* const bottom = heat.data() + (size_t) (rows - 1) * (size_t) columns;
    // The bottom row is never recomputed; it only decays by 0.6 each step.
    for (int c = 0; c < columns; ++c)
        bottom[c] *= 0.6f;

    random.setSeed ((juce::int64) state);
    dirty = true;
    // maxHeat covers only the computed rows, so heat left in the bottom row does not clear cold.
    cold = maxHeat < 0.02f;
}

const juce::Image& FlameField::getImage()
{
    if (! dirty || columns == 0)
        return image;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < rows; ++y)
    {
        const float* const cells = heat.data() + (size_t) y * (size_t) columns;
        auto* line = pixels.getLinePointer (y);
        for (int x = 0; x < columns; ++x)
        {
            const float h = juce::jmin (cells[x], 1.2f);
            // Heat of 0.04 or below is transparent, and opacity is full from 0.3525. Colour runs
            // from red through yellow as heat grows; since heat is capped at 1.2, blue never
            // passes 0.6. Each channel is multiplied by alpha because the pixels are
            // premultiplied.
            const float a = juce::jlimit (0.0f, 1.0f, (h - 0.04f) * 3.2f);
            const float red = juce::jlimit (0.0f, 1.0f, 2.4f * h + 0.25f);
            const float green = juce::jlimit (0.0f, 1.0f, (h - 0.28f) * 1.5f);
            const float blue = juce::jlimit (0.0f, 1.0f, (h - 0.9f) * 2.0f);
            reinterpret_cast<juce::PixelARGB*> (line + x * pixels.pixelStride)
                ->setARGB ((juce::uint8) (a * 255.0f), (juce::uint8) (red * a * 255.0f),
                           (juce::uint8) (green * a * 255.0f), (juce::uint8) (blue * a * 255.0f));
        }
    }
    dirty = false;
    return image;
}
