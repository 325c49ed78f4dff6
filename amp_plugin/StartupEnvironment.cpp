/*
 * Reads the start-up environment variables, parses a rig index the way C's atoi would, and
 * resolves relative paths against the start folder. Preset problems are written as single lines to
 * standard error.
 */
#include "amp_plugin/StartupEnvironment.h"

#include "plugin_kit/LibrarySettings.h"

#include <algorithm>
#include <cstdio>

juce::String readEnvironmentVariable (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

bool isEnvironmentVariableSet (const char* name)
{
    return readEnvironmentVariable (name).isNotEmpty();
}

int parseRigIndex (const juce::String& text)
{
    auto p = text.toRawUTF8();

    // Skips space and the control characters tab through carriage return, the set isspace uses in
    // the C locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (*p++ == '-');

    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min (value * 10 + (*p - '0'), 1LL << 40);

    // Clamps to the int range, so a huge input like "99999999999" yields 2147483647.
    return (int) juce::jlimit (-(1LL << 31), (1LL << 31) - 1, negative ? -value : value);
}

juce::File fileFromEnvironmentVariable (const char* name)
{
    return startFolder().getChildFile (readEnvironmentVariable (name));
}

void reportPresetProblem (const juce::String& error)
{
    const auto line = "BrakTarn preset problem: " + error + "\n";
    std::fputs (line.toRawUTF8(), stderr);
    std::fflush (stderr);
}
