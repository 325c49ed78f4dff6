#pragma once

// What a real window shows on the X display (for the tests that run under xvfb-run -a): the
// pixels the server holds for a part of it, and the mouse moved and pressed over it as the
// system would deliver it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace windowtest
{
/** The pixels the display shows in this area of a window on the desktop (window coordinates),
    as an RGB image; a null image when the window has no peer or the display can't be read. */
juce::Image grabFromScreen (juce::Component& window, juce::Rectangle<int> area);

/** Moves the display's pointer to a point of the window (window coordinates) and presses or
    releases its left button to match the buttons given (none: a plain move), as a user would;
    the window sees it once the message loop runs. */
void sendMouse (juce::Component& window, juce::Point<int> position, juce::ModifierKeys buttons = {});

/** Number of pixels of the image within the tolerance (per channel) of the colour. */
int countPixelsNear (const juce::Image& image, juce::Colour colour, int tolerance);

/** Checks, on the display, the read-out that a window paints under a knob: in the lit colour
    while the mouse is over the knob, in the unlit colour once it left, lit while the knob is
    dragged (the mouse off the knob) and unlit again once it is released elsewhere. Elsewhere
    is a place in the window off every knob; readout is in window coordinates. */
void expectReadoutFollowsHoverAndDrag (juce::Component& window, juce::Component& knob, juce::Rectangle<int> readout,
                                       juce::Point<int> elsewhere, juce::Colour lit, juce::Colour unlit);

/** Rests the mouse on the component in its window until a tooltip shows (at most a few
    seconds); checks that the window holds a tooltip window and that it draws the component's
    tooltip. */
void expectTooltipShownOver (juce::Component& window, juce::Component& target);
} // namespace windowtest
