#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One built-in rig of the amp plug-in: a complete sound that is also a host program.

    File paths are relative to the library root with "/" as separator; an empty path leaves
    that slot empty when the rig is applied. Levels are in the parameters' plain units. */
struct FactoryRig
{
    juce::String name;
    juce::String pedalFile, ampFile, cabFile;
    float inputDb, gateDb, boostDb, outputDb;
    float delayTimeMs, delayFeedbackPercent, delayMixPercent;
    float reverbDecaySeconds, reverbMixPercent;
};

/** The 23 factory rigs in program order (the row index is the program number). Built once on
    first use, safe to call from any thread, kept until the module is unloaded. */
const std::vector<FactoryRig>& factoryRigs();
