#pragma once

#include <juce_graphics/juce_graphics.h>

/** True when the context maps the user's pixels one to one onto the device's (a whole-pixel
    translation at most), so that pixels drawn once into an image can be blended instead: then a
    clip to one pixel stays that pixel (a scale, a turn or a part-pixel shift spreads it). */
inline bool drawsOnPixelGrid (juce::LowLevelGraphicsContext& context)
{
    const auto corner = context.getClipBounds().getPosition();
    const juce::Rectangle<int> pixel (corner.x, corner.y, 1, 1);
    context.saveState();
    const bool oneToOne = context.getPhysicalPixelScaleFactor() == 1.0f && context.clipToRectangle (pixel)
                          && context.getClipBounds() == pixel;
    context.restoreState();
    return oneToOne;
}
