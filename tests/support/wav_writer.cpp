/*
 * Builds WAV files as byte vectors for tests and writes them to disk, plus a temporary folder that
 * deletes itself. makeWavBytes checks that every channel has one length, then writes the RIFF
 * header, a 16- or 40-byte "fmt " chunk and a "data" chunk of interleaved frames. Every multi-byte
 * field goes through the little-endian put helpers, and integer samples go through pcmValue. The
 * format overload and both writeWav overloads only wrap it. writeBytes and writeText truncate the
 * target and throw when the stream fails.
 */
#include "support/wav_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace testsupport
{
namespace
{
// Little-endian, low byte first: 0x1234 becomes 34 12. Bits above 16 are dropped.
void putU16 (std::vector<unsigned char>& out, uint32_t v)
{
    out.push_back (static_cast<unsigned char> (v & 0xFF));
    out.push_back (static_cast<unsigned char> ((v >> 8) & 0xFF));
}

// Writes two 16-bit halves, low half first, so the four bytes of v come out least significant
// first.
void putU32 (std::vector<unsigned char>& out, uint32_t v)
{
    putU16 (out, v & 0xFFFF);
    putU16 (out, v >> 16);
}

// Copies exactly four characters and no terminator; every tag passed here is four characters long
// ("fmt " keeps its space).
void putTag (std::vector<unsigned char>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<unsigned char> (tag[i]));
}
} // namespace

// The return after the switch is reached only for a value outside the four enumerators.
int bitsOf (WavSampleFormat format)
{
    switch (format)
    {
        case WavSampleFormat::pcm16: return 16;
        case WavSampleFormat::pcm24: return 24;
        case WavSampleFormat::pcm32: return 32;
        case WavSampleFormat::float32: return 32;
    }
    return 16;
}

int64_t pcmValue (float x, int bits)
{
    const double scale = std::ldexp (1.0, bits - 1);
    const double v = std::round (static_cast<double> (x) * scale);
    return static_cast<int64_t> (std::clamp (v, -scale, scale - 1.0));
}

std::vector<unsigned char> makeWavBytes (const std::vector<std::vector<float>>& channels, uint32_t sampleRate,
                                         const WavOptions& options)
{
    // With no channels, both the channel count and the frame count are 0, and the header is still
    // written with an empty data chunk.
    const auto numChannels = static_cast<uint32_t> (channels.size());
    const size_t frames = channels.empty() ? 0 : channels.front().size();
    for (const auto& c : channels)
        if (c.size() != frames)
            throw std::invalid_argument ("makeWavBytes: channels differ in length");

    const int bits = bitsOf (options.format);
    const bool isFloat = options.format == WavSampleFormat::float32;
    // Bytes per frame: stereo pcm24 gives 2 × 3 = 6.
    const uint32_t blockAlign = numChannels * static_cast<uint32_t> (bits / 8);
    const uint32_t dataSize = static_cast<uint32_t> (frames) * blockAlign;
    const uint32_t fmtSize = options.extensible ? 40 : 16;

    std::vector<unsigned char> out;
    putTag (out, "RIFF");
    // Example: mono pcm24 with one frame has dataSize 3 plus one pad byte, giving 4 + 24 + 12 =
    // 40.
    putU32 (out, 4 + (8 + fmtSize) + (8 + dataSize + (dataSize & 1)));
    putTag (out, "WAVE");

    putTag (out, "fmt ");
    putU32 (out, fmtSize);
    // Format tag: the extensible tag when requested, otherwise 3 for float and 1 for integer PCM.
    // The extensible block below repeats the float-or-PCM choice.
    putU16 (out, options.extensible ? 0xFFFE : (isFloat ? 3 : 1));
    putU16 (out, numChannels);
    putU32 (out, sampleRate);
    putU32 (out, sampleRate * blockAlign);
    putU16 (out, blockAlign);
    putU16 (out, static_cast<uint32_t> (bits));
    if (options.extensible)
    {
        putU16 (out, 22);
        putU16 (out, static_cast<uint32_t> (options.validBits > 0 ? options.validBits : bits));
        putU32 (out, numChannels == 1 ? 0x4 : 0x3);
        putU32 (out, isFloat ? 3 : 1);
        const unsigned char tail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        for (unsigned char b : tail)
            out.push_back (b);
    }

    putTag (out, "data");
    putU32 (out, dataSize);
    // Frames form the outer loop and channels the inner one, which turns the planar input into
    // interleaved samples.
    for (size_t f = 0; f < frames; ++f)
        for (const auto& c : channels)
        {
            if (isFloat)
            {
                uint32_t u;
                std::memcpy (&u, &c[f], 4);
                putU32 (out, u);
            }
            else
            {
                // Negative values keep their two's-complement bits after the cast, so -1 at 24
                // bits is written as FF FF FF.
                const auto v = static_cast<uint64_t> (pcmValue (c[f], bits));
                for (int b = 0; b < bits / 8; ++b)
                    out.push_back (static_cast<unsigned char> ((v >> (8 * b)) & 0xFF));
            }
        }
    // An odd data size gets one zero pad byte. It is counted in the RIFF size but not in the data
    // chunk's own size.
    if (dataSize & 1)
        out.push_back (0);
    return out;
}

std::vector<unsigned char> makeWavBytes (const std::vector<std::vector<float>>& channels, uint32_t sampleRate,
                                         WavSampleFormat format)
{
    WavOptions options;
    options.format = format;
    return makeWavBytes (channels, sampleRate, options);
}

void writeBytes (const std::filesystem::path& path, const std::vector<unsigned char>& bytes)
{
    // The check after writing also catches a file that could not be opened, because the stream is
    // then already failed.
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
    if (! out)
        throw std::runtime_error ("could not write " + path.string());
}

void writeText (const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    if (! out)
        throw std::runtime_error ("could not write " + path.string());
}

void writeWav (const std::filesystem::path& path, const std::vector<std::vector<float>>& channels, uint32_t sampleRate,
               WavSampleFormat format)
{
    writeBytes (path, makeWavBytes (channels, sampleRate, format));
}

void writeWav (const std::filesystem::path& path, const std::vector<std::vector<float>>& channels, uint32_t sampleRate,
               const WavOptions& options)
{
    writeBytes (path, makeWavBytes (channels, sampleRate, options));
}

//==============================================================================
TemporaryFolder::TemporaryFolder()
{
    // The counter is shared by every instance in the process. Together with the pid it keeps names
    // apart within a run, and the random number keeps them apart across runs.
    static std::atomic<unsigned> counter { 0 };
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = std::filesystem::temp_directory_path()
                         / ("braktarn-test-" + std::to_string (::getpid()) + "-" + std::to_string (counter++) + "-"
                            + std::to_string (rd()));
        // create_directory returns false when the name already exists, which moves on to the next
        // attempt. Other filesystem errors throw from this overload.
        if (std::filesystem::create_directory (candidate))
        {
            folder = candidate;
            return;
        }
    }
    throw std::runtime_error ("could not create a temporary folder");
}

TemporaryFolder::~TemporaryFolder()
{
    // Errors are reported through ec instead of being thrown, and they are ignored.
    std::error_code ec;
    std::filesystem::remove_all (folder, ec);
}
} // namespace testsupport
