/*
 * Builds the sample libraries and the shared JUCE set-up the processor tests run on, plus helpers
 * that drive a GuitarProcessor by parameter ID and poll for asynchronous results. Both libraries
 * are created lazily in one function-static object on the first libraryRoot or otherLibraryRoot
 * call, which also points BRAKTARN_LIBRARY at the main one, and are deleted at exit. A global
 * gtest environment holds a JUCE GUI initialiser for the whole run. waitUntil polls the loader,
 * and renderUntilBank keeps rendering blocks while it polls.
 */
#include "GuitarTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace guitarsupport
{
namespace
{
juce::File makeLibrary (const juce::String& name, bool other)
{
    const auto root = synthlib::uniqueTemporaryFolder ("braktarn-guitar-" + name);
    constexpr int seconds05 = 24000;

    if (other)
    {
        // Strings 1 and 2, frets 0 to 22: 2 × 23 = 46 recordings, matching otherBridgeCount.
        for (int s = 1; s <= 2; ++s)
            for (int f = 0; f <= 22; ++f)
                synthlib::writeTone (synthlib::pickupFolder (root, "Bridge").getChildFile (juce::String (s) + "-" + juce::String (f) + ".wav"),
                                     synthlib::noteFrequency (synthlib::noteOfString (s, f)), seconds05);
        return root;
    }

    synthlib::writeFullPickup (synthlib::pickupFolder (root, "Bridge"), seconds05, 16);

    // Only the low E string, 23 frets, so the loader finds a partial pickup of neckCount files.
    for (int f = 0; f <= 22; ++f)
        synthlib::writeTone (synthlib::pickupFolder (root, "Neck").getChildFile ("6-" + juce::String (f) + ".wav"),
                             synthlib::noteFrequency (synthlib::noteOfString (6, f)), seconds05);

    synthlib::writeTone (synthlib::pickupFolder (root, "Middle-Neck").getChildFile ("6-0.wav"),
                         synthlib::noteFrequency (40), seconds05);

    // Only 4000 samples each instead of 24000, the short files the header expects the loader to
    // skip.
    for (int f = 0; f <= 3; ++f)
        synthlib::writeTone (synthlib::pickupFolder (root, "Bridge-Middle").getChildFile ("3-" + juce::String (f) + ".wav"),
                             synthlib::noteFrequency (synthlib::noteOfString (3, f)), 4000);

    return root;
}

struct Libraries
{
    Libraries() : main (makeLibrary ("main", false)), other (makeLibrary ("other", true))
    {
        ::setenv ("BRAKTARN_LIBRARY", main.getFullPathName().toRawUTF8(), 1);
    }

    ~Libraries()
    {
        main.deleteRecursively();
        other.deleteRecursively();
    }

    juce::File main, other;
};

// Built on first use only: ctest runs every test in a process of its own, and most tests of
// this executable need no library.
Libraries& libraries()
{
    // A function-local static, so it is built on the first call and destroyed, deleting both
    // folders, when the process exits.
    static Libraries libs;
    return libs;
}

// JUCE's message manager for the whole run: factory styles are applied through the
// processor's asynchronous updater, and the hosted tests need a message thread.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Registered during static initialisation so gtest runs SetUp before the first test; gtest takes
// ownership of the environment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
} // namespace

const juce::File& libraryRoot() { return libraries().main; }
const juce::File& otherLibraryRoot() { return libraries().other; }

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        // The condition is checked before the deadline, so a condition that already holds returns
        // true at once, even with a zero timeout.
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

void setParameter (GuitarProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    // In a void helper this ASSERT only ends the helper; the calling test is still marked failed.
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float parameterValue (GuitarProcessor& processor, const char* id)
{
    // Reads the plain, denormalised value, the same units setParameter takes.
    return processor.parameters.getRawParameterValue (id)->load();
}

int currentBankCount (const GuitarProcessor& processor)
{
    const auto* bank = processor.getVoiceEngine().getSampleBank();
    return bank != nullptr ? bank->loadedCount : -1;
}

bool renderUntilBank (GuitarProcessor& processor, int expectedCount, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Each poll renders one block before it checks, so the processor gets a chance to switch its
    // voices to a newly loaded bank during processing.
    return waitUntil ([&] {
        processor.processBlock (buffer, midi);
        return currentBankCount (processor) == expectedCount;
    });
}
} // namespace guitarsupport
