// Both editors as a host shows them: the built module's editor opened in a real window ten
// times while the host's audio thread plays through the plug-in, sized by the host to its
// limits and past them, then closed. Needs a display (ctest runs it under xvfb-run).

#include "HostedBundles.h"
#include "support/window_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
using windowtest::pump;

/** The host's audio thread: the row's stimulus in blocks of 256, about as often as a real
    audio device asks for them, until the object goes. */
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& instance, const conformance::Bundle& bundle)
        : thread ([this, &instance, stimulus = conformance::Stimulus (bundle, 48000.0)] {
              const int channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
              juce::int64 position = 0;
              while (! stopping.load())
              {
                  if (! conformance::render (instance, stimulus, 256, { 256 }, channels, position).finite)
                      finite.store (false);
                  blocks.fetch_add (1);
                  std::this_thread::sleep_for (std::chrono::milliseconds (2));
              }
          })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        stopping.store (true);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> finite { true };
    std::atomic<long> blocks { 0 };

private:
    std::atomic<bool> stopping { false };
    std::thread thread;
};

/** The window sizes both editors allow: 640 by 400 scaled, from 480 wide up to 1600 wide or
    85% of the screen, whichever is smaller. */
struct SizeLimits
{
    juce::Point<int> smallest, largest;
};

SizeLimits expectedLimits()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    int largest = 1600;
    if (display != nullptr)
        largest = juce::jmin (largest, (int) (0.85 * display->userArea.getWidth()),
                              (int) (0.85 * display->userArea.getHeight() * 640.0 / 400.0));
    return { { 480, 300 }, { largest, largest * 400 / 640 } };
}

juce::Point<int> sizeOf (const juce::Component& c) { return { c.getWidth(), c.getHeight() }; }

class HostedEditor : public ::testing::TestWithParam<conformance::Bundle>
{
};

TEST_P (HostedEditor, OpensShowsResizesToItsLimitsAndClosesTenTimesWhileAudioRuns)
{
    if (! windowtest::hasDisplay())
        GTEST_SKIP() << "needs a display: run under xvfb-run -a";

    auto instance = conformance::createInstance (GetParam(), 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);

    // The host window JUCE gives us keeps AudioProcessorEditor's own default constrainer (no
    // limits, no aspect ratio): the plug-in's limits reach a VST3 host only as the view's
    // answer to checkSizeConstraint, which that window asks on every resize and settles on.
    // So the host sizes the window as a user dragging its frame would and looks at what it got.
    const auto limits = expectedLimits();
    const struct
    {
        const char* what;
        juce::Point<int> asked, got;
    } resizes[] = {
        { "to the smallest", limits.smallest, limits.smallest },
        { "to the largest", limits.largest, limits.largest },
        { "past the largest", limits.largest * 2, limits.largest },
        { "below the smallest", limits.smallest / 2, limits.smallest },
        { "to one pixel", { 1, 1 }, limits.smallest },
        { "wider than the aspect", { 1000, 400 }, { 640, 400 } },
        { "taller than the aspect", { 800, 1000 }, { 800, 500 } },
    };

    AudioThread audio (*instance, GetParam());

    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (300);

        const auto opened = sizeOf (*editor);
        EXPECT_TRUE (opened.x >= limits.smallest.x && opened.x <= limits.largest.x && opened.y >= limits.smallest.y
                     && opened.y <= limits.largest.y)
            << "opened at " << opened.toString();

        const auto before = audio.blocks.load();
        for (const auto& resize : resizes)
        {
            editor->setSize (resize.asked.x, resize.asked.y);
            pump (100);
            EXPECT_EQ (sizeOf (*editor).toString(), resize.got.toString())
                << "sized " << resize.what << " (" << resize.asked.toString() << ")";
        }
        EXPECT_TRUE (windowtest::pumpUntil ([&] { return audio.blocks.load() > before + 4; }))
            << "the audio thread stalled while the editor was open";

        // JUCE's embedding window answers the plug-in window's configure events with calls it
        // posts with a raw pointer to itself: let those run before the window goes.
        pump (300);
        editor->setVisible (false);
        pump (100);
        editor.reset();
        pump (100);
    }

    audio.stop();
    EXPECT_TRUE (audio.finite.load());

    // With every editor gone the plug-in plays on as before.
    EXPECT_EQ (instance->getActiveEditor(), nullptr);
    juce::int64 position = 0;
    const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    const auto after = conformance::render (*instance, conformance::Stimulus (GetParam(), 48000.0), 24000, { 256 }, channels, position);
    EXPECT_TRUE (after.finite);
    EXPECT_GT (after.peak, 0.0f);

    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Bundles, HostedEditor, ::testing::ValuesIn (conformance::bundles()), conformance::rowName);
} // namespace
