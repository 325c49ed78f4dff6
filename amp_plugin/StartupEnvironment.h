#pragma once

#include <juce_core/juce_core.h>

// Reading the start-up environment variables of the amp plug-in (BRAKTARN_PRESET and the
// others): batch renders, demos and tests choose a rig, files or presets without an editor.

/** The variable's value; empty when it is not set (an empty value counts as not set). */
juce::String readEnvironmentVariable (const char* name);

/** True when the variable holds a value. */
bool isEnvironmentVariableSet (const char* name);

/** Decimal integer as C's atoi reads it: leading blanks, an optional sign, then the digits up
    to the first other character; no digits gives 0. Saturates instead of overflowing, so a
    huge number is simply out of the rig range. */
int parseRigIndex (const juce::String& text);

/** A path from a variable; a relative path is taken from the folder the process was started in
    (startFolder in the kit), not from a working folder the host may have changed while loading the module. */
juce::File fileFromEnvironmentVariable (const char* name);

/** Writes "BrakTarn preset problem: " and the error as one line to the standard error stream. */
void reportPresetProblem (const juce::String& error);
