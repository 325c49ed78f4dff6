// The voice engine as a whole: starting, cutting and stealing voices, new banks, preparing and
// resetting.

#include "GuitarTestBank.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace guitartest;

// Note 64 and note 63 both land on string 2, so the second start cuts the first; the 4801-sample
// bank keeps both voices alive through the checks.
TEST (VoiceEngine, ANewNoteOnAStringCutsTheStringsOtherVoicesWithin10ms)
{
    auto bank = makeLevelBank (4801);
    VoiceEngine engine;
    // At 44100 Hz a 10 ms release lasts 441 samples, so a cut voice's linear release step is 1/441
    // per sample.
    engine.prepare (44100.0);
    engine.swapSampleBank (bank.get());

    auto* first = engine.startNote (64, 1.0f, false, -1, 0);  // string 2
    auto* second = engine.startNote (63, 1.0f, false, -1, 0); // string 2 too
    ASSERT_NE (first, second);
    EXPECT_EQ (second->stringIndex, first->stringIndex);
    // The cut voice counts as released even though its key was never let go.
    EXPECT_FALSE (first->held);
    EXPECT_FLOAT_EQ (first->releaseStep, (float) (1.0 / 441.0));

    // A release only ever shortens: a slower one later leaves the 10 ms release in place.
    engine.allNotesOff();
    EXPECT_FLOAT_EQ (first->releaseStep, (float) (1.0 / 441.0));
    // The voice that was still held now gets the 30 ms all-notes-off release: 0.030 * 44100 = 1323
    // samples, a step of 1/1323.
    EXPECT_FLOAT_EQ (second->releaseStep, (float) (1.0 / (0.030 * 44100.0)));
}

TEST (VoiceEngine, WhenAllVoicesSoundTheOldestReleasedVoiceIsStolenBeforeAnOlderHeldOne)
{
    auto bank = makeLevelBank (20000);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    changeSettings (engine, [] (auto& s) { s.mode = PlayingMode::chords; });

    // The open low E first (held to the end: nothing else lands on string 5), then thirteen
    // notes one sample apart on the other strings, each cutting the one before it on its string.
    ASSERT_NE (engine.startNote (40, 1.0f, false, -1, 0), nullptr);
    // Notes 64 to 76 are thirteen starts; with the low E that makes fourteen, and the cut voices
    // are still fading.
    for (int note = 64; note < 77; ++note)
    {
        // One sample between starts gives every voice a different startTime, so "oldest" has one
        // answer.
        render (engine, 1);
        ASSERT_NE (engine.startNote (note, 1.0f, false, -1, 0), nullptr) << note;
    }
    render (engine, 1);
    // Every slot now sounds, so the next note has to steal one.
    ASSERT_EQ (activeVoices (engine), VoiceEngine::numVoices);

    // Note 86 only fits string 0, whose voice it releases first; then the oldest released voice goes.
    const auto& voices = engine.getVoices();
    int expected = -1;
    for (int i = 0; i < VoiceEngine::numVoices; ++i)
    {
        const auto& v = voices[(size_t) i];
        // The candidates are voices already released, plus the voice on string 0, which note 86
        // releases before stealing; the earliest startTime among them wins.
        if ((! v.held || v.stringIndex == 0) && (expected < 0 || v.startTime < voices[(size_t) expected].startTime))
            expected = i;
    }
    // The winner cannot be slot 0, the held open low E, even though that voice is older than all
    // the others.
    ASSERT_GT (expected, 0);
    EXPECT_TRUE (voices[0].held);

    EXPECT_EQ (engine.startNote (86, 1.0f, false, -1, 0), &voices[(size_t) expected]);
    EXPECT_EQ (voices[(size_t) expected].note, 86);
    EXPECT_TRUE (voices[0].held);
}

// One engine and one reference generator run through all the cases in turn, so each start's random
// draws follow on from the case before.
TEST (VoiceEngine, VelocityHammerOnAndTheSeededRandomSpreadSetGainDetuneStartAndFadeIn)
{
    auto bank = makeLevelBank (4801);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    ReferenceRandom rnd;

    struct Case
    {
        float velocity;
        bool hammer;
        double velocityGain;
    };
    // Velocity gain is 0.3 + 0.7 * v^1.3. At v = 0.5, 0.5^1.3 ≈ 0.406, giving about 0.584; v = 0
    // gives 0.3, and v = 2 is clamped to 1.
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
        // Each start takes two draws in order: the first spreads the gain, the second the detune.
        const double r1 = rnd.next(), r2 = rnd.next();
        // The gain is the velocity gain times (1 + 0.06 * r1), scaled by a further 0.85 for a
        // hammer-on.
        EXPECT_NEAR (v->gain, c.velocityGain * (1.0 + 0.06 * r1) * (c.hammer ? 0.85 : 1.0), 1e-6);
        EXPECT_NEAR (v->detune, 0.03 * r2, 1e-7);
        // A hammer-on starts reading 2160 samples into the recording; a picked note starts at the
        // beginning.
        EXPECT_EQ (v->position, c.hammer ? 2160.0 : 0.0);
        // With no prepare the engine runs at 48 kHz: a picked note fades in over 24 samples (0.5
        // ms), a hammer-on over 384 (8 ms).
        EXPECT_FLOAT_EQ (v->attackStep, c.hammer ? 1.0f / 384.0f : 1.0f / 24.0f);
        EXPECT_EQ (v->attack, 0.0f);
        EXPECT_TRUE (v->held);
    }
}

//==============================================================================
TEST (VoiceEngine, ANewBankSilencesEveryVoiceButKeepsHandPedalAndWheels)
{
    auto bank = makeLevelBank (20000);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());
    changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::chords; });
    // Controller 64 is the sustain pedal, down at 127; controller 1, the mod wheel, sits at 64,
    // which reads back as 64/127.
    engine.controller (64, 127);
    engine.controller (1, 64);
    engine.noteOn (86, 100); // moves the hand to 19
    engine.noteOn (64, 100);
    // The pedal keeps note 64 sounding after its release, so two voices remain: this one and note
    // 86.
    engine.noteOff (64);
    render (engine, 100);
    ASSERT_EQ (activeVoices (engine), 2);
    // Note 86 plays on string 0 at fret 22.
    ASSERT_EQ (engine.getPublishedFretState().frets[0].load(), 22);

    auto other = makeLevelBank (20000);
    engine.swapSampleBank (other.get());

    // The swap clears voices, sustained notes, the lead note and the published frets, but the hand
    // position and controller values carry over to the new bank.
    EXPECT_EQ (activeVoices (engine), 0);
    EXPECT_TRUE (engine.getPlayingState().sustainedNotes.empty());
    EXPECT_EQ (engine.getPlayingState().leadNote, -1);
    EXPECT_EQ (engine.getSampleBank(), other.get());
    for (auto& f : engine.getPublishedFretState().frets)
        EXPECT_EQ (f.load(), -1);
    EXPECT_FLOAT_EQ (engine.getPlayingState().handPosition, 19.0f);
    EXPECT_TRUE (engine.getControllers().sustain);
    EXPECT_FLOAT_EQ (engine.getControllers().modWheel, 64.0f / 127.0f);
}

TEST (VoiceEngine, WithoutABankNotesAreIgnoredTheOutputIsSilentAndTheClockRuns)
{
    VoiceEngine engine;
    engine.noteOn (60, 100);
    EXPECT_TRUE (engine.getPlayingState().heldNotes.empty());
    EXPECT_EQ (engine.getPlayingState().leadNote, -1);

    // The buffer is filled with 1.0 first, so a render that left it untouched would show up in the
    // peak.
    std::vector<float> out (512, 1.0f);
    engine.renderVoices (out.data(), 0, 512);
    EXPECT_EQ (peakOf (out, 0, 512), 0.0f);
    // The sample clock advances by the block length even with no bank.
    EXPECT_EQ (engine.getSampleClock(), 512u);

    // A key release finds nothing to let go of.
    engine.noteOff (60);
    EXPECT_TRUE (engine.getPlayingState().heldNotes.empty());
    EXPECT_EQ (activeVoices (engine), 0);
}

TEST (VoiceEngine, PrepareAndResetSilenceVoicesAndCentreTheWheelButKeepTheControllers)
{
    for (const bool prepare : { true, false })
    {
        SCOPED_TRACE (prepare ? "prepare" : "reset");
        auto bank = makeLevelBank (20000);
        VoiceEngine engine;
        engine.swapSampleBank (bank.get());
        changeSettings (engine, [] (auto& s) { s.mode = PlayingMode::chords; });
        engine.controller (1, 127);
        engine.controller (64, 127);
        // A pitch-bend message on channel 1 at its highest value, 16383.
        sendMidi (engine, 0xe0, 0x7f, 0x7f);
        engine.noteOn (86, 100);
        engine.noteOn (52, 100);
        // Releasing note 52 under the held pedal puts it on the sustained list.
        engine.noteOff (52);
        render (engine, 1000);
        ASSERT_EQ (engine.getPlayingState().sustainedNotes, std::vector<int> { 52 });
        const float hand = engine.getPlayingState().handPosition;
        ASSERT_NE (hand, initialHandPosition);

        if (prepare)
        {
            engine.prepare (96000.0);
        }
        else
        {
            // A reset must neither allocate nor free memory.
            testsupport::ScopedAllocationCounter counter;
            engine.reset();
            EXPECT_EQ (counter.allocations() + counter.frees(), 0);
        }

        // Without a prepare the rate stays at its 48000 default.
        EXPECT_DOUBLE_EQ (engine.getSampleRate(), prepare ? 96000.0 : 48000.0);
        EXPECT_EQ (activeVoices (engine), 0);
        EXPECT_EQ (engine.getPlayingState().leadNote, -1);
        EXPECT_TRUE (engine.getPlayingState().heldNotes.empty());
        EXPECT_TRUE (engine.getPlayingState().sustainedNotes.empty());
        // Clearing the note lists keeps room for at least 32 entries each.
        EXPECT_GE (engine.getPlayingState().heldNotes.capacity(), 32u);
        EXPECT_GE (engine.getPlayingState().sustainedNotes.capacity(), 32u);
        EXPECT_EQ (engine.getControllers().wheel.position, 0.0f);
        EXPECT_EQ (engine.getControllers().wheel.target, 0.0f);
        for (auto& f : engine.getPublishedFretState().frets)
            EXPECT_EQ (f.load(), -1);
        EXPECT_EQ (engine.getPublishedFretState().bend.load(), 0.0f);
        EXPECT_FLOAT_EQ (engine.getControllers().modWheel, 1.0f);
        EXPECT_TRUE (engine.getControllers().sustain);
        // A preparation keeps the hand where it was; a reset starts the playing again.
        EXPECT_EQ (engine.getPlayingState().handPosition, prepare ? hand : initialHandPosition);
        EXPECT_EQ (engine.getSampleBank(), bank.get());
        // Neither prepare nor reset rewinds the sample clock from the 1000 samples already
        // rendered.
        EXPECT_EQ (engine.getSampleClock(), 1000u);

        // Nothing rings on, and the pedal lifted later has nothing queued to release.
        const auto after = render (engine, 2000);
        EXPECT_EQ (peakOf (after, 0, 2000), 0.0f);
        // Lifting the pedal finds no sustained notes, so no voice starts.
        engine.controller (64, 0);
        EXPECT_EQ (activeVoices (engine), 0);
    }
}

namespace
{
// Compares only up to the shorter length; it serves the failure message alone.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}
} // namespace

TEST (VoiceEngine, AfterAResetTheSameMidiPlaysTheSameAudio)
{
    // A host stops and starts its processing between two bounces of the same MIDI: the second
    // must sound exactly like the first (the seeded spread of gain and detune, the hand's place
    // on the neck and the strum all start again as they did).
    struct Case
    {
        const char* name;
        PlayingMode mode;
        LegatoKind legato;
    };
    const Case cases[] = {
        { "lead, bends", PlayingMode::lead, LegatoKind::bend },
        { "lead, hammer-ons", PlayingMode::lead, LegatoKind::hammerOn },
        { "chords, strummed", PlayingMode::chords, LegatoKind::slide },
    };

    // A chord, then a line climbing the neck (the hand follows it) with overlapping notes.
    juce::MidiBuffer midi;
    // A four-note chord at sample 10, released at 6000.
    for (int note : { 43, 47, 50, 55 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 10);
    for (int note : { 43, 47, 50, 55 })
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 6000);
    for (int i = 0; i < 10; ++i)
    {
        // Each note of the line starts 2400 samples after the one before and is held 3000, so
        // neighbours overlap by 600. Velocity rises from 70 to 115 as the notes climb from 60 to
        // 78.
        const int at = 7000 + 2400 * i;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + 2 * i, (juce::uint8) (70 + 5 * i)), at);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + 2 * i), at + 3000);
    }
    // 36 * 1024 = 36864 samples, or 144 blocks of 256.
    constexpr int blockSize = 256, length = 36 * 1024;

    auto take = [&] (VoiceEngine& engine) {
        std::vector<float> out ((size_t) length);
        for (int start = 0; start < length; start += blockSize)
        {
            juce::MidiBuffer block;
            // Copies the events that fall in [start, start + blockSize) and shifts them to
            // positions within the block.
            block.addEvents (midi, start, blockSize, -start);
            engine.renderBlock (out.data() + start, blockSize, block);
        }
        return out;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bank = makeToneBank (30000);
        VoiceEngine engine;
        engine.prepare (44100.0);
        engine.swapSampleBank (bank.get());
        changeSettings (engine, [&] (auto& s) { s.mode = c.mode; s.legato = c.legato; s.release = 300.0f; });

        const auto first = take (engine);
        ASSERT_GT (peakOf (first, 0, length), 0.05f);
        ASSERT_NE (engine.getPlayingState().handPosition, initialHandPosition);

        {
            testsupport::ScopedAllocationCounter counter;
            // The reset sits between two full takes; it has to restore the generator seed, the
            // hand and the strum so that the second take matches the first.
            engine.reset();
            EXPECT_EQ (counter.allocations() + counter.frees(), 0);
        }
        const auto second = take (engine);
        // Sample-for-sample equality, not a tolerance.
        EXPECT_TRUE (second == first) << "differs by up to " << largestDifference (second, first);

        // And the same as a new engine playing it.
        VoiceEngine fresh;
        fresh.prepare (44100.0);
        fresh.swapSampleBank (bank.get());
        changeSettings (fresh, [&] (auto& s) { s.mode = c.mode; s.legato = c.legato; s.release = 300.0f; });
        const auto fromNew = take (fresh);
        EXPECT_TRUE (fromNew == first) << "differs by up to " << largestDifference (fromNew, first);
    }
}
