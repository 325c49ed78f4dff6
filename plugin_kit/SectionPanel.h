#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** How the orange strip along a panel's top edge fades out: the amp editor fades it across the
    whole panel's width (so it only fades part of the way), the guitar editor over the strip's
    own length. */
enum class AccentFade
{
    acrossPanel,
    alongStrip
};

/** One raised, rounded panel behind a group of controls: drop shadow, dark gradient body,
    outline, inner highlight and an orange accent strip. s is the editor's scale (width / 640);
    outlines never get thinner than 1 px. Pure painting. */
void drawSectionPanel (juce::Graphics& g, juce::Rectangle<float> area, float s,
                       AccentFade fade = AccentFade::acrossPanel);

/** The header band across the top of an editor: the band (its top at y 0, its left at x 0)
    filled with a dark gradient from top to bottom, and an orange rule max (1.2 s, 1) thick along
    its bottom edge that fades out from left to right. Pure painting. */
void drawHeaderBand (juce::Graphics& g, juce::Rectangle<float> band, float s);
