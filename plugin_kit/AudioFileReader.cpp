/*
 * Opens an audio file with the first registered format whose extension list matches the file's
 * extension, comparing ASCII lower case, and bounds a reader's frame count by the file's size for
 * WAV and AIFF. createAudioFileReader walks the manager's formats in order and tries each matching
 * one with a fresh stream. When a format refuses the data, it goes on to the next one.
 */
#include "plugin_kit/AudioFileReader.h"

#include "plugin_kit/AsciiCase.h"

namespace
{
bool listsExtension (juce::AudioFormat& format, const juce::String& lowerCaseExtension)
{
    for (const auto& listed : format.getFileExtensions())
        if (asciiLowerCase (listed.startsWithChar ('.') ? listed : "." + listed) == lowerCaseExtension)
            return true;
    return false;
}
} // namespace

std::unique_ptr<juce::AudioFormatReader> createAudioFileReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    const auto extension = asciiLowerCase (file.getFileExtension());
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! listsExtension (*format, extension))
            continue;
        // Each matching format needs its own stream, because createReaderFor takes the previous
        // one even when it fails.
        if (auto stream = file.createInputStream())
            if (auto* reader = format->createReaderFor (stream.release(), true)) // deletes the stream on failure
                return std::unique_ptr<juce::AudioFormatReader> (reader);
    }
    return nullptr;
}

juce::int64 framesInFile (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const auto format = reader.getFormatName();
    // Two channels of 24-bit give 2 x 3 = 6 bytes. Below 8 bits this is 0, and the header's length
    // is then kept as it is.
    const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) (reader.bitsPerSample / 8);
    if ((format == "WAV file" || format == "AIFF file") && bytesPerFrame > 0)
        return juce::jmin (reader.lengthInSamples, file.getSize() / bytesPerFrame);
    return reader.lengthInSamples;
}
