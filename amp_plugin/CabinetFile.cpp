#include "amp_plugin/CabinetFile.h"

#include <cmath>
#include <filesystem>
#include <system_error>

bool readCabinetFile (const juce::File& file, juce::AudioBuffer<float>& samples, double& sampleRate,
                      juce::String& error)
{
    auto fail = [&] (const juce::String& reason) {
        error = "Could not read cabinet IR: " + file.getFileName() + (reason.isEmpty() ? juce::String() : ": " + reason);
        return false;
    };

    // Regular files only: opening a FIFO blocks until a writer appears, a device never ends.
    const std::filesystem::path path (file.getFullPathName().toStdString());
    std::error_code ec;
    if (std::filesystem::exists (path, ec) && ! std::filesystem::is_regular_file (path, ec))
        return fail ("not a regular file");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // JUCE's WAV reader takes the channel count as a signed 16-bit field: a damaged header can
    // give billions of channels, which it would then walk through sample by sample.
    if (reader == nullptr || reader->lengthInSamples < 8 || reader->numChannels < 1 || reader->numChannels > 64
        || reader->bitsPerSample < 8 || reader->bitsPerSample > 64)
        return fail ({});

    const double rate = reader->sampleRate;
    if (! (rate >= cabinet_limits::kMinSampleRate && rate <= cabinet_limits::kMaxSampleRate))
        return fail ("sample rate must be 8000 to 384000 Hz");

    // An uncompressed file cannot hold more frames than its bytes: a header written while
    // recording (and kept by a crash) may claim up to 4 GB.
    juce::int64 frames = reader->lengthInSamples;
    const auto format = reader->getFormatName();
    const juce::int64 bytesPerFrame = (juce::int64) reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
    if (format == "WAV file" || format == "AIFF file")
        frames = juce::jmin (frames, file.getSize() / bytesPerFrame);
    if (frames < 8)
        return fail ({});
    if (frames > (juce::int64) std::ceil (rate) * cabinet_limits::kMaxSeconds)
        return fail ("longer than " + juce::String (cabinet_limits::kMaxSeconds) + " seconds");

    juce::AudioBuffer<float> read (juce::jlimit (1, 2, (int) reader->numChannels), (int) frames);
    read.clear();
    reader->read (read.getArrayOfWritePointers(), read.getNumChannels(), 0, read.getNumSamples());
    reader.reset();

    for (int channel = 0; channel < read.getNumChannels(); ++channel)
    {
        const float* data = read.getReadPointer (channel);
        for (int i = 0; i < read.getNumSamples(); ++i)
            if (! std::isfinite (data[i]))
                return fail ("holds non-finite samples");
    }

    samples = std::move (read);
    sampleRate = rate;
    return true;
}
