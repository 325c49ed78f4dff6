/*
 * Implements the guitar processor: a parameter table in host order, an audio path that renders
 * MIDI into one mono buffer in pieces and copies it to each output channel, and a loader thread
 * that reads a pickup's recordings and publishes them through the bank handoff. Requests travel as
 * atomics: the audio thread and state loads set requestedPickup and wake the loader, which records
 * loadedPickup and loadStatus when it finishes. Offline rendering waits for that before adopting a
 * bank. Style, preset and state operations change the parameter tree under stateLock, and a
 * restore or preset load drops any pending host program change.
 */
#include "guitar_plugin/GuitarProcessor.h"

#include "guitar_plugin/FactoryStyle.h"
#include "guitar_plugin/GuitarEditor.h"
#include "guitar_plugin/SampleBankLoader.h"
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/StateFormat.h"
#include "plugin_kit/StateKeys.h"

#include <algorithm>
#include <cmath>

// Index i of pickupNames and of pickupFolders describe the same pickup, so the two lists must keep
// the same order and length.
const juce::StringArray& pickupNames()
{
    static const juce::StringArray names { "Neck", "Neck + Middle", "Middle", "Middle + Bridge", "Bridge" };
    return names;
}

const juce::StringArray& pickupFolders()
{
    static const juce::StringArray folders { "Neck", "Middle-Neck", "Middle", "Bridge-Middle", "Bridge" };
    return folders;
}

namespace
{
const juce::String treeType { StateKeys::guitarTreeType };
const juce::Identifier programProperty { StateKeys::program };
const juce::Identifier presetNameProperty { StateKeys::presetName };

constexpr int numStyles = (int) factoryStyles.size();
// A style's values are applied as parameters 0 to numStyleParameters - 1, so the styled parameters
// must lead the enum.
static_assert (numStyleParameters == GuitarProcessor::pTone + 1, "a style sets the parameters from pickup to tone");
} // namespace

const std::array<ParameterSpec, GuitarProcessor::numParams>& GuitarProcessor::parameterTable()
{
    using P = ParameterSpec;
    // Rows must follow the Param enum, because rows are indexed by it. The pickup default 4 is
    // "Bridge", and the legato default 1 is "Bend".
    static const std::array<ParameterSpec, numParams> table {
        P::choice ("pickup", "Pickup", pickupNames(), 4),
        P::choice ("mode", "Mode", { "Lead", "Chords" }, 0),
        P::choice ("legato", "Legato", { "Hammer-on", "Bend", "Slide" }, 1),
        P::centred ("bendTime", "Bend Time", 40.0f, 600.0f, 1.0f, 160.0f, 160.0f, "ms"),
        P::number ("vibDepth", "Vibrato Depth", 0.0f, 100.0f, 1.0f, 35.0f, "cents"),
        P::number ("vibRate", "Vibrato Rate", 3.0f, 8.0f, 0.1f, 5.4f, "Hz"),
        P::number ("vibDelay", "Vibrato Delay", 0.0f, 1500.0f, 10.0f, 350.0f, "ms"),
        P::number ("mute", "Palm Mute", 0.0f, 100.0f, 1.0f, 0.0f, "%"),
        P::centred ("release", "Release", 20.0f, 800.0f, 1.0f, 120.0f, 80.0f, "ms"),
        P::number ("strum", "Strum", 0.0f, 40.0f, 0.5f, 10.0f, "ms"),
        P::number ("tone", "Tone", 0.0f, 100.0f, 1.0f, 100.0f, "%"),
        P::number ("volume", "Volume", -24.0f, 12.0f, 0.1f, 0.0f, "dB"),
        P::number ("wheelRange", "Wheel Range", 1.0f, 12.0f, 1.0f, 2.0f, "st"),
    };
    return table;
}

//==============================================================================
GuitarProcessor::GuitarProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("BrakTarn Guitar sample loader"),
      parameters (*this, nullptr, juce::Identifier (treeType), makeParameterLayout (parameterTable())),
      banks (bankLock)
{
    // These are the raw value pointers the audio thread reads, indexed by Param.
    parameterValues = findRawValues (parameters, parameterTable());

    // Room for blocks processed before the host prepares the processor (larger ones go in pieces).
    renderBuffer.assign (512, 0.0f);

    // Setting the default pickup as the request before the thread starts means the loader's first
    // pass finds work, since loadedPickup is still -1.
    requestedPickup.exchange (pickupParameterValue());

    // Loading the default pickup begins before the host prepares the processor.
    startThread (juce::Thread::Priority::normal);
    notify();
}

GuitarProcessor::~GuitarProcessor()
{
    // The notify wakes a loader that is sleeping in wait(-1), so it can see the exit request.
    signalThreadShouldExit();
    notify();

    // The loader gives up a load as soon as it sees the exit request, so this normally returns
    // within one file read. It is never killed: the banks below must outlive any use of them.
    if (! waitForThreadToExit (10000))
        waitForThreadToExit (-1);
}

//==============================================================================
const juce::String GuitarProcessor::getName() const { return "BrakTarn Guitar"; }
double GuitarProcessor::getTailLengthSeconds() const { return 1.0; }
bool GuitarProcessor::acceptsMidi() const { return true; }
bool GuitarProcessor::producesMidi() const { return false; }
bool GuitarProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* GuitarProcessor::createEditor()
{
    return new GuitarEditor (*this);
}

bool GuitarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    // Only a mono or stereo main output is accepted; the mono render is copied to each channel.
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void GuitarProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The buffer is sized to the prepared block, and at least 16 samples. For example, after
    // preparing for 256 samples a 1000-sample host block renders as pieces of 256, 256, 256 and
    // 232.
    renderBuffer.resize ((size_t) std::max (16, maximumExpectedSamplesPerBlock), 0.0f);
    voiceEngine.prepare (sampleRate);
    muting.prepare (sampleRate);
}

void GuitarProcessor::releaseResources() {}

void GuitarProcessor::reset()
{
    voiceEngine.reset();
    muting.skipNextCrossfade();
}

//==============================================================================
int GuitarProcessor::pickupParameterValue() const noexcept
{
    return (int) readLimitedValue (parameterTable(), parameterValues, pPickup);
}

void GuitarProcessor::requestPickup (int pickup)
{
    requestedPickup.exchange (pickup);
    notify();
}

void GuitarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    play (buffer, midi, false);
}

void GuitarProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    play (buffer, midi, true);
}

void GuitarProcessor::play (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    // The pickup parameter is compared with the request on every block, so a host automation
    // change starts a load without any listener.
    const int pickup = pickupParameterValue();
    if (pickup != requestedPickup.load())
        requestPickup (pickup);

    const bool offline = isNonRealtime();

    // Offline, the block waits for the loader, so a bounce uses the pickup it asked for rather
    // than the previous one.
    if (offline)
        waitForLoaderOffline();

    adoptPendingBank (offline);
    voiceEngine.setSettings (settingsFromParameters());
    muting.setBypassed (bypassed);
    // The crossfade is applied to one channel, the mono render, with no dry input.
    float* const rendered[] = { renderBuffer.data() };
    const float* const silence[] = { nullptr };

    // A host block larger than the prepared size is rendered in pieces that fit the buffer, each
    // with the events that fall in it, so nothing grows here. A zero-length block still plays
    // its events.
    const int room = (int) renderBuffer.size();
    int start = 0;

    // A do-while runs once even for a zero-length block: n is 0, last is true, and every event is
    // passed from cbegin to cend.
    do
    {
        const int n = std::min (room, numSamples - start);
        const bool last = start + n >= numSamples;
        // Each piece takes the events from the first one at or after its start, up to the first
        // one at or after its end. The last piece takes everything left, including events
        // positioned past the block.
        const auto from = start == 0 ? midi.cbegin() : midi.findNextSamplePosition (start);
        const auto to = last ? midi.cend() : midi.findNextSamplePosition (start + n);

        voiceEngine.renderBlock (renderBuffer.data(), n, from, to, start);
        muting.apply (rendered, silence, 1, n);

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom (channel, start, renderBuffer.data(), n);

        start += n;
    } while (start < numSamples);
}

void GuitarProcessor::waitForLoaderOffline() noexcept
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000u;

    // The loop waits while a different pickup is still requested, a reload is pending or the
    // loader is mid-work, and only while the thread is alive and not exiting.
    while ((loadedPickup.load() != requestedPickup.load() || reloadRequested.load() || loaderBusy.load())
           && isThreadRunning() && ! threadShouldExit())
    {
        // The deadline is compared through a signed difference, so a wrap of the millisecond
        // counter still ends the wait after 60 s.
        if ((juce::int32) (juce::Time::getMillisecondCounter() - deadline) >= 0)
            break;

        juce::Thread::sleep (2);
    }
}

void GuitarProcessor::adoptPendingBank (bool mayWaitForLock) noexcept
{
    using Wait = RealtimeHandoff<SampleBank>::LockWait;

    // Every voice is silenced before the bank it plays leaves the current place.
    if (banks.take (mayWaitForLock ? Wait::wait : Wait::tryOnce, [this] { voiceEngine.swapSampleBank (nullptr); }))
        voiceEngine.swapSampleBank (banks.getCurrent());
}

PlayingSettings GuitarProcessor::settingsFromParameters() const noexcept
{
    // Each parameter is read through the table's limits, indexed by Param.
    auto value = [this] (Param p) { return readLimitedValue (parameterTable(), parameterValues, (size_t) p); };

    PlayingSettings s;
    // A choice value above 0.5, which is index 1, selects chords.
    s.mode = value (pMode) > 0.5f ? PlayingMode::chords : PlayingMode::lead;
    s.legato = (LegatoKind) std::clamp ((int) value (pLegato), 0, 2);
    s.bendTime = value (pBendTime);
    s.vibDepth = value (pVibDepth);
    s.vibRate = value (pVibRate);
    s.vibDelay = value (pVibDelay);
    // Mute and tone are percentages turned into fractions: 35 % becomes 0.35.
    s.mute = value (pMute) * 0.01f;
    s.release = value (pRelease);
    s.strum = value (pStrum);
    s.tone = value (pTone) * 0.01f;
    s.volume = value (pVolume);
    s.wheelRange = value (pWheelRange);
    return s;
}

//==============================================================================
juce::File GuitarProcessor::getSampleFolder() const
{
    return findLibraryRoot().getChildFile ("guitar").getChildFile ("egfxset");
}

void GuitarProcessor::reloadSamples()
{
    reloadRequested.exchange (true);
    notify();
}

GuitarProcessor::LoaderState GuitarProcessor::getLoaderState() const noexcept
{
    return { requestedPickup.load(), loadedPickup.load(), loaderBusy.load() };
}

void GuitarProcessor::run()
{
    while (! threadShouldExit())
    {
        loaderBusy.exchange (true);
        // loaderBusy is set before the request is read, so an offline waiter cannot see an idle
        // loader while a request is being taken.
        const int pickup = requestedPickup.load();

        // The reload flag is only taken when there is nothing else to load, so a pickup change
        // that meets a reload request loads the new pickup and then loads it once more.
        if (pickup < 0 || (pickup == loadedPickup.load() && ! reloadRequested.exchange (false)))
        {
            loaderBusy.exchange (false);
            wait (-1);
            continue;
        }

        loadStatus.exchange (sampleLoadLoading);

        // A pickup index outside the folder list gives an empty folder name.
        const auto folderName = juce::isPositiveAndBelow (pickup, pickupFolders().size()) ? pickupFolders()[pickup] : juce::String();
        auto bank = loadSampleBank (getSampleFolder().getChildFile (folderName), this);

        if (threadShouldExit())
            break; // the unpublished bank is freed on leaving

        if (bank != nullptr)
        {
            // Frees the bank it replaces, if not yet adopted, and the retired one.
            banks.publish (std::move (bank));
            // loadedPickup is stored only after publishing, so an offline block that stops waiting
            // always finds the new bank pending.
            loadedPickup.exchange (pickup);
            loadStatus.exchange (sampleLoadLoaded);
        }
        else
        {
            loadStatus.exchange (sampleLoadFailed);
            // A failed load still marks the pickup as loaded, so the loader goes idle and offline
            // waits end; the status line reports the failure.
            loadedPickup.exchange (pickup);
        }
    }

    // Clearing busy on exit lets any offline waiter stop.
    loaderBusy.exchange (false);
}

//==============================================================================
int GuitarProcessor::getNumPrograms() { return numStyles; }
int GuitarProcessor::getCurrentProgram() { return currentProgram.load(); }

void GuitarProcessor::setCurrentProgram (int index)
{
    // Out-of-range indices and the current index are ignored, so repeated host calls with the same
    // program request nothing.
    if (! juce::isPositiveAndBelow (index, numStyles) || index == currentProgram.load())
        return;

    currentProgram.exchange (index);
    styleChange.request (index);
}

void GuitarProcessor::chooseStyle (int index)
{
    // The error is cleared before the range check, so even an invalid index clears it. A valid
    // index is re-applied even when it is already current.
    reportProblem ({});
    if (! juce::isPositiveAndBelow (index, numStyles))
        return;

    currentProgram.exchange (index);
    styleChange.request (index);
}

const juce::String GuitarProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, numStyles) ? juce::String (factoryStyles[(size_t) index].name) : juce::String();
}

void GuitarProcessor::changeProgramName (int, const juce::String&) {}

void GuitarProcessor::applyStyle (int index)
{
    if (! juce::isPositiveAndBelow (index, numStyles))
        return;

    // Only the styled parameters, from pickup to tone, are set; volume and wheel range keep their
    // values.
    const auto values = styleParameterValues (factoryStyles[(size_t) index]);

    for (size_t i = 0; i < values.size(); ++i)
        setPlainValueNotifyingHost (parameters, parameterTable()[i].id, values[i]);

    parameters.state.setProperty (programProperty, index, nullptr);
    // The preset name is cleared so the editor shows the style instead of the preset.
    parameters.state.setProperty (presetNameProperty, juce::String(), nullptr);

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
void GuitarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (stateLock);
    writeStateBlock (parameters.copyState(), destData);
}

void GuitarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The block is parsed before the lock is taken, and a block that cannot be read leaves the
    // state untouched.
    const auto xml = readStateBlock (data, sizeInBytes, treeType);

    if (xml == nullptr)
        return;

    const juce::ScopedLock lock (stateLock);
    replaceStateExactly (parameters, juce::ValueTree::fromXml (*xml));
    // Dropping the pending style stops a host program change that came earlier from overwriting
    // the state just restored.
    styleChange.drop();
    // A missing program property gives 0, and an out-of-range one is clamped into the style range.
    currentProgram.exchange (std::clamp ((int) parameters.state.getProperty (programProperty, 0), 0, numStyles - 1));

    // Woken even when the pickup is unchanged; the loader then finds nothing to do.
    requestPickup (pickupParameterValue());
}

bool GuitarProcessor::loadPresetFile (const juce::File& file, juce::String* problem)
{
    juce::String reason;
    const auto xml = readPresetFile (file, treeType, &reason);
    // problem receives the reader's reason whether or not the load succeeded.
    if (problem != nullptr)
        *problem = reason;

    const juce::ScopedLock lock (stateLock);
    if (xml == nullptr)
    {
        lastError = "Could not load " + file.getFileName() + ": " + reason;
        return false;
    }

    lastError.clear();
    // The window width is captured before the tree is replaced and put back afterwards, so a
    // preset does not resize the editor.
    const KeptWindowWidth width (parameters.state);
    replaceStateExactly (parameters, juce::ValueTree::fromXml (*xml));
    styleChange.drop();
    width.restoreInto (parameters.state);

    // The program number is the current one, not the file's, and the preset's name is its file
    // name.
    parameters.state.setProperty (programProperty, currentProgram.load(), nullptr);
    parameters.state.setProperty (presetNameProperty, file.getFileNameWithoutExtension(), nullptr);

    requestPickup (pickupParameterValue());
    updateHostDisplay();
    return true;
}

bool GuitarProcessor::savePresetToFile (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();
    // The preset tree carries the file's name as its preset name, and the file is written before
    // the lock is taken.
    const auto presetTree = makePresetTree (parameters.copyState(), presetNameProperty, name);

    juce::String reason;
    const bool written = writePresetFile (presetTree, file, &reason);

    const juce::ScopedLock lock (stateLock);
    if (written)
    {
        // The preset name changes only when the write succeeded.
        parameters.state.setProperty (presetNameProperty, name, nullptr);
        lastError.clear();
    }
    else
    {
        lastError = "Could not save " + file.getFileName() + ": " + reason;
    }
    return written;
}

juce::String GuitarProcessor::getLastError() const
{
    const juce::ScopedLock lock (stateLock);
    return lastError;
}

void GuitarProcessor::reportProblem (const juce::String& message)
{
    const juce::ScopedLock lock (stateLock);
    lastError = message;
}

juce::String GuitarProcessor::currentPresetName() const
{
    const juce::ScopedLock lock (stateLock);
    return parameters.state.getProperty (presetNameProperty).toString();
}
