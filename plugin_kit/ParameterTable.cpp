/*
 * Builds ParameterSpec values for plain, centred, toggle and choice parameters and turns each spec
 * into the matching JUCE parameter, every one with a version 1 ParameterID. A spec also clamps
 * plain values to its own range. The free functions make the skewed range, the float and switch
 * parameters, and set a parameter in a value tree state from a plain value while notifying the
 * host.
 */
#include "plugin_kit/ParameterTable.h"

#include <cmath>

ParameterSpec ParameterSpec::number (const juce::String& id, const juce::String& name, float start, float end,
                                     float step, float defaultValue, const juce::String& unit)
{
    ParameterSpec spec;
    spec.id = id;
    spec.name = name;
    spec.start = start;
    spec.end = end;
    spec.step = step;
    spec.defaultValue = defaultValue;
    spec.unit = unit;
    return spec;
}

ParameterSpec ParameterSpec::centred (const juce::String& id, const juce::String& name, float start, float end,
                                      float step, float centre, float defaultValue, const juce::String& unit)
{
    // The centre is kept here; the skew it implies is only computed when getRange builds the
    // range.
    auto spec = number (id, name, start, end, step, defaultValue, unit);
    spec.centre = centre;
    spec.isCentred = true;
    return spec;
}

ParameterSpec ParameterSpec::toggle (const juce::String& id, const juce::String& name, bool defaultOn)
{
    ParameterSpec spec;
    spec.kind = Kind::toggle;
    spec.id = id;
    spec.name = name;
    spec.step = 1.0f;
    spec.defaultValue = defaultOn ? 1.0f : 0.0f;
    return spec;
}

ParameterSpec ParameterSpec::choice (const juce::String& id, const juce::String& name,
                                     const juce::StringArray& choices, int defaultIndex)
{
    ParameterSpec spec;
    spec.kind = Kind::choice;
    spec.id = id;
    spec.name = name;
    // The last index; with no choices jmax keeps it at 0 rather than -1.
    spec.end = (float) juce::jmax (0, choices.size() - 1);
    spec.step = 1.0f;
    spec.defaultValue = (float) defaultIndex;
    spec.choices = choices;
    return spec;
}

juce::NormalisableRange<float> ParameterSpec::getRange() const
{
    if (isCentred)
        return rangeWithCentre (start, end, step, centre);
    return { start, end, step };
}

float ParameterSpec::limitedValue (float plainValue) const noexcept
{
    // NaN or an infinity gives the default, which is returned without clamping.
    if (! std::isfinite (plainValue))
        return defaultValue;
    switch (kind)
    {
        case Kind::toggle: return juce::jlimit (0.0f, 1.0f, plainValue);
        // Clamped to the last index but not rounded, so 1.4 stays 1.4.
        case Kind::choice: return juce::jlimit (0.0f, (float) juce::jmax (0, choices.size() - 1), plainValue);
        case Kind::number: break;
    }
    return juce::jlimit (start, end, plainValue);
}

//==============================================================================
juce::NormalisableRange<float> rangeWithCentre (float start, float end, float step, float centre)
{
    juce::NormalisableRange<float> range (start, end, step);
    // JUCE maps a value to pow ((v - start) / (end - start), skew), so this skew sends the centre
    // to 0.5. For example, 0 to 100 with centre 10 gives log 0.5 / log 0.1, about 0.301, and 0.1
    // to that power is 0.5. The centre must lie strictly between start and end.
    range.skew = std::log (0.5f) / std::log ((centre - start) / (end - start));
    return range;
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               juce::NormalisableRange<float> range,
                                                               float defaultValue, const juce::String& unit)
{
    // The unit becomes the parameter's label.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (unit));
}

std::unique_ptr<juce::AudioParameterBool> makeSwitchParameter (const juce::String& id, const juce::String& name,
                                                               bool defaultOn)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultOn);
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterSpec& spec)
{
    switch (spec.kind)
    {
        case ParameterSpec::Kind::toggle:
            // Any stored default above 0.5 counts as on.
            return makeSwitchParameter (spec.id, spec.name, spec.defaultValue > 0.5f);
        case ParameterSpec::Kind::choice:
            // The cast truncates the default to an index.
            return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { spec.id, 1 }, spec.name,
                                                                 spec.choices, (int) spec.defaultValue);
        case ParameterSpec::Kind::number:
            break;
    }
    // Number specs come through getRange, so centred ones keep their skew.
    return makeFloatParameter (spec.id, spec.name, spec.getRange(), spec.defaultValue, spec.unit);
}

void setPlainValueNotifyingHost (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
{
    // An unknown id does nothing; the parameter's own range turns the plain value into 0 to 1.
    if (auto* parameter = state.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
