#include "amp_plugin/BrakTarnProcessor.h"

// The VST3 wrapper creates one processor per plug-in instance through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrakTarnProcessor();
}
