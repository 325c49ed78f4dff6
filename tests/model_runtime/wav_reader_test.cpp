/*
 * Builds WAV files byte by byte with little-endian helpers, or through testsupport::makeWavBytes,
 * and writes each to the same temporary file before calling nam::read_wav_impulse_response.
 * Successful reads are checked for the rate, the channel count and planar samples scaled by the
 * container width. Failed reads are checked through reasonFor, which also requires the output
 * arguments to be left untouched. The helpers nest: u16 and u32 feed tag, chunk and fmtBody, and
 * chunk results are concatenated inside riff, whose size overrides let single fields be made wrong
 * on purpose.
 */
#include "model_runtime/wav_reader.h"

#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
using Bytes = std::vector<unsigned char>;

// Writes the low 16 bits little-endian and drops higher bits; 0x1234 gives 34 12.
Bytes u16 (uint32_t v)
{
    return { static_cast<unsigned char> (v & 0xFF), static_cast<unsigned char> ((v >> 8) & 0xFF) };
}

Bytes u32 (uint32_t v)
{
    // Low half first, then high half: 0x00010000 gives 00 00 01 00.
    Bytes b = u16 (v & 0xFFFF), hi = u16 (v >> 16);
    b.insert (b.end(), hi.begin(), hi.end());
    return b;
}

Bytes cat (std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

Bytes tag (const char* t)
{
    // Copies exactly four characters, so the argument must hold at least four.
    return Bytes (t, t + 4);
}

// A chunk with its header, padded to even length. sizeField overrides the size written.
Bytes chunk (const char* id, const Bytes& body, int64_t sizeField = -1)
{
    // The size field defaults to the body length, and an override lets a chunk claim more, such as
    // 0x40000000. The pad byte after an odd body is not counted in the size field.
    Bytes out = cat ({ tag (id), u32 (sizeField >= 0 ? static_cast<uint32_t> (sizeField) : static_cast<uint32_t> (body.size())), body });
    if (body.size() % 2 == 1)
        out.push_back (0);
    return out;
}

Bytes riff (std::initializer_list<Bytes> chunks, int64_t sizeField = -1)
{
    Bytes body = cat (chunks);
    // The default RIFF size is the body plus 4, which counts the "WAVE" tag; a non-negative
    // override writes any size instead.
    return cat ({ tag ("RIFF"), u32 (sizeField >= 0 ? static_cast<uint32_t> (sizeField) : static_cast<uint32_t> (body.size() + 4)),
                  tag ("WAVE"), body });
}

struct Fmt
{
    // Defaults describe 16-bit PCM mono at 48000 Hz; -1 in blockAlign or byteRate means the value
    // is derived.
    uint32_t tag = 1, channels = 1, rate = 48000, bits = 16;
    int64_t blockAlign = -1, byteRate = -1;
};

Bytes fmtBody (const Fmt& f)
{
    // Default block align is channels * bits / 8 and byte rate is rate * align, so the defaults
    // give 2 and 96000; the 16-byte body holds no extension size.
    const uint32_t align = f.blockAlign >= 0 ? static_cast<uint32_t> (f.blockAlign) : f.channels * (f.bits / 8);
    const uint32_t rate = f.byteRate >= 0 ? static_cast<uint32_t> (f.byteRate) : f.rate * align;
    return cat ({ u16 (f.tag), u16 (f.channels), u32 (f.rate), u32 (rate), u16 (align), u16 (f.bits) });
}

// The 12 bytes that follow the 4-byte format code to complete the extensible subtype; one
// malformation case alters its last byte.
const Bytes kSubtypeTail { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

Bytes extensibleBody (uint32_t code, uint32_t bits, uint32_t validBits, uint32_t extensionSize = 22, Bytes tail = kSubtypeTail,
                      uint32_t channels = 1)
{
    Fmt f;
    f.tag = 0xFFFE;
    f.bits = bits;
    f.channels = channels;
    // After the 16-byte base come the extension size (22 by default), the valid bits, a
    // channel-mask field of 4, the format code and the tail, 40 bytes in all.
    return cat ({ fmtBody (f), u16 (extensionSize), u16 (validBits), u32 (4), u32 (code), tail });
}

Bytes mono16 (std::initializer_list<uint16_t> samples)
{
    Bytes out;
    // Values above 0x7FFF are the two's-complement patterns of negative samples, e.g. 0x8000 for
    // -32768.
    for (auto s : samples)
    {
        const Bytes b = u16 (s);
        out.insert (out.end(), b.begin(), b.end());
    }
    return out;
}

class WavReader : public ::testing::Test
{
protected:
    testsupport::TemporaryFolder dir;

    std::vector<float> read (const Bytes& bytes, double& rate, int& channels)
    {
        const auto path = dir.file ("ir.wav");
        testsupport::writeBytes (path, bytes);
        return nam::read_wav_impulse_response (path, rate, channels);
    }

    // Seeds -5 into both outputs to check that a failed read leaves them untouched, checks the
    // fixed prefix naming the path, and returns what follows it. A read that succeeds returns "(no
    // exception)", which matches no expected reason.
    std::string reasonFor (const Bytes& bytes)
    {
        const auto path = dir.file ("ir.wav");
        testsupport::writeBytes (path, bytes);
        double rate = -5.0;
        int channels = -5;
        try
        {
            nam::read_wav_impulse_response (path, rate, channels);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (rate, -5.0);
            EXPECT_EQ (channels, -5);
            const std::string prefix = "Could not load WAV impulse response [" + path.string() + "]: ";
            const std::string what = e.what();
            EXPECT_EQ (what.rfind (prefix, 0), 0u) << what;
            // Taking the minimum keeps substr in range when the message is shorter than the
            // prefix.
            return what.substr (std::min (prefix.size(), what.size()));
        }
        return "(no exception)";
    }
};
} // namespace

TEST_F (WavReader, ReadsEveryEncodingBackToTheWrittenValues)
{
    const std::vector<float> left { 0.0f, 0.5f, -0.25f, 0.999f, -1.0f, 1.0f, 1e-3f };
    const std::vector<float> right { 0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.0f };
    // Four encodings, plain and extensible headers, one or two channels: 16 files in all.
    for (auto format : { testsupport::WavSampleFormat::pcm16, testsupport::WavSampleFormat::pcm24,
                         testsupport::WavSampleFormat::pcm32, testsupport::WavSampleFormat::float32 })
        for (bool extensible : { false, true })
            for (int numChannels : { 1, 2 })
            {
                const int bits = testsupport::bitsOf (format);
                SCOPED_TRACE (std::to_string (bits) + " bits, " + std::to_string (numChannels) + " channels"
                              + (extensible ? ", extensible" : ""));
                std::vector<std::vector<float>> channels { left };
                if (numChannels == 2)
                    channels.push_back (right);
                testsupport::WavOptions options;
                options.format = format;
                options.extensible = extensible;
                double rate = 0.0;
                int outChannels = 0;
                const auto samples = read (testsupport::makeWavBytes (channels, 44100, options), rate, outChannels);
                EXPECT_EQ (rate, 44100.0);
                EXPECT_EQ (outChannels, numChannels);
                ASSERT_EQ (samples.size(), left.size() * static_cast<size_t> (numChannels));
                for (size_t c = 0; c < channels.size(); ++c)
                    for (size_t i = 0; i < left.size(); ++i)
                    {
                        const float x = channels[c][i];
                        // Float32 must come back exact; integer formats must equal the stored
                        // integer divided by 2^(bits - 1).
                        const float expected = format == testsupport::WavSampleFormat::float32
                                                   ? x
                                                   : static_cast<float> (static_cast<double> (testsupport::pcmValue (x, bits))
                                                                         / std::ldexp (1.0, bits - 1));
                        // Samples are planar: channel c, frame i is at c * frames + i.
                        EXPECT_EQ (samples[c * left.size() + i], expected) << "channel " << c << " frame " << i;
                    }
            }
}

TEST_F (WavReader, ExtremeIntegerSamplesScaleByTheContainerWidth)
{
    double rate;
    int channels;
    auto s = read (riff ({ chunk ("fmt ", fmtBody ({})), chunk ("data", mono16 ({ 0x8000, 0x7FFF, 0x0001 })) }), rate, channels);
    // 0x8000 is -32768, giving -1.0 exactly, and 0x7FFF gives 32767 / 32768, so positive full
    // scale stays below 1.
    EXPECT_EQ (s, (std::vector<float> { -1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f }));

    Fmt f24;
    f24.bits = 24;
    // Bytes 00 00 80 are -8388608 in 24 bits, giving -1; FF FF 7F give 8388607 / 8388608.
    s = read (riff ({ chunk ("fmt ", fmtBody (f24)), chunk ("data", { 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F }) }), rate, channels);
    EXPECT_EQ (s, (std::vector<float> { -1.0f, static_cast<float> (8388607.0 / 8388608.0) }));

    // 24 valid bits in a 32-bit container: divided by 2^31.
    s = read (riff ({ chunk ("fmt ", extensibleBody (1, 32, 24)), chunk ("data", u32 (0x00010000)) }), rate, channels);
    EXPECT_EQ (s, (std::vector<float> { static_cast<float> (65536.0 / 2147483648.0) }));
}

TEST_F (WavReader, OtherChunksAreSkippedIncludingPadBytesAndBytesPastTheRiffSize)
{
    double rate;
    int channels;
    const Bytes odd { 'a', 'b', 'c' };
    // The odd LIST and junk chunks carry pad bytes; LIST, fact and junk are skipped. 0x4000 is
    // 16384 / 32768 = 0.5 and 0xC000 is -0.5.
    auto bytes = riff ({ chunk ("LIST", odd), chunk ("fmt ", fmtBody ({})), chunk ("fact", u32 (2)),
                         chunk ("data", mono16 ({ 0x4000, 0xC000 })), chunk ("junk", odd) });
    EXPECT_EQ (read (bytes, rate, channels), (std::vector<float> { 0.5f, -0.5f }));
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (channels, 1);

    // Bytes appended beyond the RIFF size are ignored.
    bytes.insert (bytes.end(), { 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!', 1, 2, 3 });
    EXPECT_EQ (read (bytes, rate, channels), (std::vector<float> { 0.5f, -0.5f }));

    // An 18-byte PCM format chunk (with an extension size field) is fine.
    auto fmt18 = cat ({ fmtBody ({}), u16 (0) });
    EXPECT_EQ (read (riff ({ chunk ("fmt ", fmt18), chunk ("data", mono16 ({ 0x4000 })) }), rate, channels),
               (std::vector<float> { 0.5f }));
}

TEST_F (WavReader, StereoFilesAreReturnedPlanarLeftChannelFirst)
{
    double rate;
    int channels;
    Fmt stereo;
    stereo.channels = 2;
    // Interleaved frames (0x1000, 0x2000), (0x3000, 0x4000), (0x5000, 0x6000) come back as left
    // 0.125, 0.375, 0.625, then right 0.25, 0.5, 0.75.
    const auto s = read (riff ({ chunk ("fmt ", fmtBody (stereo)), chunk ("data", mono16 ({ 0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000 })) }),
                         rate, channels);
    EXPECT_EQ (channels, 2);
    EXPECT_EQ (s, (std::vector<float> { 0.125f, 0.375f, 0.625f, 0.25f, 0.5f, 0.75f }));
}

TEST_F (WavReader, EveryMalformationEndsInItsOwnReason)
{
    const Bytes fmt = chunk ("fmt ", fmtBody ({}));
    const Bytes data = chunk ("data", mono16 ({ 1, 2 }));
    Fmt threeChannels, eightBit, double64, adpcm, zeroRate, badAlign, badByteRate;
    threeChannels.channels = 3;
    eightBit.bits = 8;
    double64.tag = 3, double64.bits = 64;
    adpcm.tag = 2;
    zeroRate.rate = 0;
    // The default block align is 2, so 4 does not match; 1234 does not match the derived byte rate
    // of 96000.
    badAlign.blockAlign = 4;
    badByteRate.byteRate = 1234;
    Bytes nanSample = u32 (0x7FC00000), infSample = u32 (0xFF800000);
    Fmt floatFmt;
    floatFmt.tag = 3, floatFmt.bits = 32;
    Bytes badTail = kSubtypeTail;
    // Changes only the last tail byte, so the subtype check alone fails.
    badTail[11] = 0x72;
    const Bytes ext16 = extensibleBody (1, 16, 16);

    // Each case breaks one thing. 4 + 24 + 12 + 1 is the "WAVE" tag, the 24-byte fmt chunk and the
    // 12-byte data chunk plus one. A RIFF size of 4 leaves room for no chunks, and five trailing
    // bytes are too few for a chunk header. Format bodies are rejected at 14 bytes, at 39 bytes,
    // with an extension size of 20 or 23, and when repeated before or after the data chunk. Three
    // data bytes are not a whole 2-byte frame.
    const std::pair<Bytes, const char*> cases[] = {
        { Bytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V' }, "missing RIFF/WAVE header" },
        { cat ({ tag ("RIFX"), u32 (4), tag ("WAVE") }), "expected RIFF/WAVE" },
        { cat ({ tag ("RIFF"), u32 (4), tag ("AVI ") }), "expected RIFF/WAVE" },
        { riff ({ fmt, data }, 3), "invalid RIFF size" },
        { riff ({ fmt, data }, 4 + 24 + 12 + 1), "invalid RIFF size" }, // one byte past the file
        { riff ({ fmt, data }, 4), "missing, empty, or incomplete sample data" },
        { riff ({ fmt, data, Bytes { 'x', 'y', 'z', 'w', 1 } }), "incomplete chunk header" },
        { riff ({ fmt, chunk ("data", mono16 ({ 1, 2 }), 0x40000000) }), "chunk exceeds RIFF bounds" },      // 1 GiB claimed
        { riff ({ fmt, data, cat ({ tag ("odd "), u32 (1), Bytes { 7 } }) }), "chunk exceeds RIFF bounds" }, // pad byte missing
        { riff ({ chunk ("fmt ", Bytes (14, 0)), data }), "invalid or duplicate format chunk" },
        { riff ({ fmt, fmt, data }), "invalid or duplicate format chunk" },
        { riff ({ fmt, data, fmt }), "invalid or duplicate format chunk" },
        { riff ({ chunk ("fmt ", fmtBody (threeChannels)), data }), "only mono or stereo impulse responses are supported" },
        { riff ({ chunk ("fmt ", Bytes (ext16.begin(), ext16.end() - 1)), data }), "invalid extensible format" }, // 39 bytes
        { riff ({ chunk ("fmt ", extensibleBody (1, 16, 16, 20)), data }), "invalid extensible format" },
        { riff ({ chunk ("fmt ", extensibleBody (1, 16, 16, 23)), data }), "invalid extensible format" }, // 18 + 23 > 40
        { riff ({ chunk ("fmt ", extensibleBody (1, 16, 0)), data }), "invalid valid-bits field" },
        { riff ({ chunk ("fmt ", extensibleBody (1, 16, 17)), data }), "invalid valid-bits field" },
        { riff ({ chunk ("fmt ", extensibleBody (1, 16, 16, 22, badTail)), data }), "unsupported extensible subtype" },
        { riff ({ chunk ("fmt ", extensibleBody (3, 32, 24)), chunk ("data", u32 (0)) }), "invalid floating-point valid-bits field" },
        { riff ({ chunk ("fmt ", fmtBody (eightBit)), data }), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit" },
        { riff ({ chunk ("fmt ", fmtBody (double64)), data }), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit" },
        { riff ({ chunk ("fmt ", fmtBody (adpcm)), data }), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit" },
        { riff ({ chunk ("fmt ", fmtBody (zeroRate)), data }), "invalid sample rate or block alignment" },
        { riff ({ chunk ("fmt ", fmtBody (badAlign)), data }), "invalid sample rate or block alignment" },
        { riff ({ chunk ("fmt ", fmtBody (badByteRate)), data }), "invalid sample rate or block alignment" },
        { riff ({ data, fmt }), "missing format or duplicate data chunk" },
        { riff ({ fmt, data, data }), "missing format or duplicate data chunk" },
        { riff ({ fmt }), "missing, empty, or incomplete sample data" },
        { riff ({ fmt, chunk ("data", {}) }), "missing, empty, or incomplete sample data" },
        { riff ({ fmt, chunk ("data", { 1, 2, 3 }) }), "missing, empty, or incomplete sample data" },
        { riff ({ chunk ("fmt ", fmtBody (floatFmt)), chunk ("data", cat ({ u32 (0), nanSample })) }), "non-finite sample" },
        { riff ({ chunk ("fmt ", fmtBody (floatFmt)), chunk ("data", infSample) }), "non-finite sample" },
    };
    int index = 0;
    for (const auto& [bytes, reason] : cases)
    {
        SCOPED_TRACE ("case " + std::to_string (index++) + ": " + reason);
        // The index and reason in the trace identify which case failed.
        EXPECT_EQ (reasonFor (bytes), reason);
    }
}

TEST_F (WavReader, AMissingFileCannotBeOpened)
{
    double rate = 1.0;
    int channels = 1;
    const auto path = dir.file ("absent.wav");
    try
    {
        nam::read_wav_impulse_response (path, rate, channels);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // A file that cannot be opened gets the same path prefix, followed by "cannot open file".
        EXPECT_EQ (std::string (e.what()), "Could not load WAV impulse response [" + path.string() + "]: cannot open file");
    }
}
