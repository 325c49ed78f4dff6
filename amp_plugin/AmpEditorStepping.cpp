/*
 * Works out where the editor's arrows lead: an index into the combined list of factory rigs and
 * user presets, or the neighbouring file in a slot file's folder. Both searches wrap round at
 * either end of their list.
 */
#include "amp_plugin/AmpEditorStepping.h"

#include "plugin_kit/FolderWalk.h"
#include "plugin_kit/LibrarySettings.h"

int steppedPresetIndex (const juce::String& current, const juce::StringArray& rigNames,
                        const juce::StringArray& userPresetNames, int direction)
{
    const int rigs = rigNames.size();
    const int count = rigs + userPresetNames.size();
    if (count == 0)
        return -1;

    // With no match, -1 makes +1 land on index 0, and 0 makes -1 wrap round to count - 1.
    int position = direction > 0 ? -1 : 0;

    for (int i = 0; i < userPresetNames.size(); ++i)
        if (userPresetNames[i] == current)
            position = rigs + i;

    // The rig loop runs after the user loop, so a rig with the same name overrides a user preset
    // match.
    for (int i = 0; i < rigs; ++i)
        if (rigNames[i] == current)
            position = i;

    // C++'s % keeps the dividend's sign, hence the second wrap.
    return (count + (position + direction) % count) % count;
}

juce::File steppedSlotFile (const juce::String& currentPath, int direction)
{
    if (currentPath.isEmpty() || ! juce::File::isAbsolutePath (currentPath))
        return {};

    const juce::File current (currentPath);
    const auto name = current.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    const auto extension = dot >= 0 ? name.substring (dot) : juce::String();

    FolderWalk walk;
    auto files = walk.files (current.getParentDirectory(), false, "*" + extension, true);
    // Sorting makes the order independent of the order the folder listing returns.
    sortByPathIgnoringCase (files);

    int position = -1;
    for (int i = 0; i < files.size() && position < 0; ++i)
        if (files[i].getFullPathName().equalsIgnoreCase (currentPath))
            position = i;

    const int count = files.size();
    if (position < 0 || count < 2)
        return {};

    // Adding count keeps the sum non-negative for direction -1: at position 0 with 5 files, (0 + 5
    // - 1) % 5 = 4, the last file.
    return files[(position + count + direction) % count];
}
