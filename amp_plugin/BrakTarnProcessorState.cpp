#include "amp_plugin/BrakTarnProcessor.h"

#include "amp_plugin/FactoryRigs.h"
#include "plugin_kit/StateFormat.h"

// Host state and preset files. Both carry the parameter tree with its properties; a preset
// leaves out what belongs to the host session (window width, program) and stores each slot's
// file relative to the library when it lies inside it, so presets move with the library.

namespace
{
/** Stored slot paths count as absolute only in this platform's own form. A "~" path would
    depend on whose home folder reads the state, so it is not taken. */
bool isAbsoluteStoredPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
}
} // namespace

void BrakTarnProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    parameters.state.setProperty ("program", currentProgram, nullptr);
    writeStateBlock (parameters.copyState(), destData);
}

void BrakTarnProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = readStateBlock (data, sizeInBytes, parameters.state.getType().toString()))
        restoreState (*xml);
}

void BrakTarnProcessor::restoreState (const juce::XmlElement& xml)
{
    parameters.replaceState (juce::ValueTree::fromXml (xml));
    pendingProgram.exchange (-1); // a host program change not yet applied is dropped

    auto state = parameters.state;
    const auto presetName = state.getProperty ("preset").toString();

    const auto& rigs = factoryRigs();
    const auto lastRig = (int) rigs.size() - 1;
    currentProgram = juce::jlimit (0, lastRig, (int) state.getProperty ("program", currentProgram));

    // A preset named after a factory rig is that rig, whatever program number was stored.
    for (size_t i = 0; i < rigs.size(); ++i)
        if (rigs[i].name == presetName)
            currentProgram = (int) i;

    juce::StringArray messages;

    for (auto slot : { pedal, amp, cabinet })
    {
        const auto path = state.getProperty (slotPathProperty (slot)).toString();
        const auto rel = state.getProperty (slotRelProperty (slot)).toString();

        if (path.isEmpty() && rel.isEmpty())
        {
            if (slotPaths[(size_t) slot].isNotEmpty())
                clearSlot (slot);
            continue;
        }

        juce::File file;
        if (isAbsoluteStoredPath (path))
            file = juce::File (path);

        if (file == juce::File() || ! file.existsAsFile())
            file = library.resolve (rel);

        if (! file.existsAsFile())
        {
            // The slot keeps what it holds.
            messages.add (juce::String (slotWord (slot)) + " file is missing: " + (rel.isNotEmpty() ? rel : path));
            continue;
        }

        if (slotPaths[(size_t) slot].equalsIgnoreCase (file.getFullPathName()))
            continue; // already playing: restoring the same state twice loads nothing

        if (! loadSlotFile (slot, file))
            messages.add (lastError);
    }

    lastError = messages.joinIntoString ("; ");
    parameters.state.setProperty ("preset", presetName, nullptr);
    ++changeCount;
}

bool BrakTarnProcessor::savePresetToFile (const juce::File& file)
{
    auto preset = makePresetTree (parameters.copyState(), "preset", file.getFileNameWithoutExtension());

    for (auto slot : { pedal, amp, cabinet })
        if (preset.getProperty (slotRelProperty (slot)).toString().isNotEmpty())
            preset.removeProperty (slotPathProperty (slot), nullptr);

    const bool written = writePresetFile (preset, file);

    if (written)
    {
        parameters.state.setProperty ("preset", file.getFileNameWithoutExtension(), nullptr);
        lastError.clear();
    }
    else
    {
        lastError = "Could not save the preset to " + file.getFullPathName();
    }

    ++changeCount;
    return written;
}

bool BrakTarnProcessor::loadPresetFromFile (const juce::File& file)
{
    auto xml = readPresetFile (file, parameters.state.getType().toString());

    if (xml == nullptr)
    {
        lastError = file.getFileName() + " is not a BrakTarn preset";
        ++changeCount;
        return false;
    }

    // A preset never changes the window size or the host's program number.
    const KeptWindowWidth width (parameters.state);
    const auto program = currentProgram;

    restoreState (*xml);

    currentProgram = program;
    width.restoreInto (parameters.state);

    parameters.state.setProperty ("preset", file.getFileNameWithoutExtension(), nullptr);
    ++changeCount;
    updateHostDisplay();
    return lastError.isEmpty();
}
