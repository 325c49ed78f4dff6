#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

/**
    One host parameter as a row of its plug-in's parameter table. A plug-in keeps one table in
    host order; its parameter layout is built from it, and its programs, state code and editor
    find the parameters through the table's identifiers instead of repeating them.

    Every parameter identifier carries the version hint 1. Values are in the parameter's plain
    units: a switch is 1 when on, a choice gives its index.
*/
struct ParameterSpec
{
    enum class Kind
    {
        number,
        toggle,
        choice
    };

    Kind kind = Kind::number;
    juce::String id;           ///< parameter identifier (such as delayTime)
    juce::String name;         ///< display name ("Delay Time")
    float start = 0.0f;        ///< number: lowest value
    float end = 1.0f;          ///< number: highest value
    float step = 0.0f;         ///< number: interval between legal values (0: continuous)
    float centre = 0.0f;       ///< number: value in the middle of the travel, when isCentred
    bool isCentred = false;    ///< number: skewed so that centre sits in the middle; else linear
    float defaultValue = 0.0f; ///< plain units
    juce::String unit;         ///< number: unit label ("dB"); none for switches and choices
    juce::StringArray choices; ///< choice: the texts in index order

    /** A linear number parameter. */
    static ParameterSpec number (const juce::String& id, const juce::String& name, float start, float end,
                                 float step, float defaultValue, const juce::String& unit);

    /** A number parameter whose centre value sits in the middle of the control's travel. */
    static ParameterSpec centred (const juce::String& id, const juce::String& name, float start, float end,
                                  float step, float centre, float defaultValue, const juce::String& unit);

    /** An on/off switch. */
    static ParameterSpec toggle (const juce::String& id, const juce::String& name, bool defaultOn);

    /** A choice among texts. */
    static ParameterSpec choice (const juce::String& id, const juce::String& name,
                                 const juce::StringArray& choices, int defaultIndex);

    /** The range of a number parameter (skewed when centred). */
    juce::NormalisableRange<float> getRange() const;

    /** A raw value as the engines may use it: NaN or an infinity (a host can send them, and
        JUCE's parameters pass them on) gives the default, any other value is held inside the
        parameter's range. */
    float limitedValue (float plainValue) const noexcept;
};

//==============================================================================
/** A range whose centre value sits in the middle of the control's travel: the skew
    ln(0.5) / ln((centre - start) / (end - start)), computed in single precision. */
juce::NormalisableRange<float> rangeWithCentre (float start, float end, float step, float centre);

/** A float parameter whose attributes carry only the unit as its label. */
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue, const juce::String& unit);

/** A switch with default attributes. */
std::unique_ptr<juce::AudioParameterBool> makeSwitchParameter (const juce::String& id, const juce::String& name,
                                                               bool defaultOn);

/** The parameter a row describes. */
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterSpec& spec);

/** The layout of a whole table, in table order. */
template <typename Table>
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout (const Table& table)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& spec : table)
        layout.add (makeParameter (spec));
    return layout;
}

/** The raw (plain unit) value of every parameter of the table, in table order, so the audio
    thread never looks a parameter up by its identifier. */
template <size_t N>
std::array<std::atomic<float>*, N> findRawValues (juce::AudioProcessorValueTreeState& state,
                                                  const std::array<ParameterSpec, N>& table)
{
    std::array<std::atomic<float>*, N> values {};
    for (size_t i = 0; i < N; ++i)
    {
        values[i] = state.getRawParameterValue (table[i].id);
        jassert (values[i] != nullptr);
    }
    return values;
}

/** The raw value of row i as the engines may use it (ParameterSpec::limitedValue): read once per
    block on the audio thread, so whatever a host sent reaches them finite and in range. */
template <size_t N>
float readLimitedValue (const std::array<ParameterSpec, N>& table, const std::array<std::atomic<float>*, N>& values,
                        size_t index) noexcept
{
    return table[index].limitedValue (values[index]->load (std::memory_order_relaxed));
}

/** Sets a parameter from a plain value (snapped to its legal values) and tells the host.
    An identifier that names no parameter does nothing. Not for the audio thread. */
void setPlainValueNotifyingHost (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue);
