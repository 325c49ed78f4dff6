// The guitar under the locales a host or its toolkit may set: its state, presets and read-outs
// are written as under "C" and read back exactly, and it takes its recordings and presets as
// under "C".

#include "GuitarTestSupport.h"

#include "guitar_plugin/GuitarEditor.h"
#include "guitar_plugin/SampleBankLoader.h"
#include "plugin_kit/StateFormat.h"
#include "plugin_kit/StateKeys.h"
#include "support/processor_state.h"
#include "support/test_locale.h"

#include <gtest/gtest.h>

using namespace guitarsupport;
using testsupport::LocaleCase;
using testsupport::ScopedLocale;
using testsupport::stateOf;

namespace
{
/** Writes the processor's settings as the editor saves a preset. */
juce::File savePreset (GuitarProcessor& processor, const juce::File& file)
{
    EXPECT_TRUE (writePresetFile (makePresetTree (processor.parameters.copyState(), StateKeys::presetName, "Song"), file));
    return file;
}

void expectSameValues (GuitarProcessor& expected, GuitarProcessor& actual)
{
    for (const auto& spec : GuitarProcessor::parameterTable())
        EXPECT_EQ (parameterValue (actual, spec.id.toRawUTF8()), parameterValue (expected, spec.id.toRawUTF8())) << spec.id;
}

class GuitarUnderLocale : public ::testing::TestWithParam<LocaleCase>
{
protected:
    void SetUp() override { libraryRoot(); }

    synthlib::TemporaryFolder folder;
};
} // namespace

TEST_P (GuitarUnderLocale, StateAndPresetsAreWrittenAsUnderCAndReadBackExactly)
{
    // The session of the report had Strum 31.5 ms and Volume 9.4 dB; every other number has
    // decimals too, every choice and switch is away from its default.
    GuitarProcessor source;
    setParameter (source, "strum", 31.5f);
    setParameter (source, "volume", 9.4f);
    float fraction = 0.113f;
    for (const auto& spec : GuitarProcessor::parameterTable())
    {
        fraction += 0.06f;
        if (spec.id != "strum" && spec.id != "volume" && spec.id != "pickup")
            setParameter (source, spec.id.toRawUTF8(), spec.start + (spec.end - spec.start) * fraction);
    }
    const auto stateInC = stateOf (source);
    const auto presetInC = savePreset (source, folder.get().getChildFile ("c/Song.btpreset"));

    ScopedLocale locale (GetParam());
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    EXPECT_EQ (stateOf (source), stateInC);
    const auto presetHere = savePreset (source, folder.get().getChildFile ("here/Song.btpreset"));
    EXPECT_TRUE (presetHere.hasIdenticalContentTo (presetInC)) << presetHere.loadFileAsString();

    GuitarProcessor restored;
    restored.setStateInformation (stateInC.getData(), (int) stateInC.getSize());
    expectSameValues (source, restored);

    GuitarProcessor loaded;
    ASSERT_TRUE (loaded.loadPresetFile (presetInC));
    expectSameValues (source, loaded);
}

TEST_P (GuitarUnderLocale, KnobReadOutsWriteNumbersAsUnderC)
{
    ScopedLocale locale (GetParam());
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    EXPECT_EQ (GuitarEditor::knobReadout (1, 31.5f), "31.5 ms");
    EXPECT_EQ (GuitarEditor::knobReadout (5, 5.5f), "5.5 Hz");
    EXPECT_EQ (GuitarEditor::knobReadout (8, 9.4f), "+9.4 dB");
    EXPECT_EQ (GuitarEditor::knobReadout (8, -12.3f), "-12.3 dB");
    EXPECT_EQ (GuitarEditor::knobReadout (0, 1500.0f), "1500 ms");
}

INSTANTIATE_TEST_SUITE_P (Locales, GuitarUnderLocale, ::testing::ValuesIn (testsupport::localeCases()),
                          testsupport::localeCaseName);

//==============================================================================
class GuitarFilesUnderTurkish : public ::testing::TestWithParam<LocaleCase>
{
protected:
    void SetUp() override { libraryRoot(); }

    synthlib::TemporaryFolder folder;
};

TEST_P (GuitarFilesUnderTurkish, RecordingsAndPresetsAreTakenAsUnderC)
{
    // Recordings are found by their exact names ("<string>-<fret>.wav"): on a file system whose
    // names keep their case, "1-1.WAV" is no recording under "C".
    const auto pickup = folder.get().getChildFile ("Pickup I");
    pickup.createDirectory();
    for (const char* name : { "1-0.wav", "1-1.WAV", "1-2.Wav" })
        synthlib::writeTone (pickup.getChildFile (name), 440.0, 9600);

    // A preset's root tag is the tree type, letters compared without regard to case.
    GuitarProcessor source;
    const auto preset = savePreset (source, folder.get().getChildFile ("Song.btpreset"));
    const auto text = preset.loadFileAsString();
    struct RootCase
    {
        const char* tag;
        bool loadsUnderC;
    };
    const RootCase roots[] = { { "BRAKTARNGUITAR", true }, { "braktarnguitar", true }, { "BrakTarnGu\u0130tar", false } };
    for (size_t i = 0; i < std::size (roots); ++i)
        folder.get().getChildFile ("root" + juce::String ((int) i) + ".btpreset").replaceWithText (text.replace (StateKeys::guitarTreeType, juce::String::fromUTF8 (roots[i].tag)));

    ScopedLocale locale (GetParam());
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    const auto bank = loadSampleBank (pickup, nullptr);
    ASSERT_NE (bank, nullptr);
    EXPECT_EQ (bank->loadedCount, 1);

    for (size_t i = 0; i < std::size (roots); ++i)
    {
        SCOPED_TRACE (roots[i].tag);
        GuitarProcessor loader;
        EXPECT_EQ (loader.loadPresetFile (folder.get().getChildFile ("root" + juce::String ((int) i) + ".btpreset")), roots[i].loadsUnderC);
    }
}

INSTANTIATE_TEST_SUITE_P (Locales, GuitarFilesUnderTurkish, ::testing::ValuesIn (testsupport::turkishLocaleCases()),
                          testsupport::localeCaseName);
