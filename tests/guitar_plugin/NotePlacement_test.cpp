// Where notes are placed on the neck (string, fret, hand position) and which voice plays them.

#include "GuitarTestBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace guitartest;

//==============================================================================
TEST (NotePlacement, EachNoteGoesToTheCheapestPlayableString)
{
    constexpr auto lead = PlayingMode::lead, chords = PlayingMode::chords;
    const std::array<bool, 6> all { true, true, true, true, true, true };
    const std::array<int, 6> none {};

    struct Case
    {
        const char* name;
        int note;
        PlayingMode mode;
        float hand;
        int preferredString;
        std::array<bool, 6> playable;
        std::array<int, 6> held;
        int string, fret;
    };

    const Case cases[] = {
        // open string 0 costs 4, string 1 fret 5 costs 2, string 2 fret 9 sits in the hand window
        { "E4 lead", 64, lead, 7.0f, -1, all, none, 2, 9 },
        { "E4 chords", 64, chords, 7.0f, -1, all, none, 2, 9 },
        { "low E only open", 40, lead, 7.0f, -1, all, none, 5, 0 },
        // fret 22: 12 beyond the window plus 0.5 for each fret above 17 (14.5), still the only one
        { "highest note", 86, lead, 7.0f, -1, all, none, 0, 22 },
        { "E3 in the window", 52, lead, 7.0f, -1, all, none, 4, 7 },
        // A2: the open string costs 4 in lead mode, fret 5 of string 5 only 2...
        { "A2 lead fretted", 45, lead, 7.0f, -1, all, none, 5, 5 },
        // ...but the open string only 0.5 in chords mode
        { "A2 chords open", 45, chords, 7.0f, -1, all, none, 4, 0 },
        // string 3 fret 11 costs 1, less 1.5 for the preferred string, beats fret 6 of string 2
        { "preferred string", 61, lead, 7.0f, 3, all, none, 3, 11 },
        // the best string unplayable: the next best; equal costs (open string 0 and string 3
        // fret 14 both cost 4): the lower string index
        { "best string unplayable", 64, lead, 7.0f, -1, { true, true, false, true, true, true }, none, 1, 5 },
        { "equal costs", 64, lead, 7.0f, -1, { true, false, false, true, true, true }, none, 0, 0 },
        // chords mode: a string holding a note pays 100 per held voice; lead mode ignores that
        { "chords avoid held string", 58, chords, 7.0f, -1, all, { 0, 0, 0, 1, 0, 0 }, 4, 13 },
        { "lead ignores held", 58, lead, 7.0f, -1, all, { 0, 0, 0, 1, 0, 0 }, 3, 8 },
        { "every string held", 58, chords, 7.0f, -1, all, { 0, 2, 1, 1, 1, 1 }, 3, 8 },
        // the hand far up the neck: fret 17 of string 4 (cost 0) over the open string
        { "hand high", 62, lead, 15.0f, -1, all, none, 4, 17 },
        { "no string has it", 64, lead, 7.0f, -1, { false, false, false, false, false, true }, none, -1, 0 },
        { "out of range", 30, lead, 7.0f, -1, all, none, -1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlacementContext context;
        context.mode = c.mode;
        context.handPosition = c.hand;
        context.preferredString = c.preferredString;
        context.playable = c.playable;
        context.heldVoices = c.held;

        const auto place = placeNote (c.note, context);
        EXPECT_EQ (place.stringIndex, c.string);
        if (c.string >= 0)
            EXPECT_EQ (place.fret, c.fret);
    }
}

TEST (NotePlacement, TheHandMovesOnlyAsFarAsItMustToReachAFret)
{
    struct Case
    {
        float hand;
        int fret;
        float after;
    };
    const Case cases[] = {
        { 7.0f, 9, 7.0f }, { 7.0f, 7, 7.0f }, { 7.0f, 10, 7.0f }, // inside the four-fret window
        { 7.0f, 11, 8.0f },
        { 7.0f, 22, 19.0f }, // stretches up
        { 7.0f, 5, 5.0f },
        { 7.0f, 1, 1.0f }, // down
        { 7.0f, 0, 7.0f },
        { 19.0f, 0, 19.0f }, // open strings leave it
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (handPositionAfter (c.hand, c.fret), c.after) << c.hand << " to fret " << c.fret;
}

TEST (NotePlacement, ARecordingIsPlayableOnlyWithMoreThan4800Samples)
{
    auto bank = makeLevelBank (4801);
    bank->samples[2][9].assign (4800, 1.0f);
    bank->samples[1][5].clear();

    EXPECT_TRUE (isPlayable (bank->samples[0][0]));
    EXPECT_FALSE (isPlayable (bank->samples[2][9]));
    // Note 64: string 0 open, 1 fret 5 (missing), 2 fret 9 (too short), 3 fret 14, 4 fret 19; not on string 5.
    EXPECT_EQ (playableStrings (*bank, 64), (std::array<bool, 6> { true, false, false, true, true, false }));
    EXPECT_EQ (playableStrings (*bank, 39), (std::array<bool, 6> {}));
}

TEST (NotePlacement, AFreeVoiceIsTakenFirstThenTheOldestReleasedThenTheOldestHeld)
{
    struct Slot
    {
        bool active;
        bool held;
        std::uint64_t startTime;
    };
    struct Case
    {
        const char* name;
        std::vector<Slot> voices;
        int chosen;
    };

    const Case cases[] = {
        { "first free", { { true, true, 5 }, { false, false, 0 }, { false, false, 0 } }, 1 },
        { "free beats older", { { true, false, 1 }, { true, true, 0 }, { false, true, 9 } }, 2 },
        { "oldest released", { { true, true, 1 }, { true, false, 8 }, { true, false, 7 } }, 2 },
        { "released beats older held", { { true, true, 0 }, { true, false, 50 } }, 1 },
        { "all held: oldest", { { true, true, 30 }, { true, true, 10 }, { true, true, 20 } }, 1 },
        { "equal times: lower index", { { true, true, 4 }, { true, false, 6 }, { true, false, 6 } }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<GuitarVoice> voices (c.voices.size());
        for (size_t i = 0; i < voices.size(); ++i)
        {
            voices[i].active = c.voices[i].active;
            voices[i].held = c.voices[i].held;
            voices[i].startTime = c.voices[i].startTime;
        }
        EXPECT_EQ (chooseVoice (voices.data(), (int) voices.size()), c.chosen);
    }
}

TEST (VoiceEngine, APlacedNotePlaysItsStringsRecordingAndMovesTheHand)
{
    auto bank = makeLevelBank (4801);
    VoiceEngine engine;
    engine.swapSampleBank (bank.get());

    const auto* voice = engine.startNote (86, 1.0f, false, -1, 0);
    ASSERT_NE (voice, nullptr);
    EXPECT_EQ (voice->stringIndex, 0);
    EXPECT_EQ (voice->fret, 22);
    EXPECT_EQ (voice->note, 86);
    EXPECT_EQ (voice->sample, &bank->samples[0][22]);
    EXPECT_FLOAT_EQ (engine.getPlayingState().handPosition, 19.0f);
}

TEST (VoiceEngine, MissingOrTooShortRecordingsSendTheNoteToTheNextBestString)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> unusable;
        int length;
        int string;
        int fret;
    };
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
    changeSettings (engine, [&] (auto& s) { s.mode = PlayingMode::chords; });

    auto* first = engine.startNote (57, 1.0f, false, -1, 0);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->stringIndex, 3);
    EXPECT_EQ (first->fret, 7);

    // Note 58 would cost 0 on string 3 (fret 8), which now pays 100: string 4 fret 13 (cost 3) wins.
    auto* second = engine.startNote (58, 1.0f, false, -1, 0);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->stringIndex, 4);
    EXPECT_EQ (second->fret, 13);
    EXPECT_FLOAT_EQ (engine.getPlayingState().handPosition, 10.0f);
    EXPECT_TRUE (first->held);
    EXPECT_EQ (first->releaseStep, 0.0f);
}
