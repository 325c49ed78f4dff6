#include "plugin_kit/AsciiCase.h"

#include "model_runtime/ascii_case.h"

juce::String asciiLowerCase (const juce::String& text)
{
    // UTF-8 keeps every byte of a non-ASCII character above 0x7f: folding bytes folds only A-Z.
    return juce::String::fromUTF8 (nam::ascii_lower_case (text.toStdString()).c_str());
}

bool equalsIgnoringAsciiCase (const juce::String& a, const juce::String& b)
{
    return asciiLowerCase (a) == asciiLowerCase (b);
}
