#include "guitar_plugin/SampleBankLoader.h"

#include "plugin_kit/AudioFileReader.h"
#include "plugin_kit/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int maximumRecordingSamples = 576000; // 12 s at 48 kHz
constexpr float silentPeak = 0.00001f;
constexpr float onsetFraction = 0.02f; // onset: first sample at 2 % of the peak
constexpr int preOnsetSamples = 48;    // kept before the onset (1 ms)
} // namespace

std::unique_ptr<SampleBank> loadSampleBank (const juce::File& pickupFolder, const juce::Thread* abortWhenExiting)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto bank = std::make_unique<SampleBank>();
    std::vector<float> peaks;
    peaks.reserve ((size_t) (numGuitarStrings * numGuitarFrets));

    juce::AudioBuffer<float> readBuffer; // reused for every file of the pickup

    for (int stringNumber = 1; stringNumber <= numGuitarStrings; ++stringNumber)
    {
        for (int fret = 0; fret < numGuitarFrets; ++fret)
        {
            if (abortWhenExiting != nullptr && abortWhenExiting->threadShouldExit())
                return nullptr;

            const auto file = pickupFolder.getChildFile (juce::String (stringNumber) + "-" + juce::String (fret) + ".wav");
            if (! isRegularFile (file)) // a FIFO would block the loader, a device never ends
                continue;
            auto reader = createAudioFileReader (formats, file);

            // A damaged WAV header can claim billions of channels (JUCE reads the field as a signed
            // short), which the reader would walk through sample by sample.
            if (reader == nullptr || reader->lengthInSamples <= (juce::int64) shortestUnplayableRecording || reader->numChannels < 1
                || reader->numChannels > 64 || reader->bitsPerSample < 8 || reader->bitsPerSample > 64)
                continue;

            const int length = (int) std::min<juce::int64> (reader->lengthInSamples, maximumRecordingSamples);
            readBuffer.setSize (1, length, false, false, true);

            if (! reader->read (&readBuffer, 0, length, 0, true, false))
                continue;

            const float* data = readBuffer.getReadPointer (0);
            // A float recording holding NaN or infinity would make its voices play NaN: such a
            // file counts as unreadable.
            if (! std::all_of (data, data + length, [] (float x) { return std::isfinite (x); }))
                continue;

            float peak = 0.0f;

            for (int i = 0; i < length; ++i)
                peak = std::max (peak, std::abs (data[i]));

            if (! (peak >= silentPeak))
                continue;

            const float threshold = onsetFraction * peak;
            int onset = length;

            for (int i = 0; i < length; ++i)
            {
                if (std::abs (data[i]) >= threshold)
                {
                    onset = i;
                    break;
                }
            }

            // What the trim leaves must be long enough to play: the voices never play a
            // shorter recording, so it would only sit in the bank and weigh on its gain.
            const int start = std::max (0, onset - preOnsetSamples);
            if ((std::size_t) (length - start) <= shortestUnplayableRecording)
                continue;

            bank->samples[(size_t) (stringNumber - 1)][(size_t) fret].assign (data + start, data + length);
            peaks.push_back (peak);
            ++bank->loadedCount;
        }
    }

    if (bank->loadedCount == 0)
        return nullptr;

    const auto middle = peaks.begin() + (std::ptrdiff_t) (peaks.size() / 2);
    std::nth_element (peaks.begin(), middle, peaks.end());
    bank->gain = 0.5f / *middle;
    return bank;
}
