/*
 * Hosts one VST3 plug-in without JUCE's scan. The constructor opens the bundle's binary, calls its
 * entry point and describes the factory's first audio-effect class. It then releases the factory,
 * calls the exit point and hands the description to JUCE's VST3 format to create the single
 * instance. Every failure becomes a std::runtime_error through fail.
 */
#include "plugin_host.h"

#include "plugin_kit/AsciiCase.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw std::runtime_error (message.toStdString());
}

// The binary sits at Contents/<platform folder>/<bundle name>.so, the folder chosen at compile
// time for 64-bit Intel or ARM Linux.
juce::File moduleBinary (const juce::File& bundle)
{
#if JUCE_LINUX && JUCE_64BIT && (JUCE_INTEL)
    const char* const platformFolder = "x86_64-linux";
#elif JUCE_LINUX && JUCE_ARM && JUCE_64BIT
    const char* const platformFolder = "aarch64-linux";
#else
    const char* const platformFolder = "";
#endif
    return bundle.getChildFile ("Contents").getChildFile (platformFolder).getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

/** The identifiers by which JUCE's host finds a class again: a hash of its class id as
    stored, and of the id as four 32-bit words (most significant byte first). */
void setIdentifiers (juce::PluginDescription& description, const Steinberg::TUID cid)
{
    juce::uint32 stored = 0, normalised = 0;
    for (int i = 0; i < 16; ++i)
        stored = stored * 31 + (juce::uint32) (int) cid[i];
    for (int word = 0; word < 4; ++word)
    {
        juce::uint32 value = 0;
        for (int b = 0; b < 4; ++b)
            value = (value << 8) | (juce::uint8) cid[word * 4 + b];
        normalised = normalised * 31 + value;
    }
    description.deprecatedUid = (int) stored;
    description.uniqueId = (int) normalised;
}

/** The first audio class in the module's factory, described as JUCE's scan would. */
juce::PluginDescription describeFirstAudioClass (Steinberg::IPluginFactory& factory, const juce::File& bundle)
{
    Steinberg::PFactoryInfo factoryInfo;
    factory.getFactoryInfo (&factoryInfo);

    Steinberg::IPluginFactory2* factory2 = nullptr;
    // IPluginFactory2 is optional; without it version and sub-categories stay empty. The reference
    // taken here is released on both exits below.
    factory.queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2);

    for (Steinberg::int32 i = 0; i < factory.countClasses(); ++i)
    {
        Steinberg::PClassInfo info;
        // Only classes of the audio-effect category count, and the first one found is described.
        if (factory.getClassInfo (i, &info) != Steinberg::kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;

        juce::PluginDescription description;
        description.name = juce::String (info.name).trim();
        description.descriptiveName = description.name;
        description.pluginFormatName = "VST3";
        description.fileOrIdentifier = bundle.getFullPathName();
        description.manufacturerName = juce::String (factoryInfo.vendor).trim();
        setIdentifiers (description, info.cid);

        Steinberg::PClassInfo2 info2;
        if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
        {
            description.version = juce::String (info2.version).trim();
            description.category = juce::String (info2.subCategories).trim();
            if (description.manufacturerName.isEmpty())
                description.manufacturerName = juce::String (info2.vendor).trim();
        }
        // Decided from the sub-categories text alone, so without IPluginFactory2 info the class is
        // always treated as an effect.
        description.isInstrument = asciiLowerCase (description.category).contains ("instrument");

        if (factory2 != nullptr)
            factory2->release();
        return description;
    }

    if (factory2 != nullptr)
        factory2->release();
    fail ("no VST3 plug-in found in " + bundle.getFullPathName());
}
} // namespace

HostedVst3::HostedVst3 (const juce::File& bundle, double sampleRate, int blockSize)
{
    if (! bundle.exists())
        fail ("plug-in not found: " + bundle.getFullPathName());

    const auto binary = moduleBinary (bundle);
    if (! binary.existsAsFile() || ! module.open (binary.getFullPathName()))
        fail ("no VST3 plug-in found in " + bundle.getFullPathName());

    using EntryProc = bool (*) (void*);
    using ExitProc = bool (*)();
    using FactoryProc = Steinberg::IPluginFactory* (*) ();
    auto entry = (EntryProc) module.getFunction ("ModuleEntry");
    auto exit = (ExitProc) module.getFunction ("ModuleExit");
    auto getFactory = (FactoryProc) module.getFunction ("GetPluginFactory");
    // ModuleEntry receives the opened library's native handle and must succeed before the factory
    // is requested.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (module.getNativeHandle()))
        fail ("no VST3 plug-in found in " + bundle.getFullPathName());

    auto* factory = getFactory();
    if (factory == nullptr)
    {
        exit();
        fail ("no VST3 plug-in found in " + bundle.getFullPathName());
    }

    // On a description failure the factory is still released and ModuleExit paired with the
    // successful entry before rethrowing.
    try
    {
        pluginDescription = describeFirstAudioClass (*factory, bundle);
    }
    catch (...)
    {
        factory->release();
        exit();
        throw;
    }
    factory->release();
    exit();

    juce::VST3PluginFormat format;
    juce::String error;
    // JUCE's format opens the bundle by fileOrIdentifier and finds the class again by the
    // identifiers set above.
    instance = format.createInstanceFromDescription (pluginDescription, sampleRate, blockSize, error);
    if (instance == nullptr)
        fail ("cannot create the plug-in \"" + pluginDescription.name + "\": "
              + (error.isNotEmpty() ? error : juce::String ("unknown error")));
}

HostedVst3::~HostedVst3()
{
    // Released in the body, so the instance is gone while module still holds the library loaded.
    instance.reset(); // before the module may unload
}
