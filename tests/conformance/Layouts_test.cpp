// The bus layouts a host may offer: the ones each module accepts play sound on every output
// channel, the others are refused.

#include "HostedBundles.h"

namespace conformance
{
namespace
{
using Set = juce::AudioChannelSet;

struct LayoutCase
{
    bool input; ///< an input bus (the guitar has none)
    Set in, out;
    bool accepted;
    bool heard = true; ///< an accepted layout plays the signal (a switched-off input gives silence)
};

std::vector<LayoutCase> layoutsOf (const Bundle& bundle)
{
    if (bundle.instrument)
        return { { false, {}, Set::stereo(), true },
                 { false, {}, Set::mono(), true },
                 { false, {}, Set::quadraphonic(), false },
                 { false, {}, Set::create5point1(), false },
                 { true, Set::stereo(), Set::stereo(), false },
                 { true, Set::mono(), Set::mono(), false } };
    return { { true, Set::stereo(), Set::stereo(), true },
             { true, Set::mono(), Set::mono(), true },
             { true, Set::mono(), Set::stereo(), false },
             { true, Set::stereo(), Set::mono(), false },
             // A host that switches the input bus off (VST3 activateBus): the wrapper allows it
             // whatever the plug-in says and feeds the plug-in silence.
             { true, Set::disabled(), Set::stereo(), true, false },
             { true, Set::quadraphonic(), Set::quadraphonic(), false },
             { true, Set::create5point1(), Set::create5point1(), false },
             { false, {}, Set::stereo(), false } };
}

class Layouts : public ::testing::TestWithParam<Bundle>
{
};
} // namespace

TEST_P (Layouts, AcceptedLayoutsPlayOnEveryOutputChannelAndTheOthersAreRefused)
{
    const auto& bundle = GetParam();
    for (const auto& c : layoutsOf (bundle))
    {
        SCOPED_TRACE ((c.input ? c.in.getDescription() : juce::String ("no input")) + " -> " + c.out.getDescription());
        auto instance = createInstance (bundle, 48000.0, 256);
        ASSERT_NE (instance, nullptr);

        juce::AudioProcessor::BusesLayout layout;
        if (c.input)
            layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
        EXPECT_EQ (instance->setBusesLayout (layout), c.accepted);
        if (! c.accepted)
        {
            // Refused: the instance keeps its stereo layout.
            EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
            continue;
        }

        const int channels = c.out.size();
        EXPECT_EQ (instance->getMainBusNumOutputChannels(), channels);
        EXPECT_EQ (instance->getMainBusNumInputChannels(), c.input ? c.in.size() : 0);
        instance->setNonRealtime (true); // the guitar's recordings are in place at the first block
        instance->prepareToPlay (48000.0, 256);

        Stimulus stimulus (bundle, 48000.0);
        juce::int64 position = 0;
        const auto stats = render (*instance, stimulus, 48000, { 256 }, channels, position);
        EXPECT_TRUE (stats.finite);
        for (int ch = 0; ch < channels; ++ch)
        {
            if (c.heard)
                EXPECT_GT (stats.channelPeaks[(size_t) ch], 1.0e-3f) << "channel " << ch << " is silent";
            else
                EXPECT_EQ (stats.channelPeaks[(size_t) ch], 0.0f) << "channel " << ch;
        }
        instance->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Layouts, ::testing::ValuesIn (bundles()), rowName);
} // namespace conformance
