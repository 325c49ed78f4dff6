// The amp editor's benchmarks (part of amp_bench): what the editor costs the message thread
// at 1056 x 660.
//   EditorFrame            one 33 ms frame: a full paint with the background cached, then one
//                          timer tick (held peaks into the meter, logo level and flame step)
//   EditorPaintCached      the paint alone
//   EditorTimerTick        the tick alone
//   EditorPaintAfterResize the first paint at a new size (the background is built again)
//   EditorFirstPaintOfTheProcess  the very first paint, which also runs the generated
//                          background's one-time fire simulation (run it alone, several times:
//                          --benchmark_filter=FirstPaint)
// Run pinned, several repetitions:
//   taskset -c 3 build/tools/bench/amp/amp_bench --benchmark_filter=Editor --benchmark_repetitions=5

#include "amp_plugin/BrakTarnEditor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int width = 1056, height = 660;

/** A processor (empty library) with its editor at 1056 x 660, painted once. */
struct OpenEditor
{
    OpenEditor()
    {
        editor.setSize (width, height);
        paint(); // builds the cached background
    }

    void paint()
    {
        juce::Graphics g (canvas);
        editor.paintEntireComponent (g, true);
    }

    /** Output peaks as the audio thread leaves them between ticks: a moving level. */
    void feedPeaks (int frame)
    {
        const float level = 0.5f + 0.45f * std::sin (0.3f * (float) frame);
        processor.peakLeft = level;
        processor.peakRight = 0.9f * level;
    }

    BrakTarnProcessor processor;
    BrakTarnEditor editor { processor };
    juce::Image canvas { juce::Image::ARGB, width, height, true };
};

void EditorFirstPaintOfTheProcess (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto open = std::make_unique<BrakTarnProcessor>();
        auto editor = std::make_unique<BrakTarnEditor> (*open);
        editor->setSize (width, height);
        juce::Image canvas (juce::Image::ARGB, width, height, true);
        state.ResumeTiming();

        juce::Graphics g (canvas);
        editor->paintEntireComponent (g, true);
    }
}
BENCHMARK (EditorFirstPaintOfTheProcess)->Unit (benchmark::kMillisecond)->Iterations (1);

void EditorFrame (benchmark::State& state)
{
    OpenEditor open;
    int frame = 0;
    for (auto _ : state)
    {
        open.feedPeaks (++frame);
        open.paint();
        open.editor.timerCallback();
    }
}
BENCHMARK (EditorFrame)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void EditorPaintCached (benchmark::State& state)
{
    OpenEditor open;
    for (auto _ : state)
        open.paint();
}
BENCHMARK (EditorPaintCached)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void EditorTimerTick (benchmark::State& state)
{
    OpenEditor open;
    int frame = 0;
    for (auto _ : state)
    {
        open.feedPeaks (++frame);
        open.editor.timerCallback();
    }
}
BENCHMARK (EditorTimerTick)->Unit (benchmark::kMillisecond)->MinTime (2.0);

void EditorPaintAfterResize (benchmark::State& state)
{
    OpenEditor open;
    bool other = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        other = ! other;
        open.editor.setSize (other ? width - 16 : width, other ? height - 10 : height);
        state.ResumeTiming();
        open.paint();
    }
}
BENCHMARK (EditorPaintAfterResize)->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace
