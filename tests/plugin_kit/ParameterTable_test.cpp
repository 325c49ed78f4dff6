/*
 * Tests the parameter table helpers on four rows: a linear number, a number with a centred range,
 * a toggle and a choice. The fixture builds an AudioProcessorValueTreeState on a StubProcessor
 * from makeParameterLayout (testTable()), so the processor's parameters come out in table order.
 * Other tests check rangeWithCentre's skew, the raw value pointers from findRawValues, snapping,
 * limiting and host notification by setPlainValueNotifyingHost, and how limitedValue treats NaN,
 * infinities and values outside the range.
 */
#include "plugin_kit/ParameterTable.h"

#include "StubProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// A function-local static built once, so the fixture, the layout and every test read the same
// rows; the time row has its centre at 380 and its default at 500.
const std::array<ParameterSpec, 4>& testTable()
{
    static const std::array<ParameterSpec, 4> table {
        ParameterSpec::number ("level", "Level", -24.0f, 24.0f, 0.1f, -6.0f, "dB"),
        ParameterSpec::centred ("time", "Time", 40.0f, 1200.0f, 1.0f, 380.0f, 500.0f, "ms"),
        ParameterSpec::toggle ("power", "Power", true),
        ParameterSpec::choice ("mode", "Mode", { "Lead", "Chords", "Both" }, 1),
    };
    return table;
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    StubProcessor processor;
    // Members are built in declaration order: the JUCE initialiser first, then the processor, then
    // the state, which registers its parameters with that processor.
    juce::AudioProcessorValueTreeState state { processor, nullptr, "Stub", makeParameterLayout (testTable()) };
};
} // namespace

TEST (ParameterTable, TheLayoutHasEveryRowInTableOrderWithItsKindRangeDefaultAndUnit)
{
    Fixture f;
    struct Row
    {
        const char* id;
        const char* name;
        const char* label;
        float start, end, interval, def;
        int steps;
    };
    // Expected values, including the time default of 500 rather than its centre of 380; the toggle
    // spans 0 to 1 with step 1 and 2 steps, and the choice spans the indexes 0 to 2 with 3 steps.
    const Row rows[] {
        { "level", "Level", "dB", -24.0f, 24.0f, 0.1f, -6.0f, 0 },
        { "time", "Time", "ms", 40.0f, 1200.0f, 1.0f, 500.0f, 0 },
        { "power", "Power", "", 0.0f, 1.0f, 1.0f, 1.0f, 2 },
        { "mode", "Mode", "", 0.0f, 2.0f, 1.0f, 1.0f, 3 },
    };
    const auto& params = f.processor.getParameters();
    ASSERT_EQ (params.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), rows[i].id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), rows[i].name);
        EXPECT_EQ (p->getLabel(), rows[i].label);
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, rows[i].start);
        EXPECT_FLOAT_EQ (range.end, rows[i].end);
        EXPECT_FLOAT_EQ (range.interval, rows[i].interval);
        // getDefaultValue is normalised to 0..1, so it is mapped back to a plain value, e.g. -6 dB
        // for level.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), rows[i].def);
        if (rows[i].steps > 0) // switches and choices have a step count of their own
            EXPECT_EQ (p->getNumSteps(), rows[i].steps);
    }
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (params[0]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[2]), nullptr);
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (params[3]);
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, juce::StringArray ({ "Lead", "Chords", "Both" }));
}

TEST (ParameterTable, ACentredRangePutsItsCentreInTheMiddleOfTheTravelAndALinearOneIsNotSkewed)
{
    struct Case
    {
        float start, end, step, centre;
    };
    const Case cases[] { { 40.0f, 1200.0f, 1.0f, 380.0f }, { 0.3f, 8.0f, 0.01f, 2.0f }, { 20.0f, 800.0f, 1.0f, 120.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.centre);
        const auto range = rangeWithCentre (c.start, c.end, c.step, c.centre);
        // The tolerance scales with the end of the range: 0.12 for 40..1200 and 0.0008 for 0.3..8.
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), c.centre, 1e-4f * c.end);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.0f), c.start);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (1.0f), c.end);
    }
    // The plain number row has skew 1, so half the travel lands in the middle of -24..24, at 0.
    EXPECT_FLOAT_EQ (testTable()[0].getRange().skew, 1.0f);
    EXPECT_FLOAT_EQ (testTable()[0].getRange().convertFrom0to1 (0.5f), 0.0f);
}

TEST (ParameterTable, RawValuesFollowTheTableAndPlainValuesAreSnappedAndSentToTheHost)
{
    Fixture f;
    // One pointer per table row in row order, and each must be the same atomic the state gives for
    // that row's ID.
    const auto raw = findRawValues (f.state, testTable());
    const float defaults[] { -6.0f, 500.0f, 1.0f, 1.0f };
    for (size_t i = 0; i < raw.size(); ++i)
    {
        EXPECT_EQ (raw[i], f.state.getRawParameterValue (testTable()[i].id));
        EXPECT_FLOAT_EQ (raw[i]->load(), defaults[i]);
    }

    // Records the index of each parameter the host is told about, in call order.
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<int> changed;
    } listener;
    f.processor.addListener (&listener);

    setPlainValueNotifyingHost (f.state, "time", 380.4f);  // snapped to the 1 ms step
    setPlainValueNotifyingHost (f.state, "level", 100.0f); // limited to the range
    setPlainValueNotifyingHost (f.state, "power", 0.0f);
    setPlainValueNotifyingHost (f.state, "mode", 2.0f);
    // An unknown ID changes no value and sends no notification, so four indexes are recorded for
    // five calls.
    setPlainValueNotifyingHost (f.state, "nothing", 3.0f);
    f.processor.removeListener (&listener);

    // 380.4 snaps to 380 on the 1 ms step, and 100 dB is held at the top of the level range, 24.
    EXPECT_FLOAT_EQ (raw[1]->load(), 380.0f);
    EXPECT_FLOAT_EQ (raw[0]->load(), 24.0f);
    EXPECT_FLOAT_EQ (raw[2]->load(), 0.0f);
    EXPECT_FLOAT_EQ (raw[3]->load(), 2.0f);
    // The indexes follow call order (time, level, power, mode) and not table order.
    EXPECT_EQ (listener.changed, (std::vector<int> { 1, 0, 2, 3 }));
}

TEST (ParameterTable, ARawValueThatIsNotANumberGivesTheDefaultAndAnyOtherIsHeldInsideTheRange)
{
    // A host can send NaN, infinities and values beyond 0..1; JUCE's parameters pass them on.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto& t = testTable();
    struct Case
    {
        size_t row;
        float raw, expected;
    };
    // NaN and both infinities give the row's default; finite values are clamped to the range, e.g.
    // level 30 becomes 24 and time 0 becomes 40; the toggle takes 7 as 1 and -2 as 0, the choice
    // takes 9 as index 2 and -1 as 0.
    for (const auto& c : { Case { 0, nan, -6.0f }, Case { 0, inf, -6.0f }, Case { 0, -inf, -6.0f },
                           Case { 0, 30.0f, 24.0f }, Case { 0, -1.0e30f, -24.0f }, Case { 0, 3.5f, 3.5f },
                           Case { 1, nan, 500.0f }, Case { 1, 0.0f, 40.0f }, Case { 1, 380.0f, 380.0f },
                           Case { 2, nan, 1.0f }, Case { 2, 7.0f, 1.0f }, Case { 2, -2.0f, 0.0f },
                           Case { 3, nan, 1.0f }, Case { 3, 9.0f, 2.0f }, Case { 3, -1.0f, 0.0f }, Case { 3, 2.0f, 2.0f } })
    {
        SCOPED_TRACE (t[c.row].id + " " + juce::String (c.raw));
        // limitedValue is called on the row itself, with no processor or state, so raw values are
        // checked without a host.
        EXPECT_EQ (t[c.row].limitedValue (c.raw), c.expected);
    }
}
