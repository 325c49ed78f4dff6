#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The one button class of both editors, in one of five looks. It keeps JUCE's button
    behaviour (clicks, toggle state, parameter attachments) but a right-button press never
    presses, toggles or clicks it, so a HostAutomationMenu listening to the same mouse events
    can open its menu instead. The editors write the public texts and scale directly and then
    repaint, or call setTexts. A one-line text or caption too wide for its place is condensed
    (to 80 % of its width at most) before it is shortened with an ellipsis (drawFittedLine).
    Message thread only. */
class TarnButton : public juce::Button
{
public:
    enum Style
    {
        powerSwitch = 0,   ///< lamp on the left, text to its right; clicking toggles
        toggle = 1,        ///< a pill; clicking toggles
        previousArrow = 2, ///< a plate with a chevron pointing left
        nextArrow = 3,     ///< a plate with a chevron pointing right
        display = 4        ///< a dark read-out: a small caption over the main text
    };

    explicit TarnButton (Style style);

    /** Stores both texts and repaints. */
    void setTexts (const juce::String& mainText, const juce::String& captionText);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    float scale = 1.0f;           ///< the editor's window scale (width / 640); sizes the display look
    int style;                    ///< the look, a Style
    juce::String text;            ///< the main text
    juce::String caption;         ///< the caption (display look only)
    bool placeholder = false;     ///< the main text is a placeholder: drawn plain and dimmer
    bool rightButtonDown = false; ///< the current press is a right-button press

protected:
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    void paintPowerSwitch (juce::Graphics&, bool highlighted);
    void paintToggle (juce::Graphics&, bool highlighted, bool down);
    void paintArrow (juce::Graphics&, bool highlighted, bool down);
    void paintDisplay (juce::Graphics&, bool highlighted);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnButton)
};
