#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

/** A small heat simulation behind every fire effect of the editors. Users put heat into cells
    (heat[row * columns + column], row 0 at the top; clear `cold` whenever they add heat), call
    step once per animation frame and draw getImage scaled up over their area. Each step a cell
    takes the average of the cells below it, shifted sideways at random, minus a random cooling;
    the draws come from the field's own juce::Random, so equal seeds and equal calls give equal
    pictures. step and getImage never allocate. Message thread only (owned by one widget). */
class FlameField
{
public:
    /** Every user seeds its field with 2024. The grid is empty until the first resize. */
    explicit FlameField (juce::int64 seed);

    /** A new grid of at least 4 x 4 cells (values below 5 become 4), all cold; a new cleared
        image. The random state carries on. */
    void resize (int newColumns, int newRows);

    /** One simulation step; nothing before the first resize. */
    void step (float cooling);

    /** The heat as premultiplied ARGB pixels, one per cell, rendered again only after a step
        or resize. Empty before the first resize. */
    const juce::Image& getImage();

    int getColumns() const noexcept { return columns; }
    int getRows() const noexcept { return rows; }

    std::vector<float> heat; ///< columns x rows, row-major; 0 is cold, above 1 allowed
    bool cold = true;        ///< the last step left no cell (bottom row aside) at 0.02 or more

private:
    int columns = 0, rows = 0;
    juce::Image image;
    juce::Random random;
    bool dirty = true;
    std::vector<char> rowIsCold;                               // per row, before a step: every cell is 0
    std::uint64_t rowJumpMultiplier = 1, rowJumpIncrement = 0; // the generator over one row's draws

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlameField)
};
