#pragma once

#include <juce_core/juce_core.h>

// What the editor's previous/next arrows step to, as plain functions.

/** The entry the preset arrows go to in the list "factory rigs, then user presets".
    The current entry is the last rig named `current`, else the last user preset named so
    (a rig wins over a user preset of the same name); without one, +1 goes to the first rig
    and -1 to the last entry. Returns an index into the combined list (rigs first). */
int steppedPresetIndex (const juce::String& current, const juce::StringArray& rigNames,
                        const juce::StringArray& userPresetNames, int direction);

/** The file the slot arrows go to from the file at currentPath: the next (direction +1) or
    previous (-1) file of its own folder with the same extension (every file when it has none;
    sub-folders not searched, hidden files included), in order of full path without regard to
    case, wrapping round. A file that does not exist when the slot is empty, the current file is
    not in its folder any more, or it is the folder's only such file. */
juce::File steppedSlotFile (const juce::String& currentPath, int direction);
