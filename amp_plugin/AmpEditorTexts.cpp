/*
 * Builds the short texts the amp editor shows: shortened names, tidied file names, and the current
 * preset name.
 */
#include "amp_plugin/AmpEditorTexts.h"

#include "amp_plugin/BrakTarnProcessor.h"
#include "plugin_kit/StateKeys.h"

juce::String truncateWithEllipsis (const juce::String& text, int n)
{
    if (text.length() <= n)
        return text;
    // jmax stops the prefix length going negative when n is below 3. For example, "Crunchbox" with
    // n = 8 gives "Crunc...".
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
