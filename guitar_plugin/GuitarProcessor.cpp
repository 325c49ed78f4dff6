#include "guitar_plugin/GuitarProcessor.h"

#include "guitar_plugin/FactoryStyle.h"
#include "guitar_plugin/SampleBankLoader.h"
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/StateFormat.h"

#include <algorithm>
#include <cmath>

const juce::StringArray pickupNames { "Neck", "Neck + Middle", "Middle", "Middle + Bridge", "Bridge" };
const juce::StringArray pickupFolders { "Neck", "Middle-Neck", "Middle", "Bridge-Middle", "Bridge" };

const std::array<const char*, GuitarProcessor::numParameters> GuitarProcessor::parameterIds {
    "pickup", "mode", "legato", "bendTime", "vibDepth", "vibRate", "vibDelay",
    "mute", "release", "strum", "tone", "volume", "wheelRange"
};

namespace
{
const juce::String treeType { "BrakTarnGuitar" };
const juce::Identifier programProperty { "program" };
const juce::Identifier presetNameProperty { "presetName" };
const juce::Identifier windowWidthProperty { "windowWidth" };

constexpr int numStyles = 16;

// Indices into parameterValues (host order).
enum ParameterIndex
{
    pPickup, pMode, pLegato, pBendTime, pVibDepth, pVibRate, pVibDelay,
    pMute, pRelease, pStrum, pTone, pVolume, pWheelRange
};

juce::AudioParameterFloatAttributes unitAttributes (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::ParameterID& id, const juce::String& name,
                                                               juce::NormalisableRange<float> range, float defaultValue,
                                                               const juce::AudioParameterFloatAttributes& attributes)
{
    return std::make_unique<juce::AudioParameterFloat> (id, name, range, defaultValue, attributes);
}

// A range whose centre value sits in the middle of the control (a skew, not a symmetric range).
juce::NormalisableRange<float> rangeWithCentre (float start, float end, float step, float centre)
{
    const float skew = std::log (0.5f) / std::log ((centre - start) / (end - start));
    return { start, end, step, skew };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "pickup", 1 }, "Pickup", pickupNames, 4));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                              juce::StringArray { "Lead", "Chords" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "legato", 1 }, "Legato",
                                                              juce::StringArray { "Hammer-on", "Bend", "Slide" }, 1));
    layout.add (makeFloatParameter ({ "bendTime", 1 }, "Bend Time", rangeWithCentre (40.0f, 600.0f, 1.0f, 160.0f), 160.0f, unitAttributes ("ms")));
    layout.add (makeFloatParameter ({ "vibDepth", 1 }, "Vibrato Depth", Range (0.0f, 100.0f, 1.0f), 35.0f, unitAttributes ("cents")));
    layout.add (makeFloatParameter ({ "vibRate", 1 }, "Vibrato Rate", Range (3.0f, 8.0f, 0.1f), 5.4f, unitAttributes ("Hz")));
    layout.add (makeFloatParameter ({ "vibDelay", 1 }, "Vibrato Delay", Range (0.0f, 1500.0f, 10.0f), 350.0f, unitAttributes ("ms")));
    layout.add (makeFloatParameter ({ "mute", 1 }, "Palm Mute", Range (0.0f, 100.0f, 1.0f), 0.0f, unitAttributes ("%")));
    layout.add (makeFloatParameter ({ "release", 1 }, "Release", rangeWithCentre (20.0f, 800.0f, 1.0f, 120.0f), 80.0f, unitAttributes ("ms")));
    layout.add (makeFloatParameter ({ "strum", 1 }, "Strum", Range (0.0f, 40.0f, 0.5f), 10.0f, unitAttributes ("ms")));
    layout.add (makeFloatParameter ({ "tone", 1 }, "Tone", Range (0.0f, 100.0f, 1.0f), 100.0f, unitAttributes ("%")));
    layout.add (makeFloatParameter ({ "volume", 1 }, "Volume", Range (-24.0f, 12.0f, 0.1f), 0.0f, unitAttributes ("dB")));
    layout.add (makeFloatParameter ({ "wheelRange", 1 }, "Wheel Range", Range (1.0f, 12.0f, 1.0f), 2.0f, unitAttributes ("st")));
    return layout;
}
} // namespace

//==============================================================================
GuitarProcessor::GuitarProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      juce::Thread ("BrakTarn Guitar sample loader"),
      parameters (*this, nullptr, juce::Identifier (treeType), createParameterLayout())
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
        parameterValues[i] = parameters.getRawParameterValue (parameterIds[i]);

    requestedPickup.exchange (pickupParameterValue());

    // Loading the default pickup begins before the host prepares the processor.
    startThread (juce::Thread::Priority::normal);
    notify();
}

GuitarProcessor::~GuitarProcessor()
{
    cancelPendingUpdate();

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
    return new juce::GenericAudioProcessorEditor (*this);
}

bool GuitarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

void GuitarProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    renderBuffer.resize ((size_t) std::max (16, maximumExpectedSamplesPerBlock), 0.0f);
    voiceEngine.prepare (sampleRate);
}

void GuitarProcessor::releaseResources() {}

void GuitarProcessor::reset()
{
    voiceEngine.reset();
}

//==============================================================================
int GuitarProcessor::pickupParameterValue() const noexcept
{
    return (int) parameterValues[pPickup]->load();
}

void GuitarProcessor::requestPickup (int pickup)
{
    requestedPickup.exchange (pickup);
    notify();
}

void GuitarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    const int pickup = pickupParameterValue();
    if (pickup != requestedPickup.load())
        requestPickup (pickup);

    const bool offline = isNonRealtime();

    if (offline)
        waitForLoaderOffline();

    adoptPendingBank (offline);
    voiceEngine.setSettings (settingsFromParameters());

    // Only a host block larger than the prepared size grows the buffer here.
    if (renderBuffer.size() < (size_t) numSamples)
        renderBuffer.resize ((size_t) numSamples, 0.0f);

    voiceEngine.renderBlock (renderBuffer.data(), numSamples, midi);

    for (int channel = 0; channel < numChannels; ++channel)
        buffer.copyFrom (channel, 0, renderBuffer.data(), numSamples);
}

void GuitarProcessor::waitForLoaderOffline() noexcept
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000u;

    while ((loadedPickup.load() != requestedPickup.load() || reloadRequested.load() || loaderBusy.load())
           && isThreadRunning() && ! threadShouldExit())
    {
        if ((juce::int32) (juce::Time::getMillisecondCounter() - deadline) >= 0)
            break;

        juce::Thread::sleep (2);
    }
}

void GuitarProcessor::adoptPendingBank (bool mayWaitForLock) noexcept
{
    if (! bankReady.load())
        return;

    if (mayWaitForLock)
        bankLock.enter();
    else if (! bankLock.tryEnter())
        return;   // the loader is publishing: adopt at a later block

    if (pendingBank != nullptr && retiredBank == nullptr)
    {
        voiceEngine.swapSampleBank (nullptr);
        retiredBank = std::move (currentBank);
        currentBank = std::move (pendingBank);
        bankReady.exchange (false);
        voiceEngine.swapSampleBank (currentBank.get());
    }

    bankLock.exit();
}

PlayingSettings GuitarProcessor::settingsFromParameters() const noexcept
{
    auto value = [this] (ParameterIndex i) { return parameterValues[(size_t) i]->load(); };

    PlayingSettings s;
    s.mode = value (pMode) > 0.5f ? PlayingMode::chords : PlayingMode::lead;
    s.legato = (LegatoKind) std::clamp ((int) value (pLegato), 0, 2);
    s.bendTime = value (pBendTime);
    s.vibDepth = value (pVibDepth);
    s.vibRate = value (pVibRate);
    s.vibDelay = value (pVibDelay);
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

        const auto folderName = juce::isPositiveAndBelow (pickup, pickupFolders.size()) ? pickupFolders[pickup] : juce::String();
        auto bank = loadSampleBank (getSampleFolder().getChildFile (folderName), this);

        if (threadShouldExit())
            break;   // the unpublished bank is freed on leaving

        if (bank != nullptr)
        {
            std::unique_ptr<SampleBank> oldPending, oldRetired;

            {
                const juce::SpinLock::ScopedLockType lock (bankLock);
                oldRetired = std::move (retiredBank);
                oldPending = std::move (pendingBank);
                pendingBank = std::move (bank);
                bankReady.exchange (true);
            }

            loadedPickup.exchange (pickup);
            loadStatus.exchange (sampleLoadLoaded);
            // oldPending and oldRetired are freed here, outside the lock.
        }
        else
        {
            loadStatus.exchange (sampleLoadFailed);
            loadedPickup.exchange (pickup);
        }
    }

    loaderBusy.exchange (false);
}

//==============================================================================
int GuitarProcessor::getNumPrograms() { return numStyles; }
int GuitarProcessor::getCurrentProgram() { return currentProgram.load(); }

void GuitarProcessor::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, numStyles) || index == currentProgram.load())
        return;

    currentProgram.exchange (index);
    pendingProgram.exchange (index);
    triggerAsyncUpdate();
}

void GuitarProcessor::chooseStyle (int index)
{
    if (! juce::isPositiveAndBelow (index, numStyles))
        return;

    currentProgram.exchange (index);
    pendingProgram.exchange (index);
    triggerAsyncUpdate();
}

const juce::String GuitarProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, numStyles) ? juce::String (factoryStyles[(size_t) index].name) : juce::String();
}

void GuitarProcessor::changeProgramName (int, const juce::String&) {}

void GuitarProcessor::handleAsyncUpdate()
{
    const int index = pendingProgram.exchange (-1);

    if (! juce::isPositiveAndBelow (index, numStyles))
        return;

    const auto& style = factoryStyles[(size_t) index];
    const std::pair<const char*, float> values[] = {
        { "pickup", (float) style.pickup }, { "mode", (float) style.mode }, { "legato", (float) style.legato },
        { "bendTime", style.bendTime }, { "vibDepth", style.vibDepth }, { "vibRate", style.vibRate },
        { "vibDelay", style.vibDelay }, { "mute", style.mute }, { "release", style.release },
        { "strum", style.strum }, { "tone", style.tone }
    };

    for (const auto& [id, value] : values)
        if (auto* parameter = parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

    parameters.state.setProperty (programProperty, index, nullptr);
    parameters.state.setProperty (presetNameProperty, juce::String(), nullptr);

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
void GuitarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeStateBlock (parameters.copyState(), destData);
}

void GuitarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateBlock (data, sizeInBytes, treeType);

    if (xml == nullptr)
        return;

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    pendingProgram.exchange (-1);
    currentProgram.exchange (std::clamp ((int) parameters.state.getProperty (programProperty, 0), 0, numStyles - 1));

    // Woken even when the pickup is unchanged; the loader then finds nothing to do.
    requestPickup (pickupParameterValue());
}

bool GuitarProcessor::loadPresetFile (const juce::File& file)
{
    const auto xml = readPresetFile (file, treeType);

    if (xml == nullptr)
        return false;

    const bool hadWidth = parameters.state.hasProperty (windowWidthProperty);
    const auto keptWidth = parameters.state.getProperty (windowWidthProperty);

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    pendingProgram.exchange (-1);

    if (hadWidth)
        parameters.state.setProperty (windowWidthProperty, keptWidth, nullptr);

    parameters.state.setProperty (programProperty, currentProgram.load(), nullptr);
    parameters.state.setProperty (presetNameProperty, file.getFileNameWithoutExtension(), nullptr);

    requestPickup (pickupParameterValue());
    updateHostDisplay();
    return true;
}

juce::String GuitarProcessor::currentPresetName() const
{
    return parameters.state.getProperty (presetNameProperty).toString();
}
