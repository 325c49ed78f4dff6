#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "amp_plugin/CaptureHandoff.h"
#include "amp_plugin/FdnReverb.h"
#include "amp_plugin/FeedbackDelay.h"
#include "amp_plugin/Library.h"
#include "amp_plugin/LoadedCapture.h"
#include "amp_plugin/PolyphaseResampler.h"
#include "plugin_kit/ParameterTable.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/**
    The BrakTarn amp-and-effects processor: mono sum, input gain, gate, pedal capture + boost,
    amp capture (both at 48 kHz, through the resamplers at other host rates), level match,
    cabinet convolution, delay, reverb, output gain, peak meters, stereo out.

    Threading: processBlock runs on the audio thread and never allocates, frees or waits; it
    only tries handoffLock once per block. Slot, rig, preset and state operations run
    synchronously on the thread that calls them (message thread, or a host thread for
    construction and state restore) and hand captures over through the two CaptureHandoffs.
    The editor polls changeCount, the peaks and the public members below on the message thread.
*/
class BrakTarnProcessor : public juce::AudioProcessor,
                          public juce::AsyncUpdater
{
public:
    /** The three slots in chain order. */
    enum Slot { pedal = 0, amp = 1, cabinet = 2 };

    /** The fifteen host parameters in host order (index into parameterValues). */
    enum Param
    {
        pInput, pGate, pBoost, pOutput, pPedalOn, pAmpOn, pCabOn, pLevelMatch,
        pDelayOn, pDelayTime, pDelayFeedback, pDelayMix, pReverbOn, pReverbDecay, pReverbMix,
        numParams
    };
    /** The host parameters in host order: identifiers, names, ranges, defaults and units. */
    static const std::array<ParameterSpec, numParams>& parameterTable();

    BrakTarnProcessor();
    ~BrakTarnProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "BrakTarn"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void handleAsyncUpdate() override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Loads a file into a slot; true on success. On failure only lastError changes. */
    bool loadSlotFile (Slot slot, const juce::File& file);
    /** Empties a slot (lastError is not changed). */
    void clearSlot (Slot slot);
    /** Hands a capture (may be empty) to the pedal or amp slot's audio thread, reset for the
        prepared block size first. Off the audio thread. */
    void publishCapture (Slot slot, std::unique_ptr<LoadedCapture> capture);

    /** Applies factory rig `index` (parameters, slots, "preset"); nothing for a bad index. */
    void loadFactoryRig (int index);
    /** Sets a parameter in plain units with host notification; unknown ids do nothing. */
    void setParameterValue (const juce::String& id, float plainValue);

    /** Installs a stored state tree (tag already accepted) and reloads the slots from it. */
    void restoreState (const juce::XmlElement& xml);
    bool savePresetToFile (const juce::File& file);
    bool loadPresetFromFile (const juce::File& file);

    /** Slot word used in messages ("pedal", "amp", "cabinet"). */
    static const char* slotWord (Slot slot);
    /** State property holding the slot's full path ("pedalPath", "modelPath", "cabPath"). */
    static const char* slotPathProperty (Slot slot);
    /** State property holding the slot's library-relative path ("pedalRel", "modelRel", "cabRel"). */
    static const char* slotRelProperty (Slot slot);

    /** The latency the chain reports for a host rate (0 at 48 kHz). */
    static int latencyForSampleRate (double sampleRate);

    //==============================================================================
    // Shared with the editor, the hand-off and the tests. Declaration order is construction order.
    std::atomic<int> changeCount { 0 };
    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f };

    juce::AudioProcessorValueTreeState parameters;
    std::array<std::atomic<float>*, numParams> parameterValues {};

    /** A cabinet response read off the audio thread. The audio thread passes it on to the
        convolution, whose load calls must not overlap its processing. */
    struct CabinetResponse
    {
        juce::AudioBuffer<float> samples;
        double sampleRate = 0.0;
    };

    juce::SpinLock handoffLock;
    CaptureHandoff pedalHandoff { handoffLock }, ampHandoff { handoffLock };
    RealtimeHandoff<CabinetResponse> cabinetHandoff { handoffLock };

    juce::dsp::Convolution convolution;
    std::atomic<bool> irLoaded { false };
    std::atomic<bool> reprepareConvolution { false };
    juce::dsp::ProcessSpec processSpec { 0.0, 0, 1 };

    juce::dsp::NoiseGate<float> noiseGate;
    using MultiplicativeGain = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>;
    MultiplicativeGain inputGain { 1.0f }, outputGain { 1.0f }, levelMatchGain { 1.0f }, boostGain { 1.0f };

    bool resampling = false;
    PolyphaseResampler upsampler, downsampler;
    std::vector<float> monoBuffer, buffer48k, returnBuffer, outputFifo;

    FeedbackDelay delay;
    FdnReverb reverb;
    juce::SmoothedValue<float> delayMix { 0.0f }, reverbMix { 0.0f };
    std::vector<float> leftBuffer, rightBuffer;

    double sampleRate = 0.0;
    int blockSize = 0;
    int blockSize48 = 0;

    Library library;
    std::array<juce::String, 3> slotPaths;
    juce::String lastError;
    int currentProgram = 0;
    std::atomic<int> pendingProgram { -1 };

private:
    /** The pedal capture, the boost and the amp capture on k samples at 48 kHz, in place. */
    void runCaptures (float* block, int k) noexcept;

    /** Passes a response taken from the hand-off to the convolution. Allocates nothing. */
    void installCabinet (CabinetResponse& response) noexcept;

    /** Reads the start-up environment variables (last step of construction). */
    void applyStartupEnvironment();

    float rawValue (Param p) const noexcept { return parameterValues[(size_t) p]->load (std::memory_order_relaxed); }
    bool isOn (Param p) const noexcept { return rawValue (p) > 0.5f; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrakTarnProcessor)
};
