#pragma once

// The names both plug-ins store things under: the root tags and properties of the state tree
// (host state and preset files), the parameter entries JUCE writes into it, the keys of the
// shared settings file and the names of the user's files and folders. Stored files are read and
// found by these spellings: never change one.
namespace StateKeys
{
//==============================================================================
// Root tags of the state trees (compared without regard to case when read).
inline constexpr const char* ampTreeType = "BrakTarn";
inline constexpr const char* guitarTreeType = "BrakTarnGuitar";

//==============================================================================
// Properties of a state tree.
inline constexpr const char* program = "program";         ///< host program number (host state only)
inline constexpr const char* windowWidth = "windowWidth"; ///< editor width (host state only)
inline constexpr const char* uiWidth = "uiWidth";         ///< older name of the width (host state only)
inline constexpr const char* preset = "preset";           ///< amp: name of the rig or preset
inline constexpr const char* presetName = "presetName";   ///< guitar: name of the preset

/** Amp: a slot's file, as a full path and as a path inside the sound library; in slot order
    (pedal, amp, cabinet). */
inline constexpr const char* slotPath[] { "pedalPath", "modelPath", "cabPath" };
inline constexpr const char* slotRelativePath[] { "pedalRel", "modelRel", "cabRel" };

//==============================================================================
// A parameter's entry in a state tree, as JUCE's parameter tree writes it.
inline constexpr const char* parameterEntry = "PARAM";
inline constexpr const char* parameterId = "id";
inline constexpr const char* parameterValue = "value";

//==============================================================================
// The shared settings file, in the XML of JUCE's properties file.
inline constexpr const char* libraryRoot = "libraryRoot"; ///< the sound library folder
inline constexpr const char* settingsDocument = "PROPERTIES";
inline constexpr const char* settingsEntry = "VALUE";
inline constexpr const char* settingsEntryName = "name";
inline constexpr const char* settingsEntryValue = "val";

//==============================================================================
// The user's files and folders.
inline constexpr const char* presetFileExtension = ".btpreset"; ///< a preset file, in either plug-in
/** The folder in the user's documents that holds the presets (Presets/<kind>) and, when no other
    is found, the sound library. */
inline constexpr const char* documentsFolderName = "BrakTarn";
} // namespace StateKeys
