#pragma once

#include <juce_core/juce_core.h>

// Writing a user's file (a preset, the settings file) so that it is either replaced whole or
// left exactly as it was. JUCE's own writers (XmlElement::writeTo, PropertiesFile::save) take a
// short write for a finished one: a full disk left a truncated preset in place of a good one.

/** Replaces the file's content with the bytes. The bytes go to a temporary file beside it,
    named so that no preset list or library scan ever shows it (a leading "." and the suffix
    ".tmp"), so one that a killed save leaves behind is never taken for a preset. Every byte
    must be written and flushed to the disk before the temporary file takes the target's place
    in one rename. A link is followed: the file it names is replaced and the link stays. The
    replacement keeps the old file's permission bits and, where the system allows, its owner
    and group; a new file gets the usual mode. A file or folder without a write permission bit
    is read-only for every process, root included. On failure the target is untouched, the
    temporary file is removed and problem, when given, receives the reason, a phrase to follow
    the file's name: "is a folder", "is not a regular file" (a device, a FIFO), "is a link that
    leads back to itself", "could not be written: the file is read-only", "could not be
    written: its folder <path> cannot be created", "could not be written: its folder is
    read-only", "could not be written: <the system's reason>", "could not be written in full:
    <the system's reason>" (a full disk, a file-size limit), "could not be written: the old
    file's permissions could not be kept", "could not be written: the old file could not be
    replaced". The parent folder is created (with its parents) when it does not exist. Runs on
    the calling thread; never call it from the audio thread. */
bool writeFileAtomically (const juce::File& file, const void* data, size_t size, juce::String* problem = nullptr);
