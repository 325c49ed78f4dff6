#include "amp_plugin/AmpEditorTexts.h"

#include "amp_plugin/BrakTarnProcessor.h"
#include "plugin_kit/StateKeys.h"

#include <cmath>

namespace
{
/** One decimal, halves away from zero. (JUCE's fixed formatting rounds the exact binary value
    half to even, which would show 2.25 as "2.2".) */
juce::String oneDecimal (double v)
{
    return juce::String (std::round (v * 10.0) / 10.0, 1);
}

juce::String wholeNumber (double v)
{
    return juce::String ((juce::int64) std::llround (v));
}
} // namespace

juce::String knobValueText (KnobValueKind kind, double v)
{
    switch (kind)
    {
        case KnobValueKind::signedDb:
            return (v > 0.04 ? "+" : "") + oneDecimal (std::abs (v) < 0.05 ? 0.0 : v) + " dB";
        case KnobValueKind::gateDb:
            return v <= -89.5 ? juce::String ("OFF") : juce::String (v) + " dB";
        case KnobValueKind::milliseconds:
            return wholeNumber (v) + " ms";
        case KnobValueKind::seconds:
            return oneDecimal (v) + " s";
        case KnobValueKind::percent:
            return wholeNumber (v) + " %";
    }
    return {};
}

juce::String truncateWithEllipsis (const juce::String& text, int n)
{
    if (text.length() <= n)
        return text;
    return text.substring (0, juce::jmax (0, n - 3)) + "...";
}

juce::String tidyCaptureName (const juce::String& text)
{
    auto tidy = text.replaceCharacter ('_', ' ');
    while (tidy.contains ("  "))
        tidy = tidy.replace ("  ", " ");
    return tidy.trim();
}

juce::String currentPresetName (BrakTarnProcessor& processor)
{
    const juce::ScopedLock lock (processor.getStateLock());
    return processor.parameters.state.getProperty (StateKeys::preset).toString();
}

juce::String presetSaveName (const juce::String& presetName)
{
    const auto name = juce::File::createLegalFileName (presetName.isNotEmpty() ? presetName : "My rig").trim();
    return name.isNotEmpty() ? name : juce::String ("My preset");
}

juce::File withPresetExtension (const juce::File& chosen)
{
    return chosen.withFileExtension (StateKeys::presetFileExtension);
}
