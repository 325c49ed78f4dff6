#include "plugin_kit/BuildVersion.h"

// BRAKTARN_VERSION comes from the project's version in the top CMakeLists.txt, for this file only.
#ifndef BRAKTARN_VERSION
#error "BRAKTARN_VERSION is defined by the build"
#endif

juce::String buildVersion()
{
    return BRAKTARN_VERSION;
}

juce::String shownVersion()
{
    const auto parts = juce::StringArray::fromTokens (buildVersion(), ".", {});
    return "v" + parts[0] + "." + parts[1];
}
