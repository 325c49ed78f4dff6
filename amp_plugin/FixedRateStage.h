#pragma once

#include "amp_plugin/PolyphaseResampler.h"

#include <cstddef>
#include <vector>

/**
    Runs one part of the chain at the captures' fixed rate of 48 kHz whatever the host's rate.

    At a host rate 0.5 Hz or more away from 48 kHz, each host block is converted to 48 kHz,
    processed there in place, converted back and appended to a FIFO; the block then takes its
    samples from the FIFO's front. The FIFO starts with L samples of silence, so every block
    finds enough converted samples: L = ceil (rate * 32 / 48000) + 36 host samples is the
    latency this stage adds. At 48 kHz the block is processed as it is, with no latency.

    Threading: prepare() allocates and must not run on the audio thread; reset() and process()
    never allocate and are meant for the audio thread.
*/
class FixedRateStage
{
public:
    static constexpr double fixedRate = 48000.0;

    /** Sizes the converters, buffers and FIFO for host blocks of up to maxHostBlock samples and
        starts the FIFO with L zeros. Allocates. */
    void prepare (double hostRate, int maxHostBlock);

    /** Empties the converters' histories and puts the FIFO back to L zeros, as prepare() leaves
        them. Allocates nothing. */
    void reset() noexcept;

    /** Host samples of latency the stage adds (L, or 0 at 48 kHz). */
    int getLatencyInSamples() const noexcept { return latency; }

    /** The largest block that process() hands to the processing at 48 kHz. */
    int getMaxFixedRateBlock() const noexcept { return maxFixedRateBlock; }

    /** Runs n host samples (n up to the prepared block) through processAtFixedRate (float*, int)
        at 48 kHz, in place. */
    template <typename ProcessAtFixedRate>
    void process (float* block, int n, ProcessAtFixedRate&& processAtFixedRate) noexcept
    {
        if (! converting)
        {
            processAtFixedRate (block, n);
            return;
        }

        const int k = upsampler.process (block, n, fixedRateBlock.data());
        processAtFixedRate (fixedRateBlock.data(), k);
        const int r = downsampler.process (fixedRateBlock.data(), k, returnBlock.data());
        pushToFifo (r);
        popFromFifo (block, n);
    }

private:
    void pushToFifo (int count) noexcept;
    void popFromFifo (float* block, int n) noexcept;

    bool converting = false;
    int latency = 0;
    int maxFixedRateBlock = 0;
    PolyphaseResampler upsampler, downsampler;
    std::vector<float> fixedRateBlock, returnBlock;

    // The FIFO: a ring of fifo.size() samples, count of them readable from readIndex on.
    std::vector<float> fifo;
    std::size_t readIndex = 0, count = 0;
};
