#pragma once

#include <cstdint>
#include <vector>

/**
    Single echo line with a smoothed, fractional delay time, a band-pass (about 140 Hz to
    3.2 kHz) in the echo path and a tanh soft clip on the feedback.

    processSample() returns only the wet echo; the caller mixes it with the dry signal. The dry
    input enters the line unfiltered, and every repeat passes the band-pass and the clip once
    more. A change of the target delay glides with an 80 ms one-pole (bending the echoes' pitch)
    instead of jumping.

    Threading: prepare() allocates and must not run on the audio thread; reset(), the setters
    and processSample() never allocate. prepare() must have run before processSample().
*/
class FeedbackDelay
{
public:
    FeedbackDelay() = default;

    /** Sizes the line for 1.6 s at sampleRate (plus 8 samples), clears it and the filters,
        computes the coefficients and jumps the current delay to the target (kept within the
        new line's limits). Allocates. */
    void prepare (double sampleRate);

    /** Silences the line and the filters and jumps the current delay to the target, as a new
        preparation leaves them. Allocates nothing. */
    void reset() noexcept;

    /** Sets the target delay from a time in milliseconds: ms * 0.001 * sample rate, limited
        to at most the line length minus 4 and then to at least 8 samples. */
    void setDelayMilliseconds (float milliseconds) noexcept;

    /** Sets the feedback from a percentage: percent * 0.01, limited to 0 ... 0.95. */
    void setFeedbackPercent (float percent) noexcept;

    /** Runs one sample through the line and returns the wet echo. */
    float processSample (float x) noexcept;

    //==============================================================================
    double sampleRate = 0.0;
    std::vector<float> buffer;     ///< circular echo line
    std::uint64_t writeIndex = 0;  ///< next position written
    float targetDelay = 18000.0f;  ///< wanted delay in samples
    float currentDelay = 18000.0f; ///< smoothed delay in samples
    float feedback = 0.0f;         ///< 0 ... 0.95
    float smoothing = 0.0f;        ///< one-pole step of the delay time (80 ms)
    float lowState = 0.0f;         ///< 3200 Hz low-pass state
    float bassState = 0.0f;        ///< 140 Hz low-pass state (subtracted: a high-pass)
    float lowCoefficient = 0.0f;
    float bassCoefficient = 0.0f;
};
