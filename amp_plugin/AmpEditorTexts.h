#pragma once

#include "amp_plugin/AmpEditorLayout.h"

#include <juce_core/juce_core.h>

class BrakTarnProcessor;

// The texts the amp editor shows and the names it offers, as plain functions.

/** The text itself when it has at most n characters, else its first n - 3 followed by "...". */
juce::String truncateWithEllipsis (const juce::String& text, int n);

/** A file or folder name as a read-out shows it: "_" become spaces, runs of spaces become
    one, the ends are trimmed ("My__Amp_Name" -> "My Amp Name"). */
juce::String tidyCaptureName (const juce::String& text);

/** The state tree's preset name (StateKeys::preset) as text (empty when absent), read under the
    processor's state lock. */
juce::String currentPresetName (BrakTarnProcessor& processor);
