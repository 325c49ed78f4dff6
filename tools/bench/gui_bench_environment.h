#pragma once

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace benchutil
{
/** JUCE's GUI context for the whole run, and no library folder, so the generated background and
    the embedded logo are drawn (what a first start shows). Call at the start of each benchmark. */
inline void useGuiEnvironment()
{
    struct Environment
    {
        Environment() { setenv ("BRAKTARN_LIBRARY", "/nonexistent/braktarn-bench-library", 1); }
        juce::ScopedJuceInitialiser_GUI gui;
    };
    // Never destroyed: shutting JUCE down from a static destructor at exit crashes.
    [[maybe_unused]] static auto* environment = new Environment();
}
} // namespace benchutil
