// The amp under the locales a host or its toolkit may set: its state, presets, read-outs and
// messages are written as under "C" and read back exactly, and it decides what kind of file a
// file is as under "C".

#include "AmpTestEnvironment.h"

#include "amp_plugin/AmpEditorStepping.h"
#include "amp_plugin/AmpEditorTexts.h"
#include "amp_plugin/CabinetFile.h"
#include "amp_plugin/Library.h"
#include "amp_plugin/LoadedCapture.h"
#include "plugin_kit/ArtPicture.h"
#include "plugin_kit/LibrarySettings.h"
#include "support/processor_state.h"
#include "support/test_locale.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

using amptest::plainValue;
using amptest::TestLibrary;
using testsupport::LocaleCase;
using testsupport::ScopedLocale;
using testsupport::stateOf;

namespace
{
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

//==============================================================================
namespace
{
/** What the amp makes of one file: whether the library scan or the preset list lists it, and
    whether the capture, cabinet or preset loader takes it (for pictures: whether the logo
    picture is found). */
struct Decision
{
    bool listed;
    bool loads;

    bool operator== (const Decision& other) const { return listed == other.listed && loads == other.loads; }
};

void PrintTo (const Decision& d, std::ostream* os)
{
    *os << (d.listed ? "listed" : "not listed") << ", " << (d.loads ? "loads" : "refused");
}

enum class Kind
{
    capture,
    cabinet,
    preset,
    picture
};

struct FileCase
{
    Kind kind;
    const char* name; ///< UTF-8
    Decision underC;
};

/** A 32-sample impulse response at 48 kHz in the given format. */
void writeImpulseResponse (juce::AudioFormat& format, const juce::File& file)
{
    juce::AudioBuffer<float> ir (1, 32);
    for (int i = 0; i < ir.getNumSamples(); ++i)
        ir.setSample (0, i, 0.9f * std::pow (0.7f, (float) i));
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release(); // the writer owns it
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples()));
}

/** A small picture in the format its name's extension names when read without regard to case. */
void writePicture (const juce::File& file)
{
    juce::Image image (juce::Image::RGB, 4, 4, true);
    const bool png = file.getFileExtension().toLowerCase() == ".png";
    juce::PNGImageFormat pngFormat;
    juce::JPEGImageFormat jpegFormat;
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    ASSERT_TRUE (png ? pngFormat.writeImageToStream (image, *stream) : jpegFormat.writeImageToStream (image, *stream));
}

class AmpFileTypesUnderTurkish : public ::testing::TestWithParam<LocaleCase>
{
protected:
    /** Writes the case's file where the amp looks for its kind and returns it. */
    juce::File place (const FileCase& c)
    {
        const auto folder = c.kind == Kind::capture   ? lib.root().getChildFile ("amps/Pack I")
                            : c.kind == Kind::cabinet ? lib.root().getChildFile ("cabs/Pack I")
                            : c.kind == Kind::preset  ? presetsFolder ("Effect")
                                                      : lib.root().getChildFile ("art");
        folder.deleteRecursively(); // one file of its kind at a time
        folder.createDirectory();
        const auto file = folder.getChildFile (juce::String::fromUTF8 (c.name));
        const auto extension = file.getFileExtension().toLowerCase();
        if (c.kind == Kind::capture && extension == ".wav")
            lib.addCabinet (file.getFullPathName().toStdString()); // an impulse response as a capture
        else if (c.kind == Kind::capture)
            lib.addCapture (file.getFullPathName().toStdString());
        else if (c.kind == Kind::cabinet && extension == ".wav")
            lib.addCabinet (file.getFullPathName().toStdString());
        else if (c.kind == Kind::cabinet && extension == ".flac")
        {
            juce::FlacAudioFormat flac;
            writeImpulseResponse (flac, file);
        }
        else if (c.kind == Kind::cabinet)
        {
            juce::AiffAudioFormat aiff;
            writeImpulseResponse (aiff, file);
        }
        else if (c.kind == Kind::preset)
        {
            BrakTarnProcessor p;
            EXPECT_TRUE (p.savePresetToFile (file)) << p.getLastError();
        }
        else
            writePicture (file);
        return file;
    }

    static Decision decide (Kind kind, const juce::File& file)
    {
        if (kind == Kind::picture)
            return { false, loadLibraryArt ("logo").isValid() };
        if (kind == Kind::preset)
        {
            BrakTarnProcessor p;
            return { listUserPresets ("Effect").contains (file), p.loadPresetFromFile (file) };
        }

        Library library;
        library.scan (file.getParentDirectory().getParentDirectory().getParentDirectory());
        const auto& packs = kind == Kind::capture ? library.ampPacks : library.cabPacks;
        const bool listed = ! packs.empty() && packs.front().files.contains (file.getFullPathName());
        juce::String error;
        if (kind == Kind::capture)
            return { listed, loadCapture (file, error) != nullptr };
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
        return { listed, readCabinetFile (file, samples, rate, error) };
    }

    TestLibrary lib;
    amptest::ScopedEnvironment home;
    testsupport::TemporaryFolder homeFolder;
};
} // namespace

TEST_P (AmpFileTypesUnderTurkish, EveryFileIsTakenForWhatItIsUnderC)
{
    home.set ("HOME", homeFolder.path().string());
    // Names with "I" and "i" in them, where Turkish capitals differ; "\u0130" is the Turkish
    // dotted capital I, which is no "i" under "C".
    const FileCase cases[] = {
        { Kind::capture, "CLEAN I.NAM", { true, true } },
        { Kind::capture, "Lead i.Nam", { true, true } },
        { Kind::capture, "ROOM I.WAV", { false, true } },
        { Kind::cabinet, "CAB I.WAV", { true, true } },
        { Kind::cabinet, "Cab i.wav", { true, true } },
        { Kind::cabinet, "CAB.AIFF", { false, true } },
        { Kind::cabinet, "Cab.Aiff", { false, true } },
        { Kind::cabinet, "cab.AIF", { false, true } },
        { Kind::cabinet, "CAB I.FLAC", { false, true } },
        { Kind::cabinet, "CAB.A\u0130FF", { false, false } },
        { Kind::preset, "RIG I.btpreset", { true, true } },
        { Kind::preset, "Rig i.BTPRESET", { false, true } },
        { Kind::picture, "logo.png", { false, true } },
        { Kind::picture, "logo.PNG", { false, false } },
        { Kind::picture, "logo.jpeg", { false, true } },
        { Kind::picture, "LOGO.JPG", { false, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = place (c); // written under "C"
        ScopedLocale locale (GetParam());
        if (! locale.problem().empty())
            GTEST_SKIP() << locale.problem();
        EXPECT_EQ (decide (c.kind, file), c.underC);
    }

    // Stepping from a file goes through the files of its type in its folder, and the preset list
    // (which numbers the presets' programs) is sorted: both by names folded as under "C".
    const auto steps = lib.root().getChildFile ("cabs/Steps");
    steps.createDirectory();
    for (const char* name : { "A.AIFF", "b.aiff", "c.wav" })
        steps.getChildFile (name).replaceWithText ("x");
    presetsFolder ("Effect").deleteRecursively();
    presetsFolder ("Effect").createDirectory();
    for (const char* name : { "ia.btpreset", "Ib.btpreset" })
        presetsFolder ("Effect").getChildFile (name).replaceWithText ("x");

    ScopedLocale locale (GetParam());
    EXPECT_EQ (steppedSlotFile (steps.getChildFile ("A.AIFF").getFullPathName(), 1).getFileName(), juce::String ("b.aiff"));
    const auto presets = listUserPresets ("Effect");
    ASSERT_EQ (presets.size(), 2);
    EXPECT_EQ (presets[0].getFileName(), "ia.btpreset");
    EXPECT_EQ (presets[1].getFileName(), "Ib.btpreset");
}

INSTANTIATE_TEST_SUITE_P (Locales, AmpFileTypesUnderTurkish, ::testing::ValuesIn (testsupport::turkishLocaleCases()),
                          testsupport::localeCaseName);
