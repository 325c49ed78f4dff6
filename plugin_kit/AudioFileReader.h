#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

/** A reader of the audio file from the first of the manager's formats that lists the file's
    extension (letters compared as under "C", see AsciiCase.h) and reads it; null when none does.
    What JUCE's AudioFormatManager::createReaderFor (File) does, except that JUCE compares the
    extension with the C library's locale, and so refuses "CAB.AIFF" under a Turkish one. */
std::unique_ptr<juce::AudioFormatReader> createAudioFileReader (juce::AudioFormatManager& formats, const juce::File& file);

/** The frames the reader's file can hold: what its header claims, but for an uncompressed format
    (WAV, AIFF) no more than the file has bytes for. A header written while recording, and kept by
    a crash, may claim up to 4 GB of audio from a file of a few bytes. */
juce::int64 framesInFile (const juce::AudioFormatReader& reader, const juce::File& file);
