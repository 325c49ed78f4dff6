#pragma once

#include <juce_core/juce_core.h>

#include <filesystem>
#include <system_error>

/** True when the file is a regular file (following links). juce::File::existsAsFile() is also
    true for FIFOs and devices: opening a FIFO blocks until a writer appears and a device may never
    end, so every reader of a path that came from outside checks this first. */
inline bool isRegularFile (const juce::File& file)
{
    std::error_code ec;
    return file != juce::File() && std::filesystem::is_regular_file (file.getFullPathName().toStdString(), ec);
}
