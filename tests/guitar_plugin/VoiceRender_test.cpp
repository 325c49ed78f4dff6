// The rendered sound of the voices: pitch, event timing, envelopes, volume, palm mute, tone,
// vibrato, pitch wheel and read speed.

#include "GuitarTestBank.h"
#include "guitar_plugin/FastMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace guitartest;

namespace
{
// Built on first use and then shared, read-only, by the tests that only need a tone.
const SampleBank& sharedToneBank()
{
    // Recordings of 72000 samples, longer than any render that uses them.
    static const auto bank = makeToneBank (72000);
    return *bank;
}

} // namespace

//==============================================================================
struct PitchCase
{
    PlayingMode mode;
    double rate;
    int midiNote;
    int playedNote;
    int string;
    int fret;
};

TEST (VoiceEngineRender, APlayedNoteSoundsAtItsPitchFromTheChosenStringAndFret)
{
    // Note 100 is above the neck's reach and sounds two octaves lower, as note 76 on string 0 at
    // fret 12.
    const PitchCase cases[] = {
        { PlayingMode::lead, 48000.0, 64, 64, 2, 9 },
        { PlayingMode::lead, 48000.0, 40, 40, 5, 0 },
        { PlayingMode::lead, 48000.0, 86, 86, 0, 22 },
        { PlayingMode::lead, 48000.0, 100, 76, 0, 12 },
        { PlayingMode::lead, 44100.0, 69, 69, 1, 10 },
        { PlayingMode::chords, 48000.0, 45, 45, 4, 0 },
        { PlayingMode::chords, 96000.0, 57, 57, 3, 7 },
        { PlayingMode::chords, 22050.0, 52, 52, 4, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.midiNote << " mode " << (int) c.mode << " rate " << c.rate);
        VoiceEngine engine;
        engine.prepare (c.rate);
        engine.swapSampleBank (&sharedToneBank());
        changeSettings (engine, [&] (auto& s) { s.mode = c.mode; s.vibDepth = 0.0f; });

        engine.noteOn (c.midiNote, 100);
        // 0.4 s of output at the case's own rate.
        const int n = (int) (0.4 * c.rate);
        const auto out = render (engine, n);

        ReferenceRandom rnd;
        // The first draw spreads the gain; the second, scaled by 0.03, is the detune in semitones.
        rnd.next();
        const double detune = 0.03 * rnd.next();
        const double expected = noteFrequency (c.playedNote + detune);
        // The first eighth is skipped so the onset stays out of the measurement; the pitch must
        // fall within 0.2 cents.
        EXPECT_NEAR (cents (measureFrequency (out.data() + n / 8, n - n / 8, c.rate), expected), 0.0, 0.2);

        // Only the string the note was placed on publishes a fret; every other string reports -1.
        for (int s = 0; s < numGuitarStrings; ++s)
            EXPECT_EQ (engine.getPublishedFretState().frets[(size_t) s].load(), s == c.string ? c.fret : -1) << "string " << s;
    }
}

TEST (VoiceEngineRender, EventsTakeEffectAtTheirOwnSamplePosition)
{
    auto bank = makeLevelBank (20000);

    struct Case
    {
        int eventPosition;
        int firstSoundingSample;
    };
    // A note at 100 sounds from 101, since its fade-in starts from zero. A negative position acts
    // as 0. At 255 or later the voice starts, but nothing audible reaches this block.
    const Case cases[] = { { 100, 101 }, { 0, 1 }, { -5, 1 }, { 255, -1 }, { 300, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.eventPosition);
        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127), c.eventPosition);

        // Prefilled with -1, so any sample the render skipped would count as non-zero.
        std::vector<float> out (256, -1.0f);
        engine.renderBlock (out.data(), 256, midi);

        const auto firstNonZero = std::find_if (out.begin(), out.end(), [] (float x) { return x != 0.0f; });
        EXPECT_EQ (firstNonZero == out.end() ? -1 : (int) (firstNonZero - out.begin()), c.firstSoundingSample);
        EXPECT_EQ (activeVoices (engine), 1);
        EXPECT_EQ (engine.getSampleClock(), 256u);
    }
}

TEST (VoiceEngineRender, FadeInReleaseAndEndFadeShapeTheLevel)
{
    auto bank = makeLevelBank (20000);

    for (float releaseMs : { 80.0f, 200.0f })
    {
        SCOPED_TRACE (releaseMs);
        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        changeSettings (engine, [&] (auto& s) { s.vibDepth = 0.0f; s.release = releaseMs; });
        engine.noteOn (64, 127);
        ReferenceRandom rnd;
        // The first draw gives the gain spread; at velocity 127 the velocity gain is 1.
        const float g = (float) (1.0 + 0.06 * rnd.next());

        const auto on = render (engine, 1000);
        EXPECT_EQ (on[0], 0.0f);
        // The linear fade-in reaches half level at sample 12 of its 24.
        EXPECT_NEAR (on[12], g * 12.0f / 24.0f, 1e-5f); // 0.5 ms fade-in at 48 kHz
        EXPECT_NEAR (on[500], g, 1e-6f);

        engine.noteOff (64);
        // 80 ms at 48 kHz is 3840 samples; 200 ms is 9600.
        const int releaseSamples = (int) std::lround (releaseMs * 48.0f);
        const auto off = render (engine, releaseSamples + 100);
        // The release is linear: halfway through it, at 1919 samples for 80 ms, the level is half.
        EXPECT_NEAR (off[(size_t) releaseSamples / 2 - 1], g * 0.5f, 1e-3f);
        EXPECT_NEAR (off[(size_t) releaseSamples / 4 - 1], g * 0.75f, 1e-3f);
        EXPECT_EQ (activeVoices (engine), 0);
        // Two samples past the release's length the voice is gone and the output is silent.
        EXPECT_EQ (peakOf (off, releaseSamples + 2, releaseSamples + 100), 0.0f);
    }

    // Played to its end, a recording fades over its last 2400 samples and stops 3 before the end.
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    changeSettings (engine, [&] (auto& s) { s.vibDepth = 0.0f; });
    engine.noteOn (64, 127);
    ReferenceRandom rnd;
    const double g = 1.0 + 0.06 * rnd.next();
    // The detune from the second draw sets the read speed: 2^(semitones / 12) recording samples
    // per output sample.
    const double ratio = std::pow (2.0, 0.03 * rnd.next() / 12.0);
    const auto out = render (engine, 21000);

    const double endPosition = 20000.0 - 3.0;
    // The end fade covers recording positions 17597 to 19997; its midpoint is 1200 before the end,
    // and dividing by the read speed turns that into an output sample.
    const int halfWay = (int) ((endPosition - 1200.0) / ratio);
    // The last output sample whose read position still lies before 19997.
    const int lastSample = (int) std::ceil (endPosition / ratio) - 1;
    EXPECT_NEAR (out[(size_t) halfWay], 0.5 * g, 2e-3);
    // Ten samples before the end fade begins the voice is still at full level.
    EXPECT_NEAR (out[(size_t) lastSample - 2400 - 10], g, 1e-5);
    EXPECT_GT (out[(size_t) lastSample], 0.0f);
    EXPECT_EQ (peakOf (out, lastSample + 1, 21000), 0.0f);
    EXPECT_EQ (activeVoices (engine), 0);
}

TEST (VoiceEngineRender, VolumeAndBankGainScaleTheOutput)
{
    struct Case
    {
        float volume;
        float bankGain;
        double factor;
    };
    // Volume is in dB: -24 dB is 10^(-24/20) ≈ 0.0631 and +12 dB ≈ 3.981. Bank gain multiplies on
    // top of that, so -24 dB with 0.5 gives ≈ 0.0315.
    const Case cases[] = {
        { 0.0f, 1.0f, 1.0 },
        { -24.0f, 1.0f, 0.063095734 },
        { 12.0f, 1.0f, 3.981071706 },
        { 0.0f, 2.0f, 2.0 },
        { -24.0f, 0.5f, 0.031547867 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.volume);
        auto bank = makeLevelBank (20000);
        bank->gain = c.bankGain;
        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        changeSettings (engine, [&] (auto& s) { s.vibDepth = 0.0f; s.volume = c.volume; });
        engine.noteOn (64, 127);
        ReferenceRandom rnd;
        const double g = 1.0 + 0.06 * rnd.next();

        const auto out = render (engine, 2000);
        // Sample 1000 lies past the fade-in, so the ratio isolates volume times bank gain.
        EXPECT_NEAR (out[1000] / (g * c.factor), 1.0, 1e-5);
    }
}

TEST (VoiceEngineRender, PalmMuteDecaysWithItsTimeConstant)
{
    // Full palm mute: 70 ms; half: 0.07 + 0.6 * 0.25 = 0.22 s.
    for (auto [mute, seconds] : { std::pair { 1.0f, 0.07 }, std::pair { 0.5f, 0.22 } })
    {
        SCOPED_TRACE (mute);
        auto bank = makeLevelBank (20000);
        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        changeSettings (engine, [&] (auto& s) { s.vibDepth = 0.0f; s.mute = mute; });
        engine.noteOn (64, 127);
        const auto out = render (engine, 8000);

        // Across 4800 samples (0.1 s) an exponential decay with constant tau drops by exp(-0.1 /
        // tau): about 0.240 at 70 ms and about 0.635 at 0.22 s.
        EXPECT_NEAR (out[6800] / out[2000], std::exp (-4800.0 / (seconds * 48000.0)), 1e-3);
    }
}

TEST (VoiceEngineRender, ToneLowPassesWithTheCutoffOfItsSetting)
{
    // A 6 kHz sine in the recording of the highest fret; output level compared with tone 100 %
    // (filter bypassed) against a one-pole low-pass with the cutoff 400 * 50^tone Hz.
    auto bank = makeLevelBank (20000);
    // Note 86 plays on string 0 at fret 22, so this recording is the one sounded.
    auto& rec = bank->samples[0][22];
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = 0.5f * (float) std::sin (2.0 * pi * 6000.0 * (double) i / 48000.0);

    auto levelAt = [&bank] (float tone, float mute) {
        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        changeSettings (engine, [&] (auto& s) { s.vibDepth = 0.0f; s.tone = tone; s.mute = mute; });
        engine.noteOn (86, 127);
        const auto out = render (engine, 9600);
        return rmsOf (out, 4800, 9600);
    };

    const double open = levelAt (1.0f, 0.0f);
    // The RMS of a sine with amplitude 0.5 is about 0.354.
    EXPECT_NEAR (open, 0.5 / std::sqrt (2.0), 0.03); // detune gives a slightly off 6 kHz: interpolation loss is small

    auto onePole = [] (double cutoff) {
        // The coefficient of a one-pole filter y += c * (x - y); the return value is its gain at 6
        // kHz.
        const double c = 1.0 - std::exp (-2.0 * pi * cutoff / 48000.0);
        const double w = 2.0 * pi * 6000.0 / 48000.0;
        return c / std::sqrt (1.0 - 2.0 * (1.0 - c) * std::cos (w) + (1.0 - c) * (1.0 - c));
    };

    struct Case
    {
        float tone;
        double cutoff;
    };
    // Cutoffs: tone 0.9 gives 400 * 50^0.9 ≈ 13.5 kHz, tone 0.5 about 2828 Hz, tone 0 gives 400
    // Hz.
    for (const auto& c : { Case { 0.9f, 400.0 * std::pow (50.0, 0.9) }, Case { 0.5f, 400.0 * std::sqrt (50.0) }, Case { 0.0f, 400.0 } })
    {
        SCOPED_TRACE (c.tone);
        EXPECT_NEAR (levelAt (c.tone, 0.0f) / open, onePole (c.cutoff), 0.01);
    }

    // Full palm mute filters at 700 Hz on top of its 70 ms decay.
    double decaySquares = 0.0;
    for (int n = 4800; n < 9600; ++n)
        decaySquares += std::exp (-2.0 * n / (0.07 * 48000.0));
    const double envelopeRms = std::sqrt (decaySquares / 4800.0);
    EXPECT_NEAR (levelAt (1.0f, 1.0f) / (open * envelopeRms), onePole (700.0), 0.01);
}

TEST (VoiceEngineRender, VibratoStartsAfterItsDelayAndTheModWheelDeepensAndHastensIt)
{
    // Pitch of short windows, in cents above the voice's own (detuned) pitch.
    auto pitchTrack = [] (const std::vector<float>& out, int from, int to, int window) {
        ReferenceRandom rnd;
        rnd.next();
        // The reference is the voice's detuned pitch, taken from the second draw of the reference
        // generator, just as the engine takes it.
        const double base = noteFrequency (69 + 0.03 * rnd.next());
        std::vector<double> track;
        // Windows step by half their length, so each overlaps the next.
        for (int i = from; i + window <= to; i += window / 2)
            track.push_back (cents (measureFrequency (out.data() + i, window, 48000.0), base));
        return track;
    };

    {
        VoiceEngine engine;
        engine.swapSampleBank (&sharedToneBank());
        engine.noteOn (69, 100); // default vibrato: 35 cents, 5.4 Hz, after 350 ms
        const auto out = render (engine, 69000);

        // 16000 samples is about 333 ms, all before the 350 ms delay.
        const auto before = pitchTrack (out, 1000, 16000, 1000);
        for (double c : before)
            EXPECT_NEAR (c, 0.0, 0.2);

        // Sample 38400 is 800 ms into the note.
        const auto after = pitchTrack (out, 38400, 69000, 800); // faded in fully after 750 ms
        const auto [lo, hi] = std::minmax_element (after.begin(), after.end());
        EXPECT_NEAR (*lo, 0.0, 3.0);
        // The vibrato only rises above the base pitch, from 0 to +35 cents, so its mean sits near
        // 17.5.
        EXPECT_NEAR (*hi, 35.0, 3.0);
        const double mean = cents (measureFrequency (out.data() + 38400, 69000 - 38400, 48000.0),
                                   noteFrequency (69));
        EXPECT_NEAR (mean, 17.5, 4.0);
    }

    {
        VoiceEngine engine;
        engine.swapSampleBank (&sharedToneBank());
        engine.controller (1, 127); // +60 cents and no delay: fade-in from the start
        engine.noteOn (69, 100);
        const auto out = render (engine, 48000);

        const auto early = pitchTrack (out, 4800, 12000, 800);
        EXPECT_GT (*std::max_element (early.begin(), early.end()), 5.0);
        const auto late = pitchTrack (out, 20000, 48000, 800);
        const auto [lo, hi] = std::minmax_element (late.begin(), late.end());
        // Mod wheel at 127 adds 60 cents to the default 35, for about 95 cents peak to peak.
        EXPECT_NEAR (*hi - *lo, 95.0, 6.0);
    }
}

TEST (VoiceEngineRender, PitchWheelBendsEveryVoiceByItsRangeAfterSmoothing)
{
    struct Case
    {
        int wheel;
        float range;
        double semitones;
    };
    // 16383 bends by 8191/8192 of the range and 8192 is the centre. 4096 is (4096 - 8192) / 8192 =
    // -0.5 of the range, so with range 7 it gives -3.5.
    const Case cases[] = {
        { 16383, 2.0f, 2.0 * 8191.0 / 8192.0 },
        { 8192, 2.0f, 0.0 },
        { 0, 2.0f, -2.0 },
        { 16383, 12.0f, 12.0 * 8191.0 / 8192.0 },
        { 4096, 7.0f, -3.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.wheel);
        VoiceEngine engine;
        engine.swapSampleBank (&sharedToneBank());
        changeSettings (engine, [&] (auto& s) { s.vibDepth = 0.0f; s.wheelRange = c.range; });
        // Sent on channel 4; the bend applies to the voice all the same.
        sendMidi (engine, 0xe3, c.wheel & 0x7f, c.wheel >> 7);
        engine.noteOn (64, 100);
        const auto out = render (engine, 19200);

        ReferenceRandom rnd;
        rnd.next();
        const double detune = 0.03 * rnd.next();
        const double measured = measureFrequency (out.data() + 4800, 19200 - 4800, 48000.0);
        EXPECT_NEAR (cents (measured, noteFrequency (64 + detune + c.semitones)), 0.0, 0.2);
        // The published bend settles at the case's semitones.
        EXPECT_NEAR (engine.getPublishedFretState().bend.load(), c.semitones, 5e-5 * c.range); // float smoothing settles within a few ulps

        // The smoothing is a one-pole of 8 ms: one time constant after the start the wheel
        // has moved 1 - 1/e of the way.
        VoiceEngine smoothing;
        smoothing.swapSampleBank (&sharedToneBank());
        changeSettings (smoothing, [&] (auto& s) { s.wheelRange = c.range; });
        sendMidi (smoothing, 0xe0, c.wheel & 0x7f, c.wheel >> 7);
        // 384 samples is 8 ms at 48 kHz.
        render (smoothing, 384);
        EXPECT_NEAR (smoothing.getControllers().wheel.position * c.range, c.semitones * (1.0 - std::exp (-1.0)), 1e-3 * std::max (1.0, std::abs (c.semitones)));
    }
}

TEST (VoiceEngineRender, ReadSpeedFollowsThePitchOffsetExactly)
{
    // With no offset at 48 kHz a voice reads exactly one recording sample per output sample;
    // an offset of s semitones reads 2^(s/12) per sample.
    struct Case
    {
        double rate;
        float offset;
        double perSample;
    };
    const Case cases[] = {
        { 48000.0, 0.0f, 1.0 },
        { 96000.0, 0.0f, 0.5 },
        { 48000.0, 0.5f, std::pow (2.0, 0.5 / 12.0) },
        { 48000.0, -7.25f, std::pow (2.0, -7.25 / 12.0) },
        { 44100.0, 11.9f, std::pow (2.0, 11.9 / 12.0) * 48000.0 / 44100.0 },
    };

    const std::vector<float> recording (72000, 1.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offset);
        // A lone voice driven through renderStretch directly, with no engine, reading a flat
        // recording of 72000 samples.
        GuitarVoice v;
        v.active = true;
        v.sample = &recording;
        v.detune = c.offset;

        PlayingSettings settings;
        settings.vibDepth = 0.0f;
        PitchWheel wheel;
        std::vector<float> out (20000);
        // The last argument is built from the settings and the case's rate.
        renderStretch (&v, 1, wheel, settings.wheelRange, out.data(), 20000,
                       makeStretchConstants (settings, c.rate, 0.0f, 1.0f));

        // At 44100 Hz the read speed is scaled up by 48000 / 44100 as well.
        EXPECT_NEAR (v.position / (20000.0 * c.perSample), 1.0, 2e-7);
        // The age counts output samples, whatever the read speed.
        EXPECT_EQ (v.age, 20000.0);
        if (c.offset == 0.0f && c.rate == 48000.0)
            EXPECT_EQ (v.position, 20000.0);
    }
}

TEST (VoiceRenderMath, TheFastExponentialAndCosineStayWithinAFewUlpsOfTheExactValues)
{
    double worstExp = 0.0, worstCos = 0.0;

    for (int i = -200000; i <= 200000; ++i)
    {
        // The exponent runs from -20 to 20 in steps of 1e-4.
        const float x = (float) i * 1.0e-4f; // -20 .. 20 semitone-octaves, far past the wheel's reach
        const double exact = std::exp2 ((double) x);
        // The error is relative to the exact value.
        worstExp = std::max (worstExp, std::abs (fastmath::exp2Approx (x) - exact) / exact);
    }

    for (int i = 0; i < 1000000; ++i)
    {
        // t covers one full cycle, [0, 1), in steps of 1e-6.
        const float t = (float) i * 1.0e-6f;
        worstCos = std::max (worstCos, std::abs (fastmath::cosTwoPi (t) - std::cos (2.0 * pi * (double) t)));
    }

    EXPECT_LT (worstExp, 4.0e-7);
    EXPECT_LT (worstCos, 5.0e-7);
}
