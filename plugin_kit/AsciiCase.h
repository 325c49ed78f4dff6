#pragma once

#include <juce_core/juce_core.h>

// Letters compared without regard to case the way the "C" locale compares them, whatever locale
// the host has set: only A-Z and a-z are each other's capitals. JUCE folds case with the C
// library's locale, which under Turkish pairs "i" with a dotted capital, so that "CAB.AIFF" is
// no ".aiff" file there. Every decision about what kind of file a file is goes through these.

/** The text with A-Z made a-z (every other character unchanged). */
juce::String asciiLowerCase (const juce::String& text);

/** True when the texts are equal once A-Z are made a-z. */
bool equalsIgnoringAsciiCase (const juce::String& a, const juce::String& b);
