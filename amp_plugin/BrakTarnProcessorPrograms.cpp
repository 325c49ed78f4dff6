#include "amp_plugin/BrakTarnProcessor.h"

// Plain JUCE defaults for programs, host state, presets and start-up: one named program, the
// parameter tree stored and restored as XML, presets as the same XML in a file, and no start-up
// variables. The factory rigs and the full state and preset handling replace these.

int BrakTarnProcessor::getNumPrograms() { return 1; }

int BrakTarnProcessor::getCurrentProgram() { return 0; }

void BrakTarnProcessor::setCurrentProgram (int) {}

// Hosts reject programs without a name.
const juce::String BrakTarnProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }

void BrakTarnProcessor::handleAsyncUpdate() {}

void BrakTarnProcessor::loadFactoryRig (int) {}

void BrakTarnProcessor::setParameterValue (const juce::String& id, float plainValue)
{
    if (auto* parameter = parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void BrakTarnProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void BrakTarnProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            restoreState (*xml);
}

void BrakTarnProcessor::restoreState (const juce::XmlElement& xml)
{
    parameters.replaceState (juce::ValueTree::fromXml (xml));
    ++changeCount;
}

bool BrakTarnProcessor::savePresetToFile (const juce::File& file)
{
    auto xml = parameters.copyState().createXml();
    return xml != nullptr && xml->writeTo (file);
}

bool BrakTarnProcessor::loadPresetFromFile (const juce::File& file)
{
    auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return false;
    restoreState (*xml);
    return true;
}

void BrakTarnProcessor::applyStartupEnvironment() {}
