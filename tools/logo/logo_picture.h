#pragma once

#include <juce_graphics/juce_graphics.h>

/** The plug-ins' logo picture: the name "BrakTarn" as glowing orange-red slanted script with
    a swash and sparks on black, 653 x 244 RGB without alpha. Drawn entirely by this code (the
    letters are DejaVu Sans Bold, slanted), the same pixels on every run. */
juce::Image drawLogoPicture();
