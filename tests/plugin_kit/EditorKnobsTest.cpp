// The knob read-outs both editors write under their knobs, one kind per row of a knob table.

#include "plugin_kit/EditorKnobs.h"

#include <gtest/gtest.h>

namespace
{
TEST (KnobValueText, EachKindWritesItsUnitItsThresholdAndItsRounding)
{
    using K = KnobValueKind;
    // Halves: whole milliseconds go to the even neighbour, every other number away from zero
    // (30.5 % is a value the amp's 0.1 % steps reach; -6.25 dB is one decimal from a tie).
    const struct
    {
        K kind;
        double value;
        const char* text;
    } cases[] {
        { K::signedDb, 0.04, "0.0 dB" },
        { K::signedDb, 0.05, "+0.1 dB" },
        { K::signedDb, -0.049, "0.0 dB" },
        { K::signedDb, -6.25, "-6.3 dB" },
        { K::gateDb, -89.5, "OFF" },
        { K::gateDb, -89.0, "-89 dB" },
        { K::gateDb, -45.5, "-45.5 dB" },
        { K::milliseconds, 160.5, "160 ms" },
        { K::milliseconds, 161.5, "162 ms" },
        { K::milliseconds, 437.6, "438 ms" },
        { K::fineMilliseconds, 0.2, "OFF" },
        { K::fineMilliseconds, 10.5, "10.5 ms" },
        { K::seconds, 2.25, "2.3 s" },
        { K::hertz, 3.0, "3.0 Hz" },
        { K::percent, 30.5, "31 %" },
        { K::percentOrOff, 0.4, "OFF" },
        { K::percentOrOff, 50.0, "50 %" },
        { K::centsOrOff, 0.0, "OFF" },
        { K::centsOrOff, 35.0, "35 cents" },
        { K::semitones, 1.0, "1 semitone" },
        { K::semitones, 0.6, "1 semitone" },
        { K::semitones, 12.0, "12 semitones" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_EQ (knobValueText (c.kind, c.value), c.text);
    }
}
} // namespace
