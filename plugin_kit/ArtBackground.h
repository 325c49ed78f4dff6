#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Fills an editor's background: the library's picture `name` (".png", ".jpg" or ".jpeg" in
    its "art" folder) covering the area with darkened edges, or without one a generated dark
    ember texture. s is the editor's scale (width / 640). The texture depends only on the area
    and the scale; its fire simulation, the same for every call, is run once per process.
    Callers draw this into a cached image when their size changes, never per frame.
    Message thread. */
void drawArtBackground (juce::Graphics& g, juce::Rectangle<float> area, float s, const juce::String& name);

/** The grain over a whole background: every byte of the pixel data, row by row, moves by -3 to
    +3 (nextInt (7) - 3 of a juce::Random seeded with 99 on every call, so the grain never
    changes), clamped to 0 to 255. */
void addGrain (juce::Image& image);
