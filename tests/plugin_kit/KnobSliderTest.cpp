// The editors' knob: right clicks leave it alone, and it says when its hover or drag state may
// have changed.

#include "plugin_kit/KnobSlider.h"

#include "KitDrawing.h"

using namespace kittest;

namespace
{
// Each test gets a fresh rotary knob on a 60 x 60 area whose change callback only counts its
// calls, so a test reads how often the knob reported a change by reading changes.
class KnobSliderTest : public GuiTest
{
protected:
    KnobSliderTest()
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setRange (0.0, 1.0);
        knob.setBounds (0, 0, 60, 60);
        // Nothing resets the count, so each expected value is a running total since construction,
        // not a per-step difference.
        knob.onHoverOrDragChange = [this] { ++changes; };
    }

    KnobSlider knob;
    int changes = 0;
};
} // namespace

TEST_F (KnobSliderTest, EnteringLeavingAndEachLeftButtonDragTellTheEditor)
{
    struct Step
    {
        const char* what;
        std::function<void()> action;
        int changes; // counted since construction
    };
    // Expected totals go 1, 2, 2, 3, 3, 4: the left press and the release add one each, the drag
    // between them adds nothing, and the right press and release add nothing.
    const Step steps[] = {
        { "enter", [this] { knob.mouseEnter (mouseEvent (knob, {})); }, 1 },
        { "left press (a drag starts)", [this] { knob.mouseDown (mouseEvent (knob, leftButton)); }, 2 },
        { "drag", [this] { knob.mouseDrag (mouseEvent (knob, leftButton, { 5.0f, 1.0f })); }, 2 },
        { "release (the drag ends)", [this] { knob.mouseUp (mouseEvent (knob, {}, { 5.0f, 1.0f })); }, 3 },
        { "right press and release: no drag", [this] {
             knob.mouseDown (mouseEvent (knob, rightButton));
             knob.mouseUp (mouseEvent (knob, {}));
         },
          3 },
        { "leave", [this] { knob.mouseExit (mouseEvent (knob, {})); }, 4 },
    };
    // The steps must run in this order on the one knob, since each expected total counts every
    // earlier step.
    for (const auto& step : steps)
    {
        step.action();
        EXPECT_EQ (changes, step.changes) << step.what;
    }
}
