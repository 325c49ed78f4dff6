#include "amp_plugin/CabinetFile.h"

#include "plugin_kit/AudioFileReader.h"

#include <cmath>
#include <filesystem>
#include <numeric>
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
    auto reader = createAudioFileReader (formats, file);
    // JUCE's WAV reader takes the channel count as a signed 16-bit field: a damaged header can
    // give billions of channels, which it would then walk through sample by sample.
    if (reader == nullptr || reader->lengthInSamples < 8 || reader->numChannels < 1 || reader->numChannels > 64
        || reader->bitsPerSample < 8 || reader->bitsPerSample > 64)
        return fail ({});

    const double rate = reader->sampleRate;
    if (! (rate >= cabinet_limits::kMinSampleRate && rate <= cabinet_limits::kMaxSampleRate))
        return fail ("sample rate must be 8000 to 384000 Hz");

    const juce::int64 frames = framesInFile (*reader, file);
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

//==============================================================================
juce::AudioBuffer<float> trimCabinetResponse (const juce::AudioBuffer<float>& samples, double sampleRate)
{
    if (samples.getNumChannels() < 1 || samples.getNumSamples() < 1)
    {
        juce::AudioBuffer<float> impulse (1, 1);
        impulse.setSample (0, 0, 1.0f);
        return impulse;
    }

    // The convolution plays the first channel only.
    const float* data = samples.getReadPointer (0);
    const int n = samples.getNumSamples();
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    auto audible = [threshold] (float x) { return std::abs (x) >= threshold; };

    int first = 0;
    while (first < n && ! audible (data[first]))
        ++first;
    if (first == n)
    {
        juce::AudioBuffer<float> silence (1, 1);
        silence.clear();
        return silence;
    }
    int end = n;
    while (! audible (data[end - 1]))
        --end;

    const int longest = juce::jmax (1, (int) std::floor (cabinet_limits::kMaxPlayedSeconds * sampleRate));
    const int length = juce::jmin (end - first, longest);
    juce::AudioBuffer<float> trimmed (1, length);
    trimmed.copyFrom (0, 0, data + first, length);

    if (end - first > longest)
    {
        const int fade = juce::jlimit (1, length, (int) std::lround (cabinet_limits::kCutFadeSeconds * sampleRate));
        float* tail = trimmed.getWritePointer (0, length - fade);
        for (int i = 0; i < fade; ++i)
            tail[i] *= (float) (fade - i) / (float) fade;
    }
    return trimmed;
}

namespace
{
/** JUCE's convolution's resampling of a response: its ResamplingAudioSource over the whole
    buffer, to the length scaled by the ratio of the rates (the same response unchanged at the
    same rate). */
juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& response, double fromRate, double toRate)
{
    if (fromRate == toRate)
        return response;

    const double ratio = fromRate / toRate;
    juce::AudioBuffer<float> source (response);
    juce::MemoryAudioSource memorySource (source, false);
    juce::ResamplingAudioSource resampler (&memorySource, false, response.getNumChannels());
    const int length = juce::roundToInt (juce::jmax (1.0, response.getNumSamples() / ratio));
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (length, fromRate);

    juce::AudioBuffer<float> result (response.getNumChannels(), length);
    resampler.getNextAudioBlock ({ &result, 0, length });
    return result;
}

/** JUCE's convolution's normalisation of a response: 0.125 over the square root of the
    largest channel energy (summed in single precision, in order), or 1 for a near-silent one. */
float normalisationOf (const juce::AudioBuffer<float>& response)
{
    float energy = 0.0f;
    for (int channel = 0; channel < response.getNumChannels(); ++channel)
    {
        const float* x = response.getReadPointer (channel);
        energy = juce::jmax (energy, std::accumulate (x, x + response.getNumSamples(), 0.0f,
                                                      [] (float sum, float sample) { return sum + sample * sample; }));
    }
    return energy < 1e-8f ? 1.0f : 0.125f / std::sqrt (energy);
}

constexpr double levelReferenceRate = 48000.0;
} // namespace

juce::AudioBuffer<float> cabinetResponseAt (const juce::AudioBuffer<float>& trimmed, double fileRate, double sessionRate)
{
    auto atReference = resampled (trimmed, fileRate, levelReferenceRate);
    const float normalisation = normalisationOf (atReference);

    // At 48 kHz exactly as JUCE normalises. Elsewhere the response resampled to the session rate
    // has fs / 48000 times the samples per second of the one at 48 kHz, and that much more gain
    // in the guitar's band: the scale takes it back.
    auto result = sessionRate == levelReferenceRate ? std::move (atReference) : resampled (trimmed, fileRate, sessionRate);
    const float gain = sessionRate == levelReferenceRate ? normalisation
                                                         : (float) ((double) normalisation * levelReferenceRate / sessionRate);
    for (int channel = 0; channel < result.getNumChannels(); ++channel)
        juce::FloatVectorOperations::multiply (result.getWritePointer (channel), gain, result.getNumSamples());
    return result;
}
