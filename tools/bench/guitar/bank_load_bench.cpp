// Loading one full pickup: 138 recordings (6 strings x 23 frets) of 5 s each, synthesised once
// into a temporary folder as 24-bit 48 kHz WAV files. Reports the time of one load and the
// memory one bank holds.
#include "guitar_plugin/SampleBankLoader.h"
#include "pickup_tones.h"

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
        benchutil::writePickupTones (folder, 22, recordingSamples);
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
