#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

namespace benchutil
{
/** Writes one pickup's recordings into folder as "<string>-<fret>.wav" (strings 1 to 6, frets 0
    to lastFret): 24-bit 48 kHz mono tones at the pitch of each string and fret, decaying with a
    1.5 s time constant, numSamples samples each. */
inline void writePickupTones (const juce::File& folder, int lastFret, int numSamples)
{
    static const int openNotes[] = { 64, 59, 55, 50, 45, 40 };
    std::vector<float> tone ((size_t) numSamples);
    juce::WavAudioFormat wav;

    for (int s = 1; s <= 6; ++s)
    {
        for (int f = 0; f <= lastFret; ++f)
        {
            const double hz = 440.0 * std::pow (2.0, (openNotes[s - 1] + f - 69) / 12.0);
            for (int i = 0; i < numSamples; ++i)
            {
                const double t = i / 48000.0;
                tone[(size_t) i] = (float) (0.6 * std::exp (-t / 1.5) * std::sin (6.283185307179586 * hz * t));
            }

            const auto file = folder.getChildFile (juce::String (s) + "-" + juce::String (f) + ".wav");
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
            const float* channels[] = { tone.data() };
            writer->writeFromFloatArrays (channels, 1, numSamples);
        }
    }
}
} // namespace benchutil
