#pragma once

#include <juce_core/juce_core.h>

/** A small demo sound library made from nothing but arithmetic, so the amp plug-in can be tried
    and rendered on a fresh machine:
        <folder>/amps/BrakTarn Demo/BrakTarn Demo Crunch.nam   a soft-clipping ConvNet capture
        <folder>/cabs/BrakTarn Demo/BrakTarn Demo 1x12.wav     a 48 kHz mono cabinet response
    The files are the same, byte for byte, on every run. */
namespace demo
{
inline constexpr const char* captureRelativePath = "amps/BrakTarn Demo/BrakTarn Demo Crunch.nam";
inline constexpr const char* cabinetRelativePath = "cabs/BrakTarn Demo/BrakTarn Demo 1x12.wav";

/** The capture's model file text (JSON). */
std::string makeDemoCaptureText();

/** The cabinet impulse response samples (48 kHz, mono). */
std::vector<float> makeDemoCabinetResponse();

/** Writes both files below the folder, creating sub-folders as needed. Returns an empty
    string on success, else what went wrong. */
juce::String writeDemoLibrary (const juce::File& folder);
} // namespace demo
