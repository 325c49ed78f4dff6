// What an unlucky user or an attacker hands the amp plug-in: NaN and infinite input, captures that
// overflow, damaged cabinets, presets and states made to hurt the reader, paths aimed outside the
// library or at FIFOs. Each costs at most its own samples or gives a message; what was loaded stays.

#include "AmpTestEnvironment.h"

#include "plugin_kit/StateFormat.h"
#include "support/hang_guard.h"
#include "support/wav_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

using namespace amptest;
using Slot = BrakTarnProcessor::Slot;

namespace
{
bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}

std::vector<float> tone (size_t n)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0.3f * std::sin (0.05f * (float) i);
    return v;
}
} // namespace

TEST (HostileAudio, ANonFiniteInputSampleSoundsLikeSilenceInItsPlaceAndNothingElseChanges)
{
    // The same input with the bad sample replaced by 0 is the reference: the delay and reverb
    // tails, the converters and the capture must come out identical.
    struct Case
    {
        const char* name;
        double rate;
        bool capture;
        float bad;
    };
    const Case cases[] {
        { "NaN, delay and reverb, 48 kHz", 48000.0, false, std::numeric_limits<float>::quiet_NaN() },
        { "+inf, delay and reverb, 48 kHz", 48000.0, false, std::numeric_limits<float>::infinity() },
        { "-inf through a capture at 44.1 kHz", 44100.0, true, -std::numeric_limits<float>::infinity() },
        { "NaN through a capture at 96 kHz", 96000.0, true, std::numeric_limits<float>::quiet_NaN() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = neutralSettings();
        settings.ampOn = c.capture;
        settings.delayOn = settings.reverbOn = true;
        settings.delayMixPercent = settings.reverbMixPercent = 50.0f;
        auto run = [&] (float sample) {
            auto engine = makeEngine (c.rate, 256, settings);
            if (c.capture)
                engine->publishCapture (AmpEngine::CaptureSlot::amp, makeCapture (0.5f));
            auto input = tone (8192);
            input[1000] = sample;
            return render (*engine, input, 256);
        };
        const auto reference = run (0.0f);
        const auto glitched = run (c.bad);
        ASSERT_TRUE (allFinite (glitched.left) && allFinite (glitched.right));
        EXPECT_EQ (glitched.left, reference.left);
        EXPECT_EQ (glitched.right, reference.right);
    }
}

TEST (HostileAudio, ACaptureThatOverflowsIsSilencedForThatBlockAndPlaysOnAfterwards)
{
    // A capture with a huge gain turns a loud block into infinity; the delay and reverb must not
    // keep it, and the next ordinary blocks sound again.
    auto settings = neutralSettings();
    settings.ampOn = true;
    settings.delayOn = settings.reverbOn = true;
    settings.delayMixPercent = settings.reverbMixPercent = 50.0f;
    auto engine = makeEngine (48000.0, 128, settings);
    engine->publishCapture (AmpEngine::CaptureSlot::amp, makeCapture (1.0e37f));

    std::vector<float> input (4096, 0.0f);
    for (size_t i = 0; i < 128; ++i)
        input[i] = 100.0f; // 1e39: infinity
    for (size_t i = 128; i < input.size(); ++i)
        input[i] = 1.0e-38f * std::sin (0.05f * (float) i);
    const auto out = render (*engine, input, 128);
    EXPECT_TRUE (allFinite (out.left) && allFinite (out.right));
    EXPECT_TRUE (std::all_of (out.left.begin(), out.left.begin() + 128, [] (float x) { return x == 0.0f; }));
    EXPECT_NE (out.left.back(), 0.0f); // the capture plays again
}

//==============================================================================
struct HostileFiles : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    TestLibrary lib;

    juce::File fifo (const std::string& rel) const
    {
        const auto f = lib.file (rel);
        f.getParentDirectory().createDirectory();
        EXPECT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0);
        return f;
    }
};

TEST_F (HostileFiles, ABadCabinetOrCaptureIsRefusedAndWhatPlayedStays)
{
    auto p = makeProcessor();
    const auto goodCab = lib.addCabinet ("cabs/Pack/good.wav");
    const auto goodAmp = lib.addCapture ("amps/Pack/good.nam");
    ASSERT_TRUE (p->loadSlotFile (Slot::cabinet, goodCab));
    ASSERT_TRUE (p->loadSlotFile (Slot::amp, goodAmp));

    auto nan = std::vector<float> (64, 0.1f);
    nan[5] = std::nanf ("");
    testsupport::writeWav (lib.file ("nan.wav").getFullPathName().toStdString(), { nan }, 48000,
                           testsupport::WavSampleFormat::float32);
    testsupport::writeWav (lib.file ("1hz.wav").getFullPathName().toStdString(), { std::vector<float> (64, 0.1f) }, 1);
    // A weight beyond the float range reads as infinity: the calibration hears no finite output.
    testsupport::writeText (lib.file ("inf.nam").getFullPathName().toStdString(),
                            R"({"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 1,
                                "bias": false}, "weights": [1e39], "sample_rate": 48000})");

    struct Case
    {
        Slot slot;
        juce::File file;
        juce::String error;
    };
    const Case cases[] {
        { Slot::cabinet, lib.file ("nan.wav"), "Could not read cabinet IR: nan.wav: holds non-finite samples" },
        { Slot::cabinet, lib.file ("1hz.wav"), "Could not read cabinet IR: 1hz.wav: sample rate must be 8000 to 384000 Hz" },
        { Slot::cabinet, fifo ("pipe.wav"), "Could not read cabinet IR: pipe.wav: not a regular file" },
        { Slot::amp, lib.file ("inf.nam"), "Could not load inf.nam: its output is not finite (NaN or infinity)" },
        // clang-format off
        { Slot::amp, fifo ("pipe.nam"), "Could not load pipe.nam: Could not validate .nam file ["
                                            + lib.file ("pipe.nam").getFullPathName() + "]: file could not be read." },
        // clang-format on
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        EXPECT_FALSE (p->loadSlotFile (c.slot, c.file));
        EXPECT_EQ (p->getLastError(), c.error);
    }
    EXPECT_EQ (slotPathsOf (*p), (std::array<juce::String, 3> { "", goodAmp.getFullPathName(), goodCab.getFullPathName() }));
}

TEST_F (HostileFiles, DeepOrHugePresetsAndStatesAreRefusedAndTheStateStays)
{
    auto p = makeProcessor();
    setParameter (*p, "gate", -50.0f);
    const auto before = p->parameters.copyState().toXmlString();

    std::string deep = "<BrakTarn>";
    for (int i = 0; i < 10000; ++i)
        deep += "<a>";
    const auto deepFile = lib.file ("deep.btpreset");
    ASSERT_TRUE (deepFile.replaceWithText (deep));
    EXPECT_FALSE (p->loadPresetFromFile (deepFile));
    EXPECT_EQ (p->getLastError(), "deep.btpreset is nested deeper than 32 levels");

    std::string huge = "<BrakTarn>";
    huge.reserve (2000000 * 30);
    for (int i = 0; i < 2000000; ++i)
        huge += "<PARAM id=\"gate\" value=\"1\"/>";
    huge += "</BrakTarn>";
    const auto hugeFile = lib.file ("huge.btpreset");
    ASSERT_TRUE (hugeFile.replaceWithData (huge.data(), huge.size()));
    EXPECT_FALSE (p->loadPresetFromFile (hugeFile));
    EXPECT_EQ (p->getLastError(), "huge.btpreset is larger than 1024 KB");

    EXPECT_FALSE (p->loadPresetFromFile (fifo ("pipe.btpreset")));
    EXPECT_EQ (p->getLastError(), "pipe.btpreset is not a regular file");

    // A host state block of the same deep document is ignored.
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto length = (juce::uint32) deep.size();
    block.append (&length, 4);
    block.append (deep.data(), deep.size() + 1);
    p->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p->parameters.copyState().toXmlString(), before);
}

TEST_F (HostileFiles, StoredPathsStayInTheLibraryAndNeverOpenSpecialFiles)
{
    auto p = makeProcessor();
    const auto goodAmp = lib.addCapture ("amps/Pack/good.nam");
    ASSERT_TRUE (p->loadSlotFile (Slot::amp, goodAmp));
    const auto secret = lib.root().getSiblingFile (lib.root().getFileName() + "-secret.nam");
    lib.addCapture (secret.getFullPathName().toStdString());
    const auto pipe = fifo ("cabs/Pack/pipe.wav");

    auto state = p->parameters.copyState();
    state.setProperty ("modelPath", "", nullptr);
    state.setProperty ("modelRel", "../" + secret.getFileName(), nullptr);
    state.setProperty ("cabPath", pipe.getFullPathName(), nullptr);
    state.setProperty ("cabRel", "", nullptr);
    juce::MemoryBlock block;
    writeStateBlock (state, block);
    p->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (p->getLastError(), "amp file is missing: ../" + secret.getFileName()
                                      + "; Could not read cabinet IR: pipe.wav: not a regular file");
    EXPECT_EQ (p->getSlotPath (Slot::amp), goodAmp.getFullPathName()); // kept
    secret.deleteFile();
}

TEST_F (HostileFiles, APackFolderLinkedToItselfTwiceNeitherHangsTheProcessorNorListsACaptureTwice)
{
    // The library is scanned while the processor is constructed: a host creating the plug-in
    // used to freeze there.
    const auto capture = lib.addCapture ("amps/Pack/good.nam");
    for (const char* name : { "a", "b" })
        std::filesystem::create_directory_symlink (".", lib.folder.path() / "amps" / "Pack" / name);

    const auto p = testsupport::finishedWithinHangLimit ("the processor's constructor", [] { return makeProcessor(); });
    const auto& library = p->getLibrary();
    ASSERT_EQ (library.ampPacks.size(), 1u);
    EXPECT_EQ (library.ampPacks[0].name, "Pack");
    EXPECT_EQ (library.ampPacks[0].files, juce::StringArray (capture.getFullPathName()));
}

TEST_F (HostileFiles, RelativeStartUpPathsAreTakenFromTheFolderTheProcessStartedIn)
{
    // The host has moved the working folder (as JUCE's VST3 host does while loading a module);
    // the shell's PWD still names the folder the user started the process in.
    lib.addCapture ((lib.outside.path() / "amp.nam").string());
    const auto savedFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (lib.root().setAsCurrentWorkingDirectory());

    amptest::ScopedEnvironment env;
    env.set ("PWD", lib.outside.path().string());
    env.set ("BRAKTARN_MODEL", "amp.nam");
    auto p = makeProcessor();
    savedFolder.setAsCurrentWorkingDirectory();
    EXPECT_EQ (p->getLastError(), "");
    EXPECT_EQ (p->getSlotPath (Slot::amp), juce::File ((lib.outside.path() / "amp.nam").string()).getFullPathName());
}

TEST (HostileThreads, ACapturePublishedWhileTheHostPreparesForLargerBlocksIsSizedForThem)
{
    // The message thread loads a capture while the host re-prepares: the capture must end up
    // reset for the block the host prepared last, and run on it (not pass the signal through).
    for (int round = 0; round < 20; ++round)
    {
        auto settings = neutralSettings();
        settings.ampOn = true;
        auto engine = makeEngine (48000.0, 64, settings);
        std::thread loader ([&] { engine->publishCapture (AmpEngine::CaptureSlot::amp, makeCapture (0.5f)); });
        engine->prepare ({ 48000.0, 2048, 2 });
        loader.join();

        const auto out = render (*engine, std::vector<float> (2048, 0.25f), 2048);
        EXPECT_FLOAT_EQ (out.left.back(), 0.125f);
    }
}
