#pragma once

#include "amp_plugin/CaptureHandoff.h"
#include "amp_plugin/FdnReverb.h"
#include "amp_plugin/FeedbackDelay.h"
#include "amp_plugin/FixedRateStage.h"
#include "amp_plugin/LoadedCapture.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

/** The controls of the chain in the parameters' plain units, taken once per block. */
struct AmpSettings
{
    float inputDb = 0.0f, gateDb = -90.0f, boostDb = 0.0f, outputDb = 0.0f;
    bool pedalOn = true, ampOn = true, cabOn = true, levelMatch = true;
    bool delayOn = false;
    float delayTimeMs = 380.0f, delayFeedbackPercent = 30.0f, delayMixPercent = 20.0f;
    bool reverbOn = false;
    float reverbDecaySeconds = 2.0f, reverbMixPercent = 20.0f;
};

/** The largest absolute output sample of each side over one processed buffer. */
struct OutputPeaks
{
    float left = 0.0f, right = 0.0f;
};

//==============================================================================
/**
    The amp plug-in's signal chain, without a host: mono sum, input gain, noise gate, pedal
    capture and boost, amp capture (both at 48 kHz, through a FixedRateStage at other host
    rates), level match, cabinet convolution, delay, reverb, output gain, stereo out.

    Threading:
    - prepare() and releaseResources() allocate; they run while no block is processed.
    - publishCapture(), publishCabinet() and clearCabinet() run off the audio thread, at any
      time; a capture or cabinet response reaches the audio thread through a RealtimeHandoff
      at the start of its next block, and what it replaces is freed off the audio thread.
    - setSettings(), process() and reset() are the audio thread's and never allocate, free or
      wait. Only offline, process() lets the convolution build a newly loaded response at once.
    - In real time a cabinet response goes on to the convolution at most once per crossfade of
      the convolution (50 ms of processed audio); one published meanwhile waits in the hand-off,
      where a newer one replaces it. Each response passed on is a command on the convolution's
      own bounded queue, built by its loader thread; were they passed on as fast as they can be
      published, a loader thread that falls behind would fill that queue, and the convolution
      then frees the commands it cannot queue (and old engines) on the audio thread.
*/
class AmpEngine
{
public:
    enum class CaptureSlot
    {
        pedal,
        amp
    };
    enum class Rendering
    {
        realtime,
        offline
    };

    AmpEngine();
    ~AmpEngine();

    //==============================================================================
    /** Prepares for the host rate and largest block of the ProcessSpec (channels are the
        caller's: the chain is mono inside). The input, output and level-match gains start at
        1 and ramp from there, the boost and the wet levels start at their settings; the delay,
        reverb, converters and FIFO start silent; waiting captures and cabinet responses are
        taken and the current captures reset for the block at 48 kHz. Allocates. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Lets the convolution clear its state (the host released its resources). */
    void releaseResources();

    /** Host samples of latency the chain adds (only the conversion to and from 48 kHz). */
    int getLatencyInSamples() const noexcept;

    //==============================================================================
    /** Hands a capture (empty: an empty slot) to the audio thread, reset for the prepared
        block at 48 kHz first when the chain is prepared. */
    void publishCapture (CaptureSlot slot, std::unique_ptr<LoadedCapture> capture);

    /** Hands a cabinet response (one or two channels, at the file's rate) to the audio thread,
        which passes it on to the convolution at its next block; the chain uses the cabinet from
        then on. Of the response, the convolution plays the part trimCabinetResponse() keeps,
        made for the session's rate by cabinetResponseAt() (here when the chain is prepared, and
        again by prepare() for every new rate), so the cabinet sounds as loud at any rate. */
    void publishCabinet (juce::AudioBuffer<float>&& response, double sampleRate);

    /** The chain stops using the cabinet (the convolution keeps its response). */
    void clearCabinet() noexcept;

    //==============================================================================
    /** The controls the next blocks use. */
    void setSettings (const AmpSettings& newSettings) noexcept { settings = newSettings; }

    /** Processes the buffer in place: the first numInputs channels summed to mono, the stereo
        result written to the first numOutputs channels (half their sum to a single one, the
        rest cleared). Before prepare(), without inputs or samples, the buffer is untouched. */
    OutputPeaks process (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, Rendering rendering) noexcept;

    /** Silences every tail and history: the delay, the reverb, the gate, the converters and
        FIFO, the convolution and the current captures (by running silence through them for
        as long as their prewarm); the gains jump to their settings. Allocates nothing. */
    void reset() noexcept;

private:
    struct CabinetResponse
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
    };

    using MultiplicativeGain = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>;

    void takePublishedObjects (Rendering rendering) noexcept;
    void installCabinet (CabinetResponse& response) noexcept;
    void applySettings() noexcept;
    void runCaptures (float* block, int k) noexcept;
    void runEffects (int m) noexcept;
    void silenceIfNotFinite (LoadedCapture& capture, float* block, int k) noexcept;
    void clearStagesIfNotFinite (int m) noexcept;

    // Declaration order is construction order: the convolution ends before the hand-offs.
    std::mutex preparationMutex; ///< prepare() against publishCapture(); never the audio thread's
    juce::SpinLock handoffLock;
    CaptureHandoff pedalHandoff { handoffLock }, ampHandoff { handoffLock };
    RealtimeHandoff<CabinetResponse> cabinetHandoff { handoffLock };

    // Two stages: the first 8192 taps in partitions of the host block, the rest in partitions of
    // 8192 computed every 8192 samples. A response of up to 8192 taps runs in the first stage
    // alone, exactly as a single-stage convolution would.
    static constexpr int cabinetHeadTaps = 8192;
    juce::dsp::Convolution convolution { juce::dsp::Convolution::NonUniform { cabinetHeadTaps } };
    CabinetResponse cabinetSource; ///< the trimmed response at the file's rate; under preparationMutex
    double preparedRate = 0.0;     ///< the host rate of the last prepare(), which the response passed on is made for; likewise
    std::atomic<bool> cabinetLoaded { false };
    std::atomic<bool> reprepareConvolution { false };
    juce::dsp::ProcessSpec processSpec { 0.0, 0, 1 };
    int cabinetIntervalSamples = 0;       ///< the convolution's crossfade time at the host rate
    int samplesUntilCabinetMayChange = 0; ///< audio thread: counts down after each response passed on

    juce::dsp::NoiseGate<float> noiseGate;
    MultiplicativeGain inputGain { 1.0f }, outputGain { 1.0f }, levelMatchGain { 1.0f }, boostGain { 1.0f };
    FixedRateStage fixedRate;
    FeedbackDelay delay;
    FdnReverb reverb;
    juce::SmoothedValue<float> delayMix { 0.0f }, reverbMix { 0.0f };
    std::vector<float> monoBuffer, leftBuffer, rightBuffer, flushBuffer;

    AmpSettings settings;
    int blockSize = 0;                         ///< largest host sub-block; 0 until prepared
    std::atomic<int> fixedRateBlockSize { 0 }; ///< largest 48 kHz block; 0 until prepared

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmpEngine)
};
