#pragma once

#include <juce_core/juce_core.h>

// What both editors' knob tables are made of: a row per knob, and how its value is written
// under it.

/** How a knob's value is written under it. Whole milliseconds round halves to even, every other
    number halves away from zero. */
enum class KnobValueKind
{
    signedDb,         ///< "+1.5 dB", "0.0 dB", "-0.1 dB"
    gateDb,           ///< "OFF" at -89.5 dB and below (the bottom of the range), else "-45.5 dB"
    milliseconds,     ///< "438 ms"; 160.5 shows "160 ms"
    fineMilliseconds, ///< "OFF" below 0.25 ms, else "10.5 ms"
    seconds,          ///< "2.3 s"
    hertz,            ///< "5.4 Hz"
    percent,          ///< "20 %"
    percentOrOff,     ///< "OFF" below 0.5 %, else "50 %"
    centsOrOff,       ///< "OFF" below 0.5 cents, else "35 cents"
    semitones         ///< "1 semitone", "2 semitones"
};

/** The text under a knob for its value v in the parameter's plain units. */
juce::String knobValueText (KnobValueKind kind, double v);

/** One knob of an editor's knob table: the caption painted under it, the parameter it drives (a
    row of the processor's parameter table, and that row's identifier) and its read-out. */
template <typename Param>
struct KnobSpec
{
    const char* caption;
    Param parameter;
    KnobValueKind kind;
    juce::String parameterId;
};

/** A row of a knob table for a processor whose static parameterTable() has a row per Param. */
template <typename Processor>
KnobSpec<typename Processor::Param> knobSpec (const char* caption, typename Processor::Param parameter, KnobValueKind kind)
{
    return { caption, parameter, kind, Processor::parameterTable()[(size_t) parameter].id };
}
