// The guitar processor's audio callback as a host calls it: 48 kHz, blocks of 256, an E major
// chord struck every second in chords mode (six strings ringing, the previous chord's voices
// releasing), the recordings read by the processor's own loader from a small library written to a
// temporary folder (two seconds of a decaying tone for every string at frets 0 to 4).

#include "../gui_bench_environment.h"
#include "guitar_plugin/GuitarProcessor.h"
#include "pickup_tones.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 256;

struct LibraryOnDisk
{
    LibraryOnDisk()
    {
        root.createDirectory();
        const auto pickup = root.getChildFile ("guitar/egfxset/Bridge");
        pickup.createDirectory();
        benchutil::writePickupTones (pickup, 4, 2 * 48000);
    }

    ~LibraryOnDisk() { root.deleteRecursively(); }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("braktarn-processor-bench-" + juce::Uuid().toString());
};

void BM_GuitarProcessBlock (benchmark::State& state)
{
    benchutil::useGuiEnvironment();
    static LibraryOnDisk library;
    setenv ("BRAKTARN_LIBRARY", library.root.getFullPathName().toRawUTF8(), 1);

    GuitarProcessor processor;
    auto* mode = processor.parameters.getParameter ("mode");
    mode->setValueNotifyingHost (1.0f); // chords
    processor.prepareToPlay (benchRate, benchBlock);

    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer none, chord;
    for (int note : { 40, 47, 52, 56, 59, 64 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

    // The first block waits for the recordings, as an offline render does.
    processor.setNonRealtime (true);
    processor.processBlock (buffer, chord);
    processor.setNonRealtime (false);
    if (buffer.getMagnitude (0, benchBlock) == 0.0f)
    {
        state.SkipWithError ("the chord is not heard: the recordings did not load");
        return;
    }

    const int blocksPerChord = (int) (benchRate / benchBlock);
    int block = 1;
    for (auto _ : state)
    {
        processor.processBlock (buffer, block++ % blocksPerChord == 0 ? chord : none);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }

    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * benchBlock / benchRate,
                                                      benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_GuitarProcessBlock)->Unit (benchmark::kMicrosecond)->MinTime (3.0);
