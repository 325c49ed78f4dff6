#include "amp_plugin/BrakTarnProcessor.h"

#include <algorithm>
#include <cstdio>

// Start-up environment variables: let a new instance start with a factory rig or given files,
// write a preset or load one, without any user interface (batch renders, demos, tests).

namespace
{
/** The variable's value; empty when it is not set (an empty value counts as not set). */
juce::String readEnvironmentVariable (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

bool isSet (const char* name) { return readEnvironmentVariable (name).isNotEmpty(); }

/** Decimal integer as C's atoi reads it: leading blanks, an optional sign, then the digits up
    to the first other character; no digits gives 0. Saturates instead of overflowing, so a
    huge number is simply out of the rig range. */
int parseRigIndex (const juce::String& text)
{
    auto p = text.toRawUTF8();

    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min (value * 10 + (*p - '0'), 1LL << 40);

    return (int) juce::jlimit (-(1LL << 31), (1LL << 31) - 1, negative ? -value : value);
}

/** A path from a variable; a relative path is taken from the current working folder. */
juce::File fileFromVariable (const char* name)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (readEnvironmentVariable (name));
}

void reportPresetProblem (const juce::String& error)
{
    const auto line = "BrakTarn preset problem: " + error + "\n";
    std::fputs (line.toRawUTF8(), stderr);
    std::fflush (stderr);
}
} // namespace

void BrakTarnProcessor::applyStartupEnvironment()
{
    const bool soundChosen = isSet ("BRAKTARN_PRESET") || isSet ("BRAKTARN_PEDAL")
                             || isSet ("BRAKTARN_MODEL") || isSet ("BRAKTARN_CAB");
    const bool libraryHasPacks = ! library.ampPacks.empty() || ! library.pedalPacks.empty()
                                 || ! library.cabPacks.empty();

    if (! soundChosen && libraryHasPacks)
    {
        loadFactoryRig (0);
        lastError.clear(); // a partial library is normal: do not greet the user with missing files
    }

    if (isSet ("BRAKTARN_PRESET"))
        loadFactoryRig (parseRigIndex (readEnvironmentVariable ("BRAKTARN_PRESET")));

    if (isSet ("BRAKTARN_PEDAL"))
        loadSlotFile (pedal, fileFromVariable ("BRAKTARN_PEDAL"));

    if (isSet ("BRAKTARN_MODEL"))
        loadSlotFile (amp, fileFromVariable ("BRAKTARN_MODEL"));

    if (isSet ("BRAKTARN_CAB"))
        loadSlotFile (cabinet, fileFromVariable ("BRAKTARN_CAB"));

    if (isSet ("BRAKTARN_PRESET") && lastError.isNotEmpty())
        reportPresetProblem (lastError);

    if (isSet ("BRAKTARN_SAVE_PRESET"))
        savePresetToFile (fileFromVariable ("BRAKTARN_SAVE_PRESET"));

    if (isSet ("BRAKTARN_USER_PRESET") && ! loadPresetFromFile (fileFromVariable ("BRAKTARN_USER_PRESET")))
        reportPresetProblem (lastError);
}
