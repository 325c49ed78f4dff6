// The voice engine on its own: where notes are placed on the neck, how voices are started,
// stolen and rendered (pitch, envelopes, filters, wheels), and the published fretboard.

#include "GuitarTestBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace guitartest;

namespace
{
const SampleBank& sharedToneBank()
{
    static const auto bank = makeToneBank (72000);
    return *bank;
}

/** Largest absolute value of x[from, to). */
float peakOf (const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max (p, std::abs (x[(size_t) i]));
    return p;
}

double rmsOf (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / (to - from));
}
} // namespace

//==============================================================================
struct PlacementCase
{
    const char* name;
    int mode;
    int note;
    int preferredString;
    int expectedString;
    int expectedFret;
    float handAfter;
};

class NotePlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P (NotePlacement, NoteIsPlayedOnTheCheapestStringAndMovesTheHandOnlyWhenItMustStretch)
{
    const auto& c = GetParam();
    auto bank = makeLevelBank (4801);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    engine.mode = c.mode;

    auto* voice = engine.startNote (c.note, 1.0f, false, c.preferredString, 0);

    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->stringIndex, c.expectedString);
    EXPECT_EQ (voice->fret, c.expectedFret);
    EXPECT_EQ (voice->sample, &bank->samples[(size_t) c.expectedString][(size_t) c.expectedFret]);
    EXPECT_EQ (voice->note, c.note);
    EXPECT_FLOAT_EQ (engine.handPosition, c.handAfter);
}

INSTANTIATE_TEST_SUITE_P (
    VoiceEngine, NotePlacement,
    ::testing::Values (
        // open string 0 costs 4, string 1 fret 5 costs 2, string 2 fret 9 sits in the hand window
        PlacementCase { "E4_lead", VoiceEngine::lead, 64, -1, 2, 9, 7.0f },
        PlacementCase { "E4_chords", VoiceEngine::chords, 64, -1, 2, 9, 7.0f },
        PlacementCase { "lowE_only_open", VoiceEngine::lead, 40, -1, 5, 0, 7.0f },
        PlacementCase { "highest_note_fret22", VoiceEngine::lead, 86, -1, 0, 22, 19.0f },
        PlacementCase { "E3_in_window", VoiceEngine::lead, 52, -1, 4, 7, 7.0f },
        // A2: open string costs 4 in lead (fret 5 of string 5 costs 2, hand moves down)...
        PlacementCase { "A2_lead_fretted", VoiceEngine::lead, 45, -1, 5, 5, 5.0f },
        // ...but only 0.5 in chords mode
        PlacementCase { "A2_chords_open", VoiceEngine::chords, 45, -1, 4, 0, 7.0f },
        // string 3 fret 11 costs 1, less 1.5 for the preferred string, beats fret 6 of string 2
        PlacementCase { "preferred_string", VoiceEngine::lead, 61, 3, 3, 11, 8.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (VoiceEngine, MissingOrTooShortRecordingsSendTheNoteToTheNextBestString)
{
    struct Case { const char* name; std::vector<std::pair<int, int>> unusable; int length; int string; int fret; };
    const Case cases[] = {
        { "missing s2f9", { { 2, 9 } }, 0, 1, 5 },
        { "4800 samples s2f9", { { 2, 9 } }, 4800, 1, 5 },
        // open string 0 and string 3 fret 14 both cost 4: the lower string index wins
        { "equal costs", { { 2, 9 }, { 1, 5 } }, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bank = makeLevelBank (4801);
        for (auto [s, f] : c.unusable)
            bank->samples[(size_t) s][(size_t) f].assign ((size_t) c.length, 1.0f);

        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        auto* voice = engine.startNote (64, 1.0f, false, -1, 0);
        ASSERT_NE (voice, nullptr);
        EXPECT_EQ (voice->stringIndex, c.string);
        EXPECT_EQ (voice->fret, c.fret);
    }
}

TEST (VoiceEngine, NoVoiceStartsWithoutABankOrWhenNoStringHasTheNote)
{
    VoiceEngine engine;
    EXPECT_EQ (engine.startNote (64, 1.0f, false, -1, 0), nullptr);

    // Every string and fret that could play note 64 lacks its recording.
    auto bank = makeLevelBank (4801, [] (int s, int f) { return openStringNotes[(size_t) s] + f != 64; });
    engine.swapSampleBank (bank.get());
    EXPECT_EQ (engine.startNote (64, 1.0f, false, -1, 0), nullptr);
    EXPECT_EQ (activeVoices (engine), 0);
    EXPECT_NE (engine.startNote (65, 1.0f, false, -1, 0), nullptr);
}

TEST (VoiceEngine, ChordsModeAvoidsAStringThatAlreadyHoldsANote)
{
    auto bank = makeLevelBank (4801);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    engine.mode = VoiceEngine::chords;

    auto* first = engine.startNote (57, 1.0f, false, -1, 0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->stringIndex, 3);
    EXPECT_EQ (first->fret, 7);

    // Note 58 would cost 0 on string 3 (fret 8), which now pays 100: string 4 fret 13 (cost 3) wins.
    auto* second = engine.startNote (58, 1.0f, false, -1, 0);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->stringIndex, 4);
    EXPECT_EQ (second->fret, 13);
    EXPECT_FLOAT_EQ (engine.handPosition, 10.0f);
    EXPECT_TRUE (first->held);
    EXPECT_EQ (first->releaseStep, 0.0f);
}

TEST (VoiceEngine, ANewNoteOnAStringCutsTheStringsOtherVoicesWithin10ms)
{
    auto bank = makeLevelBank (4801);
    VoiceEngine engine;
    engine.prepareToPlay (44100.0);
    engine.swapSampleBank (bank.get());

    auto* first = engine.startNote (64, 1.0f, false, -1, 0);  // string 2
    auto* second = engine.startNote (63, 1.0f, false, -1, 0); // string 2 too
    ASSERT_NE (first, second);
    EXPECT_EQ (second->stringIndex, first->stringIndex);
    EXPECT_FALSE (first->held);
    EXPECT_FLOAT_EQ (first->releaseStep, (float) (1.0 / 441.0));

    // A release only ever shortens: a slower one later leaves the 10 ms release in place.
    engine.allNotesOff();
    EXPECT_FLOAT_EQ (first->releaseStep, (float) (1.0 / 441.0));
    EXPECT_FLOAT_EQ (second->releaseStep, (float) (1.0 / (0.030 * 44100.0)));
}

TEST (VoiceEngine, WhenAllVoicesAreBusyTheOldestReleasedVoiceIsStolenBeforeAnyHeldOne)
{
    auto bank = makeLevelBank (4801);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());

    auto fill = [&engine, &bank]
    {
        for (int i = 0; i < VoiceEngine::numVoices; ++i)
        {
            auto& v = engine.voices[(size_t) i];
            v = GuitarVoice {};
            v.active = true;
            v.held = true;
            v.sample = &bank->samples[1][1];
            v.stringIndex = 1;
            v.note = 60;
            v.startTime = (std::uint64_t) (1000 - 7 * i);
        }
    };

    // All held: the held voice started first (index 13) is taken. Note 40 lands on string 5,
    // which holds none of them, so nothing is released on the way.
    fill();
    EXPECT_EQ (engine.startNote (40, 1.0f, false, -1, 0), &engine.voices[13]);

    // Released voices go first, even when a held voice is older; equal times: lower index.
    fill();
    engine.voices[3].held = false;
    engine.voices[3].startTime = 5000;
    engine.voices[9].held = false;
    engine.voices[9].startTime = 4000;
    engine.voices[11].held = false;
    engine.voices[11].startTime = 4000;
    EXPECT_EQ (engine.startNote (40, 1.0f, false, -1, 0), &engine.voices[9]);
}

TEST (VoiceEngine, VelocityHammerOnAndTheSeededRandomSpreadSetGainDetuneStartAndFadeIn)
{
    auto bank = makeLevelBank (4801);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    ReferenceRandom rnd;

    struct Case { float velocity; bool hammer; double velocityGain; };
    const Case cases[] = {
        { 1.0f, false, 1.0 },
        { 0.0f, false, 0.3 },
        { 0.5f, true, 0.3 + 0.7 * std::pow (0.5, 1.3) },
        { 2.0f, true, 1.0 }, // clamped
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.velocity);
        auto* v = engine.startNote (64, c.velocity, c.hammer, -1, 0);
        ASSERT_NE (v, nullptr);
        const double r1 = rnd.next(), r2 = rnd.next();
        EXPECT_NEAR (v->gain, c.velocityGain * (1.0 + 0.06 * r1) * (c.hammer ? 0.85 : 1.0), 1e-6);
        EXPECT_NEAR (v->detune, 0.03 * r2, 1e-7);
        EXPECT_EQ (v->position, c.hammer ? 2160.0 : 0.0);
        EXPECT_FLOAT_EQ (v->attackStep, c.hammer ? 1.0f / 384.0f : 1.0f / 24.0f);
        EXPECT_EQ (v->attack, 0.0f);
        EXPECT_TRUE (v->held);
    }
}

//==============================================================================
struct PitchCase
{
    int mode;
    double rate;
    int midiNote;
    int playedNote;
    int string;
    int fret;
};

TEST (VoiceEngineRender, APlayedNoteSoundsAtItsPitchFromTheChosenStringAndFret)
{
    const PitchCase cases[] = {
        { VoiceEngine::lead, 48000.0, 64, 64, 2, 9 },
        { VoiceEngine::lead, 48000.0, 40, 40, 5, 0 },
        { VoiceEngine::lead, 48000.0, 86, 86, 0, 22 },
        { VoiceEngine::lead, 48000.0, 100, 76, 0, 12 },
        { VoiceEngine::lead, 44100.0, 69, 69, 1, 10 },
        { VoiceEngine::chords, 48000.0, 45, 45, 4, 0 },
        { VoiceEngine::chords, 96000.0, 57, 57, 3, 7 },
        { VoiceEngine::chords, 22050.0, 52, 52, 4, 7 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.midiNote << " mode " << c.mode << " rate " << c.rate);
        VoiceEngine engine;
        engine.prepareToPlay (c.rate);
        engine.swapSampleBank (&sharedToneBank());
        engine.mode = c.mode;
        engine.vibDepth = 0.0f;

        engine.noteOn (c.midiNote, 100);
        const int n = (int) (0.4 * c.rate);
        const auto out = render (engine, n);

        ReferenceRandom rnd;
        rnd.next();
        const double detune = 0.03 * rnd.next();
        const double expected = noteFrequency (c.playedNote + detune);
        EXPECT_NEAR (cents (measureFrequency (out.data() + n / 8, n - n / 8, c.rate), expected), 0.0, 0.2);

        for (int s = 0; s < numGuitarStrings; ++s)
            EXPECT_EQ (engine.publishedFretState.frets[(size_t) s].load(), s == c.string ? c.fret : -1) << "string " << s;
    }
}

TEST (VoiceEngineRender, EventsTakeEffectAtTheirOwnSamplePosition)
{
    auto bank = makeLevelBank (20000);

    struct Case { int eventPosition; int firstSoundingSample; };
    const Case cases[] = { { 100, 101 }, { 0, 1 }, { -5, 1 }, { 255, -1 }, { 300, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.eventPosition);
        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127), c.eventPosition);

        std::vector<float> out (256, -1.0f);
        engine.renderBlock (out.data(), 256, midi);

        const auto firstNonZero = std::find_if (out.begin(), out.end(), [] (float x) { return x != 0.0f; });
        EXPECT_EQ (firstNonZero == out.end() ? -1 : (int) (firstNonZero - out.begin()), c.firstSoundingSample);
        EXPECT_EQ (activeVoices (engine), 1);
        EXPECT_EQ (engine.sampleClock, 256u);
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
        engine.vibDepth = 0.0f;
        engine.release = releaseMs;
        engine.noteOn (64, 127);
        ReferenceRandom rnd;
        const float g = (float) (1.0 + 0.06 * rnd.next());

        const auto on = render (engine, 1000);
        EXPECT_EQ (on[0], 0.0f);
        EXPECT_NEAR (on[12], g * 12.0f / 24.0f, 1e-5f); // 0.5 ms fade-in at 48 kHz
        EXPECT_NEAR (on[500], g, 1e-6f);

        engine.noteOff (64);
        const int releaseSamples = (int) std::lround (releaseMs * 48.0f);
        const auto off = render (engine, releaseSamples + 100);
        EXPECT_NEAR (off[(size_t) releaseSamples / 2 - 1], g * 0.5f, 1e-3f);
        EXPECT_NEAR (off[(size_t) releaseSamples / 4 - 1], g * 0.75f, 1e-3f);
        EXPECT_EQ (activeVoices (engine), 0);
        EXPECT_EQ (peakOf (off, releaseSamples + 2, releaseSamples + 100), 0.0f);
    }

    // Played to its end, a recording fades over its last 2400 samples and stops 3 before the end.
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    engine.vibDepth = 0.0f;
    engine.noteOn (64, 127);
    ReferenceRandom rnd;
    const double g = 1.0 + 0.06 * rnd.next();
    const double ratio = std::pow (2.0, 0.03 * rnd.next() / 12.0);
    const auto out = render (engine, 21000);

    const double endPosition = 20000.0 - 3.0;
    const int halfWay = (int) ((endPosition - 1200.0) / ratio);
    const int lastSample = (int) std::ceil (endPosition / ratio) - 1;
    EXPECT_NEAR (out[(size_t) halfWay], 0.5 * g, 2e-3);
    EXPECT_NEAR (out[(size_t) lastSample - 2400 - 10], g, 1e-5);
    EXPECT_GT (out[(size_t) lastSample], 0.0f);
    EXPECT_EQ (peakOf (out, lastSample + 1, 21000), 0.0f);
    EXPECT_EQ (activeVoices (engine), 0);
}

TEST (VoiceEngineRender, VolumeAndBankGainScaleTheOutput)
{
    struct Case { float volume; float bankGain; double factor; };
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
        engine.vibDepth = 0.0f;
        engine.volume = c.volume;
        engine.noteOn (64, 127);
        ReferenceRandom rnd;
        const double g = 1.0 + 0.06 * rnd.next();

        const auto out = render (engine, 2000);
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
        engine.vibDepth = 0.0f;
        engine.mute = mute;
        engine.noteOn (64, 127);
        const auto out = render (engine, 8000);

        EXPECT_NEAR (out[6800] / out[2000], std::exp (-4800.0 / (seconds * 48000.0)), 1e-3);
    }
}

TEST (VoiceEngineRender, ToneLowPassesWithTheCutoffOfItsSetting)
{
    // A 6 kHz sine in the recording of the highest fret; output level compared with tone 100 %
    // (filter bypassed) against a one-pole low-pass with the cutoff 400 * 50^tone Hz.
    auto bank = makeLevelBank (20000);
    auto& rec = bank->samples[0][22];
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = 0.5f * (float) std::sin (2.0 * pi * 6000.0 * (double) i / 48000.0);

    auto levelAt = [&bank] (float tone, float mute)
    {
        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        engine.vibDepth = 0.0f;
        engine.tone = tone;
        engine.mute = mute;
        engine.noteOn (86, 127);
        const auto out = render (engine, 9600);
        return rmsOf (out, 4800, 9600);
    };

    const double open = levelAt (1.0f, 0.0f);
    EXPECT_NEAR (open, 0.5 / std::sqrt (2.0), 0.03); // detune gives a slightly off 6 kHz: interpolation loss is small

    auto onePole = [] (double cutoff)
    {
        const double c = 1.0 - std::exp (-2.0 * pi * cutoff / 48000.0);
        const double w = 2.0 * pi * 6000.0 / 48000.0;
        return c / std::sqrt (1.0 - 2.0 * (1.0 - c) * std::cos (w) + (1.0 - c) * (1.0 - c));
    };

    struct Case { float tone; double cutoff; };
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
    auto pitchTrack = [] (const std::vector<float>& out, int from, int to, int window)
    {
        ReferenceRandom rnd;
        rnd.next();
        const double base = noteFrequency (69 + 0.03 * rnd.next());
        std::vector<double> track;
        for (int i = from; i + window <= to; i += window / 2)
            track.push_back (cents (measureFrequency (out.data() + i, window, 48000.0), base));
        return track;
    };

    {
        VoiceEngine engine;
        engine.swapSampleBank (&sharedToneBank());
        engine.noteOn (69, 100); // default vibrato: 35 cents, 5.4 Hz, after 350 ms
        const auto out = render (engine, 69000);

        const auto before = pitchTrack (out, 1000, 16000, 1000);
        for (double c : before)
            EXPECT_NEAR (c, 0.0, 0.2);

        const auto after = pitchTrack (out, 38400, 69000, 800); // faded in fully after 750 ms
        const auto [lo, hi] = std::minmax_element (after.begin(), after.end());
        EXPECT_NEAR (*lo, 0.0, 3.0);
        EXPECT_NEAR (*hi, 35.0, 3.0);
        const double mean = cents (measureFrequency (out.data() + 38400, 69000 - 38400, 48000.0),
                                   noteFrequency (69)) ;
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
        EXPECT_NEAR (*hi - *lo, 95.0, 6.0);
    }
}

TEST (VoiceEngineRender, PitchWheelBendsEveryVoiceByItsRangeAfterSmoothing)
{
    struct Case { int wheel; float range; double semitones; };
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
        engine.vibDepth = 0.0f;
        engine.wheelRange = c.range;
        sendMidi (engine, 0xe3, c.wheel & 0x7f, c.wheel >> 7);
        engine.noteOn (64, 100);
        const auto out = render (engine, 19200);

        ReferenceRandom rnd;
        rnd.next();
        const double detune = 0.03 * rnd.next();
        const double measured = measureFrequency (out.data() + 4800, 19200 - 4800, 48000.0);
        EXPECT_NEAR (cents (measured, noteFrequency (64 + detune + c.semitones)), 0.0, 0.2);
        EXPECT_NEAR (engine.publishedFretState.bend.load(), c.semitones, 5e-5 * c.range); // float smoothing settles within a few ulps

        // The smoothing is a one-pole of 8 ms: one time constant after the start the wheel
        // has moved 1 - 1/e of the way.
        VoiceEngine smoothing;
        smoothing.swapSampleBank (&sharedToneBank());
        smoothing.wheelRange = c.range;
        sendMidi (smoothing, 0xe0, c.wheel & 0x7f, c.wheel >> 7);
        render (smoothing, 384);
        EXPECT_NEAR (smoothing.bend * c.range, c.semitones * (1.0 - std::exp (-1.0)), 1e-3 * std::max (1.0, std::abs (c.semitones)));
    }
}

//==============================================================================
TEST (VoiceEngine, ANewBankSilencesEveryVoiceButKeepsHandPedalAndWheels)
{
    auto bank = makeLevelBank (20000);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    engine.mode = VoiceEngine::chords;
    engine.controller (64, 127);
    engine.controller (1, 64);
    engine.noteOn (86, 100); // moves the hand to 19
    engine.noteOn (64, 100);
    engine.noteOff (64);
    render (engine, 100);
    ASSERT_EQ (activeVoices (engine), 2);
    ASSERT_EQ (engine.publishedFretState.frets[0].load(), 22);

    auto other = makeLevelBank (20000);
    engine.swapSampleBank (other.get());

    EXPECT_EQ (activeVoices (engine), 0);
    EXPECT_TRUE (engine.sustainedNotes.empty());
    EXPECT_EQ (engine.leadNote, -1);
    EXPECT_EQ (engine.bank, other.get());
    for (auto& f : engine.publishedFretState.frets)
        EXPECT_EQ (f.load(), -1);
    EXPECT_FLOAT_EQ (engine.handPosition, 19.0f);
    EXPECT_TRUE (engine.sustain);
    EXPECT_FLOAT_EQ (engine.modWheel, 64.0f / 127.0f);
}

TEST (VoiceEngine, WithoutABankNotesAreIgnoredTheOutputIsSilentAndTheClockRuns)
{
    VoiceEngine engine;
    engine.noteOn (60, 100);
    EXPECT_TRUE (engine.heldNotes.empty());
    EXPECT_EQ (engine.leadNote, -1);

    std::vector<float> out (512, 1.0f);
    engine.renderVoices (out.data(), 0, 512);
    EXPECT_EQ (peakOf (out, 0, 512), 0.0f);
    EXPECT_EQ (engine.sampleClock, 512u);

    // Key releases still reach lead mode's key list.
    engine.heldNotes = { 60, 62 };
    engine.noteOff (60);
    EXPECT_EQ (engine.heldNotes, std::vector<int> { 62 });
}

TEST (VoiceEngine, PrepareSetsTheRateSilencesVoicesAndCentresTheWheelButKeepsTheRest)
{
    auto bank = makeLevelBank (20000);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    engine.controller (1, 127);
    sendMidi (engine, 0xe0, 0x7f, 0x7f);
    engine.noteOn (86, 100);
    render (engine, 1000);

    engine.prepareToPlay (96000.0);

    EXPECT_DOUBLE_EQ (engine.sampleRate, 96000.0);
    EXPECT_DOUBLE_EQ (engine.rateRatio, 0.5);
    EXPECT_EQ (activeVoices (engine), 0);
    EXPECT_EQ (engine.leadNote, -1);
    EXPECT_TRUE (engine.heldNotes.empty());
    EXPECT_GE (engine.heldNotes.capacity(), 32u);
    EXPECT_GE (engine.sustainedNotes.capacity(), 32u);
    EXPECT_EQ (engine.bend, 0.0f);
    EXPECT_EQ (engine.bendTarget, 0.0f);
    EXPECT_EQ (engine.publishedFretState.frets[0].load(), -1);
    EXPECT_FLOAT_EQ (engine.modWheel, 1.0f);
    EXPECT_FLOAT_EQ (engine.handPosition, 19.0f);
    EXPECT_EQ (engine.bank, bank.get());
    EXPECT_EQ (engine.sampleClock, 1000u);
}

TEST (VoiceEngineRender, ReadSpeedFollowsThePitchOffsetExactly)
{
    // With no offset at 48 kHz a voice reads exactly one recording sample per output sample;
    // an offset of s semitones reads 2^(s/12) per sample.
    struct Case { double rate; float offset; double perSample; };
    const Case cases[] = {
        { 48000.0, 0.0f, 1.0 },
        { 96000.0, 0.0f, 0.5 },
        { 48000.0, 0.5f, std::pow (2.0, 0.5 / 12.0) },
        { 48000.0, -7.25f, std::pow (2.0, -7.25 / 12.0) },
        { 44100.0, 11.9f, std::pow (2.0, 11.9 / 12.0) * 48000.0 / 44100.0 },
    };

    auto bank = makeLevelBank (72000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.offset);
        VoiceEngine engine;
        engine.prepareToPlay (c.rate);
        engine.swapSampleBank (bank.get());
        engine.vibDepth = 0.0f;
        auto* v = engine.startNote (64, 1.0f, false, -1, 0);
        v->detune = c.offset;
        render (engine, 20000);
        EXPECT_NEAR (v->position / (20000.0 * c.perSample), 1.0, 2e-7);
        EXPECT_EQ (v->age, 20000.0);
        if (c.offset == 0.0f && c.rate == 48000.0)
            EXPECT_EQ (v->position, 20000.0);
    }
}
