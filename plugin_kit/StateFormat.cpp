#include "plugin_kit/StateFormat.h"

#include <cmath>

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
    if (data == nullptr || sizeInBytes <= 8)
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

bool writePresetFile (const juce::ValueTree& presetTree, const juce::File& file)
{
    auto xml = presetTree.createXml();

    if (xml == nullptr)
        return false;

    auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return false;

    return xml->writeTo (file, juce::XmlElement::TextFormat());
}

std::unique_ptr<juce::XmlElement> readPresetFile (const juce::File& file, const juce::String& treeType)
{
    if (! file.existsAsFile())
        return {};

    auto xml = juce::XmlDocument::parse (file);

    if (xml == nullptr || ! hasTreeType (*xml, treeType))
        return {};

    return withoutUnusableValues (std::move (xml));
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
