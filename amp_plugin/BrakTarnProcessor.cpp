#include "amp_plugin/BrakTarnProcessor.h"

#include "amp_plugin/BrakTarnEditor.h"
#include "amp_plugin/CabinetFile.h"
#include "amp_plugin/FactoryRigs.h"
#include "amp_plugin/StartupEnvironment.h"
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/StateFormat.h"
#include "plugin_kit/StateKeys.h"

#include <optional>

namespace
{
int numberOfRigs() { return (int) factoryRigs().size(); }

/** Stored slot paths count as absolute only in this platform's own form. A "~" path would
    depend on whose home folder reads the state, so it is not taken. */
bool isAbsoluteStoredPath (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && ! path.startsWithChar ('~');
}

void raisePeak (std::atomic<float>& meter, float peak) noexcept
{
    meter.exchange (juce::jmax (meter.load(), peak));
}

/** Holds the message thread still (JUCE's message manager lock) while the calling thread is not
    the message thread and a message loop is running; does nothing on the message thread. */
class ScopedMessageThreadHold
{
public:
    ScopedMessageThreadHold()
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager != nullptr && ! messageManager->currentThreadHasLockedMessageManager()
            && ! messageManager->hasStopMessageBeenSent())
            lock.emplace();
    }

private:
    std::optional<juce::MessageManagerLock> lock;
};
} // namespace

const std::array<ParameterSpec, BrakTarnProcessor::numParams>& BrakTarnProcessor::parameterTable()
{
    using P = ParameterSpec;
    static const std::array<ParameterSpec, numParams> table {
        P::number ("input", "Input", -24.0f, 24.0f, 0.1f, 0.0f, "dB"),
        P::number ("gate", "Gate", -90.0f, -20.0f, 0.5f, -90.0f, "dB"),
        P::number ("boost", "Boost", -18.0f, 18.0f, 0.1f, 0.0f, "dB"),
        P::number ("output", "Output", -24.0f, 24.0f, 0.1f, 0.0f, "dB"),
        P::toggle ("pedalOn", "Pedal", true),
        P::toggle ("ampOn", "Amp", true),
        P::toggle ("cabOn", "Cab", true),
        P::toggle ("levelMatch", "Level Match", true),
        P::toggle ("delayOn", "Delay", false),
        P::centred ("delayTime", "Delay Time", 40.0f, 1200.0f, 1.0f, 380.0f, 380.0f, "ms"),
        P::number ("delayFeedback", "Delay Repeats", 0.0f, 90.0f, 0.1f, 30.0f, "%"),
        P::number ("delayMix", "Delay Mix", 0.0f, 100.0f, 0.1f, 20.0f, "%"),
        P::toggle ("reverbOn", "Reverb", false),
        P::centred ("reverbDecay", "Reverb Decay", 0.3f, 8.0f, 0.01f, 2.0f, 2.0f, "s"),
        P::number ("reverbMix", "Reverb Mix", 0.0f, 100.0f, 0.1f, 20.0f, "%"),
    };
    return table;
}

juce::AudioProcessorValueTreeState::ParameterLayout BrakTarnProcessor::createParameterLayout()
{
    return makeParameterLayout (parameterTable());
}

BrakTarnProcessor::BrakTarnProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, StateKeys::ampTreeType, createParameterLayout())
{
    parameterValues = findRawValues (parameters, parameterTable());

    // A host may construct the processor on its own thread while the plug-in's message thread
    // already runs the parameter tree's timer, which writes parameter values into the same tree
    // as the start-up rig and variables write their properties: the message thread waits.
    const ScopedMessageThreadHold messageThreadHeld;
    library.scan (findLibraryRoot());
    applyStartupEnvironment();
}

BrakTarnProcessor::~BrakTarnProcessor() = default;

//==============================================================================
const char* BrakTarnProcessor::slotWord (Slot slot)
{
    static const char* const words[] { "pedal", "amp", "cabinet" };
    return words[(int) slot];
}

const char* BrakTarnProcessor::slotPathProperty (Slot slot)
{
    return StateKeys::slotPath[(int) slot];
}

const char* BrakTarnProcessor::slotRelProperty (Slot slot)
{
    return StateKeys::slotRelativePath[(int) slot];
}

bool BrakTarnProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* BrakTarnProcessor::createEditor()
{
    return new BrakTarnEditor (*this);
}

//==============================================================================
AmpSettings BrakTarnProcessor::readSettings() const noexcept
{
    auto value = [this] (Param p) { return readLimitedValue (parameterTable(), parameterValues, (size_t) p); };
    auto on = [&] (Param p) { return value (p) > 0.5f; };

    AmpSettings s;
    s.inputDb = value (pInput);
    s.gateDb = value (pGate);
    s.boostDb = value (pBoost);
    s.outputDb = value (pOutput);
    s.pedalOn = on (pPedalOn);
    s.ampOn = on (pAmpOn);
    s.cabOn = on (pCabOn);
    s.levelMatch = on (pLevelMatch);
    s.delayOn = on (pDelayOn);
    s.delayTimeMs = value (pDelayTime);
    s.delayFeedbackPercent = value (pDelayFeedback);
    s.delayMixPercent = value (pDelayMix);
    s.reverbOn = on (pReverbOn);
    s.reverbDecaySeconds = value (pReverbDecay);
    s.reverbMixPercent = value (pReverbMix);
    return s;
}

void BrakTarnProcessor::prepareToPlay (double fs, int maximumExpectedSamplesPerBlock)
{
    engine.setSettings (readSettings());
    engine.prepare ({ fs, (juce::uint32) juce::jmax (0, maximumExpectedSamplesPerBlock), 1 });

    const auto latency = engine.getLatencyInSamples();
    bypass.prepare (fs, latency, maximumExpectedSamplesPerBlock);
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void BrakTarnProcessor::releaseResources()
{
    engine.releaseResources();
}

void BrakTarnProcessor::reset()
{
    engine.reset();
    bypass.reset();
}

void BrakTarnProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void BrakTarnProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void BrakTarnProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const juce::ScopedNoDenormals noDenormals;

    engine.setSettings (readSettings());
    const int in = getTotalNumInputChannels(), out = getTotalNumOutputChannels();
    const auto rendering = isNonRealtime() ? AmpEngine::Rendering::offline : AmpEngine::Rendering::realtime;

    OutputPeaks peaks;
    const bool mixed = bypass.process (buffer, in, out, bypassed, [&] (juce::AudioBuffer<float>& block) {
        const auto blockPeaks = engine.process (block, in, out, rendering);
        peaks.left = juce::jmax (peaks.left, blockPeaks.left);
        peaks.right = juce::jmax (peaks.right, blockPeaks.right);
    });

    // The meters show what leaves the plug-in: bypassed, the delayed input.
    if (const int channels = juce::jmin (out, buffer.getNumChannels()); mixed && channels > 0)
    {
        const int n = buffer.getNumSamples();
        peaks.left = buffer.getMagnitude (0, 0, n);
        peaks.right = channels > 1 ? buffer.getMagnitude (1, 0, n) : peaks.left;
    }
    raisePeak (peakLeft, peaks.left);
    raisePeak (peakRight, peaks.right);
}

double BrakTarnProcessor::getTailLengthSeconds() const
{
    const auto s = readSettings();
    double tail = s.reverbOn ? (double) s.reverbDecaySeconds : 0.0;
    if (s.delayOn)
        tail += juce::jmin (8.0, ((double) s.delayFeedbackPercent * 0.1 + 1.0) * (double) s.delayTimeMs * 0.001);
    return tail;
}

//==============================================================================
bool BrakTarnProcessor::readSlotFile (Slot slot, const juce::File& file, SlotContent& content, juce::String& error)
{
    if (slot != cabinet)
    {
        content.capture = loadCapture (file, error);
        return content.capture != nullptr;
    }

    // Read here, as the convolution would read it (one or two channels, the whole file, within
    // the cabinet limits); the engine trims it and makes it for the session's rate and level,
    // and the convolution builds it on its own loader thread.
    return readCabinetFile (file, content.response, content.responseRate, error);
}

void BrakTarnProcessor::installSlot (Slot slot, SlotContent&& content, const juce::File& file)
{
    if (slot == cabinet)
        engine.publishCabinet (std::move (content.response), content.responseRate);
    else
        engine.publishCapture (slot == pedal ? AmpEngine::CaptureSlot::pedal : AmpEngine::CaptureSlot::amp,
                               std::move (content.capture));

    slotPaths[(size_t) slot] = file.getFullPathName();
    ++changeCount;
}

void BrakTarnProcessor::emptySlot (Slot slot)
{
    if (slot == cabinet)
        engine.clearCabinet();
    else
        engine.publishCapture (slot == pedal ? AmpEngine::CaptureSlot::pedal : AmpEngine::CaptureSlot::amp, nullptr);

    slotPaths[(size_t) slot].clear();
    ++changeCount;
}

void BrakTarnProcessor::writeSlotProperties (juce::ValueTree& state, Slot slot, const juce::File& file) const
{
    juce::String relative;
    if (file != juce::File() && library.root != juce::File() && file.isAChildOf (library.root))
        relative = file.getRelativePathFrom (library.root).replaceCharacter ('\\', '/');

    state.setProperty (StateKeys::preset, juce::String(), nullptr);
    state.setProperty (slotPathProperty (slot), file == juce::File() ? juce::String() : file.getFullPathName(), nullptr);
    state.setProperty (slotRelProperty (slot), relative, nullptr);
}

bool BrakTarnProcessor::loadSlotFile (Slot slot, const juce::File& file)
{
    const juce::ScopedLock lock (stateLock);
    SlotContent content;
    juce::String error;

    if (! readSlotFile (slot, file, content, error))
    {
        lastError = error;
        return false;
    }

    installSlot (slot, std::move (content), file);
    lastError.clear();
    writeSlotProperties (parameters.state, slot, file);
    return true;
}

void BrakTarnProcessor::clearSlot (Slot slot)
{
    const juce::ScopedLock lock (stateLock);
    emptySlot (slot);
    writeSlotProperties (parameters.state, slot, {});
}

juce::String BrakTarnProcessor::getSlotPath (Slot slot) const
{
    const juce::ScopedLock lock (stateLock);
    return slotPaths[(size_t) slot];
}

juce::String BrakTarnProcessor::getLastError() const
{
    const juce::ScopedLock lock (stateLock);
    return lastError;
}

void BrakTarnProcessor::setLibraryRoot (const juce::File& folder)
{
    const juce::ScopedLock lock (stateLock);
    library.scan (folder);
    ++changeCount;
}

void BrakTarnProcessor::reportProblem (const juce::String& message)
{
    const juce::ScopedLock lock (stateLock);
    lastError = message;
    ++changeCount;
}

void BrakTarnProcessor::rescanLibrary()
{
    const juce::ScopedLock lock (stateLock);
    library.scan (library.root);
}

//==============================================================================
// Factory rigs are the host programs. A host program change only stores the index; the
// message thread applies the rig (parameters and file loads) once the change has settled, and a
// state restore that comes first drops it (see HostProgramChange).

int BrakTarnProcessor::getNumPrograms() { return numberOfRigs(); }

int BrakTarnProcessor::getCurrentProgram() { return currentProgram; }

void BrakTarnProcessor::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, numberOfRigs()) || index == currentProgram)
        return;

    currentProgram = index;
    programChange.request (index);
}

const juce::String BrakTarnProcessor::getProgramName (int index)
{
    if (! juce::isPositiveAndBelow (index, numberOfRigs()))
        return {};

    return factoryRigs()[(size_t) index].name;
}

void BrakTarnProcessor::setParameterValue (const juce::String& id, float plainValue)
{
    setPlainValueNotifyingHost (parameters, id, plainValue);
}

void BrakTarnProcessor::setParameterValue (Param param, float plainValue)
{
    setParameterValue (parameterTable()[(size_t) param].id, plainValue);
}

void BrakTarnProcessor::loadFactoryRig (int index)
{
    if (! juce::isPositiveAndBelow (index, numberOfRigs()))
        return;

    const juce::ScopedLock lock (stateLock);
    const auto& rig = factoryRigs()[(size_t) index];
    currentProgram = index;

    setParameterValue (pInput, rig.inputDb);
    setParameterValue (pGate, rig.gateDb);
    setParameterValue (pBoost, rig.boostDb);
    setParameterValue (pOutput, rig.outputDb);
    setParameterValue (pLevelMatch, 1.0f);

    const bool delayOn = rig.delayMixPercent > 0.0f;
    const bool reverbOn = rig.reverbMixPercent > 0.0f;
    setParameterValue (pDelayOn, delayOn ? 1.0f : 0.0f);
    setParameterValue (pReverbOn, reverbOn ? 1.0f : 0.0f);

    // An effect the rig leaves off keeps the user's last settings for it.
    if (delayOn)
    {
        setParameterValue (pDelayTime, rig.delayTimeMs);
        setParameterValue (pDelayFeedback, rig.delayFeedbackPercent);
        setParameterValue (pDelayMix, rig.delayMixPercent);
    }

    if (reverbOn)
    {
        setParameterValue (pReverbDecay, rig.reverbDecaySeconds);
        setParameterValue (pReverbMix, rig.reverbMixPercent);
    }

    juce::StringArray messages;
    const juce::String* files[] { &rig.pedalFile, &rig.ampFile, &rig.cabFile };
    const Param switches[] { pPedalOn, pAmpOn, pCabOn };

    for (auto slot : { pedal, amp, cabinet })
    {
        const auto& relativePath = *files[slot];

        if (relativePath.isEmpty())
        {
            clearSlot (slot);
            continue;
        }

        setParameterValue (switches[slot], 1.0f);
        const auto file = library.resolve (relativePath);

        if (! file.existsAsFile())
        {
            // Without a library root there is no resolved file: name the rig's own file.
            const auto name = file == juce::File() ? relativePath.fromLastOccurrenceOf ("/", false, false)
                                                   : file.getFileName();
            messages.add (juce::String (slotWord (slot)) + " \"" + name + "\" is not in the library");
            continue;
        }

        if (! loadSlotFile (slot, file))
            messages.add (lastError);
    }

    parameters.state.setProperty (StateKeys::preset, rig.name, nullptr);
    lastError = messages.joinIntoString ("; ");
    ++changeCount;
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
// Host state and preset files. Both carry the parameter tree with its properties; a preset
// leaves out what belongs to the host session (window width, program) and stores each slot's
// file relative to the library when it lies inside it, so presets move with the library.

void BrakTarnProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);
    auto state = parameters.copyState();
    state.setProperty (StateKeys::program, currentProgram.load(), nullptr);
    writeStateBlock (state, destData);
}

void BrakTarnProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = readStateBlock (data, sizeInBytes, parameters.state.getType().toString()))
        restoreState (*xml);
}

void BrakTarnProcessor::restoreState (const juce::XmlElement& xml)
{
    const juce::ScopedLock lock (stateLock);
    programChange.drop(); // a host program change not yet applied is dropped

    // The files are read and the slot properties written into the new tree before it replaces
    // the live one: a host restores on its own thread, where the live tree is only replaced as a
    // whole (under the value-tree state's own lock), because the message thread may be writing
    // parameter values into it at the same time.
    auto state = juce::ValueTree::fromXml (xml);
    const auto presetName = state.getProperty (StateKeys::preset).toString();

    juce::StringArray messages;
    std::array<std::optional<SlotContent>, 3> loads;
    std::array<juce::File, 3> loadedFiles;
    std::array<bool, 3> clears {};

    for (auto slot : { pedal, amp, cabinet })
    {
        const auto path = state.getProperty (slotPathProperty (slot)).toString();
        const auto rel = state.getProperty (slotRelProperty (slot)).toString();

        if (path.isEmpty() && rel.isEmpty())
        {
            if (slotPaths[(size_t) slot].isNotEmpty())
            {
                clears[(size_t) slot] = true;
                writeSlotProperties (state, slot, {});
            }
            continue;
        }

        juce::File file;
        if (isAbsoluteStoredPath (path))
            file = juce::File (path);

        if (file == juce::File() || ! file.existsAsFile())
            file = library.resolve (rel);

        if (! file.existsAsFile())
        {
            // The slot keeps what it holds.
            messages.add (juce::String (slotWord (slot)) + " file is missing: " + (rel.isNotEmpty() ? rel : path));
            continue;
        }

        if (slotPaths[(size_t) slot].equalsIgnoreCase (file.getFullPathName()))
            continue; // already playing: restoring the same state twice loads nothing

        SlotContent content;
        juce::String error;
        if (! readSlotFile (slot, file, content, error))
        {
            messages.add (error);
            continue;
        }

        writeSlotProperties (state, slot, file);
        loads[(size_t) slot].emplace (std::move (content));
        loadedFiles[(size_t) slot] = file;
    }

    state.setProperty (StateKeys::preset, presetName, nullptr);
    replaceStateExactly (parameters, state);

    const auto& rigs = factoryRigs();
    const auto lastRig = (int) rigs.size() - 1;
    currentProgram = juce::jlimit (0, lastRig, (int) state.getProperty (StateKeys::program, currentProgram.load()));

    // A preset named after a factory rig is that rig, whatever program number was stored.
    for (size_t i = 0; i < rigs.size(); ++i)
        if (rigs[i].name == presetName)
            currentProgram = (int) i;

    for (auto slot : { pedal, amp, cabinet })
    {
        if (clears[(size_t) slot])
            emptySlot (slot);
        else if (loads[(size_t) slot].has_value())
            installSlot (slot, std::move (*loads[(size_t) slot]), loadedFiles[(size_t) slot]);
    }

    lastError = messages.joinIntoString ("; ");
    ++changeCount;
}

bool BrakTarnProcessor::savePresetToFile (const juce::File& file)
{
    const juce::ScopedLock lock (stateLock);
    auto preset = makePresetTree (parameters.copyState(), StateKeys::preset, file.getFileNameWithoutExtension());

    for (auto slot : { pedal, amp, cabinet })
        if (preset.getProperty (slotRelProperty (slot)).toString().isNotEmpty())
            preset.removeProperty (slotPathProperty (slot), nullptr);

    juce::String problem;
    const bool written = writePresetFile (preset, file, &problem);

    if (written)
    {
        parameters.state.setProperty (StateKeys::preset, file.getFileNameWithoutExtension(), nullptr);
        lastError.clear();
    }
    else
    {
        // The old file, if any, is still whole; say why this one is not there.
        lastError = "Could not save the preset to " + file.getFullPathName() + ": " + problem;
    }

    ++changeCount;
    return written;
}

bool BrakTarnProcessor::loadPresetFromFile (const juce::File& file)
{
    const juce::ScopedLock lock (stateLock);
    juce::String problem;
    auto refusal = PresetRefusal::none;
    auto xml = readPresetFile (file, parameters.state.getType().toString(), &problem, &refusal);

    if (xml == nullptr)
    {
        // A special file or one beyond the reader's limits says so; anything else is no preset.
        bool noPreset = file.isDirectory();
        switch (refusal)
        {
            case PresetRefusal::missing:
            case PresetRefusal::unreadable:
            case PresetRefusal::notAPreset: noPreset = true; break;
            case PresetRefusal::none:
            case PresetRefusal::notRegularFile:
            case PresetRefusal::tooLarge:
            case PresetRefusal::beyondLimits: break;
        }
        lastError = file.getFileName() + (noPreset ? juce::String (" is not a BrakTarn preset") : " " + problem);
        ++changeCount;
        return false;
    }

    // A preset never changes the window size or the host's program number.
    const KeptWindowWidth width (parameters.state);
    const auto program = currentProgram.load();

    restoreState (*xml);

    currentProgram = program;
    width.restoreInto (parameters.state);

    parameters.state.setProperty (StateKeys::preset, file.getFileNameWithoutExtension(), nullptr);
    ++changeCount;
    updateHostDisplay();
    return lastError.isEmpty();
}

//==============================================================================
// The last step of construction: a new instance starts with factory rig 0 when the library
// has content and no variable chooses the sound; then the variables apply in the order
// preset, pedal, model, cabinet, save preset, user preset.

void BrakTarnProcessor::applyStartupEnvironment()
{
    const bool soundChosen = isEnvironmentVariableSet ("BRAKTARN_PRESET") || isEnvironmentVariableSet ("BRAKTARN_PEDAL")
                             || isEnvironmentVariableSet ("BRAKTARN_MODEL") || isEnvironmentVariableSet ("BRAKTARN_CAB");
    const bool libraryHasPacks = ! library.ampPacks.empty() || ! library.pedalPacks.empty()
                                 || ! library.cabPacks.empty();

    if (! soundChosen && libraryHasPacks)
    {
        loadFactoryRig (0);
        lastError.clear(); // a partial library is normal: do not greet the user with missing files
    }

    if (isEnvironmentVariableSet ("BRAKTARN_PRESET"))
        loadFactoryRig (parseRigIndex (readEnvironmentVariable ("BRAKTARN_PRESET")));

    const std::pair<const char*, Slot> slotVariables[] { { "BRAKTARN_PEDAL", pedal }, { "BRAKTARN_MODEL", amp }, { "BRAKTARN_CAB", cabinet } };
    for (const auto& [name, slot] : slotVariables)
        if (isEnvironmentVariableSet (name))
            loadSlotFile (slot, fileFromEnvironmentVariable (name));

    if (isEnvironmentVariableSet ("BRAKTARN_PRESET") && lastError.isNotEmpty())
        reportPresetProblem (lastError);

    if (isEnvironmentVariableSet ("BRAKTARN_SAVE_PRESET")
        && ! savePresetToFile (fileFromEnvironmentVariable ("BRAKTARN_SAVE_PRESET")))
        reportPresetProblem (lastError);

    if (isEnvironmentVariableSet ("BRAKTARN_USER_PRESET")
        && ! loadPresetFromFile (fileFromEnvironmentVariable ("BRAKTARN_USER_PRESET")))
        reportPresetProblem (lastError);
}
