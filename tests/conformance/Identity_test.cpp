// What a host reads from a module before it plays a note: one class, its identity, and
// parameters with stable, unique identifiers, defaults in range and texts that read back.

#include "HostedBundles.h"

#include <set>

namespace conformance
{
namespace
{
class Identity : public ::testing::TestWithParam<Bundle>
{
};

/** The VST3 parameter identifier JUCE's client derives from a string identifier (its hash with
    the top bit cleared); sessions store automation under these numbers. */
juce::String hostIdentifierOf (const std::string& id)
{
    return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
}
} // namespace

TEST_P (Identity, OneClassWithItsNameVendorVersionCategoryAndBuses)
{
    const auto& bundle = GetParam();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.path);
    ASSERT_EQ (types.size(), 1);

    const auto& d = *types[0];
    EXPECT_EQ (d.name, juce::String (bundle.name));
    EXPECT_EQ (d.descriptiveName, juce::String (bundle.name));
    EXPECT_EQ (d.manufacturerName, "Ostrel");
    EXPECT_EQ (d.version, BRAKTARN_VERSION);
    EXPECT_EQ (d.category, juce::String (bundle.category));
    EXPECT_EQ (d.isInstrument, bundle.instrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.numInputChannels, bundle.instrument ? 0 : 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    auto instance = createInstance (bundle);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), juce::String (bundle.name));
    EXPECT_EQ (instance->acceptsMidi(), bundle.instrument);
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getBusCount (true), bundle.instrument ? 0 : 1);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_TRUE (instance->hasEditor());
}

TEST_P (Identity, ParametersInHostOrderWithStableUniqueIdentifiers)
{
    const auto& bundle = GetParam();
    auto first = createInstance (bundle);
    auto second = createInstance (bundle);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    const auto& hosted = first->getParameters();
    const int own = (int) bundle.parameters.size();
    ASSERT_GE (hosted.size(), own + 2);

    std::set<juce::String> identifiers;
    for (int i = 0; i < hosted.size(); ++i)
    {
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosted[i]);
        ASSERT_NE (p, nullptr);
        const auto name = p->getName (100);
        SCOPED_TRACE (name);
        EXPECT_TRUE (identifiers.insert (p->getParameterID()).second) << "identifier used twice: " << p->getParameterID();

        // The same parameter at the same place with the same identifier in every instance.
        auto* twin = dynamic_cast<juce::HostedAudioProcessorParameter*> (second->getParameters()[i]);
        ASSERT_NE (twin, nullptr);
        EXPECT_EQ (twin->getParameterID(), p->getParameterID());
        EXPECT_EQ (twin->getName (100), name);

        if (i < own)
        {
            EXPECT_EQ (name, juce::String (bundle.parameters[(size_t) i].second));
            EXPECT_EQ (p->getParameterID(), hostIdentifierOf (bundle.parameters[(size_t) i].first));
            EXPECT_TRUE (p->isAutomatable());
        }
        else if (name == "Bypass")
            EXPECT_EQ (p->getParameterID(), juce::String (0x62797073u));
        else if (name == "Program")
            EXPECT_EQ (p->getParameterID(), juce::String (0x70727374u));
        else
        {
            // The instrument's MIDI controllers, which JUCE's client adds and hides.
            EXPECT_TRUE (bundle.instrument);
            EXPECT_TRUE (name.startsWith ("MIDI CC ")) << name;
        }
    }
    EXPECT_NE (testsupport::findHostedParameter (*first, "Bypass"), nullptr);
    EXPECT_NE (testsupport::findHostedParameter (*first, "Program"), nullptr);
}

TEST_P (Identity, EveryParameterStartsAtItsDefaultAndItsTextsReadBack)
{
    const auto& bundle = GetParam();
    auto instance = createInstance (bundle);
    ASSERT_NE (instance, nullptr);
    const auto parameters = ownParameters (*instance, bundle);
    ASSERT_EQ (parameters.size(), (int) bundle.parameters.size());

    for (auto* p : parameters)
    {
        SCOPED_TRACE (p->getName (100));
        const float byDefault = p->getDefaultValue();
        EXPECT_GE (byDefault, 0.0f);
        EXPECT_LE (byDefault, 1.0f);
        EXPECT_EQ (p->getValue(), byDefault);
        EXPECT_FALSE (p->getName (100).isEmpty());

        // value -> text -> value: the text reads back as a value that gives the same text and
        // then reads back as itself; on a switch or a choice, as exactly the value it was made
        // from.
        const int steps = p->getNumSteps();
        const bool discrete = steps > 1 && steps <= 64;
        std::vector<float> values { byDefault };
        if (discrete)
            for (int k = 0; k < steps; ++k)
                values.push_back ((float) k / (float) (steps - 1));
        else
            for (int k = 0; k <= 20; ++k)
                values.push_back ((float) k / 20.0f);

        for (const float v : values)
        {
            const auto text = p->getText (v, 1024);
            EXPECT_FALSE (text.isEmpty()) << v;
            const float back = p->getValueForText (text);
            EXPECT_GE (back, 0.0f) << text;
            EXPECT_LE (back, 1.0f) << text;
            EXPECT_EQ (p->getText (back, 1024), text) << v;
            EXPECT_EQ (p->getValueForText (p->getText (back, 1024)), back) << text;
            if (discrete)
                EXPECT_NEAR (back, v, 1.0e-6f) << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, Identity, ::testing::ValuesIn (bundles()), rowName);
} // namespace conformance
