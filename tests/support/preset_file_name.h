#pragma once

// User preset files as both plug-ins name and find them.

#include "plugin_kit/StateKeys.h"

#include <juce_core/juce_core.h>

namespace testsupport
{
/** The file name of the preset called name: name and StateKeys::presetFileExtension. */
inline juce::String presetFileName (const juce::String& name)
{
    return name + StateKeys::presetFileExtension;
}
} // namespace testsupport
