/*
 * Tests FlameField, a grid of heat values that each step moves upward, spreads and cools, and that
 * renders into a premultiplied ARGB image. The tests write heat straight into the public heat
 * vector through cell, call resize before any step, then call step with a cooling amount and read
 * back the heat, the cold flag and getImage. The first test compares every cell with
 * kittest::referenceStep, which runs on a ReferenceRandom seeded with the same value, so any
 * change to how step uses its random numbers must be matched there. The other tests fix the
 * minimum size, the colour mapping, repeatability for equal seeds, and that neither step nor
 * getImage allocates once the field is sized.
 */
#include "plugin_kit/FlameField.h"

#include "ReferenceFlame.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
// Heat is stored row by row, with the last row as the bottom where fire is fed: for example column
// 2, row 8 of a 9-wide field is index 8 * 9 + 2 = 74. There is no bounds check, so callers must
// stay inside the resized grid.
float& cell (FlameField& field, int column, int row)
{
    return field.heat[(size_t) (row * field.getColumns() + column)];
}
} // namespace

TEST (FlameField, FirstStepsFollowTheDescribedDrawsExactly)
{
    const int columns = 7, rows = 6;
    FlameField field (2024);
    field.resize (columns, rows);
    kittest::ReferenceRandom random { 2024 };
    std::vector<std::vector<float>> grid ((size_t) rows, std::vector<float> ((size_t) columns, 0.0f));

    for (int stepIndex = 0; stepIndex < 8; ++stepIndex)
    {
        SCOPED_TRACE (stepIndex);
        // Renew the fire in the bottom row on the first steps, then let it die down.
        if (stepIndex < 4)
            for (int c = 0; c < columns; ++c)
            {
                // Values run from 0.3 to 0.9 and shift with the step: column 3 on step 0 gives (9
                // % 7) = 2, so 0.5.
                const float v = 0.3f + 0.1f * (float) ((c * 3 + stepIndex) % 7);
                cell (field, c, rows - 1) = v;
                // The field and the reference grid get the same bottom row before each step, so
                // any difference comes from step alone.
                grid.back()[(size_t) c] = v;
            }
        // Even steps cool by 0.06 and odd steps by 0.016, so both amounts are checked while the
        // fire is fed and after it stops at step 4.
        const float cooling = stepIndex % 2 == 0 ? 0.06f : 0.016f;
        field.step (cooling);
        // referenceStep updates grid in place and returns its own cold flag, which must match the
        // field's.
        const bool referenceCold = kittest::referenceStep (grid, random, cooling);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                ASSERT_NEAR (cell (field, c, r), grid[(size_t) r][(size_t) c], 1e-6f) << c << ", " << r;
        EXPECT_EQ (field.cold, referenceCold);
    }
}

TEST (FlameField, EqualSeedsAndCallsGiveEqualImages)
{
    FlameField a (2024), b (2024);
    for (auto* f : { &a, &b })
    {
        f->resize (20, 12);
        for (int i = 0; i < 30; ++i)
        {
            // 7 and 20 share no factor, so over 30 steps the hot cell visits all 20 bottom
            // columns.
            cell (*f, (i * 7) % 20, 11) = 1.0f;
            f->step (0.03f);
        }
    }
    const auto& ia = a.getImage();
    const auto& ib = b.getImage();
    int differing = 0, lit = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
        {
            differing += ia.getPixelAt (x, y) != ib.getPixelAt (x, y);
            lit += ia.getPixelAt (x, y).getAlpha() > 0;
        }
    EXPECT_EQ (differing, 0);
    // Requiring lit pixels keeps the equality check from passing on two empty images.
    EXPECT_GT (lit, 0);
}

TEST (FlameField, ResizeKeepsAtLeastFourByFourAndClearsTheHeat)
{
    const struct
    {
        int columns, rows, expectedColumns, expectedRows;
    } cases[] = { { 3, 100, 4, 100 }, { 5, 5, 5, 5 }, { 4, 7, 4, 7 }, { 0, 0, 4, 4 }, { -3, 6, 4, 6 } };
    for (const auto& c : cases)
    {
        FlameField field (2024);
        field.resize (9, 9);
        // A hot cell and one step leave heat behind and clear cold, so the later checks show that
        // resize really clears both.
        cell (field, 2, 8) = 1.0f;
        field.step (0.01f);
        field.resize (c.columns, c.rows);
        EXPECT_EQ (field.getColumns(), c.expectedColumns);
        EXPECT_EQ (field.getRows(), c.expectedRows);
        EXPECT_EQ (field.heat, std::vector<float> ((size_t) (c.expectedColumns * c.expectedRows), 0.0f));
        EXPECT_TRUE (field.cold);
        EXPECT_EQ (field.getImage().getWidth(), c.expectedColumns);
        EXPECT_EQ (field.getImage().getHeight(), c.expectedRows);
    }
}

TEST (FlameField, BeforeTheFirstResizeNothingHappens)
{
    FlameField field (2024);
    // With no size yet, step must leave the heat empty, the image null and cold set.
    field.step (0.05f);
    EXPECT_TRUE (field.heat.empty());
    EXPECT_TRUE (field.getImage().isNull());
    EXPECT_TRUE (field.cold);
}

TEST (FlameField, AFieldWithoutHeatStaysColdAndTransparent)
{
    FlameField field (2024);
    field.resize (10, 8);
    field.step (0.02f);
    EXPECT_TRUE (field.cold);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ (field.getImage().getPixelAt (x, y).getAlpha(), 0);
}

TEST (FlameField, OneHotCellRisesARowPerStepSpreadsOneColumnPerRowAndFades)
{
    const int columns = 21, rows = 10, hot = 10;
    FlameField field (2024);
    field.resize (columns, rows);
    cell (field, hot, rows - 1) = 1.0f;
    for (int stepIndex = 1; stepIndex <= 4; ++stepIndex)
    {
        SCOPED_TRACE (stepIndex);
        field.step (0.0f);
        EXPECT_FALSE (field.cold);
        // The fed cell is not renewed and loses 40% per step, so after step 2 it holds 0.36.
        EXPECT_NEAR (cell (field, hot, rows - 1), std::pow (0.6f, (float) stepIndex), 1e-6f);
        for (int r = 0; r < rows - 1; ++r)
            for (int c = 0; c < columns; ++c)
            {
                const int height = rows - 1 - r; // rows above the bottom
                // Heat moves up at most one row per step (two through the cell two rows down)
                // and at most two columns sideways per row (shift plus neighbour).
                if (height > 2 * stepIndex || std::abs (c - hot) > 2 * height)
                    EXPECT_EQ (cell (field, c, r), 0.0f) << c << ", " << r;
            }
    }
    // Without renewal and with cooling the fire dies out.
    for (int i = 0; i < 200 && ! field.cold; ++i)
        field.step (0.05f);
    // The 200-step bound keeps the test from looping forever if the field never reaches cold.
    EXPECT_TRUE (field.cold);
}

TEST (FlameField, HeatBecomesPremultipliedFireColours)
{
    // Alpha (h - 0.04) 3.2, red 2.4 h + 0.25, green (h - 0.28) 1.5, blue (h - 0.9) 2, each
    // clamped to 0..1, heat clamped to 1.2; bytes truncated after multiplying by alpha.
    const struct
    {
        // Worked case for heat 0.1: alpha 0.06 * 3.2 = 0.192, times 255 gives 48.96, truncated to
        // 48; red 0.49 * 0.192 * 255 = 23.99, truncated to 23.
        float heat;
        int a, r, g, b;
    } cases[] = {
        { 0.0f, 0, 0, 0, 0 },
        { 0.04f, 0, 0, 0, 0 },
        { 0.05f, 8, 3, 0, 0 },
        { 0.1f, 48, 23, 0, 0 },
        { 0.5f, 255, 255, 84, 0 },
        { 0.95f, 255, 255, 255, 25 },
        { 1.15f, 255, 255, 255, 127 },
    };
    FlameField field (2024);
    // One column per case, seven in all; only row 0 is written, and 4 rows meet the minimum
    // height.
    field.resize (std::size (cases), 4);
    for (size_t i = 0; i < std::size (cases); ++i)
        cell (field, (int) i, 0) = cases[i].heat;
    // getImage returns a const reference while BitmapData needs a mutable Image; the stored bytes
    // are read directly, so the premultiplied values are what is checked.
    const juce::Image::BitmapData pixels (const_cast<juce::Image&> (field.getImage()), juce::Image::BitmapData::readOnly);
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].heat);
        const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer ((int) i, 0));
        EXPECT_EQ (p->getAlpha(), cases[i].a);
        EXPECT_EQ (p->getRed(), cases[i].r);
        EXPECT_EQ (p->getGreen(), cases[i].g);
        EXPECT_EQ (p->getBlue(), cases[i].b);
    }
}

TEST (FlameField, StepAndImageDoNotAllocate)
{
    FlameField field (2024);
    field.resize (111, 30);
    cell (field, 50, 29) = 1.0f;
    // Rendering once before the counter starts keeps any first-render allocation out of the count.
    field.getImage();
    testsupport::ScopedAllocationCounter counter;
    for (int i = 0; i < 5; ++i)
    {
        field.step (0.03f);
        field.getImage();
    }
    EXPECT_EQ (counter.allocations(), 0);
}
