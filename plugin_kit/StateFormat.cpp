#include "plugin_kit/StateFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace
{
// A real state holds a root element with one child per parameter: a few kilobytes, two levels.
constexpr int kMaxStateBytes = 1024 * 1024;
constexpr int kMaxXmlDepth = 32;
constexpr int kMaxXmlElements = 4096;

/** Checks the element nesting and count of an XML text without recursion, so that JUCE's
    recursive parser only ever sees documents whose depth is bounded. Errs on the side of
    counting too much: anything that could open an element is counted as one. Returns an empty
    string when the text is within the limits, else the reason. */
juce::String xmlLimitProblem (const char* text, size_t size)
{
    const char* p = text;
    const char* const end = text + size;
    auto skipPast = [&] (const char* terminator) {
        const size_t length = std::strlen (terminator);
        for (; p + length <= end; ++p)
            if (std::memcmp (p, terminator, length) == 0)
            {
                p += length;
                return;
            }
        p = end;
    };

    int depth = 0, elements = 0;
    while (p < end)
    {
        if (*p++ != '<')
            continue;
        if (p >= end)
            break;
        if (*p == '?')
            skipPast ("?>");
        else if (end - p >= 3 && std::memcmp (p, "!--", 3) == 0)
            skipPast ("-->");
        else if (end - p >= 8 && std::memcmp (p, "![CDATA[", 8) == 0)
            skipPast ("]]>");
        else if (*p == '!')
            skipPast (">");
        else if (*p == '/')
        {
            depth = std::max (0, depth - 1);
            skipPast (">");
        }
        else
        {
            // An element: its attribute values may hold '>' and '/'.
            char quote = 0, previous = 0;
            for (; p < end; ++p)
            {
                if (quote != 0)
                {
                    if (*p == quote)
                        quote = 0;
                }
                else if (*p == '"' || *p == '\'')
                    quote = *p;
                else if (*p == '>')
                    break;
                previous = *p;
            }
            ++p;
            if (++elements > kMaxXmlElements)
                return "holds more than " + juce::String (kMaxXmlElements) + " elements";
            if (previous != '/' && ++depth > kMaxXmlDepth)
                return "is nested deeper than " + juce::String (kMaxXmlDepth) + " levels";
        }
    }
    return {};
}
/** Drops parameter entries whose value is not a number. The value-tree state would hand such a
    value straight to the audio thread, so a damaged or hand-edited state would play NaNs; a
    parameter without its entry returns to its default instead. */
std::unique_ptr<juce::XmlElement> withoutUnusableValues (std::unique_ptr<juce::XmlElement> xml)
{
    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName() == "PARAM" && std::isnan (child->getDoubleAttribute ("value")))
            xml->removeChildElement (child, true);
        child = next;
    }
    return xml;
}
} // namespace

bool hasTreeType (const juce::XmlElement& element, const juce::String& treeType)
{
    // Not XmlElement::hasTagName: that asserts when only the case differs, which we accept.
    return element.getTagName().equalsIgnoreCase (treeType);
}

void writeStateBlock (const juce::ValueTree& state, juce::MemoryBlock& destination)
{
    destination.reset();

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes,
                                                  const juce::String& treeType)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > kMaxStateBytes + 9)
        return {};

    // Everything after the 8-byte header: at least as much as JUCE's reader will parse.
    if (xmlLimitProblem (static_cast<const char*> (data) + 8, static_cast<size_t> (sizeInBytes - 8)).isNotEmpty())
        return {};

    // JUCE's reader checks the magic, the signed length and clamps it to the bytes present.
    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! hasTreeType (*xml, treeType))
        return {};

    return withoutUnusableValues (std::move (xml));
}

juce::ValueTree makePresetTree (const juce::ValueTree& state, const juce::Identifier& nameProperty,
                                const juce::String& presetName)
{
    auto copy = state.createCopy();
    copy.setProperty (nameProperty, presetName, nullptr);

    for (auto* key : { "windowWidth", "uiWidth", "program" })
        copy.removeProperty (key, nullptr);

    return copy;
}

bool writePresetFile (const juce::ValueTree& presetTree, const juce::File& file, juce::String* problem)
{
    auto fail = [problem] (const juce::String& reason) {
        if (problem != nullptr)
            *problem = reason;
        return false;
    };

    auto xml = presetTree.createXml();

    if (xml == nullptr)
        return fail ("has no settings to write");

    auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return fail ("could not be written: its folder " + folder.getFullPathName() + " cannot be created");

    if (file.isDirectory())
        return fail ("is a folder");

    if (! xml->writeTo (file, juce::XmlElement::TextFormat()))
        return fail (folder.hasWriteAccess() ? "could not be written" : "could not be written: its folder is read-only");

    return true;
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, const juce::String& treeType,
                                                   juce::String* problem)
{
    auto fail = [problem] (const juce::String& reason) -> std::unique_ptr<juce::XmlElement> {
        if (problem != nullptr)
            *problem = reason;
        return {};
    };
    if (problem != nullptr)
        problem->clear();

    // Regular files only: opening a FIFO would block, a device could be read forever.
    std::error_code ec;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    if (! std::filesystem::is_regular_file (path, ec))
        return fail (file.exists() ? "is not a regular file" : "does not exist");
    if (std::filesystem::file_size (path, ec) > static_cast<std::uintmax_t> (kMaxStateBytes) || ec)
        return fail ("is larger than " + juce::String (kMaxStateBytes / 1024) + " KB");

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return fail ("could not be read");
    const auto limit = xmlLimitProblem (static_cast<const char*> (bytes.getData()), bytes.getSize());
    if (limit.isNotEmpty())
        return fail (limit);

    // Parsed from memory: a document read from a file may name other files (external entities)
    // that JUCE's parser would open beside it.
    auto xml = juce::XmlDocument::parse (bytes.toString());

    if (xml == nullptr || ! hasTreeType (*xml, treeType))
        return fail ("is not a preset of this plug-in");

    return withoutUnusableValues (std::move (xml));
}

void replaceStateExactly (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& newState)
{
    // Read from the new tree before it is installed: installing it fills the entries it lacks
    // with the parameters' current values.
    std::vector<std::pair<juce::RangedAudioParameter*, float>> targets;

    for (auto* parameter : parameters.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr || parameters.getParameter (ranged->paramID) != ranged)
            continue;

        auto value = ranged->getDefaultValue();

        for (const auto& entry : newState)
            if (entry.hasType ("PARAM") && entry.getProperty ("id").toString() == ranged->paramID
                && entry.hasProperty ("value"))
                value = ranged->convertTo0to1 ((float) entry.getProperty ("value"));

        targets.emplace_back (ranged, value);
    }

    parameters.replaceState (newState);

    for (const auto& [parameter, value] : targets)
        if (parameter->getValue() != value)
            parameter->setValueNotifyingHost (value);
}

//==============================================================================
KeptWindowWidth::KeptWindowWidth (const juce::ValueTree& liveState)
    : width (liveState.getProperty ("windowWidth")),
      present (liveState.hasProperty ("windowWidth"))
{
}

void KeptWindowWidth::restoreInto (juce::ValueTree& liveState) const
{
    if (present)
        liveState.setProperty ("windowWidth", width, nullptr);
}
