// The design grid's scaling: a design rectangle at a window width, with either rounding.

#include "plugin_kit/DesignGrid.h"

#include <gtest/gtest.h>

namespace
{
TEST (DesignGrid, EachNumberIsScaledAndRoundedOnItsOwnWithTheChosenRounding)
{
    using R = PixelRounding;
    // Products worked by hand; halves go up one way and to the even neighbour the other. At 480
    // the scale is 0.75 exactly: 22 gives 16.5, 30 gives 22.5, 26 gives 19.5. At 1056 the scale
    // 1.65 is 1.64999997615814... in single precision, and 10, 30 and 50 times it still round to
    // the single-precision numbers 16.5, 49.5 and 82.5. At 1600 the scale is 2.5.
    const struct
    {
        float x, y, w, h;
        int width;
        R rounding;
        juce::Rectangle<int> expected;
    } cases[] {
        { 22, 30, 26, 40, 480, R::exactHalfAwayFromZero, { 17, 23, 20, 30 } },
        { 22, 30, 26, 40, 480, R::singlePrecisionHalfToEven, { 16, 22, 20, 30 } },
        { 10, 30, 50, 640, 1056, R::exactHalfAwayFromZero, { 17, 50, 83, 1056 } },
        { 10, 30, 50, 640, 1056, R::singlePrecisionHalfToEven, { 16, 50, 82, 1056 } },
        { 2, 0, 222, 60, 640, R::exactHalfAwayFromZero, { 2, 0, 222, 60 } },
        { 2, 0, 222, 60, 640, R::singlePrecisionHalfToEven, { 2, 0, 222, 60 } },
        { 1, 3, 5, 7, 1600, R::exactHalfAwayFromZero, { 3, 8, 13, 18 } }, // 2.5, 7.5, 12.5, 17.5
        { 1, 3, 5, 7, 1600, R::singlePrecisionHalfToEven, { 2, 8, 12, 18 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + (c.rounding == R::exactHalfAwayFromZero ? " exact" : " single"));
        EXPECT_EQ (scaledBounds ({ c.x, c.y, c.w, c.h }, c.width, c.rounding), c.expected);
    }

    // The exact rounding is the default.
    EXPECT_EQ (scaledBounds ({ 22, 30, 26, 40 }, 480), juce::Rectangle<int> (17, 23, 20, 30));
}

TEST (DesignGrid, AFractionalRectangleIsEveryNumberTimesTheScale)
{
    EXPECT_FLOAT_EQ (designScale (1056), 1.65f);
    EXPECT_EQ (scaledDesign ({ 2, 4, 6, 8 }, 0.75f), juce::Rectangle<float> (1.5f, 3.0f, 4.5f, 6.0f));
}
} // namespace
