#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editors' rotary knob: a juce::Slider that a right-button press never moves, drags,
    resets or starts a gesture on, so a HostAutomationMenu listening to the same mouse events
    can open its menu instead (JUCE's slider would start a drag on any button). */
class KnobSlider : public juce::Slider
{
public:
    KnobSlider() = default;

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
    bool rightButtonDown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobSlider)
};
