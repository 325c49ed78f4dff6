#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/**
    One plug-in of a VST3 bundle, hosted through JUCE's VST3 host and created exactly once.

    JUCE's own scan (VST3PluginFormat::findAllTypesForFile) creates and drops a whole instance
    of each plug-in just to count its channels, which for BrakTarn means loading and
    calibrating its captures twice. Here the description is read from the module's class list
    instead, and the one instance is the one that renders.

    Message thread only. Throws std::runtime_error with a message for the user on failure.
*/
class HostedVst3
{
public:
    HostedVst3 (const juce::File& bundle, double sampleRate, int blockSize);
    ~HostedVst3();

    juce::AudioPluginInstance& plugin() const noexcept { return *instance; }
    const juce::PluginDescription& description() const noexcept { return pluginDescription; }

private:
    juce::DynamicLibrary module; // kept loaded, so JUCE's host opens the same copy of it
    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
