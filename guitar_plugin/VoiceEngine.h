#pragma once

#include "GuitarVoice.h"
#include "SampleBank.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

//==============================================================================
/**
    The sampler of BrakTarn Guitar: fourteen voices playing the recordings of the current
    SampleBank, the playing settings copied in from the parameters, the MIDI playing modes
    (lead with hammer-on, bend and slide legato; strummed chords), wheels and sustain pedal.

    Threading: after construction only the audio thread touches the engine, apart from
    prepareToPlay() which the host calls while no block runs. publishedFretState is the one
    member read from another thread (the editor's timer); each of its values is stored
    atomically. Nothing here allocates, frees or locks once prepareToPlay() has run.
*/
class VoiceEngine
{
public:
    static constexpr int numVoices = 14;

    /** Frets shown on the fretboard (-1 = silent string) and the shown bend in semitones. */
    struct FretState
    {
        std::array<std::atomic<int>, numGuitarStrings> frets {};
        std::atomic<float> bend { 0.0f };
    };

    enum PlayingMode { lead = 0, chords = 1 };
    enum LegatoKind { hammerOn = 0, bendLegato = 1, slideLegato = 2 };

    //==============================================================================
    /** Builds the engine with its initial values (initVoiceEngine). */
    VoiceEngine();

    /** Sets every field to its initial value and resets the fourteen voices. Not for the audio thread. */
    void initVoiceEngine();
    /** Resets the fourteen voices to silent, freshly initialised voices. */
    void initVoices() noexcept;

    /** Sets the host rate, silences every voice, clears the note lists (keeping room so the
        audio thread never grows them), drops the lead note and centres the pitch wheel.
        Allocates: call it from the host's thread while no block is being processed. */
    void prepareToPlay (double newSampleRate);

    //==============================================================================
    /** Installs a bank (or none): silences every voice and empties the note lists. The bank
        must outlive its use; the caller keeps ownership. */
    void swapSampleBank (const SampleBank* newBank) noexcept;

    /** Places a note on a string and fret and starts a voice for it; returns the voice, or
        nullptr when no string can play the note (or there is no bank). */
    GuitarVoice* startNote (int note, float velocity, bool hammerOnStart, int preferredString, int startDelaySamples) noexcept;

    /** Sustain pedal change; pedal up releases the notes let go while it was down. */
    void setSustain (bool down) noexcept;

    /** Stores the shown frets and the shown bend into publishedFretState. */
    void publishFretboardState() noexcept;

    //==============================================================================
    /** Renders samples [startSample, startSample + numSamples) of a mono buffer (overwriting
        them), advances the sample clock and publishes the fretboard. */
    void renderVoices (float* buffer, int startSample, int numSamples) noexcept;

    /** Renders a whole block of numSamples samples into buffer, splitting the render at each
        MIDI event so that every event takes effect at its own sample position. Events at or
        beyond the block end are handled after the block has been rendered, events at
        negative positions before anything is rendered. */
    void renderBlock (float* buffer, int numSamples, const juce::MidiBuffer& midi) noexcept;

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

    /** The lead voice: the first active, held voice whose note is the lead note, if any. */
    GuitarVoice* findLeadVoice() noexcept;

    //==============================================================================
    FretState publishedFretState;

    std::array<GuitarVoice, numVoices> voices;
    const SampleBank* bank = nullptr;

    // Settings, copied from the parameters at the start of every block.
    int mode = lead;            ///< 0 lead, 1 chords
    int legato = bendLegato;    ///< 0 hammer-on, 1 bend, 2 slide
    float bendTime = 160.0f;    ///< ms
    float vibDepth = 35.0f;     ///< cents
    float vibRate = 5.4f;       ///< Hz
    float vibDelay = 350.0f;    ///< ms
    float mute = 0.0f;          ///< palm mute, fraction 0..1
    float release = 80.0f;      ///< ms
    float strum = 10.0f;        ///< ms
    float tone = 1.0f;          ///< fraction 0..1
    float volume = 0.0f;        ///< dB
    float wheelRange = 2.0f;    ///< semitones

    double sampleRate = 48000.0;
    double rateRatio = 1.0;     ///< 48000 / sampleRate: recordings are 48 kHz material

    std::vector<int> heldNotes;       ///< lead mode: folded keys held, oldest first, no duplicates
    int leadNote = -1;                ///< lead mode: note of the lead voice, -1 none
    float handPosition = 7.0f;        ///< lowest fret of the four-fret hand window
    float bend = 0.0f;                ///< smoothed pitch-wheel position, -1..1
    float bendTarget = 0.0f;          ///< pitch-wheel position of the last message
    float modWheel = 0.0f;            ///< controller 1 / 127
    bool sustain = false;             ///< sustain pedal down
    std::vector<int> sustainedNotes;  ///< chords mode: keys let go while the pedal was down
    std::uint64_t sampleClock = 0;    ///< samples rendered since construction
    std::uint64_t lastChordNoteTime = 0; ///< clock of the previous chords-mode note on, 0 none
    int chordIndex = 0;               ///< place of the current note in the running strum
    std::uint32_t randomState = 0x1234567u;

    /** Room kept in each note list; more than the 47 distinct notes of the playable range. */
    static constexpr std::size_t noteListCapacity = 64;

private:
    struct StretchConstants;

    void releaseVoice (GuitarVoice& voice, double seconds) noexcept;
    void releaseHeldVoicesOfNote (int note, double seconds) noexcept;
    float nextRandom() noexcept;
    void leadNoteOn (int note, float velocity) noexcept;
    void leadNoteOff (int note) noexcept;
    void chordsNoteOn (int note, float velocity) noexcept;
    void chordsNoteOff (int note) noexcept;
    void renderVoice (GuitarVoice& voice, float* out, const float* wheelSemis, int numSamples, const StretchConstants& k) noexcept;

    JUCE_DECLARE_NON_COPYABLE (VoiceEngine)
};
