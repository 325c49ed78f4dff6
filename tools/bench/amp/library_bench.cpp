// A library scan of 20,000 captures in 200 packs (half of each pack one folder deeper) and 2,000
// cabinets in 20 packs: the folder walk plus the look into every capture's head for its gear type.

#include "amp_plugin/Library.h"

#include <benchmark/benchmark.h>

namespace
{
const juce::File& largeLibrary()
{
    static const juce::File root = [] {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("braktarn_bench_library");
        folder.deleteRecursively();
        const juce::String capture ("{\"version\": \"0.5.4\", \"metadata\": {\"gear_type\": \"amp\"}, \"weights\": [0.5]}");
        for (int pack = 0; pack < 200; ++pack)
            for (int i = 0; i < 100; ++i)
            {
                const auto sub = i < 50 ? juce::String() : juce::String ("more/");
                const auto file = folder.getChildFile ("amps/Pack " + juce::String (pack) + "/" + sub + juce::String (i) + ".nam");
                file.getParentDirectory().createDirectory();
                file.replaceWithText (capture);
            }
        for (int pack = 0; pack < 20; ++pack)
            for (int i = 0; i < 100; ++i)
            {
                const auto file = folder.getChildFile ("cabs/Cab " + juce::String (pack) + "/" + juce::String (i) + ".wav");
                file.getParentDirectory().createDirectory();
                file.replaceWithText ("x");
            }
        return folder;
    }();
    return root;
}

void BM_LibraryScan20000Captures (benchmark::State& state)
{
    const auto& root = largeLibrary();
    for (auto _ : state)
    {
        Library library;
        library.scan (root);
        benchmark::DoNotOptimize (library.ampPacks.size());
    }
}
BENCHMARK (BM_LibraryScan20000Captures)->Unit (benchmark::kMillisecond)->MinTime (3.0);
} // namespace
