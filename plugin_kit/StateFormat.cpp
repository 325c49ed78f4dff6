#include "plugin_kit/StateFormat.h"

#include "plugin_kit/AsciiCase.h"
#include "plugin_kit/AtomicFileWrite.h"
#include "plugin_kit/RegularFile.h"
#include "plugin_kit/StateKeys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
constexpr const char* notWellFormed = "is not well-formed XML";
constexpr const char* notAPreset = "is not a preset of this plug-in";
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
            if (lead == 0xe0)
                low = 0xa0;
            if (lead == 0xed)
                high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90;
            if (lead == 0xf4)
                high = 0x8f;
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

/** A non-recursive check that a text is well-formed XML of the plain shape our files have
    (elements with quoted attributes, text, comments, CDATA; a declaration before the root), with
    bounded nesting and element count. JUCE's parser recurses once per level, never returns from
    some malformed inputs and reads numeric references beyond Unicode into its strings, so it only
    ever sees documents that pass this check. */
class XmlShapeCheck
{
public:
    XmlShapeCheck (const char* text, size_t size)
        : p (text), end (text + size)
    {
    }

    /** Empty when the text passes, else the reason. */
    juce::String problem()
    {
        if (auto prolog = skipMisc (true); prolog.isNotEmpty())
            return prolog;
        if (p >= end || *p != '<')
            return notWellFormed;

        int elements = 0, depth = 0;
        std::array<std::string_view, kMaxXmlDepth> open;

        for (;;)
        {
            // At the '<' of a start tag.
            ++p;
            std::string_view name;
            if (! readName (name))
                return notWellFormed;
            if (++elements > kMaxXmlElements)
                return "holds more than " + juce::String (kMaxXmlElements) + " elements";
            // An element is a level of its own whether it holds content or is empty ("<a/>").
            if (depth == kMaxXmlDepth)
                return "is nested deeper than " + juce::String (kMaxXmlDepth) + " levels";

            bool closed = false;
            for (;;)
            {
                const bool spaced = p < end && isSpace (*p);
                skipSpace();
                if (startsWith ("/>"))
                {
                    p += 2;
                    closed = true;
                    break;
                }
                if (startsWith (">"))
                {
                    ++p;
                    break;
                }
                if (! spaced || ! readAttribute())
                    return notWellFormed;
            }

            if (! closed)
                open[(size_t) depth++] = name;

            // Content up to the next start tag, closing the elements it ends.
            while (depth > 0)
            {
                if (p >= end)
                    return notWellFormed;
                if (*p == '&')
                {
                    if (! readReference())
                        return notWellFormed;
                    continue;
                }
                if (*p != '<')
                {
                    ++p;
                    continue;
                }
                if (startsWith ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return notWellFormed;
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (! skipPast ("]]>"))
                        return notWellFormed;
                }
                else if (startsWith ("<?"))
                    return "holds a processing instruction inside its elements";
                else if (startsWith ("</"))
                {
                    p += 2;
                    std::string_view closing;
                    if (! readName (closing) || closing != open[(size_t) depth - 1])
                        return notWellFormed;
                    skipSpace();
                    if (! startsWith (">"))
                        return notWellFormed;
                    ++p;
                    --depth;
                }
                else if (startsWith ("<!"))
                    return notWellFormed;
                else
                    break;
            }

            if (depth == 0)
                return skipMisc (false);
        }
    }

private:
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameStart (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':'; }
    static bool isNameChar (char c) { return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool startsWith (std::string_view s) const
    {
        return static_cast<size_t> (end - p) >= s.size() && std::memcmp (p, s.data(), s.size()) == 0;
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    bool skipPast (std::string_view terminator)
    {
        const std::string_view rest (p, static_cast<size_t> (end - p));
        const auto at = rest.find (terminator);
        if (at == std::string_view::npos)
            return false;
        p += at + terminator.size();
        return true;
    }

    bool readName (std::string_view& name)
    {
        if (p >= end || ! isNameStart (*p))
            return false;
        const char* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        name = std::string_view (start, static_cast<size_t> (p - start));
        return true;
    }

    /** name = "value" or name = 'value'; no '<' in the value, '&' only as a reference. */
    bool readAttribute()
    {
        std::string_view name;
        if (! readName (name))
            return false;
        skipSpace();
        if (! startsWith ("="))
            return false;
        ++p;
        skipSpace();
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (! readReference())
                    return false;
            }
            else
                ++p;
        }
        if (p >= end)
            return false;
        ++p;
        return true;
    }

    /** One of the five named references or a numeric one naming a Unicode scalar value other
        than zero. */
    bool readReference()
    {
        ++p;
        for (std::string_view named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (startsWith (named))
            {
                p += named.size();
                return true;
            }
        if (! startsWith ("#"))
            return false;
        ++p;
        const bool hex = startsWith ("x");
        if (hex)
            ++p;
        uint32_t code = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p)
        {
            const char c = *p;
            int value = -1;
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            if (value < 0 || ++digits > 7)
                return false;
            code = code * (hex ? 16u : 10u) + static_cast<uint32_t> (value);
        }
        if (p >= end || digits == 0)
            return false;
        ++p;
        return code != 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    }

    /** Space, comments and, before the root only, processing instructions (the declaration). */
    juce::String skipMisc (bool beforeRoot)
    {
        for (;;)
        {
            skipSpace();
            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return notWellFormed;
            }
            else if (startsWith ("<?"))
            {
                if (! beforeRoot)
                    return "holds a processing instruction inside its elements";
                if (! skipPast ("?>"))
                    return notWellFormed;
            }
            else if (startsWith ("<!"))
                return "holds a document type declaration"; // its entities could expand without bound
            else if (beforeRoot || p >= end)
                return {};
            else
                return notWellFormed;
        }
    }

    const char* p;
    const char* const end;
};
} // namespace

juce::String xmlTextProblem (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return notWellFormed;
    if (! isStrictUtf8 (static_cast<const unsigned char*> (data), size))
        return "is not UTF-8 text";
    // JUCE's strings end at the first zero byte (a host-state block ends with one).
    const auto* text = static_cast<const char*> (data);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, size));
    return XmlShapeCheck (text, zero != nullptr ? static_cast<size_t> (zero - text) : size).problem();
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
        if (child->getTagName() == StateKeys::parameterEntry && std::isnan (child->getDoubleAttribute (StateKeys::parameterValue)))
            xml->removeChildElement (child, true);
        child = next;
    }
    return xml;
}
} // namespace

bool hasTreeType (const juce::XmlElement& element, const juce::String& treeType)
{
    // Not XmlElement::hasTagName: that asserts when only the case differs, which we accept.
    return equalsIgnoringAsciiCase (element.getTagName(), treeType);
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

    for (auto* key : { StateKeys::windowWidth, StateKeys::uiWidth, StateKeys::program })
        copy.removeProperty (key, nullptr);

    return copy;
}

bool writePresetFile (const juce::ValueTree& presetTree, const juce::File& file, juce::String* problem)
{
    auto xml = presetTree.createXml();

    if (xml == nullptr)
    {
        if (problem != nullptr)
            *problem = "has no settings to write";
        return false;
    }

    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat());
    return writeFileAtomically (file, text.getData(), text.getDataSize(), problem);
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, const juce::String& treeType,
                                                  juce::String* problem, PresetRefusal* refusal)
{
    auto fail = [problem, refusal] (PresetRefusal why, const juce::String& reason) -> std::unique_ptr<juce::XmlElement> {
        if (problem != nullptr)
            *problem = reason;
        if (refusal != nullptr)
            *refusal = why;
        return {};
    };
    if (problem != nullptr)
        problem->clear();
    if (refusal != nullptr)
        *refusal = PresetRefusal::none;

    if (! isRegularFile (file))
        return file.exists() ? fail (PresetRefusal::notRegularFile, "is not a regular file")
                             : fail (PresetRefusal::missing, "does not exist");
    if (file.getSize() > kMaxStateBytes)
        return fail (PresetRefusal::tooLarge, "is larger than " + juce::String (kMaxStateBytes / 1024) + " KB");

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return fail (PresetRefusal::unreadable, "could not be read");
    const auto limit = xmlTextProblem (bytes.getData(), bytes.getSize());
    if (limit == notWellFormed)
        return fail (PresetRefusal::notAPreset, notAPreset);
    if (limit.isNotEmpty())
        return fail (PresetRefusal::beyondLimits, limit);

    // Parsed from memory: a document read from a file may name other files (external entities)
    // that JUCE's parser would open beside it.
    auto xml = juce::XmlDocument::parse (bytes.toString());

    if (xml == nullptr || ! hasTreeType (*xml, treeType))
        return fail (PresetRefusal::notAPreset, notAPreset);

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
            if (entry.hasType (StateKeys::parameterEntry) && entry.getProperty (StateKeys::parameterId).toString() == ranged->paramID
                && entry.hasProperty (StateKeys::parameterValue))
                value = ranged->convertTo0to1 ((float) entry.getProperty (StateKeys::parameterValue));

        targets.emplace_back (ranged, value);
    }

    parameters.replaceState (newState);

    for (const auto& [parameter, value] : targets)
        if (parameter->getValue() != value)
            parameter->setValueNotifyingHost (value);
}

//==============================================================================
KeptWindowWidth::KeptWindowWidth (const juce::ValueTree& liveState)
    : width (liveState.getProperty (StateKeys::windowWidth)),
      present (liveState.hasProperty (StateKeys::windowWidth))
{
}

void KeptWindowWidth::restoreInto (juce::ValueTree& liveState) const
{
    if (present)
        liveState.setProperty (StateKeys::windowWidth, width, nullptr);
}
