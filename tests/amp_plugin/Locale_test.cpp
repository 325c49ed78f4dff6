// The amp under the locales a host or its toolkit may set: its state, presets, read-outs and
// messages are written as under "C" and read back exactly.

#include "AmpTestEnvironment.h"

#include "amp_plugin/AmpEditorStepping.h"
#include "amp_plugin/AmpEditorTexts.h"
#include "amp_plugin/CabinetFile.h"
#include "amp_plugin/Library.h"
#include "amp_plugin/LoadedCapture.h"
#include "plugin_kit/ArtPicture.h"
#include "plugin_kit/LibrarySettings.h"
#include "support/test_locale.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

using amptest::plainValue;
using amptest::TestLibrary;
using testsupport::LocaleCase;
using testsupport::ScopedLocale;

namespace
{
juce::MemoryBlock stateOf (BrakTarnProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** The XML text of a host-state block. */
juce::String xmlOf (const juce::MemoryBlock& state)
{
    return state.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9) : juce::String();
}

/** Every number parameter at a value with decimals (the session of the report had Input -18.1,
    Boost -8.3 and Output -7.5 dB), every switch at the state it does not start in. */
void setValuesWithDecimals (BrakTarnProcessor& p)
{
    p.setParameterValue ("input", -18.1f);
    p.setParameterValue ("boost", -8.3f);
    p.setParameterValue ("output", -7.5f);
    float fraction = 0.137f;
    for (const auto& spec : BrakTarnProcessor::parameterTable())
    {
        fraction += 0.05f;
        if (spec.kind == ParameterSpec::Kind::toggle)
            p.setParameterValue (spec.id, spec.defaultValue > 0.5f ? 0.0f : 1.0f);
        else if (spec.kind == ParameterSpec::Kind::number && spec.id != "input" && spec.id != "boost" && spec.id != "output")
            p.setParameterValue (spec.id, spec.start + (spec.end - spec.start) * fraction);
    }
}

void expectSameValues (BrakTarnProcessor& expected, BrakTarnProcessor& actual)
{
    for (const auto& spec : BrakTarnProcessor::parameterTable())
        EXPECT_EQ (plainValue (actual, spec.id.toRawUTF8()), plainValue (expected, spec.id.toRawUTF8())) << spec.id;
}

class AmpUnderLocale : public ::testing::TestWithParam<LocaleCase>
{
protected:
    TestLibrary lib;
};
} // namespace

TEST_P (AmpUnderLocale, StateAndPresetsAreWrittenAsUnderCAndReadBackExactly)
{
    BrakTarnProcessor source;
    setValuesWithDecimals (source);
    const juce::File presetInC ((lib.outside.path() / "c" / "Rig.btpreset").string());
    ASSERT_TRUE (source.savePresetToFile (presetInC)) << source.getLastError();
    const auto stateInC = stateOf (source); // saving named the preset in the state

    ScopedLocale locale (GetParam());
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    const auto stateHere = stateOf (source);
    EXPECT_EQ (stateHere, stateInC) << xmlOf (stateHere);
    const juce::File presetHere ((lib.outside.path() / "here" / "Rig.btpreset").string());
    ASSERT_TRUE (source.savePresetToFile (presetHere)) << source.getLastError();
    EXPECT_TRUE (presetHere.hasIdenticalContentTo (presetInC)) << presetHere.loadFileAsString();

    BrakTarnProcessor restored;
    restored.setStateInformation (stateInC.getData(), (int) stateInC.getSize());
    expectSameValues (source, restored);

    BrakTarnProcessor loaded;
    ASSERT_TRUE (loaded.loadPresetFromFile (presetInC)) << loaded.getLastError();
    expectSameValues (source, loaded);
}

TEST_P (AmpUnderLocale, ReadOutsAndTheCaptureRateMessageWriteNumbersAsUnderC)
{
    const auto cd = lib.outside.file ("cd.nam");
    testsupport::writeNamFile (cd, "Linear", { { "receptive_field", 1 }, { "bias", false } }, { 1.0f }, 44100.0);

    ScopedLocale locale (GetParam());
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    const std::pair<juce::String, juce::String> texts[] = {
        { knobValueText (KnobValueKind::signedDb, -18.1), "-18.1 dB" },
        { knobValueText (KnobValueKind::signedDb, 7.5), "+7.5 dB" },
        { knobValueText (KnobValueKind::gateDb, -42.5), "-42.5 dB" },
        { knobValueText (KnobValueKind::seconds, 2.25), "2.3 s" },
        { knobValueText (KnobValueKind::milliseconds, 1250.0), "1250 ms" },
    };
    for (const auto& [text, expected] : texts)
        EXPECT_EQ (text, expected);

    juce::String error;
    EXPECT_EQ (loadCapture (juce::File (cd.string()), error), nullptr);
    EXPECT_EQ (error, "cd.nam: captured at 44.1 kHz; only 48 kHz captures are supported");
}

INSTANTIATE_TEST_SUITE_P (Locales, AmpUnderLocale, ::testing::ValuesIn (testsupport::localeCases()),
                          testsupport::localeCaseName);
