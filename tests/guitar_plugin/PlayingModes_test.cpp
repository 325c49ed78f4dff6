// MIDI playing modes: note folding, lead legato (bend, slide, hammer-on and their way back),
// strummed chords, sustain pedal, all-notes-off controllers, and real-time safety.

#include "GuitarTestBank.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace guitartest;

namespace
{
const SampleBank& toneBank()
{
    static const auto bank = makeToneBank (60000);
    return *bank;
}

const SampleBank& levelBank()
{
    static const auto bank = makeLevelBank (60000);
    return *bank;
}

// Counts the strings the fretboard read-out shows, taking a published fret of -1 or below as an
// empty string; the strum test uses it to see each delayed note appear only once it starts.
int shownStrings (const VoiceEngine& engine)
{
    int n = 0;
    for (const auto& f : engine.getPublishedFretState().frets)
        n += f.load() >= 0 ? 1 : 0;
    return n;
}

// Each test gets a fresh engine at 48 kHz on the shared level bank, with vibrato depth at zero so
// a measured pitch reflects only the note, the glide and the detune.
struct LeadFixture : ::testing::Test
{
    VoiceEngine engine;

    void SetUp() override
    {
        engine.prepare (48000.0);
        engine.swapSampleBank (&levelBank());
        changeSettings (engine, [&] (auto& s) { s.vibDepth = 0.0f; });
    }

    // Returns the only active voice still held by a key or the pedal, or null if there is none; a
    // second held voice fails the test but the search goes on, so the last one found is returned.
    const GuitarVoice* soleHeldVoice()
    {
        const GuitarVoice* found = nullptr;
        for (auto& v : engine.getVoices())
            if (v.active && v.held)
            {
                EXPECT_EQ (found, nullptr) << "more than one held voice";
                found = &v;
            }
        return found;
    }
};
} // namespace

//==============================================================================
TEST (PlayingModes, NotesFoldIntoThePlayableRangeByOctavesBothWays)
{
    // Keys fold by whole octaves into 40..86: 30 + 12 = 42, 0 + 48 = 48, 100 - 24 = 76, 127 - 48 =
    // 79, 87 - 12 = 75, while 40 and 86 stay put.
    const std::pair<int, int> cases[] = { { 30, 42 }, { 0, 48 }, { 100, 76 }, { 127, 79 }, { 39, 51 }, { 40, 40 }, { 86, 86 }, { 87, 75 } };
    for (auto [in, out] : cases)
        EXPECT_EQ (VoiceEngine::foldNote (in), out) << in;

    VoiceEngine engine;
    engine.swapSampleBank (&levelBank());
    engine.noteOn (30, 100);
    ASSERT_EQ (activeVoices (engine), 1);
    EXPECT_EQ (engine.getVoices()[0].note, 42);
    // The release uses the key as played (30), not the folded note 42, and still frees the voice
    // and clears the lead note.
    engine.noteOff (30);
    EXPECT_FALSE (engine.getVoices()[0].held);
    EXPECT_EQ (engine.getPlayingState().leadNote, -1);
}

//==============================================================================
struct LegatoCase
{
    // Names the instance in the test listing; glides is true when the lead voice changes pitch,
    // and false when a new voice is started for the second key.
    const char* name;
    LegatoKind legato;
    int secondKey;
    bool glides;
    // glideTo is in semitones from the base note; glideSamples is the glide time at 48 kHz.
    float glideTo;
    int glideSamples;
};

class LeadLegato : public LeadFixture, public ::testing::WithParamInterface<LegatoCase>
{};

TEST_P (LeadLegato, AnOverlappingKeyGlidesTheLeadVoiceOrStartsAHammerOnByKindAndInterval)
{
    const auto& c = GetParam();
    changeSettings (engine, [&] (auto& s) { s.legato = c.legato; });

    engine.noteOn (60, 127); // string 3, fret 10: base note 60
    auto* lead = soleHeldVoice();
    ASSERT_NE (lead, nullptr);
    ASSERT_EQ (lead->baseNote(), 60);
    // The lead voice has played 1000 samples before the second key arrives.
    render (engine, 1000);

    engine.noteOn (c.secondKey, 100);
    EXPECT_EQ (engine.getPlayingState().leadNote, c.secondKey);
    EXPECT_EQ (engine.getPlayingState().heldNotes, (std::vector<int> { 60, c.secondKey }));

    if (c.glides)
    {
        EXPECT_EQ (activeVoices (engine), 1);
        EXPECT_EQ (soleHeldVoice(), lead);
        EXPECT_EQ (lead->note, c.secondKey);
        EXPECT_EQ (lead->fret, 10);
        EXPECT_EQ (lead->glideTo, c.glideTo);
        EXPECT_EQ (lead->glideLength, c.glideSamples);
        EXPECT_EQ (lead->glideLeft, c.glideSamples);
    }
    else
    {
        auto* hammer = soleHeldVoice();
        ASSERT_NE (hammer, nullptr);
        EXPECT_NE (hammer, lead);
        EXPECT_EQ (hammer->note, c.secondKey);
        // A hammer-on starts 2160 samples into its recording (45 ms at 48 kHz) and ramps in over
        // 384 samples (8 ms).
        EXPECT_EQ (hammer->position, 2160.0);
        EXPECT_FLOAT_EQ (hammer->attackStep, 1.0f / 384.0f);

        // The gain uses the third value of the reference sequence, so the first two are drawn and
        // thrown away.
        ReferenceRandom rnd;
        rnd.next(), rnd.next();
        // Hammer-ons play at 0.9 of the key's velocity: v = 0.9 × 100 / 127 ≈ 0.709, v^1.3 ≈
        // 0.639, so 0.3 + 0.7 × 0.639 ≈ 0.747, times 0.85 ≈ 0.635 before the ±6 % random factor.
        const double v = 0.9 * 100.0 / 127.0;
        EXPECT_NEAR (hammer->gain, (0.3 + 0.7 * std::pow (v, 1.3)) * (1.0 + 0.06 * rnd.next()) * 0.85, 1e-5);

        EXPECT_FALSE (lead->held);
        // At 48 kHz, 576 samples is 12 ms and 480 is 10 ms; the old lead voice is cut faster when
        // the hammer-on lands on its own string.
        const float released12ms = 1.0f / 576.0f, sameString10ms = 1.0f / 480.0f;
        EXPECT_FLOAT_EQ (lead->releaseStep, hammer->stringIndex == lead->stringIndex ? sameString10ms : released12ms);
    }
}

INSTANTIATE_TEST_SUITE_P (
    VoiceEngine, LeadLegato,
    ::testing::Values (
        LegatoCase { "bend_2", LegatoKind::bend, 62, true, 2.0f, 7680 },
        LegatoCase { "bend_3", LegatoKind::bend, 63, true, 3.0f, 7680 },
        LegatoCase { "bend_4_too_far", LegatoKind::bend, 64, false, 0, 0 },
        LegatoCase { "bend_never_down", LegatoKind::bend, 58, false, 0, 0 },
        LegatoCase { "slide_up_5", LegatoKind::slide, 65, true, 5.0f, 5376 },
        LegatoCase { "slide_down_5", LegatoKind::slide, 55, true, -5.0f, 5376 },
        LegatoCase { "slide_6_too_far", LegatoKind::slide, 66, false, 0, 0 },
        LegatoCase { "hammer_on", LegatoKind::hammerOn, 62, false, 0, 0 },
        // fret 11 of the lead voice's string costs 1 - 1.5 for the preference, beating string 2
        LegatoCase { "hammer_on_same_string", LegatoKind::hammerOn, 61, false, 0, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LeadFixture, AHammerOnPrefersTheLeadVoicesString)
{
    // 61 after 60 lands on string 3 fret 11, the lead voice's own string, rather than a cheaper
    // place elsewhere.
    changeSettings (engine, [&] (auto& s) { s.legato = LegatoKind::hammerOn; });
    engine.noteOn (60, 100);
    engine.noteOn (61, 100);
    auto* hammer = soleHeldVoice();
    ASSERT_NE (hammer, nullptr);
    EXPECT_EQ (hammer->stringIndex, 3);
    EXPECT_EQ (hammer->fret, 11);
}

TEST_F (LeadFixture, BendsAndSlidesReachThePitchOfTheNewKeyAndComeBackWhenItIsReleased)
{
    // The tone bank gives a measurable pitch; the voice's detune in semitones is 0.03 times the
    // second reference value, the first being skipped.
    engine.swapSampleBank (&toneBank());
    ReferenceRandom rnd;
    rnd.next();
    const double detune = 0.03 * rnd.next();

    // Renders the given number of samples and measures the frequency of their last 4800 (100 ms),
    // so each call asks for the glide length plus 4800 to measure only after the glide has ended.
    auto pitchNow = [this, detune] (int samples) {
        const auto out = render (engine, samples);
        const int from = samples - 4800;
        return measureFrequency (out.data() + from, 4800, 48000.0);
    };

    engine.noteOn (60, 100);
    engine.noteOn (62, 100);
    EXPECT_NEAR (cents (pitchNow (7680 + 4800), noteFrequency (62 + detune)), 0.0, 0.2);
    engine.noteOn (63, 100); // on from the bent pitch: I = 3 from the base note 60
    EXPECT_NEAR (cents (pitchNow (7680 + 4800), noteFrequency (63 + detune)), 0.0, 0.2);
    // The published bend is three semitones while the fret read-out keeps the fretted position.
    EXPECT_NEAR (engine.getPublishedFretState().bend.load(), 3.0f, 1e-6);
    EXPECT_EQ (engine.getPublishedFretState().frets[3].load(), 10); // still shown at the fretted position

    // Release 63: back to 62 (below the bend target, within reach) over 0.8 x 160 ms.
    engine.noteOff (63);
    auto* lead = soleHeldVoice();
    ASSERT_NE (lead, nullptr);
    // The way back takes 6144 samples, 0.8 × 7680, and aims at 2 semitones above base note 60.
    EXPECT_EQ (lead->glideLength, 6144);
    EXPECT_EQ (lead->glideTo, 2.0f);
    EXPECT_EQ (engine.getPlayingState().leadNote, 62);
    EXPECT_NEAR (cents (pitchNow (6144 + 4800), noteFrequency (62 + detune)), 0.0, 0.2);

    // Slide mode: down five semitones from the held keys, then back.
    changeSettings (engine, [&] (auto& s) { s.legato = LegatoKind::slide; });
    engine.noteOn (57, 100); // I = -3 from the base note
    EXPECT_EQ (soleHeldVoice(), lead);
    EXPECT_NEAR (cents (pitchNow (5376 + 4800), noteFrequency (57 + detune)), 0.0, 0.2);
    // Releasing the slide key returns to the still-held 62, again over 6144 samples.
    engine.noteOff (57);
    EXPECT_EQ (engine.getPlayingState().leadNote, 62);
    EXPECT_NEAR (cents (pitchNow (6144 + 4800), noteFrequency (62 + detune)), 0.0, 0.2);
}

TEST_F (LeadFixture, ReleasingTheUpperKeyEndsTheNoteWhenNoKeyIsLeftAndRestartsAnOutOfReachKey)
{
    // Upper key released after the lower one: the note ends with the release time.
    engine.noteOn (60, 100);
    engine.noteOn (62, 100);
    engine.noteOff (60);
    auto* lead = soleHeldVoice();
    ASSERT_NE (lead, nullptr);
    EXPECT_EQ (engine.getPlayingState().leadNote, 62);
    engine.noteOff (62);
    EXPECT_FALSE (lead->held);
    // 3840 samples is 80 ms at 48 kHz.
    EXPECT_FLOAT_EQ (lead->releaseStep, 1.0f / 3840.0f); // "release" 80 ms
    EXPECT_EQ (engine.getPlayingState().leadNote, -1);

    // A key that is out of the way back (I = -4 from a hammer-on at 64) restarts as a
    // hammer-on at 0.7 velocity on its own string.
    engine.allNotesOff();
    // 2000 samples is more than the 1440-sample (30 ms) all-notes-off release, so the earlier
    // voices can finish before the next phrase.
    render (engine, 2000);
    engine.noteOn (60, 100);
    // No legato kind is set here, so the engine's default gives a hammer-on for this four-semitone
    // step.
    engine.noteOn (64, 100); // hammer-on on string 2, fret 9
    auto* upper = soleHeldVoice();
    ASSERT_NE (upper, nullptr);
    ASSERT_EQ (upper->baseNote(), 64);
    engine.noteOff (64);
    auto* restarted = soleHeldVoice();
    ASSERT_NE (restarted, nullptr);
    EXPECT_NE (restarted, upper);
    EXPECT_EQ (restarted->note, 60);
    // The restarted note begins at the hammer-on offset, 2160 samples into its recording.
    EXPECT_EQ (restarted->position, 2160.0);
    EXPECT_FLOAT_EQ (upper->releaseStep, 1.0f / 576.0f);
    EXPECT_EQ (engine.getPlayingState().leadNote, 60);
}

TEST_F (LeadFixture, ANewLineCutsEverythingStillRingingWithin25ms)
{
    engine.noteOn (60, 100);
    auto* first = soleHeldVoice();
    engine.noteOff (60);
    // The first note rings on with its 80 ms release until a new line begins.
    EXPECT_FLOAT_EQ (first->releaseStep, 1.0f / 3840.0f);
    engine.noteOn (52, 100);
    // The new key shortens that release to 1200 samples, 25 ms at 48 kHz.
    EXPECT_FLOAT_EQ (first->releaseStep, 1.0f / 1200.0f);
    EXPECT_EQ (engine.getPlayingState().leadNote, 52);
}

TEST_F (LeadFixture, WithThePedalDownTheLastKeyLeavesTheLeadVoiceSoundingForALegatoContinuation)
{
    // A pedal value of 64 counts as down and 63 as up, as the later call shows.
    engine.controller (64, 64);
    engine.noteOn (60, 100);
    auto* lead = soleHeldVoice();
    engine.noteOff (60);
    EXPECT_TRUE (lead->held);
    EXPECT_EQ (engine.getPlayingState().leadNote, 60);

    engine.noteOn (62, 100); // a bend of the still-sounding voice
    EXPECT_EQ (soleHeldVoice(), lead);
    EXPECT_EQ (lead->glideTo, 2.0f);
    engine.noteOff (62);
    EXPECT_TRUE (lead->held);

    // No key is held while the pedal goes up, so the lead voice ends here with its 80 ms release.
    engine.controller (64, 63); // pedal up, no key held: the lead voice ends with the release time
    EXPECT_FALSE (lead->held);
    EXPECT_FLOAT_EQ (lead->releaseStep, 1.0f / 3840.0f);
    EXPECT_EQ (engine.getPlayingState().leadNote, -1);
    EXPECT_FALSE (engine.getControllers().sustain);
}

//==============================================================================
TEST (ChordsMode, NotesArrivingTogetherAreStrummedInArrivalOrderAtTheirSamplePositions)
{
    VoiceEngine engine;
    engine.prepare (48000.0);
    engine.swapSampleBank (&levelBank());
    // A 10 ms strum is 480 samples between chord notes at 48 kHz.
    changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::chords; s.strum = 10.0f; });

    // C major at sample 10 of a block, then the next note 5 ms (240 samples) later.
    juce::MidiBuffer midi;
    for (int note : { 48, 52, 55 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 10);
    // Note 64 comes 240 samples (5 ms) after the chord, more than the 3 ms joining window, so it
    // starts a new strum with no delay.
    midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100), 250);

    std::vector<float> out (256);
    engine.renderBlock (out.data(), 256, midi);

    // The pairs are the note and its strum delay counted from arrival; by the block end the chord
    // notes have waited 246 samples and note 64 has waited 6, so 480 becomes 234 and 960 becomes
    // 714.
    const std::pair<int, int> expected[] = { { 48, 0 }, { 52, 480 }, { 55, 960 }, { 64, 0 } };
    for (auto [note, delay] : expected)
    {
        const auto v = std::find_if (engine.getVoices().begin(), engine.getVoices().end(), [note = note] (const auto& x) { return x.active && x.note == note; });
        ASSERT_NE (v, engine.getVoices().end()) << note;
        // Delays left after rendering to the block end (the first three waited since sample 10).
        EXPECT_EQ (v->startDelay, std::max (0, delay - (note == 64 ? 6 : 246))) << note;
    }
    EXPECT_EQ (engine.getPlayingState().chordIndex, 0);
    // The output stays silent at the chord's arrival sample and has sound from the next sample on.
    EXPECT_EQ (out[10], 0.0f);
    EXPECT_GT (out[11], 0.0f);

    // Shown on the fretboard only once they sound, from samples 10 + 480 and 10 + 960 on.
    EXPECT_EQ (shownStrings (engine), 2);
    std::vector<float> more (1000);
    // 489 - 256 = 233 samples brings the clock to sample 489, one short of note 52's start at 10 +
    // 480.
    engine.renderVoices (more.data(), 0, 489 - 256);
    EXPECT_EQ (shownStrings (engine), 2);
    engine.renderVoices (more.data(), 0, 1);
    EXPECT_EQ (shownStrings (engine), 3);
    // 480 more samples pass sample 970, where note 55 starts.
    engine.renderVoices (more.data(), 0, 480);
    EXPECT_EQ (shownStrings (engine), 4);
}

TEST (ChordsMode, EachNoteWithin3msOfThePreviousOneJoinsTheRunningStrum)
{
    VoiceEngine engine;
    engine.prepare (48000.0);
    engine.swapSampleBank (&levelBank());
    // A 6 ms strum is 288 samples per chord position, which is what the delay check multiplies.
    changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::chords; s.strum = 6.0f; });

    // 2 ms apart: one chord of three though the first and last are 4 ms apart; then 3 ms
    // (still in) and 3 ms + 1 sample (a new chord).
    const std::pair<int, int> notes[] = { { 40, 0 }, { 45, 96 }, { 50, 96 }, { 55, 144 }, { 59, 145 } };
    const int expectedIndex[] = { 0, 1, 2, 3, 0 };

    render (engine, 100); // the strum clock must not start at 0
    for (size_t i = 0; i < std::size (notes); ++i)
    {
        render (engine, notes[i].second);
        engine.noteOn (notes[i].first, 100);
        EXPECT_EQ (engine.getPlayingState().chordIndex, expectedIndex[i]) << notes[i].first;
        const auto v = std::find_if (engine.getVoices().begin(), engine.getVoices().end(), [&] (const auto& x) { return x.active && x.note == notes[i].first; });
        ASSERT_NE (v, engine.getVoices().end());
        EXPECT_EQ (v->startDelay, 288 * expectedIndex[i]);
    }
}

TEST (ChordsMode, TheSustainPedalQueuesKeyReleasesUntilItIsLifted)
{
    VoiceEngine engine;
    engine.swapSampleBank (&levelBank());
    // The engine is never prepared here, yet a 400 ms release gives a step of 1/19200, the 48 kHz
    // figure.
    changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::chords; s.release = 400.0f; });

    engine.controller (64, 127);
    for (int note : { 48, 52, 55 })
        engine.noteOn (note, 100);
    for (int round = 0; round < 100; ++round) // repeated releases of one note queue it once
        engine.noteOff (52);
    engine.noteOff (48);

    // Queued releases keep their order and appear once each, however often a key is released.
    EXPECT_EQ (engine.getPlayingState().sustainedNotes, (std::vector<int> { 52, 48 }));
    for (const auto& v : engine.getVoices())
        if (v.active)
            EXPECT_TRUE (v.held);

    // Replaying a note under the pedal cuts its old voice (10 ms) and holds the new one.
    engine.noteOn (55, 100);
    // Only the new voice for 55 is held; the old one is now being cut.
    EXPECT_EQ (std::count_if (engine.getVoices().begin(), engine.getVoices().end(), [] (const auto& v) { return v.active && v.held && v.note == 55; }), 1);

    engine.controller (64, 0);
    EXPECT_TRUE (engine.getPlayingState().sustainedNotes.empty());
    for (const auto& v : engine.getVoices())
    {
        if (! v.active)
            continue;
        // The old voice of 55 is already being cut, and the new one stays held because its key was
        // never released.
        if (v.note == 55 && v.releaseStep == 0.0f)
            EXPECT_TRUE (v.held); // never let go of
        else if (v.note != 55)
        {
            EXPECT_FALSE (v.held);
            // Pedal-up releases every queued note with the 400 ms release.
            EXPECT_FLOAT_EQ (v.releaseStep, 1.0f / 19200.0f);
        }
    }

    // Without the pedal a key release ends its note at once, with the release time.
    engine.noteOff (55);
    EXPECT_EQ (std::count_if (engine.getVoices().begin(), engine.getVoices().end(), [] (const auto& v) { return v.active && v.held; }), 0);
}

//==============================================================================
TEST (PlayingModes, Controllers120And123ReleaseEverythingIn30msAndKeepPedalWheelsAndHand)
{
    for (int cc : { 120, 123 })
    {
        SCOPED_TRACE (cc);
        VoiceEngine engine;
        engine.swapSampleBank (&levelBank());
        changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::chords; });
        engine.controller (64, 127);
        engine.controller (1, 90);
        // A pitch-wheel message on channel 6 sets a bend target that all-notes-off must leave
        // alone.
        sendMidi (engine, 0xe5, 0, 0x50);
        for (int note : { 86, 52, 55 })
            engine.noteOn (note, 100);
        engine.noteOff (52);
        changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::lead; });
        engine.noteOn (60, 100);
        engine.noteOn (62, 100);
        const float hand = engine.getPlayingState().handPosition;
        const float bendTarget = engine.getControllers().wheel.target;

        // The controller arrives on channel 8, not the channel the notes used.
        sendMidi (engine, 0xb7, cc, 0);

        EXPECT_TRUE (engine.getPlayingState().heldNotes.empty());
        EXPECT_TRUE (engine.getPlayingState().sustainedNotes.empty());
        EXPECT_EQ (engine.getPlayingState().leadNote, -1);
        for (const auto& v : engine.getVoices())
            if (v.active)
            {
                EXPECT_FALSE (v.held);
                // 1440 samples is 30 ms at 48 kHz; a voice already on a faster release may keep
                // it.
                EXPECT_GE (v.releaseStep, 1.0f / 1440.0f);
            }
        EXPECT_TRUE (engine.getControllers().sustain);
        EXPECT_FLOAT_EQ (engine.getControllers().modWheel, 90.0f / 127.0f);
        EXPECT_EQ (engine.getControllers().wheel.target, bendTarget);
        EXPECT_EQ (engine.getPlayingState().handPosition, hand);

        // Strummed voices still waiting to sound run their release once they start.
        const auto out = render (engine, 960 + 1442);
        EXPECT_EQ (activeVoices (engine), 0);
        EXPECT_EQ (out.back(), 0.0f);
    }
}

TEST (PlayingModes, MessagesOtherThanNotesWheelsAndTheFourControllersChangeNothing)
{
    VoiceEngine engine;
    engine.swapSampleBank (&levelBank());
    engine.noteOn (60, 100);

    const std::vector<std::vector<std::uint8_t>> ignored = {
        { 0xa0, 60, 10 }, // poly aftertouch
        { 0xb0, 7, 0 },   // channel volume
        { 0xb0, 121, 0 }, // reset all controllers
        { 0xc0, 5 },      // program change
        { 0xd0, 100 },    // channel pressure
        { 0x90, 62 },     // truncated note on
        { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 },
    };
    for (const auto& m : ignored)
        engine.handleMidiEvent (m.data(), (int) m.size());

    EXPECT_EQ (activeVoices (engine), 1);
    EXPECT_TRUE (engine.getVoices()[0].held);
    EXPECT_EQ (engine.getPlayingState().leadNote, 60);
    EXPECT_EQ (engine.getPlayingState().heldNotes, std::vector<int> { 60 });
    EXPECT_EQ (engine.getControllers().wheel.target, 0.0f);
    EXPECT_EQ (engine.getControllers().modWheel, 0.0f);
    EXPECT_FALSE (engine.getControllers().sustain);

    // The note was started without a channel, and this velocity-0 note-on comes on channel 2, yet
    // it still releases the voice.
    sendMidi (engine, 0x91, 60, 0); // note on with velocity 0 is a note off
    EXPECT_FALSE (engine.getVoices()[0].held);
}

//==============================================================================
TEST (PlayingModes, RenderingAndMidiHandlingAllocateNothing)
{
    VoiceEngine engine;
    engine.prepare (44100.0);
    engine.swapSampleBank (&toneBank());
    // Mute and tone settings away from zero keep their processing paths running while allocations
    // are counted.
    changeSettings (engine, [&] (auto& s) { s.mute = 0.3f; s.tone = 0.6f; });

    // Blocks of MIDI prepared up front: a lead phrase with every legato kind, then chords under
    // the pedal with far more key releases than the lists' room, wheels and both all-notes-offs.
    std::vector<juce::MidiBuffer> blocks (40);
    for (int b = 0; b < 40; ++b)
    {
        auto& m = blocks[(size_t) b];
        // The channel cycles 1..16, and each block has 30 note-ons with velocities 1..117 at
        // samples 7..239, with note-offs for the 20 whose k is not a multiple of three.
        const int channel = 1 + b % 16;
        m.addEvent (juce::MidiMessage::pitchWheel (channel, (b * 997) % 16384), 3);
        m.addEvent (juce::MidiMessage::controllerEvent (channel, 1, (b * 13) % 128), 5);
        for (int k = 0; k < 30; ++k)
        {
            // Notes run from 20 to 119, so folding from both ends is exercised.
            const int note = 20 + (b * 7 + k * 5) % 100;
            m.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) (1 + k * 4)), 7 + k * 8);
            if (k % 3 != 0)
                m.addEvent (juce::MidiMessage::noteOff (channel, note), 11 + k * 8);
        }
        // The pedal goes down on even blocks and up on odd ones, queuing many releases while it is
        // down.
        m.addEvent (juce::MidiMessage::controllerEvent (channel, 64, b % 2 == 0 ? 127 : 0), 200);
        if (b % 10 == 9)
            m.addEvent (juce::MidiMessage::controllerEvent (channel, b % 20 == 9 ? 120 : 123, 0), 250);
    }

    std::vector<float> out (512);
    long allocations = 0;
    int maxActive = 0;
    {
        testsupport::ScopedAllocationCounter counter;
        for (int b = 0; b < 40; ++b)
        {
            // Settings change inside the counted region too; the mode switches every ten blocks
            // and the legato kind is cast from 0..2, one value per block in turn.
            changeSettings (engine, [&] (auto& s) { s.mode = (b / 10) % 2 == 0 ? PlayingMode::lead : PlayingMode::chords; s.legato = (LegatoKind) (b % 3); });
            engine.renderBlock (out.data(), 512, blocks[(size_t) b]);
            maxActive = std::max (maxActive, activeVoices (engine));
        }
        allocations = counter.allocations();
    }

    EXPECT_EQ (allocations, 0);
    // Reaching the full pool shows the notes outnumbered the voices, so stealing ran under the
    // counter as well.
    EXPECT_EQ (maxActive, VoiceEngine::numVoices); // voices were stolen along the way
}
