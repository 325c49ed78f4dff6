// Parameters moved by the host from another thread while audio runs: every parameter to random
// values every block, inside gestures, and now and then to what a careless host sends (NaN,
// infinities, values outside 0..1). The audio stays finite and the plug-in keeps working.

#include "HostedBundles.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace conformance
{
namespace
{
class Automation : public ::testing::TestWithParam<Bundle>
{
};

constexpr float careless[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), -1.0f, 2.0f, 1.0e30f, -1.0e-30f };
} // namespace

TEST_P (Automation, EveryParameterMovedFromAnotherThreadEveryBlockKeepsTheAudioFinite)
{
    const auto& bundle = GetParam();
    auto instance = createInstance (bundle, 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    const auto parameters = ownParameters (*instance, bundle);
    ASSERT_EQ (parameters.size(), (int) bundle.parameters.size());
    instance->prepareToPlay (48000.0, 256);

    // The host's automation thread moves every parameter as fast as it can, so that values
    // change between and during blocks; the audio runs until both have done 600 rounds, however
    // long a busy machine takes (the bound only catches a hang).
    std::atomic<bool> stop { false };
    std::atomic<int> rounds { 0 }, carelessRounds { 0 };
    std::thread automation ([&] {
        juce::Random random (42);
        while (! stop)
        {
            const int round = rounds++;
            const bool hostile = round % 7 == 3;
            carelessRounds += hostile ? 1 : 0;
            for (int i = 0; i < parameters.size(); ++i)
            {
                auto* p = parameters[i];
                const float value = hostile ? careless[(size_t) (round / 7 + i) % std::size (careless)] : random.nextFloat();
                p->beginChangeGesture();
                p->setValueNotifyingHost (value);
                p->endChangeGesture();
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    Stimulus stimulus (bundle, 48000.0);
    juce::int64 position = 0;
    int blocks = 0;
    bool finite = true;
    const auto hangDeadline = juce::Time::getMillisecondCounter() + 300000;
    while (finite && (blocks < 600 || rounds.load() < 600) && juce::Time::getMillisecondCounter() < hangDeadline)
    {
        finite = render (*instance, stimulus, 256, { 256 }, 2, position).finite;
        ++blocks;
    }
    stop = true;
    automation.join();
    ASSERT_TRUE (finite) << "non-finite output in block " << blocks - 1;
    ASSERT_TRUE (blocks >= 600 && rounds.load() >= 600) << "stuck after " << blocks << " blocks and " << rounds.load() << " automation rounds";
    EXPECT_GT (carelessRounds.load(), 0);

    // Back to sensible values, the plug-in plays on and its state reads back as it is. JUCE's
    // host passes values set off its message thread on to the edit controller from a timer, and
    // at once before it saves a state: a save here passes the automation's last values on
    // before the defaults, as a host whose message loop ran all along would have.
    juce::MemoryBlock automatedState;
    instance->getStateInformation (automatedState);
    for (auto* p : parameters)
        p->setValueNotifyingHost (p->getDefaultValue());
    const auto after = render (*instance, stimulus, 48000, { 256 }, 2, position);
    EXPECT_TRUE (after.finite);
    EXPECT_EQ (after.subnormals, 0);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    auto fresh = createInstance (bundle, 48000.0, 256);
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    const auto restored = ownParameters (*fresh, bundle);
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ (restored[i]->getValue(), parameters[i]->getValue()) << parameters[i]->getName (100);
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Bundles, Automation, ::testing::ValuesIn (bundles()), rowName);
} // namespace conformance
