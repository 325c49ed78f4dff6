#pragma once

#include "amp_plugin/AmpEngine.h"
#include "amp_plugin/DelayedBypass.h"
#include "amp_plugin/Library.h"
#include "plugin_kit/HostProgramChange.h"
#include "plugin_kit/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

/**
    The BrakTarn amp-and-effects processor: the host parameters, the three slots, the factory
    rigs as programs, presets, host state and the start-up environment variables, around an
    AmpEngine that does the sound.

    Threading:
    - processBlock, processBlockBypassed and reset run on the audio thread and never allocate,
      free or wait.
    - The host constructs the processor and saves and restores its state on its own thread; on
      Linux that is not the plug-in's message thread until a host run loop attaches (before, the
      plug-in runs its own). The message thread runs the async update, the program timer, the
      editor, and the parameter tree's own timer, which writes parameter values into the state
      tree. So off the message thread the live tree is only copied or replaced as a whole (under
      the value-tree state's lock); only construction, which writes the start-up rig into it,
      holds the message thread still (JUCE's message manager lock) for that time.
    - Slot, rig, preset and library operations run synchronously on the thread that calls them:
      the message thread, or the constructing thread at start-up. Captures and cabinet responses
      reach the audio thread through the engine.
    - stateLock (getStateLock) serialises state restores and saves, presets, rigs, slot and
      library changes; the audio thread never takes it. The editor reads the slot paths, the
      library, the last error and the state tree's properties only while holding it, and on its
      timer only tries it, so a restore running on a host's thread never stalls the editor.
    - setCurrentProgram may come on any thread, the audio thread included; it only hands the
      program to programChange, which applies the rig on the message thread once the change has
      settled, unless a state restore or preset load drops it first.
*/
class BrakTarnProcessor : public juce::AudioProcessor
{
public:
    /** The three slots in chain order. */
    enum Slot
    {
        pedal = 0,
        amp = 1,
        cabinet = 2
    };

    /** The fifteen host parameters in host order (rows of parameterTable). */
    enum Param
    {
        pInput,
        pGate,
        pBoost,
        pOutput,
        pPedalOn,
        pAmpOn,
        pCabOn,
        pLevelMatch,
        pDelayOn,
        pDelayTime,
        pDelayFeedback,
        pDelayMix,
        pReverbOn,
        pReverbDecay,
        pReverbMix,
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
    /** The host's bypass (the VST3 wrapper's own Bypass parameter): the input, each channel
        delayed by the reported latency, while the chain runs on unheard; 10 ms crossfades at
        each switch (DelayedBypass). Allocates nothing. */
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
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

    /** Applies a pending host program change now, without waiting for it to settle. Message
        thread. */
    void applyPendingProgram() { programChange.applyNow(); }
    /** The pending host program change (see HostProgramChange). */
    HostProgramChange& getProgramChange() noexcept { return programChange; }

    //==============================================================================
    /** Loads a file into a slot; true on success. On failure only the last error changes. */
    bool loadSlotFile (Slot slot, const juce::File& file);
    /** Empties a slot (the last error is not changed). */
    void clearSlot (Slot slot);

    /** Applies factory rig `index` (parameters, slots, preset name); nothing for a bad index. */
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
    /** Shows the message of an operation the editor runs itself (storing the library folder)
        where the processor's own messages go: the last error text. Counts a change. */
    void reportProblem (const juce::String& message);

    //==============================================================================
    /** Held while the editor reads the state tree's properties, and tried by its timer before
        it reads anything (see the class notes). */
    juce::CriticalSection& getStateLock() noexcept { return stateLock; }

    /** Full path of the file in a slot; empty when the slot is empty. Takes stateLock. */
    juce::String getSlotPath (Slot slot) const;
    /** The sound library; its root is the root of the slots' relative paths. Changed only by
        the constructor and setLibraryRoot / rescanLibrary, on the message thread. */
    const Library& getLibrary() const noexcept { return library; }
    /** Messages of the last load, rig or preset operation joined with "; "; empty on success.
        Takes stateLock. */
    juce::String getLastError() const;

    /** Slot word used in messages ("pedal", "amp", "cabinet"). */
    static const char* slotWord (Slot slot);
    /** State property holding the slot's full path (StateKeys::slotPath). */
    static const char* slotPathProperty (Slot slot);
    /** State property holding the slot's library-relative path (StateKeys::slotRelativePath). */
    static const char* slotRelProperty (Slot slot);

    //==============================================================================
    // Read by the editor. Declaration order is construction order.
    std::atomic<int> changeCount { 0 };                       ///< raised by every visible change
    std::atomic<float> peakLeft { 0.0f }, peakRight { 0.0f }; ///< raised by the audio thread

    juce::AudioProcessorValueTreeState parameters;

private:
    /** A slot's file, read and ready for the engine: a capture, or a cabinet response. */
    struct SlotContent
    {
        std::unique_ptr<LoadedCapture> capture;
        juce::AudioBuffer<float> response;
        double responseRate = 0.0;
    };

    AmpSettings readSettings() const noexcept;
    void process (juce::AudioBuffer<float>& buffer, bool bypassed);
    void setParameterValue (Param param, float plainValue);
    void applyStartupEnvironment();

    /** Reads a file for a slot without touching the processor; false with the message. */
    static bool readSlotFile (Slot slot, const juce::File& file, SlotContent& content, juce::String& error);
    /** Hands read content to the engine and records the slot's file. stateLock held. */
    void installSlot (Slot slot, SlotContent&& content, const juce::File& file);
    /** Empties a slot in the engine and in the records. stateLock held. */
    void emptySlot (Slot slot);
    /** A slot's properties in a state tree: the preset name emptied, the file's full and library-
        relative path (both empty for no file). */
    void writeSlotProperties (juce::ValueTree& state, Slot slot, const juce::File& file) const;

    std::array<std::atomic<float>*, numParams> parameterValues {};
    AmpEngine engine;
    DelayedBypass bypass;

    Library library;
    std::array<juce::String, 3> slotPaths;
    juce::String lastError;
    std::atomic<int> currentProgram { 0 };
    juce::CriticalSection stateLock; ///< never taken on the audio thread
    HostProgramChange programChange { stateLock, [this] (int index) { loadFactoryRig (index); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrakTarnProcessor)
};
