// Cabinet impulse responses as a recorder, a damaged disk or an attacker leaves them, through
// JUCE's readers as the plug-in uses them.

#include "amp_plugin/CabinetFile.h"

#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

namespace
{
using testsupport::WavSampleFormat;

// Each sample is 0.5 × 0.9^i (0.5, 0.45, 0.405, …), so every value is finite, non-zero and below
// full scale in any sample format.
std::vector<float> ramp (size_t n)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = 0.5f * std::pow (0.9f, (float) i);
    return v;
}

// Writes the value little-endian, lowest byte first, as RIFF headers store it. For example,
// 0xFFFFFFF0 becomes F0 FF FF FF. The caller must leave four bytes after `at` inside the vector.
void putU32 (std::vector<unsigned char>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (unsigned char) ((value >> (8 * i)) & 0xFF);
}

// A WAV whose RIFF and data sizes are the placeholders a recorder writes before it knows them.
std::vector<unsigned char> withPlaceholderSizes (std::vector<unsigned char> bytes)
{
    // Offset 4 holds the RIFF chunk size, right after the "RIFF" tag.
    putU32 (bytes, 4, 0xFFFFFFFFu);
    // Searches past the 12-byte RIFF/WAVE preamble for the first "data" tag whose size field still
    // fits in the bytes. Only that first match gets the placeholder; without a match, only the
    // RIFF size changes.
    for (size_t i = 12; i + 8 <= bytes.size(); ++i)
        if (std::equal (bytes.begin() + (long) i, bytes.begin() + (long) i + 4, "data"))
        {
            putU32 (bytes, i + 4, 0xFFFFFFF0u);
            break;
        }
    return bytes;
}

std::vector<unsigned char> withChannelField (uint16_t channels)
{
    // With the fmt chunk right after the preamble, bytes 22 and 23 are the little-endian channel
    // count. For example, 0x8001 is written as 01 80.
    auto bytes = testsupport::makeWavBytes ({ ramp (64) }, 48000, WavSampleFormat::pcm16);
    bytes[22] = (unsigned char) (channels & 0xFF);
    bytes[23] = (unsigned char) (channels >> 8);
    return bytes;
}

// `rate` starts at -1 so a test can tell that a failed read left it untouched.
struct Read
{
    bool ok = false;
    juce::AudioBuffer<float> samples;
    double rate = -1.0;
    juce::String error;
};

// The file always gets the name cab.wav in a fresh folder, which is why every expected error names
// cab.wav.
Read readBytes (const std::vector<unsigned char>& bytes)
{
    testsupport::TemporaryFolder dir;
    testsupport::writeBytes (dir.file ("cab.wav"), bytes);
    Read r;
    r.ok = readCabinetFile (juce::File (dir.file ("cab.wav").string()), r.samples, r.rate, r.error);
    return r;
}
} // namespace

TEST (CabinetFile, HostileFilesAreRefusedWithTheirReason)
{
    // The NaN sits mid-file in a mono file, and the infinity in the last frame of the second
    // channel. So refusing both needs a check of every channel up to the end.
    auto nan = ramp (64);
    nan[10] = std::nanf ("");
    auto inf = ramp (64);
    inf[63] = INFINITY;
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* reason; // after "Could not read cabinet IR: cab.wav"
    };
    // 7999 and 768000 Hz fall just outside the accepted 8000–384000 Hz. 80001 frames at 8 kHz is
    // 10.000125 s, one frame over the limit. The last three cases expect no reason after the file
    // name.
    const Case cases[] = {
        { "1 Hz", testsupport::makeWavBytes ({ ramp (64) }, 1, WavSampleFormat::pcm16), ": sample rate must be 8000 to 384000 Hz" },
        { "7999 Hz", testsupport::makeWavBytes ({ ramp (64) }, 7999, WavSampleFormat::pcm16), ": sample rate must be 8000 to 384000 Hz" },
        { "768 kHz", testsupport::makeWavBytes ({ ramp (64) }, 768000, WavSampleFormat::pcm16), ": sample rate must be 8000 to 384000 Hz" },
        { "10 s and a sample at 8 kHz", testsupport::makeWavBytes ({ ramp (80001) }, 8000, WavSampleFormat::pcm16),
          ": longer than 10 seconds" },
        { "a NaN sample", testsupport::makeWavBytes ({ nan }, 48000, WavSampleFormat::float32), ": holds non-finite samples" },
        { "an infinite sample", testsupport::makeWavBytes ({ ramp (64), inf }, 48000, WavSampleFormat::float32),
          ": holds non-finite samples" },
        { "7 samples", testsupport::makeWavBytes ({ ramp (7) }, 48000, WavSampleFormat::pcm16), "" },
        { "not audio", { 'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o' }, "" },
        { "a channel field of 0x8001 (found by fuzzing: a hang)", withChannelField (0x8001), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = readBytes (c.bytes);
        EXPECT_FALSE (r.ok);
        EXPECT_EQ (r.error, juce::String ("Could not read cabinet IR: cab.wav") + c.reason);
        EXPECT_EQ (r.rate, -1.0); // untouched
    }
}

TEST (CabinetFile, APlaceholderLengthReadsTheSamplesPresent)
{
    // Stereo, 24-bit: the data size in the header says almost 4 GB; 300 frames are there.
    const auto left = ramp (300);
    // The right channel is the negated left, so swapped or duplicated channels fail the per-sample
    // check.
    auto right = left;
    for (auto& x : right)
        x = -x;
    const auto r = readBytes (withPlaceholderSizes (testsupport::makeWavBytes ({ left, right }, 44100, WavSampleFormat::pcm24)));
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.rate, 44100.0);
    ASSERT_EQ (r.samples.getNumChannels(), 2);
    // At most the few frames the header's own bytes would make, all of them zero.
    ASSERT_GE (r.samples.getNumSamples(), 300);
    // The 44 header bytes hold at most 44 / 6 = 7 whole stereo 24-bit frames (6 bytes each), so
    // the sample count must fall between 300 and 307.
    ASSERT_LE (r.samples.getNumSamples(), 300 + 44 / 6);
    for (int i = 0; i < r.samples.getNumSamples(); ++i)
    {
        // pcmValue gives the 24-bit integer written to the file, and 8388608 = 2^23 scales it back
        // to the reader's float range.
        const float expected = i < 300 ? (float) testsupport::pcmValue (left[(size_t) i], 24) / 8388608.0f : 0.0f;
        EXPECT_FLOAT_EQ (r.samples.getSample (0, i), expected);
        EXPECT_FLOAT_EQ (r.samples.getSample (1, i), -expected);
    }
}

TEST (CabinetFile, SpecialFilesAreNeverOpenedAndTheLimitsThemselvesLoad)
{
    testsupport::TemporaryFolder dir;
    const auto fifo = dir.file ("pipe.wav");
    // mkfifo creates a named pipe under the .wav name. The reader has to reject it by file type,
    // with "not a regular file".
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    juce::AudioBuffer<float> samples;
    double rate = -1.0;
    juce::String error;
    EXPECT_FALSE (readCabinetFile (juce::File (fifo.string()), samples, rate, error));
    EXPECT_EQ (error, "Could not read cabinet IR: pipe.wav: not a regular file");

    struct Limit
    {
        uint32_t rate;
        size_t frames;
    };
    // Each limit value is accepted on its own: 80000 frames at 8000 Hz is exactly 10 s, and 384000
    // Hz is the top rate.
    for (const auto& limit : { Limit { 8000, 80000 }, Limit { 384000, 64 } })
    {
        SCOPED_TRACE (limit.rate);
        const auto r = readBytes (testsupport::makeWavBytes ({ ramp (limit.frames) }, limit.rate, WavSampleFormat::pcm16));
        EXPECT_TRUE (r.ok) << r.error;
        EXPECT_EQ (r.samples.getNumSamples(), (int) limit.frames);
        EXPECT_EQ (r.rate, limit.rate);
    }
}
