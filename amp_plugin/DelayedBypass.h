#pragma once

#include "plugin_kit/BypassCrossfade.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/**
    The amp's bypass: each input channel delayed by exactly the latency the chain reports, in
    place of the processed output, so that against the host's delay compensation a bypassed
    track stays where it was.

    Every block's input goes into the delay line, bypassed or not, so the delayed dry signal is
    ready the moment the bypass switches on. The chain keeps running while bypassed (its output
    is only not heard), so switching back finds its echoes, reverb and captures where they would
    be had it never been bypassed, and nothing frozen at the switch plays again. Each switch
    crossfades between the two (BypassCrossfade).

    Threading: prepare() allocates and runs while no block is processed; reset() and process()
    never allocate (audio thread).
*/
class DelayedBypass
{
public:
    /** The amp's layouts have at most two channels. */
    static constexpr int maxChannels = 2;

    /** Sizes the delay line for latencySamples and pieces of up to maxBlock samples (longer
        blocks are taken in pieces) and empties it; the next block starts without a crossfade.
        Allocates. */
    void prepare (double sampleRate, int latencySamples, int maxBlock);

    /** Empties the delay line (a host's flush); the next block starts without a crossfade. */
    void reset() noexcept;

    /** Runs processChain (juce::AudioBuffer<float>&), which processes a buffer in place, and
        leaves in the first numOutputs channels its output or, bypassed, input channel c delayed
        by the latency in output channel c (an output without an input is cleared), crossfading
        at each switch. While the processed output alone is heard, the chain runs on the whole
        buffer; otherwise on pieces of the prepared size. Returns false when the output is the
        chain's own. Before prepare(), the chain alone runs. */
    template <typename ProcessChain>
    bool process (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, bool bypassed,
                  ProcessChain&& processChain) noexcept
    {
        const int n = buffer.getNumSamples();
        const int in = juce::jmin (buffer.getNumChannels(), numInputs, maxChannels);
        const int out = juce::jmin (buffer.getNumChannels(), numOutputs);

        if (pieceSize == 0)
        {
            processChain (buffer);
            return false;
        }

        crossfade.setBypassed (bypassed);

        if (crossfade.isFullyProcessed())
        {
            for (int start = 0; start < n; start += pieceSize)
                store (buffer, start, juce::jmin (pieceSize, n - start), in);
            processChain (buffer);
            return false;
        }

        for (int start = 0; start < n; start += pieceSize)
        {
            const int m = juce::jmin (pieceSize, n - start);
            storeAndReadDelayed (buffer, start, m, in);
            juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, m);
            processChain (piece);
            mixInDelayed (piece, in, out);
        }
        return true;
    }

private:
    void store (const juce::AudioBuffer<float>& buffer, int start, int m, int numInputs) noexcept;
    void storeAndReadDelayed (const juce::AudioBuffer<float>& buffer, int start, int m, int numInputs) noexcept;
    void mixInDelayed (juce::AudioBuffer<float>& piece, int numInputs, int numOutputs) noexcept;

    BypassCrossfade crossfade;
    std::array<std::vector<float>, maxChannels> line;    ///< rings of latency + pieceSize samples
    std::array<std::vector<float>, maxChannels> delayed; ///< one piece of the delayed input
    int latency = 0;
    int pieceSize = 0; ///< 0 until prepared
    int writeIndex = 0;
};
