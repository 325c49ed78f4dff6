// The knob read-outs both editors write under their knobs, one kind per row of a knob table.

#include "plugin_kit/EditorKnobs.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{
TEST (KnobValueText, EachKindWritesItsUnitItsThresholdAndItsRounding)
{
    // Halves: whole milliseconds go to the even neighbour, every other number away from zero
    // (30.5 % is a value the amp's 0.1 % steps reach; -6.25 dB is a tie at one decimal).
    using Texts = std::vector<std::pair<double, const char*>>;
    const std::pair<KnobValueKind, Texts> kinds[] {
        { KnobValueKind::signedDb, { { -6.25, "-6.3 dB" }, { 0.05, "+0.1 dB" }, { -0.049, "0.0 dB" } } },
        { KnobValueKind::milliseconds, { { 160.5, "160 ms" }, { 161.5, "162 ms" } } },
        { KnobValueKind::fineMilliseconds, { { 0.2, "OFF" }, { 10.5, "10.5 ms" } } },
        { KnobValueKind::hertz, { { 3.0, "3.0 Hz" }, { 7.96, "8.0 Hz" } } },
        { KnobValueKind::percent, { { 30.5, "31 %" } } },
        { KnobValueKind::percentOrOff, { { 0.4, "OFF" }, { 50.0, "50 %" } } },
        { KnobValueKind::centsOrOff, { { 0.0, "OFF" }, { 35.0, "35 cents" } } },
        { KnobValueKind::semitones, { { 1.0, "1 semitone" }, { 0.6, "1 semitone" }, { 12.0, "12 semitones" } } },
    };

    for (const auto& [kind, texts] : kinds)
        for (const auto& [value, text] : texts)
        {
            SCOPED_TRACE (value);
            EXPECT_EQ (knobValueText (kind, value), text);
        }
}
} // namespace
