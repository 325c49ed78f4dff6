// The order in which hosts call a module, careful or not: reset and processing switched off and
// on, processing before the first preparation and after release, offline rendering, several
// instances of both modules at once, and the modules loaded again after every instance is gone.

#include "HostedBundles.h"

#include <atomic>
#include <thread>

namespace conformance
{
namespace
{
class Lifecycle : public ::testing::TestWithParam<Bundle>
{
protected:
    /** Plays one second of the stimulus from its start in blocks of 256: finite and heard.
        Returns the first channel. */
    static std::vector<float> expectPlays (juce::AudioPluginInstance& instance, const Bundle& bundle)
    {
        Stimulus stimulus (bundle, 48000.0);
        juce::int64 position = 0;
        const auto stats = render (instance, stimulus, 48000, { 256 }, 2, position, true);
        EXPECT_TRUE (stats.finite);
        EXPECT_EQ (stats.subnormals, 0);
        EXPECT_GT (stats.peak, 1.0e-3f) << "nothing was heard";
        return stats.firstChannel;
    }

    /** Calls the module's audio processor directly with 256 samples of the stimulus; true when
        the call succeeded and everything it wrote is finite. */
    static bool processDirectly (juce::AudioPluginInstance& instance, const Bundle& bundle)
    {
        Vst3Processor processor (instance);
        if (! processor.valid())
            return false;
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        Stimulus (bundle, 48000.0).fill (buffer, midi, 0);
        std::vector<std::vector<float>> inputs, outputs (2, std::vector<float> (256, 0.0f));
        if (! bundle.instrument)
            for (int c = 0; c < 2; ++c)
                inputs.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + 256);
        processor.process (inputs, outputs, 256);
        for (const auto& channel : outputs)
            for (const float y : channel)
                if (! std::isfinite (y))
                    return false;
        return true;
    }
};
} // namespace

TEST_P (Lifecycle, ResetAndProcessingSwitchedOffAndOnThenPlayingAgain)
{
    const auto& bundle = GetParam();
    auto instance = createInstance (bundle, 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    if (! bundle.instrument)
        testsupport::findHostedParameter (*instance, "Cab")->setValueNotifyingHost (0.0f); // built in the background
    instance->setNonRealtime (true);
    instance->prepareToPlay (48000.0, 256);

    // A host bouncing the same stretch again starts from position 0 after a reset: every take
    // must be the first one again, sample for sample.
    const auto first = expectPlays (*instance, bundle);
    auto playsAsTheFirstTake = [&] (const char* after) {
        SCOPED_TRACE (after);
        const auto again = expectPlays (*instance, bundle);
        float largest = 0.0f;
        for (size_t i = 0; i < std::min (again.size(), first.size()); ++i)
            largest = std::max (largest, std::abs (again[i] - first[i]));
        EXPECT_TRUE (again == first) << "differs from the first take by up to " << largest;
    };

    // JUCE's host resets a VST3 module by switching its processing off, deactivating it,
    // activating it (the plug-in is prepared again) and switching the processing on.
    instance->reset();
    playsAsTheFirstTake ("after the host's reset");

    // A DAW between two exports: processing switched off and on, the plug-in not prepared.
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE (testsupport::flushLikeAHost (*instance));
    playsAsTheFirstTake ("after processing was switched off and on");
    ASSERT_TRUE (testsupport::flushLikeAHost (*instance));
    playsAsTheFirstTake ("after processing was switched off and on once more");

    // Released and prepared again at another rate and size.
    instance->releaseResources();
    instance->prepareToPlay (44100.0, 1024);
    expectPlays (*instance, bundle);
    instance->releaseResources();
}

TEST_P (Lifecycle, ProcessingBeforeTheFirstPreparationAndAfterReleaseIsHarmless)
{
    const auto& bundle = GetParam();
    auto instance = createInstance (bundle, 48000.0, 256);
    ASSERT_NE (instance, nullptr);

    // JUCE's own host skips such calls; a careless host makes them on the module itself.
    EXPECT_TRUE (processDirectly (*instance, bundle)) << "before the first preparation";
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    instance->processBlock (buffer, midi);

    instance->setNonRealtime (true);
    instance->prepareToPlay (48000.0, 256);
    expectPlays (*instance, bundle);
    instance->releaseResources();

    EXPECT_TRUE (processDirectly (*instance, bundle)) << "after release";
    instance->processBlock (buffer, midi);

    instance->prepareToPlay (48000.0, 256);
    expectPlays (*instance, bundle);
    instance->releaseResources();
}

TEST_P (Lifecycle, OfflineRenderingPlaysFromTheFirstBlockAndAsInRealTime)
{
    const auto& bundle = GetParam();
    std::vector<float> takes[2];
    for (const bool offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        auto instance = createInstance (bundle, 48000.0, 256);
        ASSERT_NE (instance, nullptr);
        if (! bundle.instrument)
            testsupport::findHostedParameter (*instance, "Cab")->setValueNotifyingHost (0.0f); // built in the background
        instance->setNonRealtime (offline);
        instance->prepareToPlay (48000.0, 256);
        if (! offline && bundle.instrument)
        {
            // In real time the recordings arrive a moment later: wait for them as a host's
            // transport would run meanwhile.
            Stimulus quiet (bundle, 48000.0);
            quiet.noNotes = true;
            juce::int64 position = 0;
            for (int i = 0; i < 100; ++i)
            {
                render (*instance, quiet, 256, { 256 }, 2, position);
                juce::Thread::sleep (10);
            }
        }

        Stimulus stimulus (bundle, 48000.0);
        juce::int64 position = 0;
        const auto first = render (*instance, stimulus, 256, { 256 }, 2, position, true);
        EXPECT_GT (first.peak, 1.0e-3f) << "the first block is silent";
        const auto rest = render (*instance, stimulus, 48000, { 256 }, 2, position, true);
        EXPECT_TRUE (first.finite && rest.finite);
        takes[offline ? 0 : 1] = first.firstChannel;
        takes[offline ? 0 : 1].insert (takes[offline ? 0 : 1].end(), rest.firstChannel.begin(), rest.firstChannel.end());
        instance->releaseResources();
    }
    if (! bundle.instrument)
        EXPECT_EQ (takes[0], takes[1]); // the guitar's seeded detune differs from one instance to the next
}

TEST_P (Lifecycle, SeveralInstancesOfBothModulesPlayAtOnceAndTheModulesLoadAgainAfterwards)
{
    const auto& bundle = GetParam();
    for (int load = 0; load < 2; ++load)
    {
        SCOPED_TRACE (load == 0 ? "first load" : "loaded again");
        // Four of this module and two of the other, alive at the same time.
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        std::vector<const Bundle*> rows;
        for (int i = 0; i < 6; ++i)
        {
            const auto& row = i < 4 ? bundle : bundles()[bundle.instrument ? 0 : 1];
            instances.push_back (createInstance (row, 48000.0, 256));
            ASSERT_NE (instances.back(), nullptr);
            rows.push_back (&row);
            instances.back()->setNonRealtime (true);
            instances.back()->prepareToPlay (48000.0, 256);
        }

        // Each on its own audio thread, as a host with several tracks does.
        std::vector<std::thread> threads;
        std::atomic<int> played { 0 }, broken { 0 };
        for (size_t i = 0; i < instances.size(); ++i)
            threads.emplace_back ([&, i] {
                Stimulus stimulus (*rows[i], 48000.0);
                juce::int64 position = 0;
                const auto stats = render (*instances[i], stimulus, 48000, { 256 }, 2, position);
                (stats.finite && stats.peak > 1.0e-3f ? played : broken)++;
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ (played.load(), 6);
        EXPECT_EQ (broken.load(), 0);

        for (auto& instance : instances)
            instance->releaseResources();
        instances.clear(); // every instance gone: the host may unload the modules
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Lifecycle, ::testing::ValuesIn (bundles()), rowName);
} // namespace conformance
