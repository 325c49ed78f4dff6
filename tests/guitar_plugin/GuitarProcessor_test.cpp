/*
 * Checks the processor's outward behaviour. This covers its thirteen parameters with names,
 * defaults, units, ranges and snapping, its bus layouts and the pitch of played notes at several
 * host rates. It also checks sample-accurate event timing, silence with no bank, blocks of other
 * sizes than the prepared one, host bypass and reset. renderNotes plays one fixed script of notes,
 * wheel moves and pedal events in any pattern of host block sizes, optionally with periodic
 * bypass. Two such takes can then be compared sample by sample, with the allocations made inside
 * processBlock summed alongside.
 */
#include "GuitarTestSupport.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace guitarsupport;

namespace
{
// One expected parameter: its ID, display name, plain-value default and unit label.
struct ParameterRow
{
    const char* id;
    const char* name;
    float defaultValue;
    const char* label;
};

// The rows must follow the host order of getParameters, since the test pairs them by index.
const ParameterRow parameterTable[] = {
    { "pickup", "Pickup", 4.0f, "" },
    { "mode", "Mode", 0.0f, "" },
    { "legato", "Legato", 1.0f, "" },
    { "bendTime", "Bend Time", 160.0f, "ms" },
    { "vibDepth", "Vibrato Depth", 35.0f, "cents" },
    { "vibRate", "Vibrato Rate", 5.4f, "Hz" },
    { "vibDelay", "Vibrato Delay", 350.0f, "ms" },
    { "mute", "Palm Mute", 0.0f, "%" },
    { "release", "Release", 80.0f, "ms" },
    { "strum", "Strum", 10.0f, "ms" },
    { "tone", "Tone", 100.0f, "%" },
    { "volume", "Volume", 0.0f, "dB" },
    { "wheelRange", "Wheel Range", 2.0f, "st" },
};
} // namespace

TEST (GuitarProcessorConstruction, ThirteenParametersInHostOrderWithTheirNamesDefaultsAndUnits)
{
    libraryRoot();
    GuitarProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 13);

    for (int i = 0; i < 13; ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->paramID, row.id);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        // The plain value read through the processor and the default converted from the normalised
        // range must both equal the table's default.
        EXPECT_FLOAT_EQ (parameterValue (processor, row.id), row.defaultValue);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
    }

    auto* pickup = dynamic_cast<juce::AudioParameterChoice*> (params[0]);
    ASSERT_NE (pickup, nullptr);
    // The pickup default of 4 in the table is therefore "Bridge", the last choice.
    EXPECT_EQ (pickup->choices, (juce::StringArray { "Neck", "Neck + Middle", "Middle", "Middle + Bridge", "Bridge" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (params[1])->choices, (juce::StringArray { "Lead", "Chords" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (params[2])->choices, (juce::StringArray { "Hammer-on", "Bend", "Slide" }));

    EXPECT_EQ (processor.getName(), "BrakTarn Guitar");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // The loader is asked for the default pickup at construction, before any block is processed.
    EXPECT_EQ (processor.getLoaderState().requestedPickup, 4);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 1.0);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.parameters.state.getType().toString(), "BrakTarnGuitar");

    // -1 marks a string with no fret shown, which is every string before anything plays.
    for (auto& fret : processor.getPublishedFretState().frets)
        EXPECT_EQ (fret.load(), -1);
}

TEST (GuitarProcessorConstruction, CentredRangesPutTheirCentreInTheMiddleAndStepsSnapValues)
{
    libraryRoot();
    GuitarProcessor processor;

    struct Case
    {
        const char* id;
        float normalised;
        float expected;
    };
    // At normalised 0.5, bendTime gives its 160 ms default and release gives 120 ms, so these
    // ranges put those values at the midpoint.
    for (const auto& c : { Case { "bendTime", 0.5f, 160.0f }, Case { "release", 0.5f, 120.0f } })
    {
        auto* p = processor.parameters.getParameter (c.id);
        p->setValueNotifyingHost (c.normalised);
        EXPECT_NEAR (parameterValue (processor, c.id), c.expected, 1.0e-3f) << c.id;
    }

    struct Snap
    {
        const char* id;
        float set;
        float expected;
    };
    // Each case sets a plain value and expects the snapped one: for example, strum 10.3 ms lands
    // on 10.5, while volume -3.14 dB lands on -3.1.
    for (const auto& s : { Snap { "vibDelay", 353.0f, 350.0f }, Snap { "strum", 10.3f, 10.5f },
                           Snap { "vibRate", 5.44f, 5.4f }, Snap { "volume", -3.14f, -3.1f } })
    {
        setParameter (processor, s.id, s.set);
        EXPECT_NEAR (parameterValue (processor, s.id), s.expected, 1.0e-4f) << s.id;
    }
}

TEST (GuitarProcessorConstruction, MonoAndStereoOutputsAreAcceptedOthersRefused)
{
    libraryRoot();
    GuitarProcessor processor;

    auto layoutWith = [] (juce::AudioChannelSet set) {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (set);
        return layout;
    };

    EXPECT_TRUE (processor.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::mono())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::create5point1())));
    // A disabled output bus and a layout with no output bus at all are both refused.
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layoutWith (juce::AudioChannelSet::disabled())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (juce::AudioProcessor::BusesLayout()));
}

//==============================================================================
namespace
{
// The MIDI note sent, the host sample rate, and the note that must actually sound after any octave
// folding.
struct PlayedNote
{
    int note;
    int sampleRate;
    int soundingNote;
};

class NotePitch : public ::testing::TestWithParam<PlayedNote>
{};
} // namespace

TEST_P (NotePitch, APlayedNoteSoundsAtItsPitchFromAStringAndFretThatMakeThatNote)
{
    const auto [note, rate, soundingNote] = GetParam();
    libraryRoot();
    GuitarProcessor processor;
    // Vibrato depth is zeroed so the pitch measurement sees no modulation.
    setParameter (processor, "vibDepth", 0.0f);
    processor.prepareToPlay (rate, 256);
    ASSERT_TRUE (renderUntilBank (processor, bridgeCount));

    // At 48000 Hz, 48000 / 4 / 256 = 46 whole blocks, so integer division gives slightly under a
    // quarter second.
    const int blocks = rate / 4 / 256; // a quarter second
    juce::AudioBuffer<float> block (2, 256);
    std::vector<float> out;
    bool fretShown = false;

    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        processor.processBlock (block, midi);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 256);
        // Both channels must hold identical samples in every block.
        ASSERT_EQ (0, std::memcmp (block.getReadPointer (0), block.getReadPointer (1), 256 * sizeof (float)));

        if (b == 0)
        {
            const auto& frets = processor.getPublishedFretState().frets;
            // Fret state is read only after the first block. Every string showing a fret is
            // checked, and one whose string number s + 1 and fret give the sounding note is
            // enough.
            for (int s = 0; s < 6; ++s)
                if (frets[(size_t) s].load() >= 0)
                    fretShown = fretShown || synthlib::noteOfString (s + 1, frets[(size_t) s].load()) == soundingNote;
        }
    }

    EXPECT_TRUE (fretShown);
    const double expected = synthlib::noteFrequency (soundingNote);
    // Skips rate / 50 samples, which is 960 at 48 kHz (20 ms).
    const int skip = rate / 50; // past the attack
    const double measured = synthlib::measureFrequency (out.data() + skip, (int) out.size() - skip, rate);
    // The voices' random detune is at most 3 cents (0.17 %).
    EXPECT_NEAR (measured / expected, 1.0, 0.0025) << "note " << note << " at " << rate;
}

// Folding examples: 30 + 12 = 42, and 127 - 4 × 12 = 79, both inside 40..86.
INSTANTIATE_TEST_SUITE_P (NotesAndRates, NotePitch,
                          ::testing::Values (PlayedNote { 40, 48000, 40 }, PlayedNote { 45, 48000, 45 }, PlayedNote { 57, 48000, 57 },
                                             PlayedNote { 64, 48000, 64 }, PlayedNote { 76, 48000, 76 }, PlayedNote { 86, 48000, 86 },
                                             // Notes outside 40..86 fold by octaves.
                                             PlayedNote { 30, 48000, 42 }, PlayedNote { 127, 48000, 79 },
                                             // Recordings are 48 kHz material at any host rate.
                                             PlayedNote { 57, 44100, 57 }, PlayedNote { 64, 96000, 64 }));

TEST (GuitarProcessorBlock, AnEventTakesEffectAtItsOwnSamplePositionInEveryChannel)
{
    libraryRoot();
    GuitarProcessor processor;
    // One output channel, so the block runs in mono.
    processor.setPlayConfigDetails (0, 1, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (renderUntilBank (processor, bridgeCount));

    juce::AudioBuffer<float> mono (1, 256);
    juce::MidiBuffer midi;
    // Sent on MIDI channel 3 at sample 100, which must still play.
    midi.addEvent (juce::MidiMessage::noteOn (3, 57, (juce::uint8) 127), 100);
    processor.processBlock (mono, midi);

    const float* x = mono.getReadPointer (0);
    for (int i = 0; i <= 100; ++i) // the fade-in starts at 0 on the event's own sample
        ASSERT_EQ (x[i], 0.0f) << i;
    EXPECT_NE (x[101], 0.0f);
    // The rest of the block after the event must carry sound, not just its first sample.
    EXPECT_GT (synthlib::peakOf (x + 101, 155), 0.0f);
}

TEST (GuitarProcessorBlock, WithoutABankNoteOnsAreIgnoredAndTheOutputIsSilent)
{
    synthlib::TemporaryFolder empty;
    // An empty temporary folder as library root makes the first load fail.
    synthlib::ScopedLibraryRoot root (empty.get());
    GuitarProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    ASSERT_TRUE (waitUntil ([&] { return processor.getLoadStatus() == sampleLoadFailed; }));

    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    buffer.setSample (0, 5, 1.0f); // stale content must be overwritten
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
    // Without a bank the count reads -1.
    EXPECT_EQ (currentBankCount (processor), -1);
}

TEST (GuitarProcessorBlock, PreparingForTinyBlocksStillLeavesRoomForSixteenSamples)
{
    libraryRoot();
    GuitarProcessor processor;
    processor.prepareToPlay (48000.0, 8);
    // The block size of 8 is passed on so the wait renders in the prepared size.
    ASSERT_TRUE (renderUntilBank (processor, bridgeCount, 8));

    auto allocationsFor = [&] (int numSamples) {
        juce::AudioBuffer<float> buffer (2, numSamples);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        // Only processBlock is counted, not the buffer and MIDI set-up above.
        testsupport::ScopedAllocationCounter counter;
        processor.processBlock (buffer, midi);
        return counter.allocations();
    };

    EXPECT_EQ (allocationsFor (16), 0);
    EXPECT_EQ (allocationsFor (17), 0); // a block beyond the room goes in pieces
}

namespace
{
/** A host block pattern: the size the host prepares for and the sizes it then passes (cycled). */
struct LargerBlocks
{
    int prepared;
    std::vector<int> blocks;
};

/** Renders half a second of notes, wheel moves and the pedal in host blocks of the given sizes;
    returns both channels one after the other and counts the allocations the blocks made. With a
    bypass period, the host's bypass is on in every second period (the first one off), blocks
    ending at each switch. */
std::vector<float> renderNotes (int prepared, const std::vector<int>& blocks, long& allocations, int bypassPeriod = 0)
{
    GuitarProcessor processor;
    processor.setNonRealtime (true); // the first block waits for the recordings
    processor.prepareToPlay (48000.0, prepared);

    // Events at fixed times, some on the edges of the prepared-size pieces and of the blocks.
    juce::MidiBuffer events;
    for (int note : { 40, 47, 52 })
        events.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    // The note off at prepared and the note on at 2 * prepared - 1 fall exactly on edges of
    // prepared-size pieces.
    events.addEvent (juce::MidiMessage::noteOff (1, 47), prepared);
    events.addEvent (juce::MidiMessage::noteOn (1, 55, (juce::uint8) 90), 2 * prepared - 1);
    events.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 4096);
    events.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 4097);
    // Eleven note ons at multiples of 1999 samples, each with a note off for the previous note 700
    // samples later, so notes overlap. For i = 1, note 53 starts at 1999 and note 52 stops at
    // 2699.
    for (int i = 1; i < 12; ++i)
    {
        events.addEvent (juce::MidiMessage::noteOn (1, 52 + i, (juce::uint8) (60 + 5 * i)), i * 1999);
        events.addEvent (juce::MidiMessage::noteOff (1, 52 + i - 1), i * 1999 + 700);
    }
    events.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 15000);
    events.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 16384);

    // 24000 samples is half a second at 48 kHz.
    constexpr int length = 24000;
    std::vector<float> out ((size_t) (2 * length));
    allocations = 0;
    size_t next = 0;
    for (int done = 0; done < length;)
    {
        // Block sizes are cycled and clipped to what remains of the take.
        int n = std::min (blocks[next++ % blocks.size()], length - done);
        // Period 2400 with done = 2400 gives 2400 / 2400 = 1, which is odd, so the second period
        // is bypassed.
        const bool bypassed = bypassPeriod > 0 && (done / bypassPeriod) % 2 == 1;
        if (bypassPeriod > 0)
            n = std::min (n, bypassPeriod - done % bypassPeriod);
        juce::AudioBuffer<float> buffer (2, n);
        juce::MidiBuffer midi;
        // Takes the events in [done, done + n) and shifts them by -done into block-relative
        // positions.
        midi.addEvents (events, done, n, -done);
        {
            testsupport::ScopedAllocationCounter counter;
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            allocations += counter.allocations();
        }
        // Channel 0 fills out[0, length) and channel 1 fills out[length, 2 * length).
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out.begin() + c * length + done);
        done += n;
    }
    return out;
}
} // namespace

TEST (GuitarProcessorBlock, HostBlocksLargerThanPreparedAllocateNothingAndSoundAsThePreparedOnesDo)
{
    libraryRoot();
    const LargerBlocks cases[] = {
        { 8, { 17, 16, 33, 100 } }, // room for sixteen samples
        { 256, { 4096 } },
        { 256, { 257, 1000, 4096, 511, 3 } },
        { 512, { 513, 8192 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("prepared for " + juce::String (c.prepared));
        long preparedAllocations = 0, largerAllocations = 0;
        // The take in blocks of exactly the prepared size is the reference that the mixed sizes
        // must match.
        const auto expected = renderNotes (c.prepared, { c.prepared }, preparedAllocations);
        const auto heard = renderNotes (c.prepared, c.blocks, largerAllocations);
        EXPECT_EQ (preparedAllocations, 0);
        EXPECT_EQ (largerAllocations, 0);

        ASSERT_EQ (heard.size(), expected.size());
        float largest = 0.0f, difference = 0.0f;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            largest = std::max (largest, std::abs (expected[i]));
            difference = std::max (difference, std::abs (heard[i] - expected[i]));
        }
        EXPECT_GT (largest, 0.01f);
        // Tolerance is relative to the take's peak: at most a millionth of it.
        EXPECT_LE (difference, 1.0e-6f * largest);
    }
}

TEST (GuitarProcessorBlock, TheHostsBypassAllocatesNothingMutesAndThenSoundsAsWithoutIt)
{
    // The host's bypass on in every second 50 ms, in blocks up to sixteen times the prepared
    // size: bypassed the guitar is silent once its 10 ms fade is over, and once the fade back is
    // over it sounds exactly as a take without the bypass (it played on unheard).
    libraryRoot();
    // The fade of 480 samples is 10 ms at 48 kHz, and a period of 2400 samples is 50 ms.
    constexpr int period = 2400, fade = 480, length = 24000;
    long plainAllocations = 0, bypassedAllocations = 0;
    const auto plain = renderNotes (256, { 256, 4096, 100, 3 }, plainAllocations);
    const auto heard = renderNotes (256, { 256, 4096, 100, 3 }, bypassedAllocations, period);
    EXPECT_EQ (bypassedAllocations, 0);

    float largest = 0.0f, whileBypassed = 0.0f, afterwards = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        // The first period is skipped, and so are the first fade samples of each later period. Odd
        // periods must be exactly silent, and even ones must match the plain take.
        for (int i = period; i < length; ++i)
        {
            const auto at = (size_t) (c * length + i);
            if (i % period < fade)
                continue;
            largest = std::max (largest, std::abs (plain[at]));
            if ((i / period) % 2 == 1)
                whileBypassed = std::max (whileBypassed, std::abs (heard[at]));
            else
                afterwards = std::max (afterwards, std::abs (heard[at] - plain[at]));
        }
    }
    EXPECT_GT (largest, 0.01f);
    EXPECT_EQ (whileBypassed, 0.0f);
    EXPECT_LE (afterwards, 1.0e-6f * largest);
}

TEST (GuitarProcessorBlock, ResetSilencesRingingAndHeldNotesAtOnceWithoutAllocating)
{
    libraryRoot();
    GuitarProcessor processor;
    // An 800 ms release makes the note still ring when reset is called, so reset must cut it
    // rather than let it fade.
    setParameter (processor, "release", 800.0f);
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (renderUntilBank (processor, bridgeCount));

    juce::AudioBuffer<float> buffer (2, 256);
    auto render = [&] (juce::MidiBuffer midi) {
        processor.processBlock (buffer, midi);
        return buffer.getMagnitude (0, 256);
    };

    // A held lead note with the pedal down, and a bend of the wheel under way.
    juce::MidiBuffer notes;
    // Pedal down, a lead note and the wheel at its top, all at sample 0.
    notes.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);
    notes.addEvent (juce::MidiMessage::pitchWheel (1, 16383), 0);
    render (notes);
    // A following block with no events must still sound, which shows the note is held.
    ASSERT_GT (render ({}), 0.01f);

    long allocations = 0, frees = 0;
    {
        testsupport::ScopedAllocationCounter counter;
        // Only reset itself is counted for allocations and frees.
        processor.reset();
        allocations = counter.allocations();
        frees = counter.frees();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);

    EXPECT_EQ (render ({}), 0.0f);
    // Reset must also clear the published state: no frets shown and no bend.
    const auto shown = processor.getPublishedFretState().load();
    EXPECT_EQ (shown.frets, (std::array<int, 6> { -1, -1, -1, -1, -1, -1 }));
    EXPECT_EQ (shown.bend, 0.0f);

    // The next note plays at once, unbent, with the pedal still down (a new lead line: no legato).
    juce::MidiBuffer next;
    next.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);
    EXPECT_GT (render (next), 0.0f);
    // The bend stays 0 because reset dropped the wheel position.
    EXPECT_EQ (processor.getPublishedFretState().load().bend, 0.0f);
}
