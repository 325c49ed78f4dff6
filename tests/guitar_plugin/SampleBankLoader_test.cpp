/*
 * Tests a loader that reads "<string>-<fret>.wav" files from a folder into a bank of six strings
 * by 23 fret slots, where string number 1 goes to index 0. The loader trims each recording to
 * start 48 samples before its onset, caps it at twelve seconds, skips short, silent, unreadable,
 * non-finite and special files, and sets the gain to 0.5 over the median peak. Each test writes
 * files into a fresh TemporaryFolder with the synthlib helpers, calls loadSampleBank, and checks
 * loadedCount, gain and slot contents. One test also plays a note through a VoiceEngine, and
 * another stops a load through a thread's exit flag.
 */
#include "SynthLibrary.h"
#include "guitar_plugin/SampleBankLoader.h"
#include "guitar_plugin/VoiceEngine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <vector>

namespace
{
using synthlib::TemporaryFolder;

// Builds a signal of length samples at floor with a single peak at index, which must lie inside
// the signal.
std::vector<float> impulseAt (int length, int index, float peak, float floor = 0.0f)
{
    std::vector<float> x ((size_t) length, floor);
    x[(size_t) index] = peak;
    return x;
}

// Names a file with the scheme the loader reads, for example string 6 fret 0 gives "6-0.wav".
juce::File fileOf (const juce::File& folder, int stringNumber, int fret)
{
    return folder.getChildFile (juce::String (stringNumber) + "-" + juce::String (fret) + ".wav");
}

// The thread is never started and its run does nothing; it exists only so that its exit flag can
// be raised and seen by the loader.
class LoaderThread : public juce::Thread
{
public:
    LoaderThread() : juce::Thread ("test") {}
    void run() override {}
};
} // namespace

TEST (SampleBankLoading, AFolderWithOnlyTheOpenLowStringGivesOneRecordingAndGainHalfOverItsPeak)
{
    TemporaryFolder tmp;
    const auto x = impulseAt (6000, 10, 0.4f);
    synthlib::writeSamples (fileOf (tmp.get(), 6, 0), x.data(), (int) x.size());

    const auto bank = loadSampleBank (tmp.get());

    ASSERT_NE (bank, nullptr);
    EXPECT_EQ (bank->loadedCount, 1);
    // Gain 0.5 / 0.4 = 1.25, the median of the single peak 0.4.
    EXPECT_FLOAT_EQ (bank->gain, 0.5f / 0.4f);
    // The onset at 10 lies within the 48 kept lead-in samples, so nothing is trimmed and all 6000
    // samples stay.
    EXPECT_EQ (bank->samples[5][0].size(), 6000u);

    // Checks every one of the 137 other slots.
    for (int s = 0; s < 6; ++s)
        for (int f = 0; f < 23; ++f)
            if (s != 5 || f != 0)
                EXPECT_TRUE (bank->samples[(size_t) s][(size_t) f].empty()) << s << "-" << f;
}

TEST (SampleBankLoading, FileNamesMapStringNumberOneToTheHighStringAndFretsToTheirSlots)
{
    TemporaryFolder tmp;
    const auto a = impulseAt (5000, 0, 0.5f), b = impulseAt (5100, 0, 0.5f), c = impulseAt (5200, 0, 0.5f);
    synthlib::writeSamples (fileOf (tmp.get(), 1, 22), a.data(), (int) a.size());
    synthlib::writeSamples (fileOf (tmp.get(), 6, 0), b.data(), (int) b.size());
    synthlib::writeSamples (fileOf (tmp.get(), 3, 7), c.data(), (int) c.size());

    const auto bank = loadSampleBank (tmp.get());

    ASSERT_NE (bank, nullptr);
    EXPECT_EQ (bank->loadedCount, 3);
    EXPECT_EQ (bank->samples[0][22].size(), 5000u);
    EXPECT_EQ (bank->samples[5][0].size(), 5100u);
    EXPECT_EQ (bank->samples[2][7].size(), 5200u);
}

TEST (SampleBankLoading, RecordingsStartFortyEightSamplesBeforeTheFirstSampleAtTwoPercentOfThePeak)
{
    struct Case
    {
        int onset;
        float quietLevel;
        size_t expectedStart;
    };
    // quietLevel below 2 % of the peak (0.5 -> 0.01) does not count as the onset.
    const Case cases[] = { { 30, 0.009f, 0 }, { 1000, 0.009f, 952 }, { 48, 0.0f, 0 }, { 49, 0.0f, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.onset);
        TemporaryFolder tmp;
        auto x = impulseAt (6000, c.onset, 0.5f, c.quietLevel);
        // A second, different sample right after the onset shows that the order is kept across the
        // trim.
        x[(size_t) c.onset + 1] = 0.25f;
        synthlib::writeSamples (fileOf (tmp.get(), 2, 5), x.data(), (int) x.size());

        const auto bank = loadSampleBank (tmp.get());
        ASSERT_NE (bank, nullptr);
        const auto& rec = bank->samples[1][5];
        ASSERT_EQ (rec.size(), 6000 - c.expectedStart);
        EXPECT_FLOAT_EQ (rec[(size_t) c.onset - c.expectedStart], 0.5f);
        EXPECT_FLOAT_EQ (rec[(size_t) c.onset - c.expectedStart + 1], 0.25f);
        // The first kept sample is the floor level at the trim point.
        EXPECT_FLOAT_EQ (rec[0], x[c.expectedStart]);
    }
}

TEST (SampleBankLoading, AFifteenSecondFileKeepsAtMostItsFirstTwelveSecondsLessThePartBeforeItsOnset)
{
    TemporaryFolder tmp;
    // 720000 samples is 15 s at 48 kHz. Twelve seconds is 576000 samples, and the onset at 100
    // trims 52, which leaves 576000 - 52.
    auto x = impulseAt (720000, 100, 0.5f);
    x[575999] = 0.3f;
    x[576000] = 0.7f; // beyond the kept part: neither kept nor counted for the peak
    synthlib::writeSamples (fileOf (tmp.get(), 4, 3), x.data(), (int) x.size());

    const auto bank = loadSampleBank (tmp.get());

    ASSERT_NE (bank, nullptr);
    const auto& rec = bank->samples[3][3];
    ASSERT_EQ (rec.size(), 576000u - 52u);
    EXPECT_FLOAT_EQ (rec.back(), 0.3f);
    // Only the 0.5 impulse counts, so the gain is 0.5 / 0.5.
    EXPECT_FLOAT_EQ (bank->gain, 1.0f);
}

TEST (SampleBankLoading, GainIsHalfOverTheMedianPeakTakingTheUpperMiddleForAnEvenCount)
{
    struct Case
    {
        std::vector<float> peaks;
        float gain;
    };
    // Sorted peaks 0.2, 0.4, 0.8 give 0.4 and a gain of 1.25. Sorted 0.2, 0.4 give the upper 0.4.
    // Sorted 0.1, 0.25, 0.5, 0.9 give 0.5 and a gain of 1.0.
    const Case cases[] = { { { 0.8f, 0.2f, 0.4f }, 1.25f },
                           { { 0.4f, 0.2f }, 1.25f },
                           { { 0.1f, 0.9f, 0.25f, 0.5f }, 1.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peaks.size());
        TemporaryFolder tmp;

        for (size_t i = 0; i < c.peaks.size(); ++i)
        {
            const auto x = impulseAt (5000, 7, c.peaks[i]);
            // All recordings go on string 1 at frets 0, 1, 2 and so on, each with its impulse at
            // sample 7.
            synthlib::writeSamples (fileOf (tmp.get(), 1, (int) i), x.data(), (int) x.size());
        }

        const auto bank = loadSampleBank (tmp.get());
        ASSERT_NE (bank, nullptr);
        EXPECT_EQ (bank->loadedCount, (int) c.peaks.size());
        EXPECT_FLOAT_EQ (bank->gain, c.gain);
    }
}

TEST (SampleBankLoading, ShortSilentUnreadableAndMissingFilesAreSkipped)
{
    TemporaryFolder tmp;
    // Lengths of 4799 and 4801 sit on either side of the minimum playable length, and a 0.000009
    // peak counts as silence.
    const auto shortFile = impulseAt (4799, 0, 0.5f);
    const auto longEnough = impulseAt (4801, 0, 0.5f);
    const auto silent = impulseAt (6000, 0, 0.000009f);
    synthlib::writeSamples (fileOf (tmp.get(), 1, 0), shortFile.data(), (int) shortFile.size());
    synthlib::writeSamples (fileOf (tmp.get(), 1, 1), longEnough.data(), (int) longEnough.size());
    synthlib::writeSamples (fileOf (tmp.get(), 1, 2), silent.data(), (int) silent.size());
    // A text file under a WAV name stands for an unreadable recording.
    fileOf (tmp.get(), 1, 3).replaceWithText ("RIFF but not really a wave file");

    const auto bank = loadSampleBank (tmp.get());

    ASSERT_NE (bank, nullptr);
    EXPECT_EQ (bank->loadedCount, 1);
    EXPECT_TRUE (bank->samples[0][0].empty());
    EXPECT_EQ (bank->samples[0][1].size(), 4801u);
    EXPECT_TRUE (bank->samples[0][2].empty());
    EXPECT_TRUE (bank->samples[0][3].empty());
}

TEST (SampleBankLoading, ARecordingIsLoadedExactlyWhenItCanBePlayed)
{
    // A recording plays only with more than 4800 samples left after its onset trim; the loader
    // keeps exactly those, so no recording sits in a bank, counting for its gain, unheard.
    struct Case
    {
        const char* name;
        int length;
        int onset;
        bool kept;
    };
    // A recording is kept when length - start > 4800. With onset 48, start is 0 and 4848 is kept;
    // with onset 1248, start is 1200 and only 4800 remain; with onset 1247, 4801 remain.
    const Case cases[] = {
        { "4799 samples", 4799, 0, false },
        { "4800 samples", 4800, 0, false },
        { "4801 samples", 4801, 0, true },
        { "4848 samples with the onset at 48", 4848, 48, true }, // nothing trimmed
        { "6000 samples keeping 4800 after the trim", 6000, 1248, false },
        { "6000 samples keeping 4801 after the trim", 6000, 1247, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder tmp;
        // The open low E (note 40), which only string 5 can play, and a louder steady file that
        // always loads and sets the gain.
        const auto x = impulseAt (c.length, c.onset, 0.5f);
        synthlib::writeSamples (fileOf (tmp.get(), 6, 0), x.data(), (int) x.size());
        // A steady 0.8 file that always loads, so the bank exists even when the low E recording is
        // dropped.
        const std::vector<float> other (6000, 0.8f);
        synthlib::writeSamples (fileOf (tmp.get(), 1, 0), other.data(), (int) other.size());

        const auto bank = loadSampleBank (tmp.get());
        ASSERT_NE (bank, nullptr);
        EXPECT_EQ (bank->loadedCount, c.kept ? 2 : 1);
        EXPECT_EQ (! bank->samples[5][0].empty(), c.kept);
        // Peaks 0.5 and 0.8: the upper middle one of two; 0.8 alone.
        EXPECT_FLOAT_EQ (bank->gain, 0.5f / 0.8f);

        VoiceEngine engine;
        engine.prepare (48000.0);
        engine.swapSampleBank (bank.get());
        // Note 40 can only sound if its recording is in the bank, so startNote returns non-null
        // exactly in the kept cases.
        EXPECT_EQ (engine.startNote (40, 1.0f, false, -1, 0) != nullptr, c.kept) << "a loaded recording plays";
    }
}

TEST (SampleBankLoading, NoUsableFileGivesNoBank)
{
    TemporaryFolder tmp;
    // Both a folder that does not exist and an empty folder give no bank.
    EXPECT_EQ (loadSampleBank (tmp.get().getChildFile ("missing")), nullptr);
    EXPECT_EQ (loadSampleBank (tmp.get()), nullptr);

    const auto shortFile = impulseAt (1000, 0, 0.5f);
    // One recording that is too short still leaves nothing usable.
    synthlib::writeSamples (fileOf (tmp.get(), 6, 0), shortFile.data(), (int) shortFile.size());
    EXPECT_EQ (loadSampleBank (tmp.get()), nullptr);
}

TEST (SampleBankLoading, IntegerFilesAreReadAtFullScaleAndOnlyTheFirstChannelIsKept)
{
    TemporaryFolder tmp;
    // A 16-bit integer tone with peak 0.5 must read back with the same peak, within 0.001.
    synthlib::writeTone (fileOf (tmp.get(), 5, 0), 110.0, 9600, 0.5f, 0, 16);

    // A stereo file: left a steady 0.25, right a louder 0.75 that must not be read.
    {
        const auto file = fileOf (tmp.get(), 5, 1);
        std::vector<float> left (6000, 0.25f), right (6000, 0.75f);
        const float* channels[] = { left.data(), right.data() };
        juce::WavAudioFormat wav;
        // A 32-bit float stereo file whose channels differ, so reading the wrong channel would
        // show up as 0.75.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromFloatArrays (channels, 2, 6000);
    }

    const auto bank = loadSampleBank (tmp.get());

    ASSERT_NE (bank, nullptr);
    EXPECT_NEAR (synthlib::peakOf (bank->samples[4][0].data(), (int) bank->samples[4][0].size()), 0.5f, 0.001f);
    ASSERT_EQ (bank->samples[4][1].size(), 6000u);
    EXPECT_FLOAT_EQ (bank->samples[4][1][100], 0.25f);
}

TEST (SampleBankLoading, ALoadGivesUpWhenItsThreadIsAskedToExit)
{
    TemporaryFolder tmp;
    synthlib::writeTone (fileOf (tmp.get(), 6, 0), 82.4, 9600);
    LoaderThread thread;
    // The same folder loads while the thread is not asked to exit, so the null result afterwards
    // comes only from the raised flag.
    ASSERT_NE (loadSampleBank (tmp.get(), &thread), nullptr);

    thread.signalThreadShouldExit();
    EXPECT_EQ (loadSampleBank (tmp.get(), &thread), nullptr);
}

TEST (SampleBankLoading, RecordingsHoldingNaNOrInfinityAndSpecialFilesCountAsUnreadable)
{
    // A NaN in a recording would make every voice playing it emit NaN; a FIFO would block the
    // loader thread forever.
    TemporaryFolder tmp;
    auto nan = impulseAt (6000, 10, 0.4f);
    // One NaN in the middle of the recording and one infinity near its start, each in a separate
    // file.
    nan[3000] = std::nanf ("");
    auto inf = impulseAt (6000, 10, 0.4f);
    inf[20] = INFINITY;
    const auto good = impulseAt (6000, 10, 0.4f);
    synthlib::writeSamples (fileOf (tmp.get(), 2, 0), nan.data(), (int) nan.size());
    synthlib::writeSamples (fileOf (tmp.get(), 2, 1), inf.data(), (int) inf.size());
    // A named pipe under a WAV name at fret 2, which the loader must pass over rather than wait
    // on.
    ASSERT_EQ (::mkfifo (fileOf (tmp.get(), 2, 2).getFullPathName().toRawUTF8(), 0600), 0);
    synthlib::writeSamples (fileOf (tmp.get(), 2, 3), good.data(), (int) good.size());

    const auto bank = loadSampleBank (tmp.get());

    ASSERT_NE (bank, nullptr);
    EXPECT_EQ (bank->loadedCount, 1);
    // Frets 0 to 2 hold the NaN, infinity and pipe files, and fret 3 holds the good recording.
    for (int fret = 0; fret < 3; ++fret)
        EXPECT_TRUE (bank->samples[1][(size_t) fret].empty()) << fret;
    EXPECT_FALSE (bank->samples[1][3].empty());
}
