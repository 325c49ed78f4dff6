#include "amp_plugin/FixedRateStage.h"

#include <algorithm>
#include <cmath>

void FixedRateStage::prepare (double hostRate, int maxHostBlock)
{
    converting = std::abs (hostRate - fixedRate) >= 0.5;
    if (! converting)
    {
        latency = 0;
        maxFixedRateBlock = maxHostBlock;
        return;
    }

    latency = (int) std::ceil (hostRate * 32.0 / fixedRate) + 36;

    upsampler.prepare (hostRate, fixedRate, maxHostBlock);
    maxFixedRateBlock = (int) (maxHostBlock / upsampler.getRatio()) + 4;
    downsampler.prepare (fixedRate, hostRate, maxFixedRateBlock);
    fixedRateBlock.assign ((size_t) maxFixedRateBlock, 0.0f);
    returnBlock.assign ((size_t) ((int) (maxFixedRateBlock / downsampler.getRatio()) + 4), 0.0f);

    // Room for the latency, one block's return and more than one block of drift either way.
    fifo.assign (returnBlock.size() + 2 * (size_t) maxHostBlock + 256, 0.0f);
    reset();
}

void FixedRateStage::reset() noexcept
{
    if (! converting)
        return;

    upsampler.reset();
    downsampler.reset();
    std::fill (fifo.begin(), fifo.end(), 0.0f);
    readIndex = 0;
    count = (size_t) latency;
}

void FixedRateStage::pushToFifo (int numSamples) noexcept
{
    const size_t capacity = fifo.size();
    // The converters keep the FIFO within its room; should that ever fail, the newest samples
    // are dropped rather than written past it.
    const size_t n = std::min ((size_t) numSamples, capacity - count);
    const size_t write = (readIndex + count) % capacity;
    const size_t first = std::min (n, capacity - write); // up to the ring's end, then from its start

    std::copy (returnBlock.data(), returnBlock.data() + first, fifo.data() + write);
    std::copy (returnBlock.data() + first, returnBlock.data() + n, fifo.data());
    count += n;
}

void FixedRateStage::popFromFifo (float* block, int n) noexcept
{
    // The block's end takes the oldest samples; a FIFO that runs short leaves silence before them.
    const size_t available = std::min ((size_t) n, count);
    const size_t silent = (size_t) n - available;
    std::fill (block, block + silent, 0.0f);

    const size_t capacity = fifo.size();
    const size_t first = std::min (available, capacity - readIndex);
    std::copy (fifo.data() + readIndex, fifo.data() + readIndex + first, block + silent);
    std::copy (fifo.data(), fifo.data() + (available - first), block + silent + first);
    readIndex = (readIndex + available) % capacity;
    count -= available;
}
