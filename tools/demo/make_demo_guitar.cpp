// Writes a demo set of synthesised guitar recordings into a sound library folder:
//   <library>/guitar/egfxset/<pickup folder>/<string>-<fret>.wav
// for all 6 strings (1 = high E) and 23 frets (0..22) of each named pickup folder
// ("Bridge" when none is named). Each file is a plucked-string tone at the exact pitch of its
// string and fret: harmonics whose brightness and decay depend on the pickup, 48 kHz, 24 bit.
//
// Usage: make_demo_guitar <library folder> [pickup folder ...]
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int lengthSamples = (int) (2.5 * sampleRate);
constexpr int openStringNotes[] = { 64, 59, 55, 50, 45, 40 }; // string 1 (high E) .. 6 (low E)
const char* const knownPickups[] = { "Neck", "Middle-Neck", "Middle", "Bridge-Middle", "Bridge" };

// 0 for the neck pickup (warm) to 1 for the bridge pickup (bright).
double brightnessOf (const juce::String& pickup)
{
    for (int i = 0; i < 5; ++i)
        if (pickup == knownPickups[i])
            return i / 4.0;

    return 0.5;
}

void renderPluck (std::vector<float>& out, double frequency, double brightness)
{
    std::fill (out.begin(), out.end(), 0.0f);
    const double twoPi = 6.283185307179586;
    const double bodyDecay = 0.9 + 1.6 * std::exp (-frequency / 400.0); // low notes ring longer

    for (int k = 1; k <= 24; ++k)
    {
        const double hz = frequency * k;
        if (hz > 0.45 * sampleRate)
            break;

        // Plucked a fifth of the way along the string; higher harmonics fade faster.
        const double amplitude = std::abs (std::sin (k * twoPi * 0.1)) / std::pow (k, 1.6 - 0.5 * brightness);
        const double decay = bodyDecay / (1.0 + 0.35 * (k - 1) * (1.2 - 0.6 * brightness));
        const double phase = 0.37 * k;

        // A decaying phasor: one complex multiply per sample.
        std::complex<double> z = std::polar (amplitude, phase);
        const auto step = std::polar (std::exp (-1.0 / (decay * sampleRate)), twoPi * hz / sampleRate);

        for (auto& x : out)
        {
            x += (float) z.imag();
            z *= step;
        }
    }

    float peak = 0.0f;
    for (float x : out)
        peak = std::max (peak, std::abs (x));

    const int attack = 48; // 1 ms pick attack
    for (int i = 0; i < (int) out.size(); ++i)
        out[(size_t) i] *= (0.7f / peak) * (i < attack ? (float) i / attack : 1.0f);
}

bool writeWav (const juce::File& file, const std::vector<float>& samples)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    const float* channels[] = { samples.data() };
    return writer->writeFromFloatArrays (channels, 1, (int) samples.size());
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: make_demo_guitar <library folder> [pickup folder ...]\n";
        return 2;
    }

    const auto library = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    juce::StringArray pickups;
    for (int i = 2; i < argc; ++i)
        pickups.add (juce::String::fromUTF8 (argv[i]));
    if (pickups.isEmpty())
        pickups.add ("Bridge");

    std::vector<float> samples ((size_t) lengthSamples);

    for (const auto& pickup : pickups)
    {
        if (pickup.isEmpty() || pickup.containsAnyOf ("/\\") || pickup == "." || pickup == "..")
        {
            std::cerr << "not a pickup folder name: " << pickup << "\n";
            return 2;
        }

        const auto folder = library.getChildFile ("guitar").getChildFile ("egfxset").getChildFile (pickup);
        if (! folder.createDirectory())
        {
            std::cerr << "cannot create " << folder.getFullPathName() << "\n";
            return 1;
        }

        for (int s = 1; s <= 6; ++s)
        {
            for (int f = 0; f <= 22; ++f)
            {
                const double hz = 440.0 * std::pow (2.0, (openStringNotes[s - 1] + f - 69) / 12.0);
                renderPluck (samples, hz, brightnessOf (pickup));
                const auto file = folder.getChildFile (juce::String (s) + "-" + juce::String (f) + ".wav");

                if (! writeWav (file, samples))
                {
                    std::cerr << "cannot write " << file.getFullPathName() << "\n";
                    return 1;
                }
            }
        }

        std::cout << "wrote 138 recordings to " << folder.getFullPathName() << "\n";
    }

    return 0;
}
