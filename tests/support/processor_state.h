#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace testsupport
{
/** The state block the processor gives a host that saves it. */
inline juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace testsupport
