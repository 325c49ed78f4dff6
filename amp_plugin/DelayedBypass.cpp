/*
 * Keeps a delayed copy of the dry input for the bypass. Every input piece is written into one ring
 * buffer per channel. When the dry signal is needed, the samples from latency samples earlier are
 * copied into delayed. mixInDelayed then hands them, together with the processed piece, to the
 * crossfade.
 */
#include "amp_plugin/DelayedBypass.h"

#include <algorithm>

void DelayedBypass::prepare (double sampleRate, int latencySamples, int maxBlock)
{
    // A negative latency is taken as 0 and a block size below 1 as 1, so no ring is ever empty.
    latency = juce::jmax (0, latencySamples);
    pieceSize = juce::jmax (1, maxBlock);

    // A piece's oldest delayed sample must still be held after the piece itself is stored.
    for (auto& ring : line)
        ring.assign ((size_t) (latency + pieceSize), 0.0f);
    for (auto& piece : delayed)
        piece.assign ((size_t) pieceSize, 0.0f);

    writeIndex = 0;
    crossfade.prepare (sampleRate);
}

void DelayedBypass::reset() noexcept
{
    for (auto& ring : line)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;
    crossfade.skipNextCrossfade();
}

void DelayedBypass::store (const juce::AudioBuffer<float>& buffer, int start, int m, int numInputs) noexcept
{
    const int capacity = (int) line[0].size();
    // For example, with capacity 576, writeIndex 500 and m 100, 76 samples fill the ring's end and
    // 24 its start, and writeIndex becomes 24.
    const int first = juce::jmin (m, capacity - writeIndex); // up to the ring's end, then from its start

    for (int c = 0; c < numInputs; ++c)
    {
        const float* x = buffer.getReadPointer (c, start);
        float* ring = line[(size_t) c].data();
        std::copy (x, x + first, ring + writeIndex);
        std::copy (x + first, x + m, ring);
    }
    writeIndex = (writeIndex + m) % capacity;
}

void DelayedBypass::storeAndReadDelayed (const juce::AudioBuffer<float>& buffer, int start, int m, int numInputs) noexcept
{
    const int capacity = (int) line[0].size();
    // This is computed before store moves writeIndex, so the read starts latency samples behind
    // this piece; with latency 0 it reads back the piece just stored.
    const int readIndex = (writeIndex + capacity - latency) % capacity;
    store (buffer, start, m, numInputs);

    const int first = juce::jmin (m, capacity - readIndex);
    for (int c = 0; c < numInputs; ++c)
    {
        const float* ring = line[(size_t) c].data();
        float* y = delayed[(size_t) c].data();
        std::copy (ring + readIndex, ring + readIndex + first, y);
        std::copy (ring, ring + (m - first), y + first);
    }
}

void DelayedBypass::mixInDelayed (juce::AudioBuffer<float>& piece, int numInputs, int numOutputs) noexcept
{
    std::array<float*, maxChannels> processed {};
    std::array<const float*, maxChannels> bypassed {};
    const int channels = juce::jmin (numOutputs, maxChannels);
    for (int c = 0; c < channels; ++c)
    {
        processed[(size_t) c] = piece.getWritePointer (c);
        bypassed[(size_t) c] = c < numInputs ? delayed[(size_t) c].data() : nullptr;
    }
    crossfade.apply (processed.data(), bypassed.data(), channels, piece.getNumSamples());
}
