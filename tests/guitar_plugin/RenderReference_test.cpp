// The voice render against a plain per-sample reference written from the rules of the render:
// every voice, every sample, in the fixed order strum wait, glide, vibrato, end test,
// interpolation, end fade, fade-in, palm mute, tone, release, sum, advance.

#include "GuitarTestBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

using namespace guitartest;

namespace
{
// Holds copies of the engine's voices and of the smoothed wheel position, taken before a stretch.
// referenceRender advances this copy, so its voice states can be compared with the engine's
// afterwards.
struct ReferenceState
{
    std::array<GuitarVoice, VoiceEngine::numVoices> voices;
    float bend;
};

// Derives every coefficient once from the engine's settings, controllers and rate, then per sample
// smooths the wheel and runs each active voice through the stages in order. The engine is only
// read and st is advanced.
std::vector<float> referenceRender (ReferenceState& st, const VoiceEngine& engine, int n)
{
    const auto& e = engine.getSettings();
    const auto& controllers = engine.getControllers();
    const double sampleRate = engine.getSampleRate();
    const auto rate = (float) sampleRate;
    const float m = std::clamp (e.mute, 0.0f, 1.0f);
    const bool muteOn = m > 0.01f;
    // The mute decay time constant is 0.07 + 0.6(1-m)² seconds. For example, m = 0.35 gives 0.07 +
    // 0.6 * 0.4225, about 0.32 s.
    const float muteDecay = std::exp (-1.0f / ((0.07f + 0.6f * (1.0f - m) * (1.0f - m)) * rate));
    const float t = std::clamp (e.tone, 0.0f, 1.0f);
    // Takes the lower of the mute cutoff and the tone cutoff 400 * 50^t. Tone 1 gives 20000 Hz, so
    // the filter is off. Tone 0.6 gives about 4180 Hz, and with mute 0.35 the mute cutoff of
    // 3657.5 Hz wins. Tone 0.2 gives about 875 Hz.
    const float cutoff = std::min (muteOn ? 700.0f + 7000.0f * (1.0f - m) * (1.0f - m) : 1000000.0f, 400.0f * std::pow (50.0f, t));
    const bool filterOn = cutoff < 17000.0f;
    // One-pole lowpass coefficient 1 - exp(-2π fc / fs).
    const float filterCoef = 1.0f - std::exp (-2.0f * (float) pi * cutoff / rate);
    // The depth is an upward pitch offset in semitones. A full mod wheel adds 0.6 on top of
    // vibDepth * 0.01.
    const float depth = (60.0f * controllers.modWheel + e.vibDepth) * 0.01f;
    // The vibrato delay in samples is vibDelay milliseconds at the engine rate, 2880 samples for
    // 60 ms at 48 kHz. A full mod wheel removes the delay.
    const float vibStart = (1.0f - controllers.modWheel) * e.vibDelay * 0.001f * rate;
    // After its delay, vibrato fades in linearly over 0.4 s.
    const float fadeRate = 1.0f / (0.4f * rate);
    const double vibInc = e.vibRate / sampleRate;
    // The wheel follows its target through a one-pole smoother with an 8 ms time constant.
    const float bendCoef = 1.0f - std::exp (-1.0f / (0.008f * rate));
    const float outGain = std::pow (10.0f, e.volume * 0.05f) * engine.getSampleBank()->gain;

    std::vector<float> out ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        // The wheel is smoothed once per sample even when no voice sounds, so it must come before
        // the voice loop to stay in step with the engine.
        st.bend += bendCoef * (controllers.wheel.target - st.bend);
        const float wheelSemis = st.bend * e.wheelRange;
        float sum = 0.0f;

        for (auto& v : st.voices)
        {
            if (! v.active)
                continue;
            // A voice still waiting on its strum spends the sample without output and without
            // advancing its glide, position or age.
            if (v.startDelay > 0)
            {
                --v.startDelay;
                continue;
            }
            if (v.glideLeft > 0)
            {
                --v.glideLeft;
                // g climbs from 0 to 1 as glideLeft counts down and is eased with g²(3 - 2g). For
                // example, glideLength 4 and glideLeft 2 give g = 0.5 and weight 0.5.
                const float g = 1.0f - (float) v.glideLeft / (float) v.glideLength;
                v.glide = v.glideFrom + (v.glideTo - v.glideFrom) * g * g * (3.0f - 2.0f * g);
            }
            float vib = 0.0f;
            // Only held voices get vibrato, and their phase advances only once the fade has begun.
            if (depth > 0.0f && v.held)
            {
                const float fade = std::clamp (((float) v.age - vibStart) * fadeRate, 0.0f, 1.0f);
                if (fade > 0.0f)
                {
                    // The rate wobbles by ±6 % at 4.4 rad/s of voice age, about 0.7 Hz.
                    v.vibratoPhase += vibInc * (1.0 + 0.06 * std::sin (v.age * 4.4 / sampleRate));
                    // A raised cosine from 0 to depth, so vibrato only bends the pitch upward from
                    // its starting point.
                    vib = fade * depth * 0.5f * (1.0f - std::cos ((float) (2.0 * pi * v.vibratoPhase)));
                }
            }
            const auto& s = *v.sample;
            const int size = (int) s.size();
            // The end test comes before reading, so that indices k+1 and k+2 stay inside the
            // recording. A voice that ends here makes no sound for that sample.
            if (v.position >= size - 3)
            {
                v.active = false;
                continue;
            }
            const int k = (int) v.position;
            const float u = (float) (v.position - k);
            // A Catmull-Rom cubic through four neighbours. Indices are clamped at both ends, so at
            // k = 0 the first sample stands in for x0.
            const float x0 = s[(size_t) std::max (k - 1, 0)], x1 = s[(size_t) k];
            const float x2 = s[(size_t) std::min (k + 1, size - 1)], x3 = s[(size_t) std::min (k + 2, size - 1)];
            float y = x1 + u * (0.5f * (x2 - x0) + u * ((x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3) + u * (1.5f * (x1 - x2) + 0.5f * (x3 - x0))));
            // A linear fade over the last 2400 recording samples before the end point: 1200
            // samples left gives half level.
            const auto left = (float) ((size - 3) - v.position);
            if (left < 2400.0f)
                y *= left / 2400.0f;
            // The attack scales the sample before stepping, and stops once it reaches 1.
            if (v.attack < 1.0f)
            {
                y *= v.attack;
                v.attack += v.attackStep;
            }
            if (muteOn)
            {
                y *= v.muteEnvelope;
                v.muteEnvelope *= muteDecay;
            }
            if (filterOn)
            {
                v.lowpassState += (y - v.lowpassState) * filterCoef;
                y = v.lowpassState;
            }
            // The release level is lowered first. The voice ends, silent, on the sample where it
            // reaches zero.
            if (v.releaseStep > 0.0f)
            {
                v.releaseLevel -= v.releaseStep;
                if (v.releaseLevel <= 0.0f)
                {
                    v.active = false;
                    continue;
                }
                y *= v.releaseLevel;
            }
            sum += y * v.gain;
            // Each output sample steps 2^(semitones/12) recording samples, times 48000 / rate. At
            // 96 kHz with no offsets that is 0.5 per sample.
            v.position += std::pow (2.0, (double) ((v.detune + v.glide + wheelSemis + vib) / 12.0f)) * (48000.0 / sampleRate);
            v.age += 1.0;
        }

        out[(size_t) i] = sum * outGain;
    }

    return out;
}
} // namespace

// Plays strums, pitch bends, mod wheel, lead notes, a slide and releases. Each stretch is rendered
// by the engine and by the reference from the same snapshot, so any mismatch shows up in the
// stretch where it occurs.
TEST (VoiceRender, MatchesAPlainPerSampleReferenceThroughStrumsGlidesVibratoFiltersAndReleases)
{
    // One-second recordings: long enough for the vibrato to fade in fully, short enough for
    // voices to run into their end fade.
    static const auto bank = makeToneBank (48000);

    struct Config
    {
        const char* name;
        double rate;
        float mute;
        float tone;
        bool wide;
    };
    // Four sample rates with the tone filter and mute on and off. Three of the settings repeat
    // with the wide render disallowed.
    const Config configs[] = {
        { "clean 48k", 48000.0, 0.0f, 1.0f, true },
        { "palm mute and tone 44.1k", 44100.0, 0.35f, 0.6f, true },
        { "dark 96k", 96000.0, 0.0f, 0.2f, true },
        { "palm mute 32k", 32000.0, 0.5f, 1.0f, true },
        // The baseline instruction set's build, on a processor that would use the wide one.
        { "clean 48k, baseline build", 48000.0, 0.0f, 1.0f, false },
        { "palm mute and tone 44.1k, baseline build", 44100.0, 0.35f, 0.6f, false },
        { "palm mute 32k, baseline build", 32000.0, 0.5f, 1.0f, false },
    };

    // Its destructor allows the wide render again however the test body is left, so later tests
    // run with the default setting.
    struct BuildChoice
    {
        ~BuildChoice() { setWideVoiceRenderAllowed (true); }
    } restoreBuild;

    for (const auto& c : configs)
    {
        SCOPED_TRACE (c.name);
        setWideVoiceRenderAllowed (c.wide);
        VoiceEngine engine;
        engine.prepare (c.rate);
        engine.swapSampleBank (bank.get());
        // The vibrato delay is set short enough for held notes to reach full depth within the
        // session.
        changeSettings (engine, [&] (auto& s) { s.mute = c.mute; s.tone = c.tone; s.vibDelay = 60.0f; s.vibRate = 7.5f; s.release = 45.0f; });

        // Stretches of odd lengths, with the events between them.
        struct Step
        {
            int samples;
            std::function<void()> event;
        };
        // Each step renders its stretch first and then fires its event, so the first stretch is
        // five samples of silence before the chord.
        const std::vector<Step> steps = {
            { 5, [&] { changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::chords; }); for (int note : { 40, 47, 52, 56, 59, 64 }) engine.noteOn (note, 90); } },
            { 1, [&] { sendMidi (engine, 0xe0, 0x00, 0x50); } },
            { 700, [&] {} },
            { 129, [&] { engine.noteOff (47); engine.controller (1, 100); } },
            { 3001, [&] { changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::lead; }); engine.noteOn (69, 120); } },
            { 37, [&] { engine.noteOn (71, 100); } }, // bend up a tone
            { 4096, [&] { sendMidi (engine, 0xe0, 0x7f, 0x7f); } },
            { 9000, [&] {} },
            { 9000, [&] {} },
            { 12000, [&] {} },
            { 333, [&] { engine.noteOff (71); } }, // and back
            { 2222, [&] { changeSettings (engine, [&] (auto& s) { s.legato = LegatoKind::slide; }); engine.noteOn (64, 80); } },
            { 5000, [&] { engine.noteOff (64); engine.noteOff (69); } },
            { 1500, [&] { engine.allNotesOff(); } },
            { 300, [&] {} },
        };

        int checkedStretches = 0;
        double oldestHeldAge = 0.0;
        for (const auto& step : steps)
        {
            // The snapshot is taken before the engine renders, so both paths start from identical
            // voices and wheel position.
            ReferenceState ref { engine.getVoices(), engine.getControllers().wheel.position };
            // The render starts at offset 10 into a buffer filled with 7, and the first ten slots
            // act as a guard.
            std::vector<float> out ((size_t) step.samples + 10, 7.0f);
            engine.renderVoices (out.data(), 10, step.samples);
            const auto expected = referenceRender (ref, engine, step.samples);

            float peak = 0.0f, worst = 0.0f;
            for (int i = 0; i < step.samples; ++i)
            {
                peak = std::max (peak, std::abs (expected[(size_t) i]));
                worst = std::max (worst, std::abs (out[(size_t) i + 10] - expected[(size_t) i]));
            }
            // The tolerance scales with the stretch's peak plus a tiny floor, which leaves room
            // for float differences between the render paths.
            EXPECT_LE (worst, 2e-4f * peak + 1e-6f) << "stretch of " << step.samples;
            EXPECT_EQ (out[9], 7.0f); // nothing before the stretch is touched

            // After each stretch the engine and the reference must agree on which voices are still
            // active, and on the position and glide of those voices.
            for (size_t v = 0; v < ref.voices.size(); ++v)
            {
                EXPECT_EQ (engine.getVoices()[v].active, ref.voices[v].active) << "voice " << v;
                if (ref.voices[v].active)
                {
                    EXPECT_NEAR (engine.getVoices()[v].position, ref.voices[v].position, 1e-3) << "voice " << v;
                    EXPECT_NEAR (engine.getVoices()[v].glide, ref.voices[v].glide, 1e-6) << "voice " << v;
                }
            }
            // Counts only stretches with sound. Requiring at least ten keeps the comparison from
            // passing on silence.
            checkedStretches += peak > 0.0f ? 1 : 0;
            // The oldest held voice is read before the event, since allNotesOff and note-offs
            // clear held.
            for (const auto& v : engine.getVoices())
                if (v.active && v.held)
                    oldestHeldAge = std::max (oldestHeldAge, v.age);
            step.event();
        }
        EXPECT_GE (checkedStretches, 10);
        EXPECT_GT (oldestHeldAge, 0.42 * c.rate); // past 13 ms delay + 0.4 s fade: full vibrato depth
    }
}
