#pragma once

/**
    Where a plug-in's output stands between its processed signal and its bypassed signal: a level
    that moves linearly from one to the other over a fixed time at each switch of the host's
    bypass, so that switching never clicks.

    Threading: prepare() runs while no block is processed; the rest belongs to the audio thread
    and allocates nothing.
*/
class BypassCrossfade
{
public:
    /** How long a switch takes. */
    static constexpr double crossfadeSeconds = 0.01;

    /** Sets the crossfade's length for the session's rate. The next block starts fully at its
        side, without a crossfade (nothing was heard before it). */
    void prepare (double sampleRate) noexcept;

    /** The next block starts fully at its side, without a crossfade: after a host's flush the
        output starts from silence anyway. */
    void skipNextCrossfade() noexcept { skipCrossfade = true; }

    /** Which side the block about to be processed heads for; called once per block. */
    void setBypassed (bool bypassed) noexcept;

    /** True while only the processed signal is heard: not bypassed and no crossfade running. */
    bool isFullyProcessed() const noexcept { return level == 0.0f && target == 0.0f; }

    /** Crossfades n samples of numChannels channels in place and moves the crossfade on by n
        samples: each processed channel becomes (1 - level) x processed + level x bypassed, the
        level stepping toward the side set last. A null bypassed channel stands for silence. */
    void apply (float* const* processed, const float* const* bypassed, int numChannels, int n) noexcept;

private:
    float level = 0.0f;  ///< 0 processed, 1 bypassed
    float target = 0.0f; ///< the side the level heads for
    float step = 1.0f;   ///< level change per sample
    bool skipCrossfade = true;
};
