#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

/**
    Stereo feedback-delay-network reverb on a mono input: a 12 ms pre-delay, a 160 Hz
    high-pass, four allpass diffusers and eight modulated, damped delay lines fed back through
    an 8 x 8 Householder matrix. The decay time (seconds to fall by 60 dB) is the only control.

    The output is only the wet left and right signals; the left takes lines 0, 2, 4, 6 and the
    right lines 1, 3, 5, 7, each with alternating signs, so a mono input gives two different
    sides.

    A block gives the same numbers as its samples run through the network one at a time, but
    is worked in chunks shorter than the shortest line delay, so every read of a chunk finds
    its samples written before the chunk began. Each stage then runs over the whole chunk in loops that
    vectorise; only the LFO phases and the damping, which depend on the sample before, go
    sample by sample (all eight lines side by side).

    Threading: prepare() allocates and must not run on the audio thread; reset(), setDecay(),
    process() and processSample() never allocate. prepare() must have run before processing.
*/
class FdnReverb
{
public:
    /** One feedback line: a circular buffer read at a nominal delay moved by a triangle LFO,
        with a one-pole damping low-pass and a decay gain. */
    struct Line
    {
        std::vector<float> buffer;
        std::uint64_t writePosition = 0;
        float nominalDelay = 0.0f; ///< in samples
        float gain = 1.0f;
        float dampingState = 0.0f;
        float lfoPhase = 0.0f; ///< 0 ... 1
        float lfoStep = 0.0f;  ///< phase advance per sample
    };

    /** Schroeder allpass with gain 0.6; the buffer length is its delay. */
    struct Allpass
    {
        std::vector<float> buffer;
        std::uint64_t position = 0;
    };

    FdnReverb() = default;

    /** Sizes and clears the lines, diffusers and pre-delay for sampleRate, computes the
        filter coefficients and applies the current decay again. Allocates. */
    void prepare (double sampleRate);

    /** Silences the lines, diffusers and pre-delay and restarts the LFOs at their start phases,
        as a new preparation leaves them. Allocates nothing. */
    void reset() noexcept;

    /** Sets the decay time in seconds (limited to 0.2 ... 12) and the line gains and output
        scale that follow from it. */
    void setDecay (float seconds) noexcept;

    /** Runs numSamples mono samples through the reverb and writes the wet left and right
        signals (either may be the input buffer itself). */
    void process (const float* input, float* left, float* right, int numSamples) noexcept;

    /** Runs one mono sample through the reverb and returns the wet (left, right) pair. */
    std::pair<float, float> processSample (float x) noexcept;

    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;

    //==============================================================================
    double sampleRate = 0.0;
    std::array<Line, numLines> lines;
    std::array<Allpass, numDiffusers> diffusers; ///< in processing order
    std::vector<float> preDelay;
    std::uint64_t preDelayPosition = 0;
    float decay = 2.0f;           ///< seconds, 0.2 ... 12
    float outputScale = 0.0f;     ///< 0.6 / sqrt (decay + 1)
    float modulationDepth = 0.0f; ///< LFO depth in samples (0.35 ms)
    float highPassState = 0.0f;
    float highPassCoefficient = 0.0f;
    float dampingCoefficient = 0.0f; ///< shared by the eight lines

private:
    static constexpr int chunkSize = 128;
    using Chunk = std::array<float, chunkSize>;

    void diffuse (const float* input, float* out, int n) noexcept;
    void runLines (const float* diffused, float* left, float* right, int n) noexcept;

    int maxChunk = 1; ///< at most chunkSize, and shorter than any read delay
    Chunk diffusedChunk {}, sumChunk {};
    std::array<Chunk, numLines> lineChunk {}; ///< per line: LFO phases, then reads, then outputs
};
