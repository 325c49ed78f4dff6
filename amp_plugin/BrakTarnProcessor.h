#pragma once

#include "amp_plugin/AmpEngine.h"
#include "amp_plugin/Library.h"
#include "plugin_kit/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/**
    The BrakTarn amp-and-effects processor: the host parameters, the three slots, the factory
    rigs as programs, presets, host state and the start-up environment variables, around an
    AmpEngine that does the sound.

    Threading: processBlock and reset run on the audio thread and never allocate, free or
    wait. The slot, rig, preset, state and library operations run synchronously on the thread
    that calls them (the message thread, or a host thread for construction and state restore)
    and hand captures and cabinet responses to the audio thread through the engine. A host may
    restore or save its state on its own thread while the message thread applies a program
    change or a preset (on Linux the plug-in's message thread is its own until a host run loop
    attaches): state restores and saves, preset loads and saves, factory rigs and slot changes
    take stateLock, so they never interleave. setCurrentProgram may come on the audio thread; it
    only stores the program and triggers the async updater.

    The editor reads, on the message thread: changeCount, the two peak meters (taking them with
    an exchange to zero), getSlotPath, getLibrary, getLastError and the state tree of
    `parameters`; it calls the slot, rig, preset and library operations below.
*/
class BrakTarnProcessor : public juce::AudioProcessor,
                          public juce::AsyncUpdater
{
public:
    /** The three slots in chain order. */
    enum Slot { pedal = 0, amp = 1, cabinet = 2 };

    /** The fifteen host parameters in host order (rows of parameterTable). */
    enum Param
    {
        pInput, pGate, pBoost, pOutput, pPedalOn, pAmpOn, pCabOn, pLevelMatch,
        pDelayOn, pDelayTime, pDelayFeedback, pDelayMix, pReverbOn, pReverbDecay, pReverbMix,
        numParams
    };

    /** The host parameters in host order: identifiers, names, ranges, defaults and units. */
    static const std::array<ParameterSpec, numParams>& parameterTable();
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    BrakTarnProcessor();
    ~BrakTarnProcessor() override;

    //==============================================================================
    const juce::String getName() const override { return "BrakTarn"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** Silences the delay and reverb tails and clears the gate, the converters and the
        captures' and cabinet's histories (a host's flush, e.g. at a stop). Allocates nothing. */
    void reset() override;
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
    /** Loads a file into a slot; true on success. On failure only the last error changes. */
    bool loadSlotFile (Slot slot, const juce::File& file);
    /** Empties a slot (the last error is not changed). */
    void clearSlot (Slot slot);

    /** Applies factory rig `index` (parameters, slots, "preset"); nothing for a bad index. */
    void loadFactoryRig (int index);
    /** Sets a parameter in plain units with host notification; unknown ids do nothing. */
    void setParameterValue (const juce::String& id, float plainValue);

    /** Installs a stored state tree (tag already accepted) and reloads the slots from it. */
    void restoreState (const juce::XmlElement& xml);
    bool savePresetToFile (const juce::File& file);
    bool loadPresetFromFile (const juce::File& file);

    /** Scans a newly chosen library folder (and counts a change). */
    void setLibraryRoot (const juce::File& folder);
    /** Scans the library folder again. */
    void rescanLibrary();

    //==============================================================================
    /** Full path of the file in a slot; empty when the slot is empty. */
    juce::String getSlotPath (Slot slot) const { return slotPaths[(size_t) slot]; }
    /** The sound library; its root is the root of the slots' relative paths. */
    const Library& getLibrary() const noexcept { return library; }
    /** Messages of the last load, rig or preset operation joined with "; "; empty on success. */
    juce::String getLastError() const { return lastError; }

    /** Slot word used in messages ("pedal", "amp", "cabinet"). */
    static const char* slotWord (Slot slot);
    /** State property holding the slot's full path ("pedalPath", "modelPath", "cabPath"). */
    static const char* slotPathProperty (Slot slot);
    /** State property holding the slot's library-relative path ("pedalRel", "modelRel", "cabRel"). */
    static const char* slotRelProperty (Slot slot);

    //==============================================================================
    // Read by the editor. Declaration order is construction order.
    std::atomic<int> changeCount { 0 };                  ///< raised by every visible change
    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f }; ///< raised by the audio thread

    juce::AudioProcessorValueTreeState parameters;

private:
    AmpSettings readSettings() const noexcept;
    void setParameterValue (Param param, float plainValue);
    void applyStartupEnvironment();

    std::array<std::atomic<float>*, numParams> parameterValues {};
    AmpEngine engine;

    Library library;
    std::array<juce::String, 3> slotPaths;
    juce::String lastError;
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> pendingProgram { -1 };
    juce::CriticalSection stateLock; ///< never taken on the audio thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrakTarnProcessor)
};
