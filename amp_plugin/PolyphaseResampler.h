#pragma once

#include <vector>

/**
    Streaming sample-rate converter with a fixed, arbitrary ratio.

    A Kaiser-windowed sinc of 64 taps is tabulated at 513 fractional positions (row j for the
    position j/512); each output sample is the linear interpolation between the two rows around
    its fractional read position. Input samples are kept in a history between calls, so blocks
    join without gaps and each call returns as many outputs as the history allows.

    The filter is centred on the read position, so output sample j lies exactly at input time
    j * ratio; it only becomes available once 32 input samples beyond that time are present,
    which makes the converter's buffering delay about 32 samples at its input rate.

    Threading: prepare() allocates and must not run on the audio thread; reset() and process()
    never allocate and are meant for the audio thread.
*/
class PolyphaseResampler
{
public:
    PolyphaseResampler() = default;

    /** Builds the filter table for inputRate -> outputRate, empties the history and primes it
        with 31 zeros. Room is reserved for calls of up to maxInputBlock samples. Allocates. */
    void prepare (double inputRate, double outputRate, int maxInputBlock);

    /** Empties the history and primes it with 31 zeros again, as prepare() leaves it, without
        allocating (only after prepare()). */
    void reset() noexcept;

    /** Consumes numInputs samples and writes the outputs that became available; returns their
        number. The caller's buffer must hold maxOutputsFor (numInputs) samples.
        Never allocates (longer calls than prepared for are consumed in pieces). Returns 0 and
        ignores the input when the converter has not been prepared. */
    int process (const float* input, int numInputs, float* output) noexcept;

    /** The most samples one call of process() with numInputs samples writes, from any state:
        numInputs / ratio + 2 (at most one output per ratio of new input, and one for where the
        read position stands). */
    int maxOutputsFor (int numInputs) const noexcept { return (int) (numInputs / ratio) + 2; }

    /** Input samples advanced per output sample (input rate / output rate). */
    double getRatio() const noexcept { return ratio; }

    static constexpr int numTaps = 64;
    static constexpr int numPhases = 512;
    /** Samples of look-back kept before the read position (and zeros the history starts with). */
    static constexpr int lookBack = 31;

    // Filter rows, history and read position are public so tests and the owner can inspect them.
    std::vector<float> table;   ///< (numPhases + 1) rows of numTaps coefficients
    std::vector<float> history; ///< input samples not yet consumed, oldest first
    double ratio = 1.0;         ///< input rate / output rate
    double position = 0.0;      ///< read position in history, in input samples
};
