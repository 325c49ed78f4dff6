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
