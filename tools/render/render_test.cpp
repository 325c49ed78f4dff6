// End-to-end tests of braktarn_render: the tool runs as a child process, the way a user runs it.

#include "SynthLibrary.h"
#include "support/audio_file_bytes.h"
#include "support/test_locale.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{
struct Result
{
    int exitCode = -1;
    juce::String output;
};

Result runTool (const juce::StringArray& arguments)
{
    juce::StringArray command { BRAKTARN_RENDER };
    command.addArray (arguments);
    juce::ChildProcess child;
    Result r;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    r.output = child.readAllProcessOutput();
    if (child.waitForProcessToFinish (300000))
        r.exitCode = (int) child.getExitCode();
    return r;
}

juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

/** A scratch folder, with the plug-ins' start-up variables cleared and their sound library
    pointed into it, so nothing of the machine's own setup takes part. */
class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("braktarn_render_test_" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        library = folder.getChildFile ("library");
        library.createDirectory();
        setenv ("BRAKTARN_LIBRARY", library.getFullPathName().toRawUTF8(), 1);
        for (auto* name : { "BRAKTARN_PRESET", "BRAKTARN_PEDAL", "BRAKTARN_MODEL", "BRAKTARN_CAB",
                            "BRAKTARN_SAVE_PRESET", "BRAKTARN_USER_PRESET" })
            unsetenv (name);
    }

    void TearDown() override
    {
        folder.deleteRecursively();
        unsetenv ("BRAKTARN_LIBRARY");
    }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    juce::File folder, library;
};
} // namespace

TEST_F (RenderTool, DemoInputAndMidiAreDeterministicAndAsDescribed)
{
    const auto first = runTool ({ "--make-demo-input", path ("a.wav"), "--make-demo-midi", path ("a.mid"), "--rate", "44100" });
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_TRUE (first.output.contains ("Wrote demo input")) << first.output;
    ASSERT_EQ (runTool ({ "--make-demo-input", path ("b.wav"), "--make-demo-midi", path ("b.mid"), "--rate", "44100" }).exitCode, 0);
    EXPECT_TRUE (folder.getChildFile ("a.wav").hasIdenticalContentTo (folder.getChildFile ("b.wav")));
    EXPECT_TRUE (folder.getChildFile ("a.mid").hasIdenticalContentTo (folder.getChildFile ("b.mid")));

    double rate = 0;
    const auto audio = readWav (folder.getChildFile ("a.wav"), rate);
    EXPECT_EQ (rate, 44100.0);
    EXPECT_EQ (audio.getNumChannels(), 1);
    EXPECT_EQ (audio.getNumSamples(), 6 * 44100);
    EXPECT_NEAR (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.5f, 1e-3f); // -6 dBFS

    // 120 bpm: eight eighth notes, a three-note chord on bar 2, one half note on bar 3 that
    // ends at 10 quarter notes = 5 s.
    juce::FileInputStream stream (folder.getChildFile ("a.mid"));
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (stream));
    ASSERT_EQ (midi.getNumTracks(), 1);
    midi.convertTimestampTicksToSeconds();
    int noteOns = 0;
    for (const auto* e : *midi.getTrack (0))
        noteOns += e->message.isNoteOn() ? 1 : 0;
    EXPECT_EQ (noteOns, 12);
    EXPECT_DOUBLE_EQ (midi.getLastTimestamp(), 5.0);
}

TEST_F (RenderTool, WrongCommandLinesAndMissingFilesFailWithAClearMessage)
{
    ASSERT_EQ (runTool ({ "--make-demo-input", path ("in.wav") }).exitCode, 0);

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        { {}, 2, "nothing to do" },
        { { "--frobnicate" }, 2, "unknown option \"--frobnicate\"" },
        { { "--plugin", "x.vst3", "--in", path ("in.wav"), "--out", path ("o.wav"), "--block", "0" }, 2, "--block needs" },
        { { "--plugin", "x.vst3", "--in", path ("in.wav") }, 2, "give --out" },
        { { "--plugin", "x.vst3", "--in", path ("in.wav"), "--out", path ("o.wav"), "--param", "gain" }, 2, "NAME=VALUE" },
        { { "--plugin", path ("missing.vst3"), "--in", path ("in.wav"), "--out", path ("o.wav") }, 1, "plug-in not found" },
        { { "--plugin", path ("missing.vst3"), "--in", path ("none.wav"), "--out", path ("o.wav") }, 1, "input file not found" },
        { juce::StringArray { "--plugin", path ("missing.vst3"), "--in", path ("in.wav"), "--out", path ("o.wav"), "--rate", "1e12" },
          1, "input file is too long at 1000000000000" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto r = runTool (c.arguments);
        EXPECT_EQ (r.exitCode, c.exitCode);
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
    }
    EXPECT_FALSE (folder.getChildFile ("o.wav").exists());
}

TEST_F (RenderTool, AnOutputPathIsReplacedWholeOrWrittenAsItIsButNeverRemoved)
{
    // A regular file is replaced in one rename; a folder or a FIFO is refused and stays; a
    // device node is written as it is and stays a device (run as root, the tool once replaced
    // /dev/null with a plain file).
    const auto regular = folder.getChildFile ("old.wav");
    ASSERT_TRUE (regular.replaceWithText ("old content"));
    const auto subfolder = folder.getChildFile ("folder.wav");
    ASSERT_TRUE (subfolder.createDirectory());
    const auto fifo = folder.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto device = folder.getChildFile ("null.wav");
    const bool haveDevice = ::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0;

    auto typeOf = [] (const juce::File& f) {
        struct stat s
        {};
        return ::stat (f.getFullPathName().toRawUTF8(), &s) == 0 ? (s.st_mode & S_IFMT) : 0u;
    };

    const auto replaced = runTool ({ "--make-demo-input", regular.getFullPathName() });
    EXPECT_EQ (replaced.exitCode, 0) << replaced.output;
    double rate = 0.0;
    EXPECT_GT (readWav (regular, rate).getNumSamples(), 0);

    for (const auto& refused : { subfolder, fifo })
    {
        SCOPED_TRACE (refused.getFileName());
        const auto before = typeOf (refused);
        const auto r = runTool ({ "--make-demo-input", refused.getFullPathName() });
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_TRUE (r.output.contains ("not a regular file or a device")) << r.output;
        EXPECT_EQ (typeOf (refused), before);
    }

    if (haveDevice)
    {
        const auto r = runTool ({ "--make-demo-input", device.getFullPathName() });
        EXPECT_EQ (r.exitCode, 0) << r.output;
        EXPECT_EQ (typeOf (device), (unsigned) S_IFCHR);
    }

    // Nothing is left beside the targets.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.part").size(), 0);
}

#ifdef BRAKTARN_VST3
TEST_F (RenderTool, AnEmptyBrakTarnAt44100GivesTheInputBackAlignedDespiteItsLatency)
{
    ASSERT_EQ (runTool ({ "--make-demo-input", path ("in.wav"), "--rate", "44100" }).exitCode, 0);
    const auto r = runTool ({ "--plugin", BRAKTARN_VST3, "--in", path ("in.wav"), "--out", path ("out.wav"), "--block", "256" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("Plug-in: BrakTarn by Ostrel (effect, Fx|Distortion, version " BRAKTARN_VERSION ")")) << r.output;
    // 44.1 kHz runs the captures through the converters: ceil (44100 * 32 / 48000) + 36.
    EXPECT_TRUE (r.output.contains ("latency 66 samples")) << r.output;

    double inRate = 0, outRate = 0;
    const auto in = readWav (folder.getChildFile ("in.wav"), inRate);
    const auto out = readWav (folder.getChildFile ("out.wav"), outRate);
    EXPECT_EQ (outRate, 44100.0);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples()); // no tail with delay and reverb off

    // Empty slots and effects off leave only the round trip through 48 kHz: the output is the
    // input, best matched at lag 0.
    auto errorAtLag = [&] (int channel, int lag) {
        double e = 0, s = 0;
        for (int i = 100; i < in.getNumSamples() - 100; ++i)
        {
            const double d = out.getSample (channel, i) - in.getSample (0, i + lag);
            e += d * d;
            s += (double) in.getSample (0, i) * in.getSample (0, i);
        }
        return 10.0 * std::log10 (e / s);
    };
    for (int ch = 0; ch < 2; ++ch)
    {
        const double atZero = errorAtLag (ch, 0);
        EXPECT_LT (atZero, -40.0) << "channel " << ch;
        EXPECT_LT (atZero, errorAtLag (ch, 1) - 10.0);
        EXPECT_LT (atZero, errorAtLag (ch, -1) - 10.0);
    }
}

TEST_F (RenderTool, AnyBlockSizeGivesTheSameAudioWithDelayAndReverbOn)
{
    // The delay glides to its time and the reverb's modulation runs from the first block on:
    // the silence run before the render must be the same number of samples at any block size.
    for (const char* rate : { "44100", "48000" })
    {
        SCOPED_TRACE (rate);
        ASSERT_EQ (runTool ({ "--make-demo-input", path ("in.wav"), "--rate", rate }).exitCode, 0);
        std::vector<juce::AudioBuffer<float>> outputs;
        for (const char* block : { "37", "512", "1024" })
        {
            const auto r = runTool ({ "--plugin", BRAKTARN_VST3, "--in", path ("in.wav"), "--out", path ("out.wav"),
                                      "--block", block, "--seconds", "2", "--tail", "1",
                                      "--param", "delayOn=1", "--param", "reverbOn=1" });
            ASSERT_EQ (r.exitCode, 0) << r.output;
            double outRate = 0;
            outputs.push_back (readWav (folder.getChildFile ("out.wav"), outRate));
            ASSERT_EQ (outputs.back().getNumSamples(), 3 * juce::String (rate).getIntValue());
        }
        for (size_t k = 1; k < outputs.size(); ++k)
        {
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < outputs[0].getNumSamples(); ++i)
                    worst = std::max (worst, std::abs (outputs[k].getSample (ch, i) - outputs[0].getSample (ch, i)));
            EXPECT_LE (worst, 4.0f / (1 << 23)) << "block size " << k; // a few steps of the 24-bit file
        }
        EXPECT_GT (outputs[0].getMagnitude (0, 2 * juce::String (rate).getIntValue(), 100), 1e-3f); // the tail rings
    }
}

TEST_F (RenderTool, CreatesThePlugInOnlyOnce)
{
    // Every BrakTarn instance built with a factory rig whose files are missing says so once on
    // its standard error stream.
    ASSERT_EQ (runTool ({ "--make-demo-input", path ("in.wav") }).exitCode, 0);
    setenv ("BRAKTARN_PRESET", "0", 1);
    const auto r = runTool ({ "--plugin", BRAKTARN_VST3, "--in", path ("in.wav"), "--out", path ("out.wav"), "--seconds", "0.1" });
    unsetenv ("BRAKTARN_PRESET");
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto first = r.output.indexOf ("BrakTarn preset problem: ");
    EXPECT_GE (first, 0) << r.output;
    EXPECT_EQ (r.output.indexOf (first + 1, "BrakTarn preset problem: "), -1) << r.output;
}

TEST_F (RenderTool, ParametersAreFoundByStringIdOrNameAndSetTheTail)
{
    ASSERT_EQ (runTool ({ "--make-demo-input", path ("in.wav") }).exitCode, 0);
    const auto r = runTool ({ "--plugin", BRAKTARN_VST3, "--in", path ("in.wav"), "--out", path ("out.wav"),
                              "--param", "delayOn=1", "--param", "Delay Repeats=0", "--param", "delay time=250" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("\"Delay Time\" = 250")) << r.output;
    EXPECT_TRUE (r.output.contains ("latency 0 samples")) << r.output;

    // Tail with the delay on: (0 % x 0.1 + 1) x 250 ms.
    double rate = 0;
    const auto out = readWav (folder.getChildFile ("out.wav"), rate);
    EXPECT_EQ (out.getNumSamples(), 6 * 48000 + 12000);
    EXPECT_GT (out.getMagnitude (0, 6 * 48000, 12000), 1e-3f); // the last echoes ring on

    const auto bad = runTool ({ "--plugin", BRAKTARN_VST3, "--in", path ("in.wav"), "--out", path ("bad.wav"),
                                "--param", "Delay Time=fast" });
    EXPECT_EQ (bad.exitCode, 1);
    EXPECT_TRUE (bad.output.contains ("\"fast\" is not a value of \"Delay Time\"")) << bad.output;
    const auto unknown = runTool ({ "--plugin", BRAKTARN_VST3, "--in", path ("in.wav"), "--out", path ("bad.wav"),
                                    "--param", "flanger=1" });
    EXPECT_EQ (unknown.exitCode, 1);
    EXPECT_TRUE (unknown.output.contains ("no parameter \"flanger\"")) << unknown.output;
}

TEST_F (RenderTool, AnInputConvertedUpEightfoldComesOutWholeWithinItsBuffers)
{
    // 48 kHz to 384 kHz: the converted input once ran past its buffer by 32 samples for every step
    // of the ratio above 4. glibc's checking allocator (its libc_malloc_debug with MALLOC_CHECK_=3)
    // ends the tool on any such overrun when the buffer is freed.
    ASSERT_EQ (runTool ({ "--make-demo-input", path ("in.wav"), "--rate", "48000" }).exitCode, 0);
    setenv ("LD_PRELOAD", "libc_malloc_debug.so.0", 1);
    setenv ("MALLOC_CHECK_", "3", 1);
    const auto r = runTool ({ "--plugin", BRAKTARN_VST3, "--in", path ("in.wav"), "--out", path ("out.wav"),
                              "--rate", "384000", "--seconds", "0.5", "--tail", "0" });
    unsetenv ("LD_PRELOAD");
    unsetenv ("MALLOC_CHECK_");
    ASSERT_EQ (r.exitCode, 0) << r.output;

    // The empty plug-in gives its input back: every eighth output sample is an input sample.
    double inRate = 0, outRate = 0;
    const auto in = readWav (folder.getChildFile ("in.wav"), inRate);
    const auto out = readWav (folder.getChildFile ("out.wav"), outRate);
    EXPECT_EQ (outRate, 384000.0);
    ASSERT_EQ (out.getNumSamples(), 192000);
    double error = 0, signal = 0;
    for (int i = 100; i < 24000 - 100; ++i)
    {
        const double d = out.getSample (0, 8 * i) - in.getSample (0, i);
        error += d * d;
        signal += (double) in.getSample (0, i) * in.getSample (0, i);
    }
    EXPECT_LT (10.0 * std::log10 (error / signal), -40.0);
}

TEST_F (RenderTool, AnInputWhoseHeaderClaimsMoreAudioThanTheFileHoldsIsReadForWhatItHolds)
{
    // A data chunk left at the size a recorder reserved (here 2 GB) before it was cut short: 4800
    // stereo frames are there. The tool once sized its input buffer from the claim, 4 GB of floats,
    // which a process limited to 2 GB of address space cannot have.
    constexpr int frames = 4800;
    testsupport::ByteWriter data;
    for (int i = 0; i < frames; ++i)
        data.u16le (0x1000).u16le (0xF000);
    const auto bytes = testsupport::makeRiffWave ({ { "fmt ", testsupport::wavFormatBody (1, 2, 48000, 48000 * 4, 4, 16), {} },
                                                    { "data", data.bytes, 0x7FFFFFF0u } });
    const auto input = folder.getChildFile ("claims.wav");
    ASSERT_TRUE (input.replaceWithData (bytes.data(), bytes.size()));

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c", "ulimit -v 2000000 && exec \"$0\" \"$@\"", BRAKTARN_RENDER,
                                                  "--plugin", BRAKTARN_VST3, "--in", input.getFullPathName(), "--out",
                                                  path ("out.wav"), "--tail", "0" }));
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (300000));
    ASSERT_EQ (child.getExitCode(), 0u) << output;

    // Its frames, and at most as many more as its header's bytes would hold.
    double rate = 0;
    const auto out = readWav (folder.getChildFile ("out.wav"), rate);
    EXPECT_GE (out.getNumSamples(), frames) << output;
    EXPECT_LE (out.getNumSamples(), (int) bytes.size() / 4) << output;
}
#endif

#if defined(BRAKTARN_VST3) && defined(BRAKTARN_GUITAR_VST3)
TEST_F (RenderTool, AWavThatMadeJucesReaderDivideByMinusOneIsRefusedWhereverItIsOpened)
{
    // Its rate field 0xFFFFFFFF with 0x80000000 bytes per second once made JUCE's WAV reader divide
    // INT_MIN by -1, and the process died of SIGFPE, wherever the file was opened: as the tool's
    // input, as a cabinet file of the amp, as a guitar recording on the sample loader's thread.
    const auto hostile = folder.getChildFile ("hostile.wav");
    const auto bytes = testsupport::makeWavDividingIntMinByMinusOne();
    ASSERT_TRUE (hostile.replaceWithData (bytes.data(), bytes.size()));
    ASSERT_EQ (runTool ({ "--make-demo-input", path ("in.wav"), "--make-demo-midi", path ("in.mid") }).exitCode, 0);

    // The guitar's default pickup holds a recording of every string and fret, with the hostile
    // file in place of one of them: the rest still play.
    const auto pickup = synthlib::pickupFolder (library, "Bridge");
    synthlib::writeFullPickup (pickup, 9600);
    ASSERT_TRUE (hostile.copyFileTo (pickup.getChildFile ("6-0.wav")));

    using Arguments = juce::StringArray;
    using Environment = std::vector<std::pair<const char*, juce::String>>;
    struct EntryPoint
    {
        const char* name;
        const char* plugin;
        Arguments arguments;
        int exitCode;
        juce::String message;
        Environment environment;
    };
    const auto in = path ("in.wav"), midi = path ("in.mid");
    const EntryPoint entryPoints[] = {
        { "the tool's input", BRAKTARN_VST3, Arguments { "--in", hostile.getFullPathName(), "--out", path ("amp.wav") },
          1, "cannot read audio from " + hostile.getFullPathName() },
        // An out-of-range rig index applies nothing but has the plug-in print what went wrong.
        { "a cabinet file", BRAKTARN_VST3, Arguments { "--in", in, "--out", path ("cabinet.wav"), "--seconds", "0.1" },
          0, "BrakTarn preset problem: Could not read cabinet IR: hostile.wav",
          Environment { { "BRAKTARN_PRESET", "99" }, { "BRAKTARN_CAB", hostile.getFullPathName() } } },
        { "a guitar recording", BRAKTARN_GUITAR_VST3, Arguments { "--midi", midi, "--out", path ("guitar.wav"), "--seconds", "1" },
          0, "Wrote " + path ("guitar.wav") },
    };
    for (const auto& entry : entryPoints)
    {
        SCOPED_TRACE (entry.name);
        for (const auto& [name, value] : entry.environment)
            setenv (name, value.toRawUTF8(), 1);
        auto arguments = entry.arguments;
        arguments.insert (0, "--plugin");
        arguments.insert (1, entry.plugin);
        const auto r = runTool (arguments);
        for (const auto& [name, value] : entry.environment)
            unsetenv (name);
        EXPECT_EQ (r.exitCode, entry.exitCode);
        EXPECT_TRUE (r.output.contains (entry.message)) << r.output;
    }

    double rate = 0;
    EXPECT_GT (readWav (folder.getChildFile ("guitar.wav"), rate).getMagnitude (0, 48000), 1e-3f); // the other recordings play
}
#endif

//==============================================================================
#ifdef BRAKTARN_VST3
namespace
{
/** The tool with the case's locale set in it before its own code runs, as a plug-in or a
    toolkit loaded into it may set it. */
Result runToolUnder (const testsupport::LocaleCase& c, const juce::StringArray& arguments)
{
    setenv ("LD_PRELOAD", BRAKTARN_LOCALE_PRELOAD, 1);
    setenv ("BRAKTARN_PRELOAD_LOCALE", c.name.c_str(), 1);
    setenv ("BRAKTARN_PRELOAD_LOCALE_GLOBAL", c.setting == testsupport::LocaleSetting::cppGlobal ? "1" : "0", 1);
    const auto r = runTool (arguments);
    for (auto* name : { "LD_PRELOAD", "BRAKTARN_PRELOAD_LOCALE", "BRAKTARN_PRELOAD_LOCALE_GLOBAL" })
        unsetenv (name);
    return r;
}

class RenderToolUnderLocale : public RenderTool, public testing::WithParamInterface<testsupport::LocaleCase>
{
};
} // namespace

TEST_P (RenderToolUnderLocale, ReadsItsCommandLineAndFilesAndWritesItsOutputAsUnderC)
{
    if (const auto why = testsupport::makeLocaleAvailable (GetParam().name); ! why.empty())
        GTEST_SKIP() << why;

    // An input in AIFF whose extension holds an "I", numbers with decimals, a parameter named in
    // capitals ("Delay Time" has an "i").
    ASSERT_EQ (runTool ({ "--make-demo-input", path ("demo.wav") }).exitCode, 0);
    {
        double rate = 0;
        const auto demo = readWav (folder.getChildFile ("demo.wav"), rate);
        juce::AiffAudioFormat aiff;
        auto stream = folder.getChildFile ("DRY.AIFF").createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (aiff.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (demo, 0, demo.getNumSamples()));
    }
    const juce::StringArray arguments { "--plugin", BRAKTARN_VST3, "--in", path ("DRY.AIFF"), "--out", path ("wet.wav"),
                                        "--seconds", "0.5", "--tail", "0.25", "--param", "input=-3.5",
                                        "--param", "delayOn=on", "--param", "DELAY TIME=250.5" };

    const auto inC = runTool (arguments);
    ASSERT_EQ (inC.exitCode, 0) << inC.output;
    ASSERT_TRUE (folder.getChildFile ("wet.wav").moveFileTo (folder.getChildFile ("wet in C.wav")));

    const auto here = runToolUnder (GetParam(), arguments);
    EXPECT_EQ (here.exitCode, inC.exitCode);
    EXPECT_EQ (here.output, inC.output);
    EXPECT_TRUE (folder.getChildFile ("wet.wav").hasIdenticalContentTo (folder.getChildFile ("wet in C.wav")));
}

INSTANTIATE_TEST_SUITE_P (Locales, RenderToolUnderLocale, testing::ValuesIn (testsupport::localeCases()),
                          testsupport::localeCaseName);
#endif

#ifdef BRAKTARN_GUITAR_VST3
TEST_F (RenderTool, TheGuitarPlaysTheDemoPhrase)
{
    ASSERT_EQ (runTool ({ "--make-demo-midi", path ("in.mid") }).exitCode, 0);

#ifdef MAKE_DEMO_GUITAR
    juce::ChildProcess maker;
    ASSERT_TRUE (maker.start (juce::StringArray { MAKE_DEMO_GUITAR, library.getFullPathName(), "Bridge" }));
    ASSERT_TRUE (maker.waitForProcessToFinish (120000));
    ASSERT_EQ (maker.getExitCode(), 0u);
#endif

    const auto r = runTool ({ "--plugin", BRAKTARN_GUITAR_VST3, "--midi", path ("in.mid"), "--out", path ("out.wav"),
                              "--rate", "44100", "--block", "128", "--tail", "1" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("Plug-in: BrakTarn Guitar by Ostrel (instrument, Instrument, version " BRAKTARN_VERSION ")")) << r.output;

    double rate = 0;
    const auto out = readWav (folder.getChildFile ("out.wav"), rate);
    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ (out.getNumSamples(), 6 * 44100); // 5 s of phrase + 1 s of tail
#ifdef MAKE_DEMO_GUITAR
    EXPECT_GT (out.getMagnitude (0, 44100), 1e-3f);         // the first bar plays
    EXPECT_GT (out.getMagnitude (2 * 44100, 44100), 1e-3f); // the chord
#endif
}
#endif
