#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

// Where both plug-ins find things on disk: the one settings file they share, the sound library
// folder and the user presets. Nothing is cached: every call looks at the environment, the
// settings file and the disk again, so a folder chosen in one plug-in is seen by the next call
// in either. Safe to call from any thread.

/** Options of the settings file both plug-ins share (key StateKeys::libraryRoot). */
juce::PropertiesFile::Options settingsOptions();

/** The stored library root, or empty when there is none or the settings file is not safe to
    read (not a regular file, over 64 KB, not UTF-8 XML within the state readers' limits). */
juce::String storedLibraryRoot();

/** Writes the library root to the settings file at once (with writeFileAtomically: the old file
    is replaced whole or left as it was), keeping its other keys. A settings file that is not
    safe to read is first moved aside to "<name>.damaged" (never parsed). False when it cannot
    be written; then problem, when given, receives the reason, a phrase to follow the settings
    file's name ("is not a regular file", or one of writeFileAtomically's). */
bool storeLibraryRoot (const juce::File& folder, juce::String* problem = nullptr);

/** What both editors show when storeLibraryRoot fails: "Could not store the library folder in "
    followed by the settings file's full path, ": " and the reason storeLibraryRoot gave. */
juce::String libraryRootStoreMessage (const juce::String& reason);

/** The sound library folder: $BRAKTARN_LIBRARY (a relative path taken from startFolder()), else the stored library root when it has
    "amps" or "cabs", else Resources/Library inside this module's bundle when it exists, else
    the folder StateKeys::documentsFolderName in the user's documents. Never fails; the result
    need not exist. */
juce::File findLibraryRoot();

/** The folder the process was started in: PWD when it names a folder, else the current working
    folder. Relative paths from environment variables are taken from here, not from a working
    folder the host may have changed while loading the module. */
juce::File startFolder();

/** Documents/<StateKeys::documentsFolderName>/Presets/<kind> ("Effect" or "Guitar"). Neither
    tested nor created. */
juce::File presetsFolder (const juce::String& kind);

/** Every file named with StateKeys::presetFileExtension below presetsFolder (kind), recursively,
    sorted by full path without regard to case. Empty when the folder is missing. Walked as a
    FolderWalk: each real folder once, within its depth and entry limits. */
juce::Array<juce::File> listUserPresets (const juce::String& kind);

/** The file name (without extension) a preset is first offered under: presetName, or unnamed
    when it is empty, made a legal file name and trimmed; "My preset" when nothing is left. */
juce::String presetSaveName (const juce::String& presetName, const juce::String& unnamed);

/** The chosen file with its extension replaced by StateKeys::presetFileExtension (or given
    one). */
juce::File withPresetExtension (const juce::File& chosen);

//==============================================================================
/** Sorts ascending by full path, characters compared in upper case (the order used for preset
    lists and library packs); only a-z have capitals, as under "C", whatever the locale. */
void sortByPathIgnoringCase (juce::Array<juce::File>& files);

/** The shared object (or executable) that holds this code. */
juce::File currentModuleFile();

/** Resources/Library two levels above a module file: for
    X.vst3/Contents/x86_64-linux/X.so that is X.vst3/Contents/Resources/Library. */
juce::File bundleLibraryFolder (const juce::File& moduleFile);
