#pragma once

// A state restore through JUCE's VST3 host the way a validator does it: the host's "Program"
// parameter is set from another thread first (JUCE's host queues a value set off its message
// thread), then the host restores a saved state. The host passes every queued value on before it
// reads the saved state, so the plug-in receives the program change first; the plug-in's own
// message thread (its own thread on Linux until a host run loop attaches) may then apply the
// program while the host is still reading the state. Any parameter edit the plug-in reports then,
// before the host hands it the state, the host queues in turn and sends back after the restore.
//
// Normally the host reads the state within microseconds, far too quickly to see this happen
// reliably. Extra text inside the host's container (which the host parses whole and ignores)
// stretches that read to a few milliseconds: long enough for a plug-in that applied programs at
// once to report edits in it, still well inside a plug-in's settle time for program changes.

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace testsupport
{
#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif
#else
constexpr bool underThreadSanitizer = false;
#endif

/** What a program-then-restore test says when the machine was too busy to check a restore. */
constexpr const char* everyRestoreTooSlow = "every restore took longer than the settle time: the machine is too busy to check this";

/** Why the program-then-restore tests do not run under ThreadSanitizer. */
constexpr const char* programRestoreSkipReason =
    "under ThreadSanitizer a restore outlasts the settle time; the program then applied on the "
    "plug-in's own message thread reads JUCE's VST3 edit controller while the host's thread writes "
    "it (a race inside JUCE's wrapper and host, which share no lock)";

/** The module's component state inside a state saved by JUCE's VST3 host (which keeps it in
    base64), or an empty block when there is none. */
inline juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr && xml->getChildByName ("IComponent") != nullptr)
        component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    return component;
}

/** The plug-in's own state block inside a state saved by JUCE's VST3 host (the VST3 wrapper
    appends its private data after the block in the component state). */
inline juce::MemoryBlock pluginStateBlock (const juce::MemoryBlock& hostState)
{
    const auto component = componentState (hostState);
    const auto* bytes = static_cast<const unsigned char*> (component.getData());
    if (component.getSize() < 9 || std::memcmp (bytes, "VC2!", 4) != 0)
        return {};
    const auto length = (size_t) (bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((uint32_t) bytes[7] << 24));
    return juce::MemoryBlock (bytes, juce::jmin (component.getSize(), length + 9));
}

/** The host's saved state with `bytes` characters of text in an extra element of its container. */
inline juce::MemoryBlock withContainerPadding (const juce::MemoryBlock& hostState, int bytes)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (xml == nullptr)
        return {};
    xml->createNewChildElement ("Padding")->addTextElement (juce::String::repeatedString ("x", bytes));
    juce::MemoryBlock padded;
    juce::AudioProcessor::copyXmlToBinary (*xml, padded);
    return padded;
}

/** Milliseconds the host takes to read a block like this one before it hands the state on. */
inline double hostReadMilliseconds (const juce::MemoryBlock& hostState)
{
    const auto start = std::chrono::steady_clock::now();
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** A padded copy of the state whose reading by the host takes about `targetMs` on this machine. */
inline juce::MemoryBlock paddedForHostRead (const juce::MemoryBlock& hostState, double targetMs)
{
    constexpr int probeBytes = 1 << 20;
    const auto probe = withContainerPadding (hostState, probeBytes);
    double fastest = 1.0e9;
    for (int i = 0; i < 3; ++i)
        fastest = juce::jmin (fastest, hostReadMilliseconds (probe));
    const auto bytes = (int) juce::jlimit (4096.0, 64.0 * probeBytes, probeBytes * targetMs / juce::jmax (fastest, 0.01));
    return withContainerPadding (hostState, bytes);
}

/** The VST3 component of a hosted instance (not owned), or null when it is not a VST3. */
inline Steinberg::Vst::IComponent* hostedComponent (juce::AudioPluginInstance& plugin)
{
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

/** What a DAW does to flush a plug-in (at a stop, before a bounce): switches its processing off
    and on again (VST3 setProcessing) without deactivating it. False when the instance shows no
    VST3 audio processor. */
inline bool flushLikeAHost (juce::AudioPluginInstance& plugin)
{
    auto* component = hostedComponent (plugin);
    if (component == nullptr)
        return false;
    Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor (component);
    if (! processor)
        return false;
    processor->setProcessing (false);
    processor->setProcessing (true);
    return true;
}

inline juce::AudioProcessorParameter* findHostedParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

/** Sets the hosted parameter of that name to a normalised value (the host passes it on with the
    next block); false when the module has no such parameter. */
inline bool setHostedParameter (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
{
    auto* p = findHostedParameter (plugin, name);
    if (p != nullptr)
        p->setValueNotifyingHost (normalised);
    return p != nullptr;
}

/** Sets the hosted "Program" parameter from another thread, then restores `paddedState` on this
    (the host's message) thread; returns how long the host's restore call took, in ms. Afterwards
    the host's message loop runs for `settleMs`, so that anything the host queued meanwhile is
    sent to the plug-in. */
inline double restoreAfterAQueuedProgramChange (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& paddedState,
                                                float programValue, int settleMs)
{
    auto* program = findHostedParameter (plugin, "Program");
    if (program == nullptr)
        return -1.0;

    std::thread hostThread ([program, programValue] { program->setValue (programValue); });
    hostThread.join();

    const auto start = std::chrono::steady_clock::now();
    plugin.setStateInformation (paddedState.getData(), (int) paddedState.getSize());
    const auto restoreMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) settleMs;
    while (juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return restoreMs;
}

/** Restores `savedState` after a queued program change again and again, the program values
    taken in turn, until four restores took less than settleMs (at most forty tries, so that a
    busy machine still gets some through); calls check (attempt) after each of those. The state
    is padded so that the host's read takes about an eighth of settleMs: long enough for a
    program applied at once to land inside it, short enough to leave room for load. Returns how
    many restores were checked, or -1 when the host shows no Program parameter. */
template <typename Check>
int checkRestoresAfterQueuedProgramChanges (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& savedState,
                                            const std::vector<float>& programValues, int settleMs, Check&& check)
{
    const auto padded = paddedForHostRead (savedState, settleMs / 8.0);
    int rounds = 0;

    for (int attempt = 0; attempt < 40 && rounds < 4; ++attempt)
    {
        const auto value = programValues[(size_t) attempt % programValues.size()];
        const auto restoreMs = restoreAfterAQueuedProgramChange (plugin, padded, value, 8 * settleMs);
        if (restoreMs < 0.0)
            return -1;
        if (restoreMs >= settleMs)
            continue; // too busy a machine: the restore may have begun after the change settled

        ++rounds;
        check (attempt);
    }
    return rounds;
}
} // namespace testsupport
