/*
 * Writes a knob's plain value as the text under it, with one branch per KnobValueKind. Helpers fix
 * how halves round: one decimal and whole numbers go away from zero, while milliseconds round half
 * to even.
 */
#include "plugin_kit/EditorKnobs.h"

#include <cmath>

namespace
{
/** One decimal, halves away from zero. (JUCE's fixed formatting rounds the exact binary value
    half to even, which would show 2.25 as "2.2".) */
juce::String oneDecimal (double v)
{
    // Rounds to tenths before formatting, so 2.25 becomes 22.5, then 23, then 2.3.
    return juce::String (std::round (v * 10.0) / 10.0, 1);
}

juce::String wholeNumber (double v)
{
    return juce::String ((juce::int64) std::llround (v));
}

juce::String wholeNumberHalfToEven (double v)
{
    // Under the default rounding mode nearbyint takes halves to even: 160.5 gives 160 and 161.5
    // gives 162.
    return juce::String ((juce::int64) std::nearbyint (v));
}

const juce::String off ("OFF");
} // namespace

juce::String knobValueText (KnobValueKind kind, double v)
{
    switch (kind)
    {
        case KnobValueKind::signedDb:
            // Values within 0.05 of zero are written as "0.0 dB" without a sign, so -0.04 never
            // shows "-0.0". Only values above 0.04 get a plus, as in 1.5 giving "+1.5 dB".
            return (v > 0.04 ? "+" : "") + oneDecimal (std::abs (v) < 0.05 ? 0.0 : v) + " dB";
        case KnobValueKind::gateDb:
            // Above the threshold the value goes through juce::String's default conversion,
            // without rounding to one decimal.
            return v <= -89.5 ? off : juce::String (v) + " dB";
        case KnobValueKind::milliseconds:
            return wholeNumberHalfToEven (v) + " ms";
        case KnobValueKind::fineMilliseconds:
            return v < 0.25 ? off : oneDecimal (v) + " ms";
        case KnobValueKind::seconds:
            return oneDecimal (v) + " s";
        case KnobValueKind::hertz:
            return oneDecimal (v) + " Hz";
        case KnobValueKind::percent:
            return wholeNumber (v) + " %";
        case KnobValueKind::percentOrOff:
            return v < 0.5 ? off : wholeNumber (v) + " %";
        case KnobValueKind::centsOrOff:
            return v < 0.5 ? off : wholeNumber (v) + " cents";
        case KnobValueKind::semitones:
            // The plural follows the rounded value, so 1.4 reads "1 semitone".
            return wholeNumber (v) + (std::llround (v) == 1 ? " semitone" : " semitones");
    }
    return {};
}
