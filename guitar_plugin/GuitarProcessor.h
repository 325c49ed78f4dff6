#pragma once

#include "guitar_plugin/SampleBank.h"
#include "guitar_plugin/VoiceEngine.h"
#include "plugin_kit/BypassCrossfade.h"
#include "plugin_kit/HostProgramChange.h"
#include "plugin_kit/ParameterTable.h"
#include "plugin_kit/RealtimeHandoff.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The five pickup choice texts of the pickup parameter, and the recording folder of each. (Made
    on first use: the parameter table may be built while other files' statics are set up.) */
const juce::StringArray& pickupNames();
const juce::StringArray& pickupFolders();

/** Value of GuitarProcessor::getLoadStatus(). */
enum SampleLoadStatus : int
{
    sampleLoadLoading = 0,
    sampleLoadLoaded = 1,
    sampleLoadFailed = 2
};

//==============================================================================
/**
    The audio processor of BrakTarn Guitar: MIDI in, a sampled electric guitar out. It owns the
    parameters, the factory styles as host programs, the host state and presets, and the sample
    loader; the sound is the VoiceEngine's.

    Threading:
    - The host's thread constructs and destroys it and calls prepareToPlay, the program and the
      state operations; the host's audio thread calls processBlock, processBlockBypassed and
      reset; the message thread applies factory styles and runs loadPresetFile and the editor.
    - The sample loader (this object's juce::Thread) reads a pickup's recordings whenever one is
      requested and hands the finished SampleBank to the audio thread through a RealtimeHandoff
      (pending -> current -> retired) guarded by bankLock. The audio thread only moves pointers
      between the places; it tries the lock once per block while rendering in real time and
      waits for it only while the host renders offline. Banks are allocated and freed by the
      loader (or the destructor), never by the audio thread.
    - Requests (pickup, reload), the load status and the program indices are atomics.
    - A host may restore or save its state on its own thread while the message thread applies a
      style (on Linux the plug-in's message thread is its own until a host run loop attaches):
      the state restore and save, preset loads and the applying of a style take stateLock, so
      they never interleave and a restored state is never overwritten by an earlier style.
      setCurrentProgram may come on any thread, the audio thread included; it only hands the
      style to styleChange, which applies it on the message thread once the change has settled,
      unless a state restore or preset load drops it first (see HostProgramChange).

    The editor reads, on the message thread: getPublishedFretState, getLoadStatus,
    getCurrentProgram, getSampleFolder, and under stateLock (tried only on its timer)
    currentPresetName, getLastError and the state tree of `parameters`; it calls chooseStyle,
    loadPresetFile, savePresetToFile, reportProblem and reloadSamples.
*/
class GuitarProcessor : public juce::AudioProcessor,
                        public juce::Thread
{
public:
    GuitarProcessor();
    ~GuitarProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** Silences every voice and forgets the held notes and the wheel's glide (a host's flush,
        e.g. at a stop or before a bounce), and starts the hand, the strum and the seeded
        gain and detune spread again as in a new instance, so that the same MIDI afterwards
        gives the same audio (VoiceEngine::reset). Allocates nothing. */
    void reset() override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /** The host's bypass (the VST3 wrapper's own Bypass parameter) mutes the output with a
        10 ms fade while the guitar plays on unheard: every MIDI event is handled as in
        processBlock, so a note let go meanwhile is not heard again, and one still held is
        heard on when the bypass ends. Allocates nothing. */
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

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
    /** Makes factory style 0..15 the current program and applies it on the message thread, even
        when it is the current one already (the editor's style menu and arrows). Clears the last
        error. */
    void chooseStyle (int index);

    /** Applies a pending style change now, without waiting for it to settle. Message thread. */
    void applyPendingProgram() { styleChange.applyNow(); }
    /** The pending style change (see HostProgramChange). */
    HostProgramChange& getProgramChange() noexcept { return styleChange; }

    /** Held while reading or writing the state tree's properties; the audio thread never takes
        it. */
    juce::CriticalSection& getStateLock() noexcept { return stateLock; }

    /** Loads a ".btpreset" file of this plug-in: the parameters and the preset name (the file's
        name), keeping the window width and the program number, and requests the preset's pickup.
        False, with nothing changed but the last error, for a missing, non-XML or foreign file;
        then problem, when given, receives the reason (a phrase to follow the file's name).
        Message thread. */
    bool loadPresetFile (const juce::File& file, juce::String* problem = nullptr);

    /** Writes the current settings as a preset to the file; on success the file's name becomes
        the preset name, on failure only the last error changes. Message thread. */
    bool savePresetToFile (const juce::File& file);

    /** Why the last preset or style operation failed (or a problem the editor reported); empty
        when the last one succeeded. Takes stateLock. */
    juce::String getLastError() const;
    /** Shows the message of an operation the editor runs itself (storing the library folder)
        where the processor's own messages go: the last error text. */
    void reportProblem (const juce::String& message);

    /** Reloads the current pickup's recordings (after a new library folder was chosen). */
    void reloadSamples();

    /** The folder that holds the pickup folders: <library root>/guitar/egfxset. */
    juce::File getSampleFolder() const;

    /** The state tree's preset name (StateKeys::presetName), empty when absent. Message thread; takes stateLock. */
    juce::String currentPresetName() const;

    /** Frets and bend shown on the fretboard, written by the audio thread; any thread may read. */
    const FretState& getPublishedFretState() const noexcept { return voiceEngine.getPublishedFretState(); }

    /** Whether the requested pickup's recordings are loading, loaded or missing. Any thread. */
    SampleLoadStatus getLoadStatus() const noexcept { return (SampleLoadStatus) loadStatus.load(); }

    /** Where the sample loader stands; any thread may read. */
    struct LoaderState
    {
        int requestedPickup; ///< pickup whose recordings are wanted
        int loadedPickup;    ///< pickup of the last finished load, successful or not (-1 none)
        bool busy;           ///< between a wake-up and the end of its work
    };
    LoaderState getLoaderState() const noexcept;

    /** The sampler; only for inspection while no block is being processed. */
    const VoiceEngine& getVoiceEngine() const noexcept { return voiceEngine; }

    //==============================================================================
    /** The thirteen host parameters in host order (rows of parameterTable); the first eleven,
        pickup to tone, are the ones a factory style sets. */
    enum Param
    {
        pPickup,
        pMode,
        pLegato,
        pBendTime,
        pVibDepth,
        pVibRate,
        pVibDelay,
        pMute,
        pRelease,
        pStrum,
        pTone,
        pVolume,
        pWheelRange,
        numParams
    };

    /** The host parameters in host order: identifiers, names, ranges, defaults and units. */
    static const std::array<ParameterSpec, numParams>& parameterTable();

    juce::AudioProcessorValueTreeState parameters;

private:
    VoiceEngine voiceEngine;
    std::array<std::atomic<float>*, numParams> parameterValues {};

    juce::SpinLock bankLock;
    RealtimeHandoff<SampleBank> banks; ///< current, pending and retired bank, guarded by bankLock

    std::atomic<int> requestedPickup { -1 };
    std::atomic<int> loadedPickup { -1 };
    std::atomic<bool> reloadRequested { false };
    std::atomic<bool> loaderBusy { true };
    std::atomic<int> loadStatus { sampleLoadLoading };

    std::vector<float> renderBuffer; ///< one piece of a host block: the prepared size, at least 16
    BypassCrossfade muting;          ///< audio thread: fades the output out and in at the host's bypass

    std::atomic<int> currentProgram { 0 };
    juce::String lastError;          ///< guarded by stateLock
    juce::CriticalSection stateLock; ///< never taken on the audio thread
    HostProgramChange styleChange { stateLock, [this] (int index) { applyStyle (index); } };

    /** Sets the style's parameters; stateLock held. */
    void applyStyle (int index);
    void run() override;
    void play (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);

    int pickupParameterValue() const noexcept;
    void requestPickup (int pickup);
    void waitForLoaderOffline() noexcept;
    void adoptPendingBank (bool mayWaitForLock) noexcept;
    PlayingSettings settingsFromParameters() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuitarProcessor)
};
