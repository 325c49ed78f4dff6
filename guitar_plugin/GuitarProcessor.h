#pragma once

#include "guitar_plugin/SampleBank.h"
#include "guitar_plugin/VoiceEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The five pickup choice texts of the "pickup" parameter, and the recording folder of each. */
extern const juce::StringArray pickupNames;
extern const juce::StringArray pickupFolders;

/** Value of GuitarProcessor::loadStatus. */
enum SampleLoadStatus : int
{
    sampleLoadLoading = 0,
    sampleLoadLoaded = 1,
    sampleLoadFailed = 2
};

//==============================================================================
/**
    The audio processor of BrakTarn Guitar: MIDI in, a sampled electric guitar out.

    Threading:
    - The host's thread constructs and destroys it and calls prepareToPlay, the program and the
      state operations; the host's audio thread calls processBlock; the message thread runs
      handleAsyncUpdate (factory styles) and loadPresetFile.
    - The sample loader (this object's juce::Thread) reads a pickup's recordings whenever one is
      requested and hands the finished SampleBank to the audio thread through three places
      (pending -> current -> retired) guarded by bankLock. The audio thread only moves pointers
      between the places and only try-locks while rendering in real time; banks are allocated
      and freed by the loader (or the destructor), never by the audio thread.
    - Requests (pickup, reload), the load status and the program indices are atomics.
*/
class GuitarProcessor : public juce::AudioProcessor,
                        public juce::Thread,
                        public juce::AsyncUpdater
{
public:
    GuitarProcessor();
    ~GuitarProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    //==============================================================================
    /** The sixteen factory styles are the host programs. */
    int getNumPrograms() override;
    int getCurrentProgram() override;
    /** Stores a style change (0..15, only when it differs from the current one); the style is
        applied on the message thread. Callable from any thread. */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Loads a ".btpreset" file of this plug-in: the parameters and "presetName" (the file's
        name), keeping the window width and the program number, and requests the preset's pickup.
        False, with nothing changed, for a missing, non-XML or foreign file. Message thread. */
    bool loadPresetFile (const juce::File& file);

    /** The folder that holds the pickup folders: <library root>/guitar/egfxset. */
    juce::File getSampleFolder() const;

    /** The state tree's "presetName", empty when absent. Message thread. */
    juce::String currentPresetName() const;

    /** Frets and bend shown on the fretboard, written by the audio thread. */
    const FretState& getPublishedFretState() const noexcept { return voiceEngine.getPublishedFretState(); }

    /** The sampler; only for inspection while no block is being processed. */
    const VoiceEngine& getVoiceEngine() const noexcept { return voiceEngine; }

    //==============================================================================
    /** The parameters in host order. */
    static constexpr int numParameters = 13;
    static const std::array<const char*, numParameters> parameterIds;

    juce::AudioProcessorValueTreeState parameters;

private:
    VoiceEngine voiceEngine;
    std::array<std::atomic<float>*, numParameters> parameterValues {};

    juce::SpinLock bankLock;
    std::unique_ptr<SampleBank> currentBank;
    std::unique_ptr<SampleBank> pendingBank;
    std::unique_ptr<SampleBank> retiredBank;
    std::atomic<bool> bankReady { false };

public:
    /** Pickup whose bank is wanted; setting it and calling notify() starts a load. */
    std::atomic<int> requestedPickup { -1 };
    /** Pickup of the last finished load, successful or not. */
    std::atomic<int> loadedPickup { -1 };
    /** Reload the requested pickup even when it is already loaded (new library folder). */
    std::atomic<bool> reloadRequested { false };
    /** The loader is between a wake-up and the end of its work. */
    std::atomic<bool> loaderBusy { true };
    /** A SampleLoadStatus, shown by the editor. */
    std::atomic<int> loadStatus { sampleLoadLoading };

private:
    std::vector<float> renderBuffer;

public:
    /** Factory style reported to the host. */
    std::atomic<int> currentProgram { 0 };
    /** Style waiting to be applied on the message thread, -1 none. */
    std::atomic<int> pendingProgram { -1 };

    /** Applies the pending factory style (message thread). */
    void handleAsyncUpdate() override;

private:
    void run() override;

    int pickupParameterValue() const noexcept;
    void requestPickup (int pickup);
    void waitForLoaderOffline() noexcept;
    void adoptPendingBank (bool mayWaitForLock) noexcept;
    void copySettingsIntoEngine() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuitarProcessor)
};
