// Every session rate a host may run at, every block size it may pass: finite output without
// subnormal numbers, the amp silent again after its tail, the latency the module reports equal to
// the delay its audio shows, and host blocks smaller than prepared.

#include "HostedBundles.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace conformance
{
namespace
{
constexpr double sessionRates[] = { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
constexpr int blockSizes[] = { 1, 32, 64, 511, 512, 1024, 4096 };

class RatesAndBlocks : public ::testing::TestWithParam<Bundle>
{
protected:
    /** Renders half a second in the host blocks given after preparing for `prepared`, and again
        in blocks of `prepared`: the two takes must sound the same (the amp's cabinet, built in
        the background, is off to keep them exact). */
    static void expectSoundOfPreparedBlocks (const Bundle& bundle, double rate, int prepared, const std::vector<int>& blocks)
    {
        std::vector<float> takes[2];
        for (int take = 0; take < 2; ++take)
        {
            auto instance = createInstance (bundle, rate, prepared);
            ASSERT_NE (instance, nullptr);
            if (! bundle.instrument)
                ASSERT_TRUE (testsupport::setHostedParameter (*instance, "Cab", 0.0f));
            instance->setNonRealtime (true);
            instance->prepareToPlay (rate, prepared);
            Stimulus stimulus (bundle, rate);
            juce::int64 position = 0;
            const auto stats = render (*instance, stimulus, (juce::int64) (rate * 0.5),
                                       take == 0 ? std::vector<int> { prepared } : blocks, 2, position, true);
            EXPECT_TRUE (stats.finite);
            EXPECT_EQ (stats.subnormals, 0);
            takes[take] = stats.firstChannel;
            instance->releaseResources();
        }
        ASSERT_EQ (takes[0].size(), takes[1].size());
        float largest = 0.0f, difference = 0.0f;
        for (size_t i = 0; i < takes[0].size(); ++i)
        {
            largest = std::max (largest, std::abs (takes[0][i]));
            difference = std::max (difference, std::abs (takes[0][i] - takes[1][i]));
        }
        EXPECT_GT (largest, 0.01f);
        EXPECT_LE (difference, 1.0e-4f * largest);
    }
};

/** Renders in real time until the instance makes a sound (the guitar loads its recordings in
    the background); false when it stays silent for the whole time. */
bool playsWithinSeconds (juce::AudioPluginInstance& instance, const Bundle& bundle, double rate, double seconds)
{
    instance.prepareToPlay (rate, 512);
    Stimulus stimulus (bundle, rate);
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    bool heard = false;
    while (! heard && juce::Time::getMillisecondCounterHiRes() < end)
    {
        juce::int64 position = 0; // the notes again from the start
        heard = render (instance, stimulus, 4096, { 512 }, 2, position).peak > 0.0f;
        juce::Thread::sleep (5);
    }
    instance.releaseResources();
    return heard;
}

/** Where a click shows in the output: the index of the largest sample. */
size_t peakIndex (const std::vector<float>& samples)
{
    size_t best = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (std::abs (samples[i]) > std::abs (samples[best]))
            best = i;
    return best;
}
} // namespace

TEST_P (RatesAndBlocks, EveryRateAndBlockSizeGivesFiniteOutputWithoutSubnormalsAndTheAmpFallsSilentAfterItsTail)
{
    const auto& bundle = GetParam();
    for (const double rate : sessionRates)
    {
        auto instance = createInstance (bundle, rate, 512);
        ASSERT_NE (instance, nullptr);
        if (bundle.instrument)
            ASSERT_TRUE (playsWithinSeconds (*instance, bundle, rate, 20.0)) << "the recordings never loaded";
        for (const int block : blockSizes)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
            instance->prepareToPlay (rate, block);
            Stimulus stimulus (bundle, rate);
            juce::int64 position = 0;

            // Single-sample blocks for a shorter stretch: they cost a host call per sample.
            const auto playing = (juce::int64) (rate * (block < 32 ? 0.05 : 0.3));
            const auto sound = render (*instance, stimulus, playing, { block }, 2, position);
            EXPECT_TRUE (sound.finite);
            EXPECT_EQ (sound.subnormals, 0);
            EXPECT_GT (sound.peak, 1.0e-4f) << "nothing was heard";

            if (! bundle.instrument)
            {
                // The tail: the reported one, the converters' latency and the cabinet's length.
                stimulus.silentInput = true;
                const double tail = instance->getTailLengthSeconds() + 0.05;
                const auto ringing = (juce::int64) (rate * tail) + instance->getLatencySamples();
                const auto dying = render (*instance, stimulus, ringing, { block }, 2, position);
                EXPECT_TRUE (dying.finite);
                EXPECT_EQ (dying.subnormals, 0);
                const auto after = render (*instance, stimulus, (juce::int64) (rate * 0.05), { block }, 2, position);
                EXPECT_EQ (after.subnormals, 0);
                EXPECT_LE (after.peak, 1.0e-5f) << "silence in did not give silence out after the tail";
            }
            instance->releaseResources();
        }
    }
}

TEST_P (RatesAndBlocks, WithTheEchoesAndTheReverbOnTheAmpRingsNoLongerThanTheTailItReports)
{
    const auto& bundle = GetParam();
    if (bundle.instrument)
        GTEST_SKIP() << "an instrument has no input to ring on";
    for (const double rate : sessionRates)
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        auto instance = createInstance (bundle, rate, 512);
        ASSERT_NE (instance, nullptr);
        for (auto* name : { "Delay", "Reverb" })
            ASSERT_TRUE (testsupport::setHostedParameter (*instance, name, 1.0f)) << name;
        ASSERT_TRUE (testsupport::setHostedParameter (*instance, "Delay Repeats", 0.5f));
        instance->prepareToPlay (rate, 512);

        Stimulus stimulus (bundle, rate);
        juce::int64 position = 0;
        const auto sound = render (*instance, stimulus, (juce::int64) (rate * 0.5), { 512 }, 2, position);
        const double tail = instance->getTailLengthSeconds();
        EXPECT_GT (tail, 2.0);
        stimulus.silentInput = true;
        const auto ringing = render (*instance, stimulus, (juce::int64) (rate * (tail + 0.05)) + instance->getLatencySamples(),
                                     { 512 }, 2, position);
        const auto after = render (*instance, stimulus, (juce::int64) (rate * 0.2), { 512 }, 2, position);
        EXPECT_TRUE (sound.finite && ringing.finite && after.finite);
        EXPECT_EQ (ringing.subnormals + after.subnormals, 0);
        EXPECT_GT (ringing.peak, 1.0e-3f * sound.peak) << "the echoes and the reverb were not heard";
        EXPECT_LE (after.peak, 1.0e-3f * sound.peak) << "still ringing 60 dB above silence after the tail";
        instance->releaseResources();
    }
}

TEST_P (RatesAndBlocks, TheReportedLatencyIsTheDelayTheAudioShows)
{
    const auto& bundle = GetParam();
    for (const double rate : sessionRates)
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        auto instance = createInstance (bundle, rate, 256);
        ASSERT_NE (instance, nullptr);
        if (! bundle.instrument)
        {
            for (auto* name : { "Pedal", "Amp", "Cab" }) // the chain's own delay only: gains and converters
                ASSERT_TRUE (testsupport::setHostedParameter (*instance, name, 0.0f)) << name;
        }
        else
        {
            ASSERT_TRUE (testsupport::setHostedParameter (*instance, "Strum", 0.0f));
        }
        instance->setNonRealtime (true); // the guitar's recordings are in place at the first block
        instance->prepareToPlay (rate, 256);
        const int reported = settledLatency (*instance);

        // Silence first, so that the switches set above have taken effect.
        Stimulus quiet (bundle, rate);
        quiet.silentInput = quiet.noNotes = true;
        juce::int64 position = 0;
        render (*instance, quiet, (juce::int64) (rate * 0.1), { 256 }, 2, position);

        const int start = 100; // where the click or the note is in the first block
        const int length = (int) rate / 20 + 256;
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        juce::MidiBuffer midi;
        if (bundle.instrument)
            midi.addEvent (juce::MidiMessage::noteOn (1, 52, (juce::uint8) 110), start);
        else
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, start, 0.5f);

        std::vector<float> out;
        for (int done = 0; done < length; done += 256)
        {
            const int n = std::min (256, length - done);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, done, n);
            juce::MidiBuffer events;
            for (const auto meta : midi)
                if (meta.samplePosition >= done && meta.samplePosition < done + n)
                    events.addEvent (meta.getMessage(), meta.samplePosition - done);
            instance->processBlock (block, events);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
        }

        if (bundle.instrument)
        {
            EXPECT_EQ (reported, 0);
            // Nothing before the note; the recording's first non-zero sample right after it.
            size_t first = 0;
            while (first < out.size() && out[first] == 0.0f)
                ++first;
            EXPECT_GE ((int) first, start);
            EXPECT_LE ((int) first, start + 1);
        }
        else
        {
            EXPECT_EQ ((int) peakIndex (out) - start, reported);
            EXPECT_EQ (reported, rate == 48000.0 ? 0 : (int) std::ceil (rate * 32.0 / 48000.0) + 36);
        }
        instance->releaseResources();
    }
}

TEST_P (RatesAndBlocks, HostBlocksSmallerThanPreparedSoundAsThePreparedOnesDo)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        expectSoundOfPreparedBlocks (GetParam(), rate, 512, { 1, 100, 511, 7, 256, 64, 3, 333 });
    }
}

TEST_P (RatesAndBlocks, HostBlocksLargerThanPreparedSoundAsThePreparedOnesDo)
{
    // A careless host prepares for one size and then passes longer blocks: the module must take
    // them (no overrun of what it prepared) and sound as with blocks of the prepared size.
    struct Case
    {
        double rate;
        int prepared;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { 48000.0, 256, { 4096 } },
        { 48000.0, 256, { 257, 1000, 4096, 255, 3000, 1 } },
        { 44100.0, 64, { 8192, 65 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, prepared for " + juce::String (c.prepared));
        expectSoundOfPreparedBlocks (GetParam(), c.rate, c.prepared, c.blocks);
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, RatesAndBlocks, ::testing::ValuesIn (bundles()), rowName);
} // namespace conformance
