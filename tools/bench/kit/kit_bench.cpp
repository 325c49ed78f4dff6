// The kit's drawing at the sizes the editors use. The default window is 1056 x 660 (scale
// 1.65): the amp logo is then 366 x 99 (a 183 x 49 flame grid) and the meter 462 x 30.
// Everything draws into software images; no display is needed.

#include "plugin_kit/ArtBackground.h"
#include "plugin_kit/FlameField.h"
#include "plugin_kit/FlameLogo.h"
#include "plugin_kit/LevelMeter.h"
#include "plugin_kit/TarnLookAndFeel.h"

#include "../gui_bench_environment.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
void drawRotarySlider (benchmark::State& state)
{
    benchutil::useGuiEnvironment();
    const int size = (int) state.range (0);
    TarnLookAndFeel lnf;
    juce::Slider slider;
    slider.setRange (-12.0, 12.0);
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    float position = 0.0f;
    for (auto _ : state)
    {
        lnf.drawRotarySlider (g, 0, 0, size, size, position, 1.2f * juce::MathConstants<float>::pi,
                              2.8f * juce::MathConstants<float>::pi, slider);
        position = position > 0.99f ? 0.0f : position + 0.01f;
    }
}
BENCHMARK (drawRotarySlider)->Arg (60)->Arg (120)->Unit (benchmark::kMicrosecond);

void drawRotarySliderAtNewRectangle (benchmark::State& state)
{
    // A rectangle not drawn lately (as while a window is resized) drawn twice: the first drawing
    // goes step by step, the second makes the knob's layers and draws from them.
    benchutil::useGuiEnvironment();
    const int size = (int) state.range (0);
    TarnLookAndFeel lnf;
    juce::Slider slider;
    slider.setRange (-12.0, 12.0);
    juce::Image image (juce::Image::ARGB, size + 64, size, true);
    juce::Graphics g (image);
    int x = 0;
    for (auto _ : state)
    {
        for (float position : { 0.3f, 0.4f })
            lnf.drawRotarySlider (g, x, 0, size, size, position, 1.2f * juce::MathConstants<float>::pi,
                                  2.8f * juce::MathConstants<float>::pi, slider);
        x = (x + 1) % 64;
    }
}
BENCHMARK (drawRotarySliderAtNewRectangle)->Arg (60)->Arg (120)->Unit (benchmark::kMicrosecond);

void flameFieldStep (benchmark::State& state)
{
    const int columns = (int) state.range (0), rows = (int) state.range (1);
    FlameField field (2024);
    field.resize (columns, rows);
    juce::Random seeder (77);
    for (auto _ : state)
    {
        for (int c = 0; c < columns; ++c)
            field.heat[(size_t) ((rows - 1) * columns + c)] = seeder.nextFloat();
        field.step (0.04f);
        benchmark::DoNotOptimize (field.getImage());
    }
}
BENCHMARK (flameFieldStep)->Args ({ 183, 49 })->Args ({ 360, 120 })->Unit (benchmark::kMicrosecond);

void flameLogoTickAndPaint (benchmark::State& state)
{
    benchutil::useGuiEnvironment();
    FlameLogo logo;
    logo.setSize (366, 99);
    juce::Image image (juce::Image::ARGB, 366, 99, true);
    juce::Graphics g (image);
    for (auto _ : state)
    {
        logo.level = 0.7f;
        logo.tick();
        logo.paintEntireComponent (g, true);
    }
}
BENCHMARK (flameLogoTickAndPaint)->Unit (benchmark::kMicrosecond);

void levelMeterPaint (benchmark::State& state)
{
    benchutil::useGuiEnvironment();
    LevelMeter meter;
    meter.setSize (462, 30);
    meter.peaks = { 0.5f, 0.7f };
    juce::Image image (juce::Image::ARGB, 462, 30, true);
    juce::Graphics g (image);
    for (auto _ : state)
        meter.paintEntireComponent (g, true);
}
BENCHMARK (levelMeterPaint)->Unit (benchmark::kMicrosecond);

void generatedBackground (benchmark::State& state)
{
    benchutil::useGuiEnvironment();
    juce::Image image (juce::Image::RGB, 1056, 660, true);
    juce::Graphics g (image);
    // The first call also runs the texture's fire simulation (once per process).
    const auto start = std::chrono::steady_clock::now();
    drawArtBackground (g, { 0.0f, 0.0f, 1056.0f, 660.0f }, 1.65f, "effect");
    state.counters["first_call_ms"] = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    for (auto _ : state)
        drawArtBackground (g, { 0.0f, 0.0f, 1056.0f, 660.0f }, 1.65f, "effect");
}
BENCHMARK (generatedBackground)->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace
