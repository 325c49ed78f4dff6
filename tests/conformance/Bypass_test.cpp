// The host's own bypass (the wrapper's Bypass parameter, which most VST3 hosts switch): the amp
// bypassed plays its input delayed by exactly the latency it reports, so the host's delay
// compensation keeps the track in place; switching in and out does not click; and after a bypass
// neither module plays what it held from before it: no frozen echoes, no note that was let go.

#include "HostedBundles.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace conformance
{
namespace
{
using Channels = std::vector<std::vector<float>>;

class Bypass : public ::testing::TestWithParam<Bundle>
{
};

/** A fresh instance prepared for the rate and block, rendering offline: the guitar's recordings
    and the amp's cabinet are in place at the first block, so two takes sound the same. */
std::unique_ptr<juce::AudioPluginInstance> preparedInstance (const Bundle& bundle, double rate, int block)
{
    auto instance = createInstance (bundle, rate, block);
    if (instance != nullptr)
    {
        instance->setNonRealtime (true);
        instance->prepareToPlay (rate, block);
    }
    return instance;
}

/** Plays `input` (the guitar: silence of the same size) and the events through the instance in
    blocks of `block`, with the host's Bypass on for every block that starts in [bypassFrom,
    bypassTo); returns what came out. */
Channels play (juce::AudioPluginInstance& instance, const Channels& input, const juce::MidiBuffer& events, int block,
               juce::int64 bypassFrom = -1, juce::int64 bypassTo = -1)
{
    auto* bypass = testsupport::findHostedParameter (instance, "Bypass");
    EXPECT_NE (bypass, nullptr);
    const int channels = (int) input.size();
    const auto length = (juce::int64) input[0].size();
    Channels output ((size_t) channels, std::vector<float> ((size_t) length));
    juce::AudioBuffer<float> storage (channels, block);

    for (juce::int64 done = 0; done < length && bypass != nullptr;)
    {
        const int n = (int) std::min<juce::int64> (block, length - done);
        const float wanted = done >= bypassFrom && done < bypassTo ? 1.0f : 0.0f;
        if (bypass->getValue() != wanted)
            bypass->setValueNotifyingHost (wanted);

        juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy_n (input[(size_t) c].begin() + done, n, buffer.getWritePointer (c));
        juce::MidiBuffer midi;
        midi.addEvents (events, (int) done, n, (int) -done);
        instance.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, output[(size_t) c].begin() + done);
        done += n;
    }
    return output;
}

/** Two different signals on the two channels (a tone and noise), so a mix-down or a swap shows. */
Channels distinctChannels (int channels, juce::int64 length, double rate)
{
    Channels input ((size_t) channels, std::vector<float> ((size_t) length));
    juce::Random random (11);
    for (juce::int64 i = 0; i < length; ++i)
    {
        input[0][(size_t) i] = 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) i / rate);
        if (channels > 1)
            input[1][(size_t) i] = 0.3f * (random.nextFloat() * 2.0f - 1.0f);
    }
    return input;
}

/** The largest step from one sample to the next within [from, to) of any channel. */
float largestStep (const Channels& signal, juce::int64 from, juce::int64 to)
{
    float largest = 0.0f;
    for (const auto& channel : signal)
        for (auto i = std::max<juce::int64> (from, 1); i < to; ++i)
            largest = std::max (largest, std::abs (channel[(size_t) i] - channel[(size_t) i - 1]));
    return largest;
}

/** RMS level in dB of [from, to) of all channels (-200 for silence). */
double levelDb (const Channels& signal, juce::int64 from, juce::int64 to)
{
    double sum = 0.0;
    for (const auto& channel : signal)
        for (auto i = from; i < to; ++i)
            sum += (double) channel[(size_t) i] * channel[(size_t) i];
    const double meanSquare = sum / (double) ((to - from) * (juce::int64) signal.size());
    return meanSquare > 0.0 ? 10.0 * std::log10 (meanSquare) : -200.0;
}
} // namespace

TEST_P (Bypass, TheAmpBypassedPlaysEachInputChannelDelayedByExactlyTheReportedLatency)
{
    const auto& bundle = GetParam();
    if (bundle.instrument)
        GTEST_SKIP() << "an instrument has no input to pass";

    struct Case
    {
        double rate;
        int channels;
    };
    const Case cases[] = { { 8000.0, 2 }, { 44100.0, 2 }, { 48000.0, 2 }, { 96000.0, 2 }, { 192000.0, 2 }, { 44100.0, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.channels) + " channel(s)");
        auto instance = createInstance (bundle, c.rate, 512);
        ASSERT_NE (instance, nullptr);
        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (instance->setBusesLayout (layout));
        instance->prepareToPlay (c.rate, 512);
        const int latency = settledLatency (*instance);
        EXPECT_EQ (latency, c.rate == 48000.0 ? 0 : (int) std::ceil (c.rate * 32.0 / 48000.0) + 36);

        // Bypassed from the start, in uneven host blocks; checked once any switch is over.
        const auto length = (juce::int64) (0.3 * c.rate);
        const auto input = distinctChannels (c.channels, length, c.rate);
        Channels output ((size_t) c.channels);
        auto* bypass = testsupport::findHostedParameter (*instance, "Bypass");
        ASSERT_NE (bypass, nullptr);
        bypass->setValueNotifyingHost (1.0f);
        const int blocks[] = { 512, 100, 33, 511, 7 };
        juce::AudioBuffer<float> buffer (c.channels, 512);
        juce::MidiBuffer midi;
        for (juce::int64 done = 0, next = 0; done < length; ++next)
        {
            const int n = (int) std::min<juce::int64> (blocks[next % 5], length - done);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), c.channels, n);
            for (int ch = 0; ch < c.channels; ++ch)
                std::copy_n (input[(size_t) ch].begin() + done, n, block.getWritePointer (ch));
            instance->processBlock (block, midi);
            for (int ch = 0; ch < c.channels; ++ch)
                output[(size_t) ch].insert (output[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + n);
            done += n;
        }

        const auto from = (juce::int64) (0.05 * c.rate);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            juce::int64 mismatches = 0, first = -1;
            for (auto i = from; i < length; ++i)
                if (output[(size_t) ch][(size_t) i] != input[(size_t) ch][(size_t) (i - latency)] && mismatches++ == 0)
                    first = i;
            EXPECT_EQ (mismatches, 0) << "channel " << ch << ", first at sample " << first;
        }
        instance->releaseResources();
    }
}

TEST_P (Bypass, SwitchingTheBypassOnAndOffDoesNotClick)
{
    // The amp with a steady tone through its captures and cabinet; the guitar with a low note
    // sounding (the suite's recordings last 0.2 s). Each switch must step from one sample to the
    // next no more than the steady signals on either side of it do.
    const auto& bundle = GetParam();
    struct Timeline
    {
        double settled, on, off, end;
    };
    const auto times = bundle.instrument ? Timeline { 0.005, 0.04, 0.09, 0.14 } : Timeline { 0.1, 0.3, 0.6, 0.8 };
    const std::vector<double> rates = bundle.instrument ? std::vector<double> { 48000.0 } : std::vector<double> { 44100.0, 48000.0, 96000.0 };

    for (const double rate : rates)
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        constexpr int block = 64;
        auto instance = preparedInstance (bundle, rate, block);
        ASSERT_NE (instance, nullptr);
        const auto at = [&] (double seconds) { return (juce::int64) std::ceil (seconds * rate / block) * block; };

        Channels input (2, std::vector<float> ((size_t) at (times.end)));
        juce::MidiBuffer events;
        if (bundle.instrument)
            events.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 120), 0);
        else
            for (auto& channel : input)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) i / rate);

        const auto out = play (*instance, input, events, block, at (times.on), at (times.off));
        const auto switchLength = at (0.02);
        const float steady = std::max ({ largestStep (out, at (times.settled), at (times.on)),
                                         largestStep (out, at (times.on) + switchLength, at (times.off)),
                                         largestStep (out, at (times.off) + switchLength, at (times.end)) });
        ASSERT_GT (steady, 1.0e-3f) << "nothing was heard";
        EXPECT_LE (largestStep (out, at (times.on) - 1, at (times.on) + switchLength), 1.25f * steady) << "switching on";
        EXPECT_LE (largestStep (out, at (times.off) - 1, at (times.off) + switchLength), 1.25f * steady) << "switching off";
        instance->releaseResources();
    }
}

TEST_P (Bypass, TheAmpsEchoesAndReverbFromBeforeABypassDoNotComeBackAfterIt)
{
    // Plucks for half a second into long echoes and reverb, four seconds of bypass with silence in,
    // then five seconds of silence: the tail left then may be no louder than without the bypass.
    const auto& bundle = GetParam();
    if (bundle.instrument)
        GTEST_SKIP() << "an instrument has no echoes";

    constexpr double rate = 44100.0;
    constexpr int block = 441;
    const auto length = (juce::int64) (9.5 * rate);
    Channels input (2, std::vector<float> ((size_t) length));
    const Stimulus plucks (bundle, rate);
    juce::AudioBuffer<float> pluck (2, (int) (0.5 * rate));
    juce::MidiBuffer none;
    plucks.fill (pluck, none, 0);
    for (int c = 0; c < 2; ++c)
        std::copy_n (pluck.getReadPointer (c), pluck.getNumSamples(), input[(size_t) c].begin());

    double tails[2] = {};
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "with the bypass" : "without the bypass");
        auto instance = createInstance (bundle, rate, block);
        ASSERT_NE (instance, nullptr);
        for (auto* name : { "Delay", "Reverb" })
            ASSERT_TRUE (testsupport::setHostedParameter (*instance, name, 1.0f)) << name;
        ASSERT_TRUE (testsupport::setHostedParameter (*instance, "Delay Repeats", 1.0f));
        ASSERT_TRUE (testsupport::setHostedParameter (*instance, "Reverb Decay", 1.0f));
        instance->setNonRealtime (true);
        instance->prepareToPlay (rate, block);

        const auto out = bypassed ? play (*instance, input, none, block, (juce::int64) (0.5 * rate), (juce::int64) (4.5 * rate))
                                  : play (*instance, input, none, block);
        tails[bypassed ? 1 : 0] = levelDb (out, (juce::int64) (9.0 * rate), length);
        instance->releaseResources();
    }
    EXPECT_GT (tails[0], -150.0) << "the tail without the bypass is not measurable";
    EXPECT_LE (tails[1], tails[0] + 1.0) << "with the bypass " << tails[1] << " dB, without " << tails[0] << " dB";
}

TEST_P (Bypass, TheGuitarAfterABypassPlaysWhatItWouldHavePlayedWithoutIt)
{
    // A low note, the host's bypass from 30 ms to 80 ms, and during it the event of each case.
    // Bypassed the guitar is silent; afterwards it sounds exactly as a take without the bypass:
    // a note let go during the bypass stays silent, one still held sounds on.
    const auto& bundle = GetParam();
    if (! bundle.instrument)
        GTEST_SKIP() << "only the instrument takes notes";

    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> before; ///< at the start, with the note
        std::vector<juce::MidiMessage> during; ///< 50 ms in
        bool heardAfter;
    };
    using M = juce::MidiMessage;
    const Case cases[] = {
        { "the key let go", {}, { M::noteOff (1, 40) }, false },
        { "the sustain pedal let go", { M::controllerEvent (1, 64, 127), M::noteOff (1, 40) }, { M::controllerEvent (1, 64, 0) }, false },
        { "all notes off (123)", {}, { M::allNotesOff (1) }, false },
        { "all sound off (120)", {}, { M::allSoundOff (1) }, false },
        { "the key still held", {}, {}, true },
    };

    constexpr double rate = 48000.0;
    constexpr int block = 96; // 2 ms
    const auto length = (juce::int64) (0.14 * rate);
    const auto bypassFrom = (juce::int64) (0.03 * rate), bypassTo = (juce::int64) (0.08 * rate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MidiBuffer events;
        events.addEvent (M::noteOn (1, 40, (juce::uint8) 120), 0);
        for (const auto& m : c.before)
            events.addEvent (m, 48);
        for (const auto& m : c.during)
            events.addEvent (m, (int) (0.05 * rate));

        Channels takes[2];
        for (const bool bypassed : { false, true })
        {
            auto instance = preparedInstance (bundle, rate, block);
            ASSERT_NE (instance, nullptr);
            ASSERT_TRUE (testsupport::setHostedParameter (*instance, "Release", 0.0f)); // 20 ms: a released note is over before the bypass ends
            const Channels silence (2, std::vector<float> ((size_t) length));
            takes[bypassed ? 1 : 0] = bypassed ? play (*instance, silence, events, block, bypassFrom, bypassTo)
                                               : play (*instance, silence, events, block);
            instance->releaseResources();
        }

        const auto& plain = takes[0];
        const auto& bypassed = takes[1];
        const auto faded = (juce::int64) (0.01 * rate);
        EXPECT_EQ (levelDb (bypassed, bypassFrom + faded, bypassTo), -200.0) << "heard while bypassed";

        const auto after = bypassTo + faded;
        if (c.heardAfter)
            EXPECT_GT (levelDb (plain, after, length), -40.0);
        else
            EXPECT_EQ (levelDb (plain, after, length), -200.0);
        float difference = 0.0f;
        for (size_t ch = 0; ch < 2; ++ch)
            for (auto i = after; i < length; ++i)
                difference = std::max (difference, std::abs (bypassed[ch][(size_t) i] - plain[ch][(size_t) i]));
        EXPECT_LE (difference, 1.0e-6f) << "after the bypass: " << levelDb (bypassed, after, length) << " dB";
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Bypass, ::testing::ValuesIn (bundles()), rowName);
} // namespace conformance
