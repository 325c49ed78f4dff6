#pragma once

#include <juce_graphics/juce_graphics.h>

/** How far a line of text that is too wide for its place is condensed before it is shortened:
    its letters keep at least 80 % of their width. */
constexpr float minimumCondensedScale = 0.8f;

/** Draws one line of text in the area with the context's current font and colour, placed by
    the justification's horizontal flags and centred vertically, as juce::Graphics::drawText does.
    A text that fits (drawText allows one pixel of overhang) is drawn exactly as drawText draws
    it. A text too wide for the area is first condensed: its font's horizontal scale is lowered
    just enough for the whole text to fit, but not below minimumScale; only a text that still
    does not fit then is shortened with an ellipsis, at that scale. The context's font is left
    as it was. Used for the kit's captions and button texts, whose faces differ from system to
    system. */
void drawFittedLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                     juce::Justification justification, float minimumScale = minimumCondensedScale);
