#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The editors' rotary knob: a juce::Slider that a right-button press never moves, drags,
    resets or starts a gesture on, so a HostAutomationMenu listening to the same mouse events
    can open its menu instead (JUCE's slider would start a drag on any button).

    It also tells its editor whenever isMouseOverOrDragging() may have changed, so that what
    the editor lights outside the knob while it is hovered or dragged (its read-out) is
    repainted then: JUCE repaints only the knob itself. */
class KnobSlider : public juce::Slider
{
public:
    KnobSlider() = default;

    /** Called when the mouse enters or leaves the knob and when a drag of it starts or ends. */
    std::function<void()> onHoverOrDragChange;

    void mouseEnter (const juce::MouseEvent& e) override
    {
        juce::Slider::mouseEnter (e);
        hoverOrDragChanged();
    }

    void mouseExit (const juce::MouseEvent& e) override
    {
        juce::Slider::mouseExit (e);
        hoverOrDragChanged();
    }

    void startedDragging() override { hoverOrDragChanged(); }
    void stoppedDragging() override { hoverOrDragChanged(); }

    void mouseDown (const juce::MouseEvent& e) override
    {
        rightButtonDown = e.mods.isRightButtonDown();
        if (! rightButtonDown)
            juce::Slider::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! rightButtonDown)
            juce::Slider::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (! rightButtonDown)
            juce::Slider::mouseUp (e);
        rightButtonDown = false;
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        if (! e.mods.isRightButtonDown())
            juce::Slider::mouseDoubleClick (e);
    }

private:
    void hoverOrDragChanged()
    {
        if (onHoverOrDragChange != nullptr)
            onHoverOrDragChange();
    }

    bool rightButtonDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobSlider)
};
