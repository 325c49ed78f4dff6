// Loading one full pickup: 138 recordings (6 strings x 23 frets) of 5 s each, synthesised once
// into a temporary folder as 24-bit 48 kHz WAV files. Reports the time of one load and the
// memory one bank holds.
#include "guitar_plugin/SampleBankLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int recordingSamples = 5 * 48000;

struct PickupOnDisk
{
    PickupOnDisk()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("braktarn-bank-bench-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
        static const int openNotes[] = { 64, 59, 55, 50, 45, 40 };
        std::vector<float> tone ((size_t) recordingSamples);
        juce::WavAudioFormat wav;

        for (int s = 1; s <= 6; ++s)
        {
            for (int f = 0; f <= 22; ++f)
            {
                const double hz = 440.0 * std::pow (2.0, (openNotes[s - 1] + f - 69) / 12.0);
                for (int i = 0; i < recordingSamples; ++i)
                {
                    const double t = i / 48000.0;
                    tone[(size_t) i] = (float) (0.6 * std::exp (-t / 1.5) * std::sin (6.283185307179586 * hz * t));
                }

                const auto file = folder.getChildFile (juce::String (s) + "-" + juce::String (f) + ".wav");
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
                const float* channels[] = { tone.data() };
                writer->writeFromFloatArrays (channels, 1, recordingSamples);
            }
        }
    }

    ~PickupOnDisk() { folder.deleteRecursively(); }

    juce::File folder;
};

size_t bankBytes (const SampleBank& bank)
{
    size_t bytes = sizeof (SampleBank);
    for (const auto& string : bank.samples)
        for (const auto& recording : string)
            bytes += recording.capacity() * sizeof (float);
    return bytes;
}

void LoadFullPickup (benchmark::State& state)
{
    static PickupOnDisk pickup;
    size_t bytes = 0;
    int files = 0;

    for (auto _ : state)
    {
        auto bank = loadSampleBank (pickup.folder);
        benchmark::DoNotOptimize (bank.get());
        bytes = bankBytes (*bank);
        files = bank->loadedCount;
    }

    state.counters["files"] = files;
    state.counters["bank_MiB"] = (double) bytes / (1024.0 * 1024.0);
    state.counters["audio_s"] = files * 5.0;
}
} // namespace

BENCHMARK (LoadFullPickup)->Unit (benchmark::kMillisecond)->Iterations (5);
