#pragma once

// Helpers for the voice-engine tests: sample banks synthesised in memory and simple
// measurements of rendered audio.

#include "guitar_plugin/SampleBank.h"
#include "guitar_plugin/VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace guitartest
{
constexpr double pi = 3.14159265358979323846;

/** Frequency in Hz of a MIDI note (A4 = 69 = 440 Hz). */
inline double noteFrequency (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

/** A bank whose recording of every string and fret is a steady sine at that string and fret's
    own pitch (as 48 kHz material), so the pitch of the output tells what was played. */
inline std::unique_ptr<SampleBank> makeToneBank (int lengthSamples, float amplitude = 0.5f)
{
    auto bank = std::make_unique<SampleBank>();

    for (int s = 0; s < numGuitarStrings; ++s)
    {
        for (int f = 0; f < numGuitarFrets; ++f)
        {
            auto& rec = bank->samples[(size_t) s][(size_t) f];
            rec.resize ((size_t) lengthSamples);
            const double w = 2.0 * pi * noteFrequency (openStringNotes[(size_t) s] + f) / 48000.0;

            for (int i = 0; i < lengthSamples; ++i)
                rec[(size_t) i] = amplitude * (float) std::sin (w * i);
        }
        bank->loadedCount += numGuitarFrets;
    }

    return bank;
}

/** A bank in which every string and fret holds a constant level of 1 (or only those the
    predicate picks): interpolation leaves such a recording unchanged, so the output shows the
    envelopes alone. */
inline std::unique_ptr<SampleBank> makeLevelBank (int lengthSamples,
                                                  std::function<bool (int, int)> has = nullptr)
{
    auto bank = std::make_unique<SampleBank>();

    for (int s = 0; s < numGuitarStrings; ++s)
        for (int f = 0; f < numGuitarFrets; ++f)
            if (! has || has (s, f))
                bank->samples[(size_t) s][(size_t) f].assign ((size_t) lengthSamples, 1.0f);

    return bank;
}

/** Fundamental frequency from the rising zero crossings of a steady tone, interpolated
    between samples. Returns 0 when fewer than two crossings are found. */
inline double measureFrequency (const float* x, int n, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int count = 0;

    for (int i = 1; i < n; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]);
            if (count == 0)
                first = t;
            last = t;
            ++count;
        }
    }

    return count < 2 ? 0.0 : (count - 1) * sampleRate / (last - first);
}

/** Pitch difference in cents. */
inline double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

/** The voices' random generator written out on its own, for expected gains and detunes:
    draws in order from the fixed seed. */
struct ReferenceRandom
{
    std::uint32_t state = 0x1234567u;

    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }
};

/** Largest absolute value of x[from, to). */
inline float peakOf (const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max (p, std::abs (x[(size_t) i]));
    return p;
}

/** Root mean square of x[from, to). */
inline double rmsOf (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / (to - from));
}

/** Renders n samples into a new vector. */
inline std::vector<float> render (VoiceEngine& engine, int n)
{
    std::vector<float> out ((size_t) n);
    engine.renderVoices (out.data(), 0, n);
    return out;
}

/** Sends a three-byte MIDI message to the engine. */
inline void sendMidi (VoiceEngine& engine, int status, int data1, int data2)
{
    const std::uint8_t bytes[3] = { (std::uint8_t) status, (std::uint8_t) data1, (std::uint8_t) data2 };
    engine.handleMidiEvent (bytes, 3);
}

/** Number of active voices. */
inline int activeVoices (const VoiceEngine& engine)
{
    int n = 0;
    for (const auto& v : engine.getVoices())
        n += v.active ? 1 : 0;
    return n;
}

/** Changes some of the engine's settings, as the processor does at the start of a block. */
inline void changeSettings (VoiceEngine& engine, const std::function<void (PlayingSettings&)>& change)
{
    auto settings = engine.getSettings();
    change (settings);
    engine.setSettings (settings);
}
} // namespace guitartest
