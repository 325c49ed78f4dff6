#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Synthesised guitar recordings for the processor tests: a temporary sound library whose
// "guitar/egfxset/<pickup folder>/<string>-<fret>.wav" files are decaying tones at the exact
// pitch of that string and fret, and a frequency meter for what the processor plays back.
namespace synthlib
{
/** Frequency in Hz of a MIDI note (A4 = 69 = 440 Hz). */
double noteFrequency (double midiNote);

/** MIDI note of string number 1 (high E) to 6 (low E) at a fret. */
int noteOfString (int stringNumber, int fret);

/** Writes a mono 48 kHz WAV: leadingSilence zero samples, then a tone at frequency Hz with
    peak amplitude `peak`, decaying with a 0.8 s time constant, numSamples samples in all.
    bitsPerSample 32 writes IEEE float, 16 or 24 integer PCM. */
void writeTone (const juce::File& file, double frequency, int numSamples, float peak = 0.5f,
                int leadingSilence = 0, int bitsPerSample = 32);

/** Writes a WAV holding exactly the given samples (mono, 48 kHz, float). */
void writeSamples (const juce::File& file, const float* samples, int numSamples);

/** Writes all 138 recordings of one pickup (6 strings x 23 frets), numSamples each. */
void writeFullPickup (const juce::File& pickupFolder, int numSamples, int bitsPerSample = 32);

/** The pickup folder of a library root: root/guitar/egfxset/<name>. */
juce::File pickupFolder (const juce::File& libraryRoot, const juce::String& folderName);

/** A not yet existing folder in the temporary directory, unique to this call. */
juce::File uniqueTemporaryFolder (const juce::String& prefix);

/** A fresh temporary folder, deleted (with everything in it) when this object goes. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
    JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
};

/** Points BRAKTARN_LIBRARY at a folder while alive; restores the previous value after. */
class ScopedLibraryRoot
{
public:
    explicit ScopedLibraryRoot (const juce::File& root);
    ~ScopedLibraryRoot();

private:
    bool hadValue;
    juce::String previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedLibraryRoot)
};

/** Fundamental frequency of a (near) periodic signal, from the mean distance of its
    upward zero crossings (interpolated between samples). 0 when there are fewer than two. */
double measureFrequency (const float* samples, int numSamples, double sampleRate);

/** Largest absolute sample value. */
float peakOf (const float* samples, int numSamples);
} // namespace synthlib
