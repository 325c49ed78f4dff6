/*
 * Turns MIDI into guitar voices. renderBlock splits each block at the event positions, renders the
 * voices up to each event and then applies it, so every note starts at its own sample. Notes are
 * folded into the guitar's range and go either to lead mode, where overlapping keys glide or
 * re-pick the single lead voice, or to chords mode, where notes arriving close together are
 * strummed with growing delays. The held and sustained note lists, lead note, hand position, chord
 * timing and sample clock are shared by these paths. swapSampleBank and silence clear the playing
 * state, reset also restarts the random sequence, and each render publishes the fretboard state.
 */
#include "VoiceEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int lowestNote = 40;  // low E, open
constexpr int highestNote = 86; // high E, fret 22

// Hammer-ons skip the pick attack of the recording.
constexpr double hammerOnStartSample = 2160.0;

// Release times in seconds.
constexpr double sameStringRelease = 0.010;
constexpr double leadReplacedRelease = 0.012;
constexpr double newLeadRelease = 0.025;
constexpr double allNotesOffRelease = 0.030;

template <typename Vector>
void removeAll (Vector& list, int value) noexcept
{
    list.erase (std::remove (list.begin(), list.end(), value), list.end());
}
} // namespace

//==============================================================================
VoiceEngine::VoiceEngine()
{
    // The note lists are reserved here and again in prepare, so the later push_backs on the audio
    // thread fit the reserved room that the comments at those calls rely on.
    playing.heldNotes.reserve (noteListCapacity);
    playing.sustainedNotes.reserve (noteListCapacity);
    publishFretboardState();
}

void VoiceEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    playing.heldNotes.reserve (noteListCapacity);
    playing.sustainedNotes.reserve (noteListCapacity);
    // Attack and release steps were computed for the previous rate, so the voices are cleared.
    silence();
}

void VoiceEngine::reset() noexcept
{
    silence();

    // What the engine remembers of the playing itself starts again as in a new engine, so the
    // same MIDI after a host's stop plays the same notes on the same strings with the same
    // spread (a second bounce sounds like the first).
    playing.handPosition = initialHandPosition;
    playing.lastChordNoteTime = 0;
    playing.chordIndex = 0;
    // Restarting the generator repeats the same gain and detune spread for the same notes.
    randomState = randomSeed;
}

void VoiceEngine::silence() noexcept
{
    // Unlike reset, this keeps the hand position, chord timing and random state.
    for (auto& v : voices)
        v = GuitarVoice {};

    playing.heldNotes.clear();
    playing.sustainedNotes.clear();
    playing.leadNote = -1;
    controllers.wheel = PitchWheel {};

    publishFretboardState();
}

void VoiceEngine::setSettings (const PlayingSettings& newSettings) noexcept
{
    settings = newSettings;
}

void VoiceEngine::swapSampleBank (const SampleBank* newBank) noexcept
{
    // Every voice reads a recording of the old bank through its sample pointer, so all of them are
    // marked inactive at once, with no release fade.
    for (auto& v : voices)
        v.active = false;

    playing.heldNotes.clear();
    playing.sustainedNotes.clear();
    playing.leadNote = -1;
    bank = newBank;

    publishFretboardState();
}

//==============================================================================
float VoiceEngine::nextRandom() noexcept
{
    randomState = randomState * 1664525u + 1013904223u;
    // Shifting by 8 keeps 24 bits (0 to 16777215); multiplying by 1/8388608 gives 0 to just under
    // 2, so the result lies in [-1, 1).
    return (float) (randomState >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

void VoiceEngine::releaseVoice (GuitarVoice& voice, double seconds) noexcept
{
    voice.release (seconds, sampleRate);
}

void VoiceEngine::releaseHeldVoicesOfNote (int note, double seconds) noexcept
{
    for (auto& v : voices)
        if (v.active && v.held && v.note == note)
            releaseVoice (v, seconds);
}

const GuitarVoice* VoiceEngine::startNote (int note, float velocity, bool hammerOnStart,
                                           int preferredString, int startDelaySamples) noexcept
{
    return start (note, velocity, hammerOnStart, preferredString, startDelaySamples);
}

GuitarVoice* VoiceEngine::start (int note, float velocity, bool hammerOnStart,
                                 int preferredString, int startDelaySamples) noexcept
{
    if (bank == nullptr)
        return nullptr;

    PlacementContext context;
    context.mode = settings.mode;
    context.handPosition = playing.handPosition;
    context.preferredString = preferredString;
    context.playable = playableStrings (*bank, note);

    // Counts held voices per string, so placement steers a chord note away from strings already
    // fretting one.
    if (settings.mode == PlayingMode::chords)
        for (const auto& v : voices)
            if (v.active && v.held)
                ++context.heldVoices[(size_t) v.stringIndex];

    const auto place = placeNote (note, context);

    if (place.stringIndex < 0)
        return nullptr;

    // One note per string: whatever still rings on it is cut short.
    for (auto& v : voices)
        if (v.active && v.stringIndex == place.stringIndex)
            releaseVoice (v, sameStringRelease);

    // The voices released just above are no longer held, so when every slot is busy they are the
    // first to be taken.
    auto& voice = voices[(size_t) chooseVoice (voices.data(), numVoices)];
    playing.handPosition = handPositionAfter (playing.handPosition, place.fret);

    // A fresh record stops glide, envelope, filter, vibrato and wobble state from carrying over
    // from the slot's last note.
    voice = GuitarVoice {};
    voice.active = true;
    voice.sample = &bank->samples[(size_t) place.stringIndex][(size_t) place.fret];
    voice.position = hammerOnStart ? hammerOnStartSample : 0.0;
    voice.stringIndex = place.stringIndex;
    voice.fret = place.fret;
    voice.note = note;
    voice.held = true;
    voice.startDelay = startDelaySamples;
    voice.startTime = sampleClock;
    voice.attack = 0.0f;
    // A 0.5 ms fade-in for a pick and 8 ms for a hammer-on: at 48 kHz that is 24 or 384 samples.
    voice.attackStep = (float) (1.0 / ((hammerOnStart ? 0.008 : 0.0005) * sampleRate));

    const float v = std::clamp (velocity, 0.0f, 1.0f);
    const float r1 = nextRandom();
    // Velocity 1 gives 1.0, velocity 0 gives 0.3 and velocity 0.5 gives about 0.58; the random
    // factor adds up to ±6 %, and a hammer-on is played at 85 %.
    voice.gain = (0.3f + 0.7f * std::pow (v, 1.3f)) * (1.0f + 0.06f * r1) * (hammerOnStart ? 0.85f : 1.0f);
    const float r2 = nextRandom();
    // Up to ±0.03 semitones, that is ±3 cents.
    voice.detune = 0.03f * r2;

    return &voice;
}

void VoiceEngine::setSustain (bool down) noexcept
{
    if (down == controllers.sustain)
        return;

    controllers.sustain = down;

    // Pressing the pedal only sets the flag; key releases while it is down are queued or left
    // sounding until it comes up.
    if (down)
        return;

    const double releaseSeconds = 0.001 * (double) settings.release;

    for (const int note : playing.sustainedNotes)
        releaseHeldVoicesOfNote (note, releaseSeconds);

    playing.sustainedNotes.clear();

    // A lead key let go under the pedal stayed the lead note; with no key held it is released now,
    // and only its first matching voice.
    if (settings.mode == PlayingMode::lead && playing.heldNotes.empty() && playing.leadNote >= 0)
    {
        for (auto& v : voices)
        {
            if (v.active && v.held && v.note == playing.leadNote)
            {
                releaseVoice (v, releaseSeconds);
                break;
            }
        }

        playing.leadNote = -1;
    }
}

void VoiceEngine::publishFretboardState() noexcept
{
    publishedFretState.store (shownFretboard (voices.data(), numVoices, playing.leadNote,
                                              settings.wheelRange * controllers.wheel.position));
}

//==============================================================================
void VoiceEngine::renderVoices (float* buffer, int startSample, int numSamples) noexcept
{
    // An empty render advances no clock but, with a bank loaded, still publishes the fretboard.
    if (numSamples <= 0)
    {
        if (bank != nullptr)
            publishFretboardState();
        return;
    }

    float* const out = buffer + startSample;

    // The clock keeps running without a bank, so chord timing stays in step with the host's
    // samples.
    if (bank == nullptr)
    {
        std::fill (out, out + numSamples, 0.0f);
        sampleClock += (std::uint64_t) numSamples;
        return;
    }

    // Rebuilt on every call because the settings and mod wheel can change between events.
    const auto k = makeStretchConstants (settings, sampleRate, controllers.modWheel, bank->gain);
    renderStretch (voices.data(), numVoices, controllers.wheel, settings.wheelRange, out, numSamples, k);

    sampleClock += (std::uint64_t) numSamples;
    publishFretboardState();
}

void VoiceEngine::renderBlock (float* buffer, int numSamples, const juce::MidiBuffer& midi) noexcept
{
    renderBlock (buffer, numSamples, midi.cbegin(), midi.cend(), 0);
}

void VoiceEngine::renderBlock (float* buffer, int numSamples, juce::MidiBufferIterator from, juce::MidiBufferIterator to,
                               int firstSample) noexcept
{
    int rendered = 0;

    for (; from != to; ++from)
    {
        const auto event = *from;
        // Positions are relative to firstSample and clamped to 0..numSamples: with firstSample 256
        // an event at 300 lands at 44. Events at the same position are applied one after another
        // with no audio rendered between them.
        const int pos = (int) std::clamp ((juce::int64) event.samplePosition - firstSample, (juce::int64) 0,
                                          (juce::int64) std::max (0, numSamples));

        if (pos > rendered)
        {
            renderVoices (buffer, rendered, pos - rendered);
            rendered = pos;
        }

        handleMidiEvent (event.data, event.numBytes);
    }

    if (rendered < numSamples)
        renderVoices (buffer, rendered, numSamples - rendered);
}

//==============================================================================
void VoiceEngine::handleMidiEvent (const std::uint8_t* data, int numBytes) noexcept
{
    // Only three-byte messages are handled, so two-byte ones such as program change are ignored.
    if (data == nullptr || numBytes < 3)
        return;

    // The channel bits are masked off, so every channel is treated the same.
    const int status = data[0] & 0xf0;
    const int d1 = data[1] & 0x7f;
    const int d2 = data[2] & 0x7f;

    switch (status)
    {
        case 0x90:
            // A note-on with velocity 0 is a note-off by MIDI convention.
            if (d2 > 0)
                noteOn (d1, d2);
            else
                noteOff (d1);
            break;
        case 0x80: noteOff (d1); break;
        // The data bytes are LSB then MSB; 8192 is centre (0), 0 gives -1 and 16383 gives just
        // under 1.
        case 0xe0: pitchWheel (d2 * 128 + d1); break;
        case 0xb0: controller (d1, d2); break;
        default: break;
    }
}

void VoiceEngine::handleMidiMessage (const juce::MidiMessage& message) noexcept
{
    handleMidiEvent (message.getRawData(), message.getRawDataSize());
}

int VoiceEngine::foldNote (int midiNote) noexcept
{
    // Notes move by octaves into 40..86: 28 becomes 40 and 98 becomes 86. The range is wider than
    // an octave, so both loops end inside it.
    while (midiNote < lowestNote)
        midiNote += 12;
    while (midiNote > highestNote)
        midiNote -= 12;
    return midiNote;
}

GuitarVoice* VoiceEngine::findLeadVoice() noexcept
{
    if (playing.leadNote < 0)
        return nullptr;

    // Glides rewrite voice.note, so the voice that glided is still found under the new lead note.
    for (auto& v : voices)
        if (v.active && v.held && v.note == playing.leadNote)
            return &v;

    return nullptr;
}

void VoiceEngine::noteOn (int midiNote, int midiVelocity) noexcept
{
    if (bank == nullptr)
        return;

    const int note = foldNote (midiNote);
    const float velocity = (float) midiVelocity / 127.0f;

    if (settings.mode == PlayingMode::chords)
        chordsNoteOn (note, velocity);
    else
        leadNoteOn (note, velocity);
}

void VoiceEngine::noteOff (int midiNote) noexcept
{
    const int note = foldNote (midiNote);

    if (settings.mode == PlayingMode::chords)
        chordsNoteOff (note);
    else
        leadNoteOff (note);
}

void VoiceEngine::pitchWheel (int value14Bit) noexcept
{
    controllers.wheel.target = (float) (value14Bit - 8192) / 8192.0f;
}

void VoiceEngine::controller (int number, int value) noexcept
{
    switch (number)
    {
        case 1: controllers.modWheel = (float) value / 127.0f; break;
        case 64:
            // Pedal down only sets the flag; pedal up goes through setSustain, which releases the
            // queued notes.
            if (value >= 64)
                controllers.sustain = true;
            else
                setSustain (false);
            break;
        case 120:
        // CC 120 (all sound off) and CC 123 (all notes off) both fade every voice in 30 ms; the
        // sustain flag is left as it is.
        case 123: allNotesOff(); break;
        default: break;
    }
}

void VoiceEngine::allNotesOff() noexcept
{
    for (auto& v : voices)
        if (v.active)
            releaseVoice (v, allNotesOffRelease);

    playing.heldNotes.clear();
    playing.sustainedNotes.clear();
    playing.leadNote = -1;
}

//==============================================================================
void VoiceEngine::leadNoteOn (int note, float velocity) noexcept
{
    // Removing the note first keeps each note in the list once and moves a repeated key to the
    // back, where the most recent key sits.
    removeAll (playing.heldNotes, note);
    playing.heldNotes.push_back (note); // at most 47 distinct notes: stays within the reserved room

    if (auto* leadVoice = findLeadVoice())
    {
        const int interval = note - leadVoice->baseNote();
        // The interval is measured from the voice's string and fret, not from its current glide:
        // with base 60, key 62 bends by 2. Bends go only upward and at most 3 semitones.
        const bool isBend = settings.legato == LegatoKind::bend && note > playing.leadNote && interval >= 0 && interval <= 3.01;
        // Slides go either way, up to 5 semitones.
        const bool isSlide = settings.legato == LegatoKind::slide && std::abs (interval) <= 5.01;

        if (isBend || isSlide)
        {
            const float glideMs = isBend ? settings.bendTime : 0.7f * settings.bendTime;
            // At 48 kHz a 160 ms bend lasts 7680 samples and a slide 0.7 of that, 5376.
            leadVoice->glideToOffset ((float) interval, std::max (1, (int) (0.001 * (double) glideMs * sampleRate)));
            leadVoice->note = note;
        }
        else
        {
            const int stringIndex = leadVoice->stringIndex;
            releaseVoice (*leadVoice, leadReplacedRelease);
            // Any other interval re-picks as a hammer-on, preferring the same string, at 90 % of
            // the velocity.
            start (note, 0.9f * velocity, true, stringIndex, 0);
        }
    }
    else
    {
        // With no lead voice held, whatever still sounds fades in 25 ms and a freshly picked note
        // starts.
        for (auto& v : voices)
            if (v.active)
                releaseVoice (v, newLeadRelease);

        start (note, velocity, false, -1, 0);
    }

    // If start found no string, no voice holds this note and the next key starts a fresh lead.
    playing.leadNote = note;
}

void VoiceEngine::leadNoteOff (int note) noexcept
{
    removeAll (playing.heldNotes, note);

    // Letting go of a key other than the lead only drops it from the list.
    if (note != playing.leadNote)
        return;

    auto* leadVoice = findLeadVoice();

    if (leadVoice == nullptr)
        return;

    // With the pedal down the lead note is kept, so setSustain releases it when the pedal comes
    // up.
    if (playing.heldNotes.empty())
    {
        if (! controllers.sustain)
        {
            releaseVoice (*leadVoice, 0.001 * (double) settings.release);
            playing.leadNote = -1;
        }

        return;
    }

    // The lead returns to the most recently pressed key still held.
    const int back = playing.heldNotes.back();
    const int interval = back - leadVoice->baseNote();
    // A bend comes back only downward, to an offset below the running glide's end and within 0 to
    // 3 semitones of the base note.
    const bool bendBack = settings.legato == LegatoKind::bend && interval >= -0.01 && interval <= 3.01
                          && (float) interval < leadVoice->glideTo;
    const bool slideBack = settings.legato == LegatoKind::slide && std::abs (interval) <= 5.01;

    if (bendBack || slideBack)
    {
        // The return glide takes 0.8 of the bend time.
        leadVoice->glideToOffset ((float) interval, std::max (1, (int) (0.001 * 0.8 * (double) settings.bendTime * sampleRate)));
        leadVoice->note = back;
    }
    else
    {
        const int stringIndex = leadVoice->stringIndex;
        releaseVoice (*leadVoice, leadReplacedRelease);
        // The re-picked note uses a fixed velocity of 0.7.
        start (back, 0.7f, true, stringIndex, 0);
    }

    playing.leadNote = back;
}

void VoiceEngine::chordsNoteOn (int note, float velocity) noexcept
{
    // Notes that each follow the previous one within 3 ms form one strummed chord.
    const auto window = (std::uint64_t) (0.003 * sampleRate);

    if (playing.lastChordNoteTime != 0 && sampleClock <= playing.lastChordNoteTime + window)
        ++playing.chordIndex;
    else
        playing.chordIndex = 0;

    playing.lastChordNoteTime = std::max<std::uint64_t> (1, sampleClock);

    // Repeating a held note cuts its earlier voices short before the new one starts.
    releaseHeldVoicesOfNote (note, sameStringRelease);

    // Each chord note waits strum × index: with 10 ms at 48 kHz the third note (index 2) starts
    // 960 samples late.
    const int delay = (int) (0.001 * (double) settings.strum * (double) playing.chordIndex * sampleRate);
    start (note, velocity, false, -1, delay);
}

void VoiceEngine::chordsNoteOff (int note) noexcept
{
    if (controllers.sustain)
    {
        // A note queued twice would only release the same voices twice, so it is queued once;
        // that keeps the list within its reserved room however long the pedal stays down.
        auto& queued = playing.sustainedNotes;
        if (std::find (queued.begin(), queued.end(), note) == queued.end())
            queued.push_back (note);
        return;
    }

    // Without the pedal, every held voice of the note fades over the release setting.
    releaseHeldVoicesOfNote (note, 0.001 * (double) settings.release);
}
