#include "plugin_kit/LibrarySettings.h"

#include "model_runtime/ascii_case.h"
#include "plugin_kit/AtomicFileWrite.h"
#include "plugin_kit/FolderWalk.h"
#include "plugin_kit/RegularFile.h"
#include "plugin_kit/StateFormat.h"
#include "plugin_kit/StateKeys.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <dlfcn.h>
#endif

namespace
{
bool isExistingDirectory (const juce::File& f) { return f.isDirectory(); }

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

void anchorForModuleLookup() {}

/** A path as typed by a person or stored in a file; relative text is taken from the working
    folder rather than tripping JUCE's absolute-path assertion. */
juce::File fileFromText (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace

void sortByPathIgnoringCase (juce::Array<juce::File>& files)
{
    // Folded as under "C" whatever the locale (JUCE's own folding follows the C library's locale),
    // so that a list, and the program numbers of the presets in it, never depend on it. The keys'
    // bytes compare as unsigned, which orders UTF-8 text by character code.
    std::vector<std::pair<std::string, juce::File>> keyed;
    keyed.reserve ((size_t) files.size());
    for (const auto& f : files)
        keyed.emplace_back (nam::ascii_upper_case (f.getFullPathName().toStdString()), f);
    std::sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    for (int i = 0; i < files.size(); ++i)
        files.getReference (i) = keyed[(size_t) i].second;
}

namespace
{
// The file holds one key; anything much bigger is not ours.
constexpr juce::int64 kMaxSettingsBytes = 64 * 1024;

/** JUCE's properties reader parses whatever the file holds, and its XML parser can be made to
    recurse without bound or never return. A missing file is safe (it reads as empty). */
bool isSafeToRead (const juce::File& file)
{
    if (! file.exists())
        return true;
    if (! isRegularFile (file) || file.getSize() > kMaxSettingsBytes)
        return false;
    juce::MemoryBlock bytes;
    return file.loadFileAsData (bytes) && xmlTextProblem (bytes.getData(), bytes.getSize()).isEmpty();
}
} // namespace

juce::String storedLibraryRoot()
{
    const auto options = settingsOptions();
    if (! isSafeToRead (options.getDefaultFile()))
        return {};
    juce::PropertiesFile settings (options);
    return settings.getValue (StateKeys::libraryRoot, {});
}

bool storeLibraryRoot (const juce::File& folder, juce::String* problem)
{
    const auto options = settingsOptions();
    const auto file = options.getDefaultFile();
    if (! isSafeToRead (file))
    {
        // Kept beside the new one rather than read or overwritten.
        const auto reason = ! file.existsAsFile() ? juce::String ("is not a regular file")
                            : ! file.moveFileTo (file.getSiblingFile (file.getFileName() + ".damaged"))
                                ? juce::String ("could not be written: the damaged file could not be moved aside")
                                : juce::String();
        if (reason.isNotEmpty())
        {
            if (problem != nullptr)
                *problem = reason;
            return false;
        }
    }

    // The other keys stay as they were. The file is read here but never saved by JUCE's
    // properties file, whose writer takes a short write for a finished one.
    auto values = juce::PropertiesFile (options).getAllProperties();
    values.set (StateKeys::libraryRoot, folder.getFullPathName());

    // The XML JUCE's properties file writes: a value that is itself XML is stored as an element.
    juce::XmlElement document (StateKeys::settingsDocument);
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = document.createNewChildElement (StateKeys::settingsEntry);
        entry->setAttribute (StateKeys::settingsEntryName, values.getAllKeys()[i]);
        const auto& value = values.getAllValues()[i];
        const auto utf8 = value.toUTF8();
        auto element = xmlTextProblem (utf8.getAddress(), std::strlen (utf8.getAddress())).isEmpty() ? juce::parseXML (value)
                                                                                                     : nullptr;
        if (element != nullptr)
            entry->addChildElement (element.release());
        else
            entry->setAttribute (StateKeys::settingsEntryValue, value);
    }

    juce::MemoryOutputStream text;
    document.writeTo (text, juce::XmlElement::TextFormat());
    return writeFileAtomically (file, text.getData(), text.getDataSize(), problem);
}

juce::String libraryRootStoreMessage (const juce::String& reason)
{
    return "Could not store the library folder in " + settingsOptions().getDefaultFile().getFullPathName() + ": " + reason;
}

juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "BrakTarn";
    options.filenameSuffix = ".settings";
#if JUCE_WINDOWS || JUCE_MAC
    options.folderName = "BrakTarn";
#else
    // JUCE would put the file in ~/BrakTarn here; keep it in the user's application data
    // folder as on Windows. An absolute folder name is used as it stands.
    options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                             .getChildFile ("BrakTarn")
                             .getFullPathName();
#endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File currentModuleFile()
{
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    Dl_info info {};
    if (dladdr (reinterpret_cast<const void*> (&anchorForModuleLookup), &info) != 0 && info.dli_fname != nullptr)
    {
        const juce::File f (juce::String::fromUTF8 (info.dli_fname));
        if (f.existsAsFile())
            return f;
    }
#endif
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::File bundleLibraryFolder (const juce::File& moduleFile)
{
    return moduleFile.getParentDirectory().getParentDirectory().getChildFile ("Resources").getChildFile ("Library");
}

juce::File startFolder()
{
    // A host that loads the module may have changed the working folder by then (JUCE's VST3 host
    // does); PWD still names the folder the shell started the process in.
    const auto pwd = juce::SystemStats::getEnvironmentVariable ("PWD", {});
    if (juce::File::isAbsolutePath (pwd) && juce::File (pwd).isDirectory())
        return juce::File (pwd);
    return juce::File::getCurrentWorkingDirectory();
}

juce::File findLibraryRoot()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("BRAKTARN_LIBRARY", {});
    if (fromEnvironment.isNotEmpty())
        return startFolder().getChildFile (fromEnvironment);

    const auto stored = storedLibraryRoot();
    if (stored.isNotEmpty())
    {
        const auto folder = fileFromText (stored);
        if (isExistingDirectory (folder.getChildFile ("amps")) || isExistingDirectory (folder.getChildFile ("cabs")))
            return folder;
    }

    const auto besideModule = bundleLibraryFolder (currentModuleFile());
    if (isExistingDirectory (besideModule))
        return besideModule;

    return documentsFolder().getChildFile (StateKeys::documentsFolderName);
}

juce::File presetsFolder (const juce::String& kind)
{
    return documentsFolder().getChildFile (StateKeys::documentsFolderName).getChildFile ("Presets").getChildFile (kind);
}

juce::String presetSaveName (const juce::String& presetName, const juce::String& unnamed)
{
    const auto name = juce::File::createLegalFileName (presetName.isNotEmpty() ? presetName : unnamed).trim();
    return name.isNotEmpty() ? name : juce::String ("My preset");
}

juce::File withPresetExtension (const juce::File& chosen)
{
    return chosen.withFileExtension (StateKeys::presetFileExtension);
}

juce::Array<juce::File> listUserPresets (const juce::String& kind)
{
    const auto folder = presetsFolder (kind);
    // Hidden files are listed too; the name is matched as JUCE's own recursive search matches it.
    FolderWalk walk;
    auto files = walk.files (folder, true, juce::String ("*") + StateKeys::presetFileExtension, ! juce::File::areFileNamesCaseSensitive());
    if (files.size() >= 2)
        sortByPathIgnoringCase (files);
    return files;
}
