#include "amp_plugin/StartupEnvironment.h"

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

juce::File startFolder()
{
    // A host that loads the module may have changed the working folder by then (JUCE's VST3 host
    // does); PWD still names the folder the shell started the process in.
    const auto pwd = readEnvironmentVariable ("PWD");
    if (juce::File::isAbsolutePath (pwd) && juce::File (pwd).isDirectory())
        return juce::File (pwd);
    return juce::File::getCurrentWorkingDirectory();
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
