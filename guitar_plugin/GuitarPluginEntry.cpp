// The plug-in client's factory function. Kept in its own file so that only the VST3 module,
// which references it, pulls it in from the guitar library.
#include "guitar_plugin/GuitarProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuitarProcessor();
}
