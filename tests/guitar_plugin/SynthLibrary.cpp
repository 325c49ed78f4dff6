/*
 * Builds synthetic guitar recordings and sound-library folders for the tests and measures what the
 * processor plays back. writeTone and writeSamples both write mono 48 kHz WAVs through writeWav,
 * and writeFullPickup chains noteOfString, noteFrequency and writeTone over every string and fret.
 * TemporaryFolder and ScopedLibraryRoot undo their effect in their destructors: the folder is
 * deleted, and the BRAKTARN_LIBRARY variable is restored or unset. measureFrequency and peakOf
 * read back float buffers.
 */
#include "SynthLibrary.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace synthlib
{
namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Creates the parent folder and deletes any old file first, because a JUCE FileOutputStream writes
// onto the end of an existing file. Throws std::runtime_error when the file cannot be opened or no
// writer is made.
void writeWav (const juce::File& file, const float* samples, int numSamples, int bitsPerSample)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, bitsPerSample, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error ("no WAV writer");

    // The stream is released only once the writer exists, so if writer creation fails the
    // unique_ptr still closes it.
    stream.release(); // the writer owns it now
    const float* channels[] = { samples };
    writer->writeFromFloatArrays (channels, 1, numSamples);
}
} // namespace

double noteFrequency (double midiNote)
{
    // For example, note 64 gives 440 * 2^(-5/12), about 329.6 Hz, and note 40 gives about 82.4 Hz.
    return 440.0 * std::pow (2.0, (midiNote - 69.0) / 12.0);
}

int noteOfString (int stringNumber, int fret)
{
    // The index is stringNumber - 1, so only string numbers 1 to 6 are valid: string 1 opens at 64
    // and string 6 at 40.
    static const int openNotes[] = { 64, 59, 55, 50, 45, 40 };
    return openNotes[stringNumber - 1] + fret;
}

void writeTone (const juce::File& file, double frequency, int numSamples, float peak, int leadingSilence, int bitsPerSample)
{
    std::vector<float> samples ((size_t) numSamples, 0.0f);

    for (int i = leadingSilence; i < numSamples; ++i)
    {
        const double t = (i - leadingSilence) / 48000.0;
        // An exponential decay with a 0.8 s time constant times a sine started at 0.5 rad, so the
        // first tone sample is not zero. Samples in the leading silence stay zero.
        samples[(size_t) i] = (float) (peak * std::exp (-t / 0.8) * std::sin (twoPi * frequency * t + 0.5));
    }

    writeWav (file, samples.data(), numSamples, bitsPerSample);
}

void writeSamples (const juce::File& file, const float* samples, int numSamples)
{
    writeWav (file, samples, numSamples, 32);
}

void writeFullPickup (const juce::File& folder, int numSamples, int bitsPerSample)
{
    for (int s = 1; s <= 6; ++s)
        for (int f = 0; f <= 22; ++f)
            writeTone (folder.getChildFile (juce::String (s) + "-" + juce::String (f) + ".wav"),
                       noteFrequency (noteOfString (s, f)), numSamples, 0.5f, 0, bitsPerSample);
}

juce::File pickupFolder (const juce::File& libraryRoot, const juce::String& folderName)
{
    return libraryRoot.getChildFile ("guitar").getChildFile ("egfxset").getChildFile (folderName);
}

//==============================================================================
juce::File uniqueTemporaryFolder (const juce::String& prefix)
{
    // Unique across the test processes that ctest runs side by side.
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile (prefix + "-" + juce::Uuid().toString());
}

TemporaryFolder::TemporaryFolder()
    : folder (uniqueTemporaryFolder ("braktarn-guitar-test"))
{
    folder.createDirectory();
}

TemporaryFolder::~TemporaryFolder()
{
    folder.deleteRecursively();
}

ScopedLibraryRoot::ScopedLibraryRoot (const juce::File& root)
{
    // Records whether the variable existed and its value, so that the destructor can tell
    // "restore" from "remove".
    const char* old = std::getenv ("BRAKTARN_LIBRARY");
    hadValue = old != nullptr;
    previous = hadValue ? juce::String (old) : juce::String();
    ::setenv ("BRAKTARN_LIBRARY", root.getFullPathName().toRawUTF8(), 1);
}

ScopedLibraryRoot::~ScopedLibraryRoot()
{
    if (hadValue)
        ::setenv ("BRAKTARN_LIBRARY", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("BRAKTARN_LIBRARY");
}

//==============================================================================
double measureFrequency (const float* samples, int numSamples, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = 1; i < numSamples; ++i)
    {
        const float a = samples[i - 1], b = samples[i];

        if (a < 0.0f && b >= 0.0f)
        {
            // Places the upward crossing between samples by linear interpolation: a = -0.2, b =
            // 0.6 puts it 0.25 past sample i-1.
            const double t = (i - 1) + (double) a / ((double) a - (double) b);

            if (crossings == 0)
                first = t;

            last = t;
            ++crossings;
        }
    }

    if (crossings < 2)
        return 0.0;

    // There are crossings - 1 periods between the first and last crossing. For example, 5
    // crossings from 10.5 to 490.5 give 4 periods in 480 samples, which is 400 Hz at 48 kHz.
    return (crossings - 1) * sampleRate / (last - first);
}

float peakOf (const float* samples, int numSamples)
{
    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        peak = std::max (peak, std::abs (samples[i]));

    return peak;
}
} // namespace synthlib
