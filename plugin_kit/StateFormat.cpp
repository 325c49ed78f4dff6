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

/** True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
    beyond U+10FFFF). JUCE's text iterator trusts a lead byte's length, so a lead byte at the end
    of a text would walk it past the terminating zero. */
bool isStrictUtf8 (const unsigned char* text, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const unsigned lead = text[i];
        size_t extra = 0;
        unsigned low = 0x80, high = 0xbf; // allowed range of the first continuation byte

        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        }
        else
            return false;

        if (size - i <= extra || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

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
        {
            // JUCE's parser loops for ever on a processing instruction followed by text inside
            // an element; our files only have the declaration before the root.
            if (elements > 0)
                return "holds a processing instruction inside its elements";
            skipPast ("?>");
        }
        else if (end - p >= 3 && std::memcmp (p, "!--", 3) == 0)
            skipPast ("-->");
        else if (end - p >= 8 && std::memcmp (p, "![CDATA[", 8) == 0)
            skipPast ("]]>");
        else if (*p == '!')
            return "holds a document type declaration"; // entities could expand without bound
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
} // namespace

juce::String xmlTextProblem (const void* data, size_t size)
{
    if (! isStrictUtf8 (static_cast<const unsigned char*> (data), size))
        return "is not UTF-8 text";
    return xmlLimitProblem (static_cast<const char*> (data), size);
}

namespace
{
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

    // The layout JUCE's own wrapper writes: magic, signed little-endian length, UTF-8 text. A
    // length beyond the bytes present reads the bytes present, as JUCE's reader does.
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != juce::ByteOrder::littleEndianInt ("VC2!"))
        return {};
    const auto length = static_cast<int32_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return {};
    const auto textSize = static_cast<size_t> (std::min (sizeInBytes - 8, length));
    const auto* text = reinterpret_cast<const char*> (bytes + 8);

    if (xmlTextProblem (text, textSize).isNotEmpty())
        return {};

    auto xml = juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (textSize)));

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
    const auto limit = xmlTextProblem (bytes.getData(), bytes.getSize());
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
