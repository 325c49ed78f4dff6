// The guitar editor at its default size, 1056 x 660 (scale 1.65; the fretboard is 970 x 125):
// one timer tick with six sounding strings, and the first paint, which renders the cached
// background. Everything draws into software images; no display is needed.

#include "guitar_plugin/GuitarEditor.h"
#include "plugin_kit/StateKeys.h"

#include "../gui_bench_environment.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr int benchWidth = 1056;

/** What one 33 ms tick does for the fretboard while six strings sound: take the frets and a
    moving bend, seed and step the sparks, then repaint the fretboard's area of the window
    (the background behind it, the board, the sparks and six markers). */
void timerTickSixStrings (benchmark::State& state)
{
    benchutil::useGuiEnvironment();
    GuitarProcessor processor;
    processor.parameters.state.setProperty (StateKeys::windowWidth, benchWidth, nullptr);
    GuitarEditor editor (processor);
    auto& fretboard = dynamic_cast<Fretboard&> (*editor.findChildWithID ("fretboard"));
    juce::Image window (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    {
        juce::Graphics g (window);
        editor.paintEntireComponent (g, true); // the background exists before the ticks
    }

    juce::Random generator (11);
    const std::array<int, numGuitarStrings> frets { 3, 0, 0, 0, 2, 3 };
    float bend = 0.0f;
    for (auto _ : state)
    {
        bend = bend > 2.0f ? 0.0f : bend + 0.05f;
        fretboard.show (frets, bend);
        fretboard.animateSparks (generator);

        juce::Graphics g (window);
        g.reduceClipRegion (fretboard.getBoundsInParent());
        editor.paintEntireComponent (g, true);
    }
    state.counters["fretboardWidth"] = fretboard.getWidth();
}
BENCHMARK (timerTickSixStrings)->Unit (benchmark::kMillisecond);

/** A new editor's first paint: the background (generated texture, header, panels, captions,
    grain) is rendered, then the window drawn. The generated texture's fire simulation runs
    once per process; the first iteration's time is reported as coldMs. */
void firstPaint (benchmark::State& state)
{
    benchutil::useGuiEnvironment();
    GuitarProcessor processor;
    processor.parameters.state.setProperty (StateKeys::windowWidth, benchWidth, nullptr);
    juce::Image window (juce::Image::RGB, benchWidth, benchWidth * 400 / 640, true);
    double coldMs = -1.0;

    for (auto _ : state)
    {
        state.PauseTiming();
        auto editor = std::make_unique<GuitarEditor> (processor);
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        {
            juce::Graphics g (window);
            editor->paintEntireComponent (g, true);
        }
        if (coldMs < 0.0)
            coldMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
    state.counters["coldMs"] = coldMs;
}
BENCHMARK (firstPaint)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
