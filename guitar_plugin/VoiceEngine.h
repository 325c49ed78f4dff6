#pragma once

#include "FretState.h"
#include "GuitarVoice.h"
#include "NotePlacement.h"
#include "PlayingSettings.h"
#include "SampleBank.h"
#include "VoiceRender.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

//==============================================================================
/**
    The sampler of BrakTarn Guitar: fourteen voices playing the recordings of the current
    SampleBank, and the MIDI playing modes that start, glide and release them (lead with
    hammer-on, bend and slide legato; strummed chords), the wheels and the sustain pedal.

    Threading: after construction only the audio thread touches the engine, apart from
    prepare() which the host calls while no block runs. The published fret state is the one
    part read from another thread (the editor's timer); each of its values is stored atomically.
    Nothing here allocates, frees or locks once prepare() has run.
*/
class VoiceEngine
{
public:
    static constexpr int numVoices = 14;
    using Voices = std::array<GuitarVoice, numVoices>;

    /** What the playing modes remember between MIDI events. */
    struct PlayingState
    {
        std::vector<int> heldNotes;               ///< lead mode: folded keys held, oldest first, no duplicates
        std::vector<int> sustainedNotes;          ///< chords mode: keys let go while the pedal was down
        int leadNote = -1;                        ///< lead mode: note of the lead voice, -1 none
        float handPosition = initialHandPosition; ///< lowest fret of the four-fret hand window
        std::uint64_t lastChordNoteTime = 0;      ///< clock of the previous chords-mode note on, 0 none
        int chordIndex = 0;                       ///< place of the current note in the running strum
    };

    /** The wheels and the pedal. */
    struct Controllers
    {
        PitchWheel wheel;      ///< smoothed and target pitch-wheel position, -1..1
        float modWheel = 0.0f; ///< controller 1 / 127
        bool sustain = false;  ///< sustain pedal down
    };

    //==============================================================================
    /** A silent engine at 48 kHz with the default settings and no bank. Allocates. */
    VoiceEngine();

    /** Sets the host rate, silences every voice, forgets the held, sustained and lead notes,
        centres the pitch wheel and publishes the silent fretboard, keeping room in the note
        lists so the audio thread never grows them. The modulation wheel, the pedal, the hand
        position, the sample clock, the strum state, the random generator and the bank stay.
        Allocates: call it from the host's thread while no block is being processed. */
    void prepare (double newSampleRate);

    /** What a host's stop does (the processor's reset): silences the voices as prepare() does
        and also starts the engine's memory of the playing again as in a new engine: the hand
        back at its first position, no running strum, and the random generator behind the
        gain and detune spread back at its seed. So the same MIDI after a reset plays exactly
        the same audio, bounce after bounce. The modulation wheel and the pedal, which the MIDI
        itself sets, stay, as do the rate, the settings, the sample clock and the bank.
        Allocates nothing. */
    void reset() noexcept;

    /** The playing settings, taken from the parameters at the start of every block. */
    void setSettings (const PlayingSettings& newSettings) noexcept;

    /** Installs a bank (or none): silences every voice and empties the note lists. The bank
        must outlive its use; the caller keeps ownership. */
    void swapSampleBank (const SampleBank* newBank) noexcept;

    //==============================================================================
    /** Places a note on a string and fret and starts a voice for it; returns the voice, or
        nullptr when no string can play the note (or there is no bank). */
    const GuitarVoice* startNote (int note, float velocity, bool hammerOnStart, int preferredString,
                                  int startDelaySamples) noexcept;

    /** Sustain pedal change; pedal up releases the notes let go while it was down. */
    void setSustain (bool down) noexcept;

    /** Renders samples [startSample, startSample + numSamples) of a mono buffer (overwriting
        them), advances the sample clock and publishes the fretboard. */
    void renderVoices (float* buffer, int startSample, int numSamples) noexcept;

    /** Renders a whole block of numSamples samples into buffer, splitting the render at each
        MIDI event so that every event takes effect at its own sample position. Events at or
        beyond the block end are handled after the block has been rendered, events at
        negative positions before anything is rendered. */
    void renderBlock (float* buffer, int numSamples, const juce::MidiBuffer& midi) noexcept;

    /** Renders samples [firstSample, firstSample + numSamples) of a longer host block into
        buffer[0, numSamples), with the block's events from `from` up to `to` (events before
        firstSample handled before anything is rendered, events at or beyond the piece's end
        after it). Lets the caller render a block larger than its buffer piece by piece. */
    void renderBlock (float* buffer, int numSamples, juce::MidiBufferIterator from, juce::MidiBufferIterator to,
                      int firstSample) noexcept;

    //==============================================================================
    /** Handles one raw MIDI message (any channel): note on/off, pitch bend, controllers 1,
        64, 120 and 123. Anything else, or a truncated message, is ignored. */
    void handleMidiEvent (const std::uint8_t* data, int numBytes) noexcept;
    /** Same for a juce::MidiMessage. */
    void handleMidiMessage (const juce::MidiMessage& message) noexcept;

    /** Note on with a MIDI velocity 1..127 (the note is folded into the playable range). */
    void noteOn (int midiNote, int midiVelocity) noexcept;
    /** Note off (the note is folded the same way as its note on). */
    void noteOff (int midiNote) noexcept;
    /** Pitch wheel, 14-bit value 0..16383 with 8192 at the centre. */
    void pitchWheel (int value14Bit) noexcept;
    /** Controller change: 1 modulation, 64 sustain, 120 and 123 all notes off. */
    void controller (int number, int value) noexcept;
    /** Releases every active voice (30 ms) and forgets all held and sustained notes. */
    void allNotesOff() noexcept;

    /** Folds a MIDI note into the playable range 40..86 by octaves. */
    static int foldNote (int midiNote) noexcept;

    //==============================================================================
    const PlayingSettings& getSettings() const noexcept { return settings; }
    double getSampleRate() const noexcept { return sampleRate; }
    const SampleBank* getSampleBank() const noexcept { return bank; }
    const Voices& getVoices() const noexcept { return voices; }
    const PlayingState& getPlayingState() const noexcept { return playing; }
    const Controllers& getControllers() const noexcept { return controllers; }
    /** Samples rendered since construction: the time base of voice stealing and strums. */
    std::uint64_t getSampleClock() const noexcept { return sampleClock; }
    /** The shown frets and bend; the one part other threads may read at any time. */
    const FretState& getPublishedFretState() const noexcept { return publishedFretState; }

    /** Room kept in each note list; more than the 47 distinct notes of the playable range. */
    static constexpr std::size_t noteListCapacity = 64;

private:
    GuitarVoice* findLeadVoice() noexcept;
    GuitarVoice* start (int note, float velocity, bool hammerOnStart, int preferredString, int startDelaySamples) noexcept;
    void releaseVoice (GuitarVoice& voice, double seconds) noexcept;
    void releaseHeldVoicesOfNote (int note, double seconds) noexcept;
    float nextRandom() noexcept;
    void silence() noexcept;
    void publishFretboardState() noexcept;

    void leadNoteOn (int note, float velocity) noexcept;
    void leadNoteOff (int note) noexcept;
    void chordsNoteOn (int note, float velocity) noexcept;
    void chordsNoteOff (int note) noexcept;

    FretState publishedFretState;
    Voices voices;
    const SampleBank* bank = nullptr;
    PlayingSettings settings;
    double sampleRate = 48000.0;
    PlayingState playing;
    Controllers controllers;
    std::uint64_t sampleClock = 0;
    static constexpr std::uint32_t randomSeed = 0x1234567u;
    std::uint32_t randomState = randomSeed;

    JUCE_DECLARE_NON_COPYABLE (VoiceEngine)
};
