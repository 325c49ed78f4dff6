/*
 * Maps the factory rig list onto host programs and applies one rig to the processor.
 * setCurrentProgram records the index and schedules an async update, and handleAsyncUpdate passes
 * it to loadFactoryRig. That function writes the rig's levels and effects through host-notified
 * parameters and fills or clears each slot. It then stores the rig name in the state tree and the
 * joined failures in lastError.
 */
#include "amp_plugin/BrakTarnProcessor.h"

#include "amp_plugin/FactoryRigs.h"

// Factory rigs as host programs. A host program change only stores the index and triggers the
// async updater; the rig (parameters and file loads) is applied on the message thread.

namespace
{
int numberOfRigs() { return (int) factoryRigs().size(); }

// Indexed by Slot, so these must stay in pedal, amp, cabinet order.
const char* const slotSwitchIds[] { "pedalOn", "ampOn", "cabOn" };
} // namespace

int BrakTarnProcessor::getNumPrograms() { return numberOfRigs(); }

int BrakTarnProcessor::getCurrentProgram() { return currentProgram; }

void BrakTarnProcessor::setCurrentProgram (int index)
{
    // Choosing the program already current does nothing, so a host that repeats it reloads no
    // files.
    if (! juce::isPositiveAndBelow (index, numberOfRigs()) || index == currentProgram)
        return;

    currentProgram = index;
    pendingProgram.store (index);
    triggerAsyncUpdate();
}

const juce::String BrakTarnProcessor::getProgramName (int index)
{
    if (! juce::isPositiveAndBelow (index, numberOfRigs()))
        return {};

    return factoryRigs()[(size_t) index].name;
}

void BrakTarnProcessor::handleAsyncUpdate()
{
    // Exchanging with -1 consumes the index: two changes before one update apply only the latest,
    // and an update with nothing pending loads nothing.
    const auto index = pendingProgram.exchange (-1);

    if (index >= 0)
        loadFactoryRig (index);
}

void BrakTarnProcessor::setParameterValue (const juce::String& id, float plainValue)
{
    // convertTo0to1 maps plain units, such as a rig's dB value, through the parameter's range to
    // the normalised value the host stores.
    if (auto* parameter = parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void BrakTarnProcessor::loadFactoryRig (int index)
{
    if (! juce::isPositiveAndBelow (index, numberOfRigs()))
        return;

    const auto& rig = factoryRigs()[(size_t) index];
    currentProgram = index;

    setParameterValue ("input", rig.inputDb);
    setParameterValue ("gate", rig.gateDb);
    setParameterValue ("boost", rig.boostDb);
    setParameterValue ("output", rig.outputDb);
    setParameterValue ("levelMatch", 1.0f);

    // An effect is switched on exactly when the rig's mix is above zero; a delayMixPercent of 0
    // turns delay off.
    const bool delayOn = rig.delayMixPercent > 0.0f;
    const bool reverbOn = rig.reverbMixPercent > 0.0f;
    setParameterValue ("delayOn", delayOn ? 1.0f : 0.0f);
    setParameterValue ("reverbOn", reverbOn ? 1.0f : 0.0f);

    // An effect the rig leaves off keeps the user's last settings for it.
    if (delayOn)
    {
        setParameterValue ("delayTime", rig.delayTimeMs);
        setParameterValue ("delayFeedback", rig.delayFeedbackPercent);
        setParameterValue ("delayMix", rig.delayMixPercent);
    }

    if (reverbOn)
    {
        setParameterValue ("reverbDecay", rig.reverbDecaySeconds);
        setParameterValue ("reverbMix", rig.reverbMixPercent);
    }

    juce::StringArray messages;
    const juce::String* files[] { &rig.pedalFile, &rig.ampFile, &rig.cabFile };

    for (auto slot : { pedal, amp, cabinet })
    {
        const auto& relativePath = *files[slot];

        if (relativePath.isEmpty())
        {
            // clearSlot leaves lastError alone, so an empty rig slot adds no message.
            clearSlot (slot);
            continue;
        }

        setParameterValue (slotSwitchIds[slot], 1.0f);
        const auto file = library.resolve (relativePath);

        if (! file.existsAsFile())
        {
            // Without a library root there is no resolved file: name the rig's own file.
            const auto name = file == juce::File() ? relativePath.fromLastOccurrenceOf ("/", false, false)
                                                   : file.getFileName();
            messages.add (juce::String (slotWord (slot)) + " \"" + name + "\" is not in the library");
            continue;
        }

        // loadSlotFile leaves its reason in lastError, which is collected here before lastError is
        // replaced by the joined list.
        if (! loadSlotFile (slot, file))
            messages.add (lastError);
    }

    parameters.state.setProperty ("preset", rig.name, nullptr);
    lastError = messages.joinIntoString ("; ");
    ++changeCount;
    // Tells the host the program changed, so it can refresh its program display.
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}
