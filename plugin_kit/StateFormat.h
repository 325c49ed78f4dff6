#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/*  The two on-disk forms of a plug-in's state tree, shared by both plug-ins.

    Host-state block (what getStateInformation hands to the host):
        bytes 0..3   "VC2!"
        bytes 4..7   N, unsigned 32-bit little-endian: number of text bytes that follow
        bytes 8..    the tree as XML on one line, UTF-8: declaration, one space, root element
        byte  8 + N  a zero byte

    Preset file (".btpreset"): the same kind of XML as a text file with the XML declaration,
    "\r\n" line ends, attributes wrapped at 60 characters and children indented.

    A block or file belongs to a plug-in only when its root tag equals that plug-in's tree
    type, letters compared without regard to case. Everything else is refused.

    Both readers drop parameter entries whose value is not a number, so that the parameter
    returns to its default rather than playing NaNs.

    All functions run on the calling thread and may allocate: never call them from the
    audio thread.
*/

/** True when the element's tag equals the tree type, ignoring the case of letters (as under "C",
    whatever the locale: see AsciiCase.h). */
bool hasTreeType (const juce::XmlElement& element, const juce::String& treeType);

/** Writes a host-state block of the tree into the destination (replacing its content). */
void writeStateBlock (const juce::ValueTree& state, juce::MemoryBlock& destination);

/** Empty when the bytes are text JUCE's XML parser can be given safely, else the reason, a phrase
    to follow the file's name: "is not UTF-8 text", "is not well-formed XML" (of the plain shape
    our files have: no '<' in attribute values, references only to characters), "is nested deeper
    than 32 levels", "holds more than 4096 elements", "holds a document type declaration" (its entities could expand without
    bound), "holds a processing instruction inside its elements" (JUCE's parser never returns from
    one followed by text). Our own files never hold the last two. */
juce::String xmlTextProblem (const void* data, size_t size);

/** Reads a host-state block. Returns the root element when the block is longer than 8 bytes,
    starts with "VC2!", gives a positive length (read as signed 32-bit) and holds XML whose
    root tag is the tree type; a length beyond the bytes present reads the bytes present.
    Returns nullptr for anything else, and for text that xmlTextProblem refuses (checked before
    JUCE's parser sees it). */
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes,
                                                  const juce::String& treeType);

/** A copy of a state tree as it goes into a preset file: the name property set to the
    preset's name and the host-only properties left out (StateKeys::windowWidth, uiWidth and
    program). */
juce::ValueTree makePresetTree (const juce::ValueTree& state, const juce::Identifier& nameProperty,
                                const juce::String& presetName);

/** Writes the tree as a preset text file with writeFileAtomically: the parent folder is created
    when it does not exist, and an old preset is either replaced whole or left as it was. False
    when the file could not be written; then problem, when given, receives the reason, a phrase
    to follow the file's name ("has no settings to write", or one of writeFileAtomically's). */
bool writePresetFile (const juce::ValueTree& presetTree, const juce::File& file, juce::String* problem = nullptr);

/** Why readPresetFile refused a file, for callers to act on (the phrase is for people). */
enum class PresetRefusal
{
    none,           ///< the file was read
    missing,        ///< "does not exist"
    notRegularFile, ///< "is not a regular file" (a folder, a device, ...)
    tooLarge,       ///< "is larger than 1024 KB"
    unreadable,     ///< "could not be read"
    beyondLimits,   ///< a reason from xmlTextProblem other than text that is not well-formed XML
    notAPreset      ///< "is not a preset of this plug-in": not XML, or another plug-in's preset
};

/** Parses the whole file as XML; returns the root element when its tag is the tree type, else
    nullptr (missing, unreadable or special file, over 1 MB, elements nested deeper than 32 levels
    or more than 4096 of them, not XML, another plug-in's preset). problem, when given, receives
    the reason, a phrase to follow the file's name ("does not exist", "is not a regular file",
    "is larger than 1024 KB", "could not be read", a reason from xmlTextProblem (text that is not
    well-formed XML reads as "is not a preset of this plug-in"), "is not a preset of this plug-in"); it is emptied on success. refusal, when given, receives
    the reason as a value (PresetRefusal::none on success). */
std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, const juce::String& treeType,
                                                  juce::String* problem = nullptr, PresetRefusal* refusal = nullptr);

/** Installs a state tree into the value-tree state and then gives every parameter exactly the
    value the tree stores for it, or its default when the tree has none, telling the host of each
    parameter that changes. replaceState alone leaves a parameter alone when its plain value
    already equals the stored one; but a switch keeps the raw value a host sent it, so a switch
    the host set to 0.55 counts as on, and restoring "on" would leave the host reading 0.55.
    Never call it from the audio thread. */
void replaceStateExactly (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& newState);

/** A preset never changes the editor's window size: the live tree's window width is read
    before a preset replaces the tree and put back afterwards (a tree without one gets none). */
class KeptWindowWidth
{
public:
    explicit KeptWindowWidth (const juce::ValueTree& liveState);

    /** Puts the kept width back into the tree that replaced the live one. */
    void restoreInto (juce::ValueTree& liveState) const;

private:
    juce::var width;
    bool present = false;
};
