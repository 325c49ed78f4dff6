// Render speed of the guitar voice engine with all fourteen voices sounding, at 48 kHz in
// blocks of 256 samples. "xRealTime" is how many seconds of audio one core renders per second.

#include "guitar_plugin/VoiceEngine.h"
#include "guitar_plugin/VoiceRender.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 256;
constexpr int recordingSamples = 96000;

/** Every string and fret holds two seconds of a decaying tone at its own pitch. */
std::unique_ptr<SampleBank> makeBenchBank()
{
    auto bank = std::make_unique<SampleBank>();

    for (int s = 0; s < numGuitarStrings; ++s)
    {
        for (int f = 0; f < numGuitarFrets; ++f)
        {
            const double hz = 440.0 * std::pow (2.0, (openStringNotes[(size_t) s] + f - 69) / 12.0);
            auto& rec = bank->samples[(size_t) s][(size_t) f];
            rec.resize (recordingSamples);

            for (int i = 0; i < recordingSamples; ++i)
                rec[(size_t) i] = (float) (0.5 * std::exp (-i / 40000.0) * std::sin (2.0 * 3.14159265358979 * hz * i / 48000.0));
        }
    }

    bank->gain = 1.0f;
    bank->loadedCount = numGuitarStrings * numGuitarFrets;
    return bank;
}

const SampleBank& benchBank()
{
    static const auto bank = makeBenchBank();
    return *bank;
}

struct Scenario
{
    bool vibrato;          // held voices with vibrato past its delay (sine and cosine per sample)
    bool filtered;         // palm mute and tone filter on
    bool wheel;            // the pitch wheel keeps moving
    bool baseline = false; // the baseline instruction set's build even where AVX2/FMA is there
};

/** Fourteen voices (two or three per string), all held and sounding with their vibrato fully
    faded in: in normal playing a string rings one note at a time, so this is the engine's worst
    case. The engine places the notes and draws their gains and detunes; the bench then keeps
    every voice held and renders them with the engine's own stretch render. */
VoiceEngine::Voices startFourteenVoices (const PlayingSettings& settings)
{
    VoiceEngine engine;
    engine.prepare (benchRate);
    engine.swapSampleBank (&benchBank());
    auto chords = settings;
    chords.mode = PlayingMode::chords;
    engine.setSettings (chords);

    const int notes[VoiceEngine::numVoices] = { 40, 45, 50, 55, 59, 64, 43, 48, 53, 57, 62, 67, 47, 52 };
    for (int note : notes)
        engine.startNote (note, 0.8f, false, -1, 0);

    auto voices = engine.getVoices();
    for (auto& v : voices)
    {
        v.held = true;
        v.releaseStep = 0.0f;
        v.releaseLevel = 1.0f;
        v.age = 48000.0; // vibrato fully faded in
    }
    return voices;
}

void renderWithAllVoices (benchmark::State& state, Scenario scenario)
{
    // As in the processor's audio callback: decaying envelopes and filter states must not go
    // subnormal.
    const juce::ScopedNoDenormals noDenormals;

    PlayingSettings settings;
    settings.vibDepth = scenario.vibrato ? 40.0f : 0.0f;
    settings.vibDelay = 0.0f;
    settings.mute = scenario.filtered ? 0.4f : 0.0f;
    settings.tone = scenario.filtered ? 0.7f : 1.0f;
    auto voices = startFourteenVoices (settings);

    setWideVoiceRenderAllowed (! scenario.baseline);
    PitchWheel wheel;
    std::vector<float> out (benchBlock);
    int position = 0;

    for (auto _ : state)
    {
        if (scenario.wheel)
        {
            position = (position + 397) % 16384;
            wheel.target = (float) (position - 8192) / 8192.0f;
        }

        // What the engine does for each stretch: its constants, then the voices.
        const auto k = makeStretchConstants (settings, benchRate, 0.0f, benchBank().gain);
        renderStretch (voices.data(), VoiceEngine::numVoices, wheel, settings.wheelRange, out.data(), benchBlock, k);
        benchmark::DoNotOptimize (out.data());

        for (auto& v : voices)
        {
            if (v.position > recordingSamples - 4 * benchBlock)
                v.position = 1000.0; // loop the recordings so all fourteen keep sounding
            v.active = true;
        }
    }

    setWideVoiceRenderAllowed (true);
    state.SetItemsProcessed ((int64_t) state.iterations() * benchBlock);
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * benchBlock / benchRate,
                                                      benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK_CAPTURE (renderWithAllVoices, plain, Scenario { false, false, false });
BENCHMARK_CAPTURE (renderWithAllVoices, vibrato, Scenario { true, false, false });
BENCHMARK_CAPTURE (renderWithAllVoices, palm_mute_and_tone, Scenario { false, true, false });
BENCHMARK_CAPTURE (renderWithAllVoices, vibrato_mute_tone_wheel, Scenario { true, true, true });
BENCHMARK_CAPTURE (renderWithAllVoices, plain_baseline_build, Scenario { false, false, false, true });
BENCHMARK_CAPTURE (renderWithAllVoices, vibrato_mute_tone_wheel_baseline_build, Scenario { true, true, true, true });
