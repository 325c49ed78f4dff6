#include "demo_material.h"

#include <cmath>
#include <vector>

namespace demo
{
namespace
{
double noteFrequency (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

/** Adds one Karplus-Strong plucked string (a noise burst circulating in a delay line of one
    period through a two-point average) to the buffer. */
void addPluck (std::vector<float>& out, double sampleRate, double startSeconds, int midiNote,
               float level, double ringSeconds, uint32_t& seed)
{
    const int period = std::max (2, (int) std::lround (sampleRate / noteFrequency (midiNote)));
    std::vector<float> line ((size_t) period);

    // A softened noise burst: the pick.
    float previous = 0.0f;
    for (auto& v : line)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (float) (seed >> 8) / 8388608.0f - 1.0f;
        previous = 0.6f * previous + 0.4f * noise;
        v = previous;
    }

    const auto start = (size_t) (startSeconds * sampleRate);
    const auto length = (size_t) (ringSeconds * sampleRate);
    const float loss = 0.996f;
    size_t index = 0;
    float fade = 1.0f;
    const float fadeStep = 1.0f / (float) (0.05 * sampleRate);

    for (size_t n = 0; n < length && start + n < out.size(); ++n)
    {
        const size_t next = (index + 1) % (size_t) period;
        const float v = line[index];
        line[index] = loss * 0.5f * (v + line[next]);
        index = next;

        // Short fade at the end of the ring, like a released string.
        if (n + (size_t) (0.05 * sampleRate) > length)
            fade = std::max (0.0f, fade - fadeStep);
        out[start + n] += level * v * fade;
    }
}
} // namespace

juce::AudioBuffer<float> makeGuitarInput (double sampleRate)
{
    const double seconds = 6.0;
    std::vector<float> mono ((size_t) (seconds * sampleRate), 0.0f);
    uint32_t seed = 20240611u;

    // Open E major arpeggio, ringing.
    const int arpeggio[] = { 40, 47, 52, 56, 59, 64 };
    for (int i = 0; i < 6; ++i)
        addPluck (mono, sampleRate, 0.05 + 0.3 * i, arpeggio[i], 0.8f, 2.6 - 0.2 * i, seed);

    // A strummed A power chord, strings 12 ms apart.
    const int chord[] = { 45, 52, 57 };
    for (int i = 0; i < 3; ++i)
        addPluck (mono, sampleRate, 2.6 + 0.012 * i, chord[i], 1.0f, 1.4, seed);

    // A short line to end on.
    const int line[] = { 52, 55, 57, 59, 57, 55, 52 };
    for (int i = 0; i < 7; ++i)
        addPluck (mono, sampleRate, 4.1 + 0.22 * i, line[i], 0.9f, i == 6 ? 1.2 : 0.3, seed);

    // A pickup's treble roll-off: two one-pole low-passes at 5 kHz.
    const float coefficient = 1.0f - (float) std::exp (-2.0 * 3.141592653589793 * 5000.0 / sampleRate);
    float stage1 = 0.0f, stage2 = 0.0f;
    for (auto& v : mono)
    {
        stage1 += coefficient * (v - stage1);
        stage2 += coefficient * (stage1 - stage2);
        v = stage2;
    }

    float peak = 0.0f;
    for (float v : mono)
        peak = std::max (peak, std::abs (v));

    juce::AudioBuffer<float> buffer (1, (int) mono.size());
    const float gain = peak > 0.0f ? 0.5f / peak : 0.0f;
    for (size_t n = 0; n < mono.size(); ++n)
        buffer.setSample (0, (int) n, mono[n] * gain);
    return buffer;
}

juce::MidiFile makeGuitarPhrase()
{
    constexpr int ppq = 960;
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0); // 120 bpm
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);

    auto addNote = [&track] (int note, int startTick, int lengthTicks, juce::uint8 velocity) {
        track.addEvent (juce::MidiMessage::noteOn (1, note, velocity), startTick);
        track.addEvent (juce::MidiMessage::noteOff (1, note), startTick + lengthTicks);
    };

    // Bar 1: eighth notes up and down.
    const int line[] = { 52, 55, 57, 59, 62, 59, 57, 55 };
    for (int i = 0; i < 8; ++i)
        addNote (line[i], i * ppq / 2, ppq / 2 - 40, (juce::uint8) (i % 2 == 0 ? 104 : 88));

    // Bar 2: a held E power chord.
    for (int note : { 40, 47, 52 })
        addNote (note, 4 * ppq, 4 * ppq - 60, 110);

    // Bar 3: a high note, held for a half bar.
    addNote (64, 8 * ppq, 2 * ppq, 100);

    track.sort();
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ppq);
    file.addTrack (track);
    return file;
}
} // namespace demo
