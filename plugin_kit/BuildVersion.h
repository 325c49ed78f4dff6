#pragma once

#include <juce_core/juce_core.h>

/** The build's version, "major.minor.patch", as the project declares it (the bundles carry the
    same one). */
juce::String buildVersion();

/** The version as the editors' status lines show it: "v" and major.minor. */
juce::String shownVersion();
