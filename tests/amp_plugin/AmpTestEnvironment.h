#pragma once

// Test fixtures for the amp processor's rigs, presets, state and start-up: a generated sound
// library used as the library root, scoped environment variables and a capture of stderr.

#include "AmpTestSupport.h"

#include "amp_plugin/BrakTarnProcessor.h"
#include "amp_plugin/FactoryRigs.h"
#include "support/nam_file_writer.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace amptest
{
/** Sets or unsets environment variables for its lifetime and restores the old values. */
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->second)
                ::setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv (it->first.c_str());
        }
    }

    ScopedEnvironment& set (const std::string& name, const std::string& value)
    {
        remember (name);
        ::setenv (name.c_str(), value.c_str(), 1);
        return *this;
    }

    ScopedEnvironment& unset (const std::string& name)
    {
        remember (name);
        ::unsetenv (name.c_str());
        return *this;
    }

private:
    void remember (const std::string& name)
    {
        const char* old = std::getenv (name.c_str());
        saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

inline const char* const startupVariables[] { "BRAKTARN_PRESET", "BRAKTARN_PEDAL", "BRAKTARN_MODEL",
                                              "BRAKTARN_CAB", "BRAKTARN_SAVE_PRESET", "BRAKTARN_USER_PRESET" };

/** Collects what the process writes to its standard error stream while alive. */
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush (stderr);
        sink = std::tmpfile();
        savedFd = ::dup (STDERR_FILENO);
        ::dup2 (::fileno (sink), STDERR_FILENO);
    }

    ~StderrCapture()
    {
        restore();
        std::fclose (sink);
    }

    /** Stops capturing and returns everything written. */
    std::string text()
    {
        restore();
        std::string result;
        std::rewind (sink);
        char chunk[512];
        for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), sink)) > 0;)
            result.append (chunk, n);
        return result;
    }

private:
    void restore()
    {
        if (savedFd < 0)
            return;
        std::fflush (stderr);
        ::dup2 (savedFd, STDERR_FILENO);
        ::close (savedFd);
        savedFd = -1;
    }

    std::FILE* sink = nullptr;
    int savedFd = -1;
};

/** A sound library in a temporary folder that is the library root (BRAKTARN_LIBRARY) while it
    lives; all start-up variables are cleared for the same time. Captures are one-tap Linear
    models (a plain gain), cabinets short decaying impulse responses. */
class TestLibrary
{
public:
    TestLibrary()
    {
        env.set ("BRAKTARN_LIBRARY", folder.path().string());
        for (auto* name : startupVariables)
            env.unset (name);
    }

    juce::File root() const { return juce::File (folder.path().string()); }
    juce::File file (const std::string& rel) const { return root().getChildFile (rel); }

    /** Writes a capture (gain g) at a path relative to the root, or at an absolute path. */
    juce::File addCapture (const std::string& path, float gain = 0.5f, bool pedal = false) const
    {
        const auto target = toPath (path);
        std::filesystem::create_directories (target.parent_path());
        auto model = testsupport::makeNamModel ("Linear", { { "receptive_field", 1 }, { "bias", false } }, { gain });
        if (pedal)
            model["metadata"] = { { "gear_type", "pedal" } };
        testsupport::writeNamFile (target, model);
        return juce::File (target.string());
    }

    /** Writes a 48 kHz mono impulse response of 32 samples. */
    juce::File addCabinet (const std::string& path, float first = 0.9f) const
    {
        const auto target = toPath (path);
        std::filesystem::create_directories (target.parent_path());
        std::vector<float> ir (32);
        for (size_t i = 0; i < ir.size(); ++i)
            ir[i] = first * std::pow (0.7f, (float) i);
        testsupport::writeWav (target, { ir }, 48000, testsupport::WavSampleFormat::float32);
        return juce::File (target.string());
    }

    /** Writes a text file that is neither a model nor audio. */
    juce::File addBroken (const std::string& path) const
    {
        const auto target = toPath (path);
        std::filesystem::create_directories (target.parent_path());
        testsupport::writeText (target, "not a capture");
        return juce::File (target.string());
    }

    /** Every file named by a factory rig, at its path; rigs listed in skipRigs get none. */
    void addRigFiles (const std::set<int>& skipRigs = {}) const
    {
        const auto& rigs = factoryRigs();
        for (int i = 0; i < (int) rigs.size(); ++i)
        {
            if (skipRigs.count (i) != 0)
                continue;
            const auto& r = rigs[(size_t) i];
            if (r.pedalFile.isNotEmpty())
                addCapture (r.pedalFile.toStdString(), 0.5f, true);
            if (r.ampFile.isNotEmpty())
                addCapture (r.ampFile.toStdString(), 0.25f);
            if (r.cabFile.isNotEmpty())
                addCabinet (r.cabFile.toStdString());
        }
    }

    testsupport::TemporaryFolder folder;
    testsupport::TemporaryFolder outside; // a place for files that are not in the library
    ScopedEnvironment env;

private:
    std::filesystem::path toPath (const std::string& path) const
    {
        const std::filesystem::path p (path);
        return p.is_absolute() ? p : folder.path() / p;
    }
};

/** The library-relative path of a rig slot's file, as a full path in the test library. */
inline juce::String rigFilePath (const TestLibrary& lib, int rig, BrakTarnProcessor::Slot slot)
{
    const auto& r = factoryRigs()[(size_t) rig];
    const auto& rel = slot == BrakTarnProcessor::pedal ? r.pedalFile : (slot == BrakTarnProcessor::amp ? r.ampFile : r.cabFile);
    return rel.isEmpty() ? juce::String() : lib.file (rel.toStdString()).getFullPathName();
}

/** Plain value of a parameter as the audio thread sees it. */
inline float plainValue (BrakTarnProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline juce::String stateText (BrakTarnProcessor& p, const char* property)
{
    return p.parameters.state.getProperty (property).toString();
}
} // namespace amptest
