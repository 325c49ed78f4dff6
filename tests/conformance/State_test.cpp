// Sessions saved and opened again: state carried into a fresh instance exactly as the host sees
// it, the default state restored over edits, damaged and foreign state refused with the instance
// unchanged, and the programs a host lists.

#include "HostedBundles.h"

#include "support/hosted_restore.h"
#include "support/test_locale.h"
#include "support/window_test_support.h"

#include <tuple>

namespace conformance
{
namespace
{
/** Lets the host pass queued values on and the plug-in's message-thread work run. */
void settle (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int i = 0; i < 3; ++i)
    {
        buffer.clear();
        instance.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

/** Every own parameter moved to a value the plug-in itself can show: a legal step of a switch
    or a choice, and for a number the value its own text reads back as. */
void moveEveryParameter (const juce::Array<juce::AudioProcessorParameter*>& parameters, juce::Random& random)
{
    for (auto* p : parameters)
    {
        const int steps = p->getNumSteps();
        float value = random.nextFloat();
        if (steps > 1 && steps <= 64)
            value = (float) random.nextInt (steps) / (float) (steps - 1);
        else
            value = p->getValueForText (p->getText (value, 1024));
        p->setValueNotifyingHost (value);
    }
}

/** The plug-in's own block (and its parameters) as the host would save them now. */
juce::MemoryBlock innerState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return testsupport::pluginStateBlock (state);
}

class State : public ::testing::TestWithParam<Bundle>
{
protected:
    /** A host state container whose component part holds exactly these bytes. */
    static juce::MemoryBlock hostContainerWith (const void* data, size_t size)
    {
        juce::XmlElement container ("VST3PluginState");
        container.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (container, block);
        return block;
    }
};
} // namespace

TEST_P (State, SavedStateRestoresIntoAFreshInstanceExactlyAsTheHostSawIt)
{
    const auto& bundle = GetParam();
    juce::Random random (7);
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        auto source = createInstance (bundle);
        ASSERT_NE (source, nullptr);
        const auto parameters = ownParameters (*source, bundle);
        moveEveryParameter (parameters, random);
        settle (*source);
        const auto expected = valuesOf (parameters);
        juce::MemoryBlock saved;
        source->getStateInformation (saved);

        auto fresh = createInstance (bundle);
        ASSERT_NE (fresh, nullptr);
        fresh->setStateInformation (saved.getData(), (int) saved.getSize());
        settle (*fresh);
        const auto restored = ownParameters (*fresh, bundle);
        for (int i = 0; i < restored.size(); ++i)
            EXPECT_EQ (restored[i]->getValue(), expected[(size_t) i]) << restored[i]->getName (100);
        EXPECT_EQ (testsupport::pluginStateBlock (saved), innerState (*fresh));
    }
}

TEST_P (State, TheDefaultStateRestoresOverEveryEdit)
{
    const auto& bundle = GetParam();
    auto instance = createInstance (bundle);
    ASSERT_NE (instance, nullptr);
    juce::MemoryBlock defaults;
    instance->getStateInformation (defaults);

    const auto parameters = ownParameters (*instance, bundle);
    juce::Random random (11);
    moveEveryParameter (parameters, random);
    settle (*instance);
    instance->setStateInformation (defaults.getData(), (int) defaults.getSize());
    settle (*instance);
    for (auto* p : parameters)
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (100);
    EXPECT_EQ (innerState (*instance), testsupport::pluginStateBlock (defaults));
}

TEST_P (State, EmptyTruncatedAndForeignStateIsRefusedAndTheInstanceStaysAsItWas)
{
    const auto& bundle = GetParam();
    auto instance = createInstance (bundle);
    ASSERT_NE (instance, nullptr);
    const auto parameters = ownParameters (*instance, bundle);
    juce::Random random (3);
    moveEveryParameter (parameters, random);
    settle (*instance);
    const auto before = innerState (*instance);
    const auto valuesBefore = valuesOf (parameters);
    ASSERT_GT (before.getSize(), 9u);

    // The other module's state, as its own host saved it.
    const auto& other = bundles()[bundle.instrument ? 0 : 1];
    auto foreign = createInstance (other);
    ASSERT_NE (foreign, nullptr);
    const auto foreignState = innerState (*foreign);

    std::vector<std::pair<juce::String, juce::MemoryBlock>> refused;
    refused.emplace_back ("empty", hostContainerWith (nullptr, 0));
    refused.emplace_back ("the other plug-in's", hostContainerWith (foreignState.getData(), foreignState.getSize()));
    // Cut anywhere inside the header or the text, the closing tag and the terminating zero included.
    for (size_t length = 1; length + 1 < before.getSize(); length += (length < 16 || length + 24 > before.getSize()) ? 1 : 37)
        refused.emplace_back ("cut at " + juce::String ((int) length), hostContainerWith (before.getData(), length));

    for (const auto& [what, block] : refused)
    {
        SCOPED_TRACE (what);
        instance->setStateInformation (block.getData(), (int) block.getSize());
        settle (*instance);
        ASSERT_EQ (innerState (*instance), before);
        ASSERT_EQ (valuesOf (parameters), valuesBefore);
    }

    // A block the host itself cannot read changes nothing either.
    instance->setStateInformation (nullptr, 0);
    const char junk[] = "not a state";
    instance->setStateInformation (junk, (int) sizeof junk);
    settle (*instance);
    EXPECT_EQ (innerState (*instance), before);
}

TEST_P (State, AStateWhosePrivateDataSizeIsWrongIsRefusedAndTheInstanceStaysAsItWas)
{
    // The module's saved component state ends with the wrapper's private data: a zero marker, the
    // data, its size as a little-endian 64-bit number and "JUCEPrivateData". A damaged or crafted
    // session can hold any number in that size field.
    const auto& bundle = GetParam();
    auto instance = createInstance (bundle);
    ASSERT_NE (instance, nullptr);
    const auto parameters = ownParameters (*instance, bundle);
    juce::Random random (5);
    moveEveryParameter (parameters, random);
    auto* bypass = testsupport::findHostedParameter (*instance, "Bypass");
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f); // kept in the private data: a state read wrongly would clear it
    settle (*instance);
    const auto before = innerState (*instance);
    const auto valuesBefore = valuesOf (parameters);
    ASSERT_EQ (bypass->getValue(), 1.0f);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    const auto component = testsupport::componentState (saved);

    const juce::String magic ("JUCEPrivateData");
    const auto magicSize = (size_t) magic.length();
    const auto total = component.getSize();
    ASSERT_GT (total, magicSize + 16);
    ASSERT_EQ (juce::String (static_cast<const char*> (component.getData()) + total - magicSize, magicSize), magic);
    const auto sizeField = total - magicSize - 8;

    // The most the field may say: everything between the zero marker at the very start and itself.
    const auto fits = (juce::uint64) (total - magicSize - 16);
    const std::pair<const char*, juce::uint64> claims[] = {
        { "256 MB", 256ull << 20 },
        { "one byte more than there is", fits + 1 },
        { "4 GB and ten bytes", (1ull << 32) + 10 },
        { "the largest number", ~0ull },
        { "a negative number", 1ull << 63 },
    };
    std::vector<std::pair<juce::String, juce::MemoryBlock>> damaged;
    for (const auto& [what, claim] : claims)
    {
        auto bytes = component;
        for (int i = 0; i < 8; ++i)
            static_cast<juce::uint8*> (bytes.getData())[sizeField + (size_t) i] = (juce::uint8) (claim >> (8 * i));
        damaged.emplace_back (what, hostContainerWith (bytes.getData(), bytes.getSize()));
    }
    // The private data's tail alone: no room for the zero marker before it.
    damaged.emplace_back ("the tail alone", hostContainerWith (static_cast<const char*> (component.getData()) + sizeField,
                                                               total - sizeField));

    for (const auto& [what, block] : damaged)
    {
        SCOPED_TRACE (what);
        instance->setStateInformation (block.getData(), (int) block.getSize());
        settle (*instance);
        ASSERT_EQ (innerState (*instance), before);
        ASSERT_EQ (valuesOf (parameters), valuesBefore);
        ASSERT_EQ (bypass->getValue(), 1.0f);
    }
}

TEST_P (State, EveryProgramHasANameAndSelectingItReadsBack)
{
    const auto& bundle = GetParam();
    auto instance = createInstance (bundle);
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getNumPrograms(), bundle.numPrograms);
    EXPECT_EQ (instance->getProgramName (bundle.sampleProgram.first), juce::String (bundle.sampleProgram.second));

    juce::StringArray names;
    for (int i = 0; i < bundle.numPrograms; ++i)
    {
        const auto name = instance->getProgramName (i);
        EXPECT_FALSE (name.isEmpty()) << i;
        EXPECT_FALSE (names.contains (name)) << name;
        names.add (name);
    }

    const auto parameters = ownParameters (*instance, bundle);
    std::vector<std::vector<float>> applied;
    for (const int program : { 1, bundle.numPrograms - 1, 1 })
    {
        SCOPED_TRACE (program);
        instance->setCurrentProgram (program);
        // The plug-in applies a program on its message thread, a moment after the host sets it.
        const auto before = valuesOf (parameters);
        windowtest::pumpUntil ([&] { settle (*instance); return valuesOf (parameters) != before; }, 2000);
        settle (*instance);
        EXPECT_EQ (instance->getCurrentProgram(), program);
        EXPECT_EQ (instance->getProgramName (instance->getCurrentProgram()), names[program]);
        applied.push_back (valuesOf (parameters));
    }
    EXPECT_NE (applied[0], applied[1]) << "two programs set the same values";
    EXPECT_EQ (applied[0], applied[2]) << "a program applied twice set different values";
}

INSTANTIATE_TEST_SUITE_P (Bundles, State, ::testing::ValuesIn (bundles()), rowName);

//==============================================================================
// The module shares the host process and so its locales: a host whose toolkit sets a German
// global locale must still get a session it can open anywhere.
class StateUnderLocale : public ::testing::TestWithParam<std::tuple<Bundle, testsupport::LocaleCase>>
{
};

TEST_P (StateUnderLocale, IsSavedAsUnderCAndRestoresExactlyWithTheSameParameterTexts)
{
    const auto& [bundle, localeCase] = GetParam();
    auto source = createInstance (bundle);
    ASSERT_NE (source, nullptr);
    const auto parameters = ownParameters (*source, bundle);
    juce::Random random (13);
    moveEveryParameter (parameters, random);
    settle (*source);
    juce::MemoryBlock savedInC;
    source->getStateInformation (savedInC);
    const auto values = valuesOf (parameters);
    juce::StringArray textsInC;
    for (auto* p : parameters)
        textsInC.add (p->getCurrentValueAsText());

    testsupport::ScopedLocale locale (localeCase);
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    EXPECT_EQ (innerState (*source), testsupport::pluginStateBlock (savedInC));
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_EQ (parameters[i]->getCurrentValueAsText(), textsInC[i]) << parameters[i]->getName (100);

    auto fresh = createInstance (bundle);
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (savedInC.getData(), (int) savedInC.getSize());
    settle (*fresh);
    EXPECT_EQ (valuesOf (ownParameters (*fresh, bundle)), values);
    EXPECT_EQ (innerState (*fresh), testsupport::pluginStateBlock (savedInC));
}

INSTANTIATE_TEST_SUITE_P (Bundles, StateUnderLocale,
                          ::testing::Combine (::testing::ValuesIn (bundles()), ::testing::ValuesIn (testsupport::localeCases())),
                          [] (const auto& info) {
                              return rowName ({ std::get<0> (info.param), info.index })
                                     + "_" + testsupport::localeCaseName ({ std::get<1> (info.param), info.index });
                          });
} // namespace conformance
