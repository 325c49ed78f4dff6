#include "model_runtime/wav_reader.h"

#include "model_runtime/limits.h"
#include "model_runtime/message_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
uint16_t read_u16 (const unsigned char* p)
{
    return static_cast<uint16_t> (p[0] | (p[1] << 8));
}

uint32_t read_u32 (const unsigned char* p)
{
    return static_cast<uint32_t> (p[0]) | (static_cast<uint32_t> (p[1]) << 8) | (static_cast<uint32_t> (p[2]) << 16)
           | (static_cast<uint32_t> (p[3]) << 24);
}

// Tail of the standard KSDATAFORMAT_SUBTYPE_* identifiers (after the 4-byte format code).
constexpr std::array<unsigned char, 12> kSubtypeTail { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

const std::string kRateReason = concat ("sample rate must be ", limits::kMinWavSampleRate, " to ",
                                        limits::kMaxWavSampleRate, " Hz");
const std::string kLengthReason = concat ("longer than ", limits::kMaxWavSeconds, " seconds");

float convert_sample (const unsigned char* p, int bits, bool is_float, bool& finite)
{
    if (is_float)
    {
        const uint32_t u = read_u32 (p);
        if (((u >> 23) & 0xFFu) == 0xFFu)
            finite = false;
        float f;
        std::memcpy (&f, &u, sizeof f);
        return f;
    }
    int64_t v = 0;
    switch (bits)
    {
        case 16: v = static_cast<int16_t> (read_u16 (p)); break;
        case 24:
        {
            int32_t x = static_cast<int32_t> (p[0] | (p[1] << 8) | (p[2] << 16));
            if (x & 0x800000)
                x -= 0x1000000;
            v = x;
            break;
        }
        default: v = static_cast<int32_t> (read_u32 (p)); break;
    }
    return static_cast<float> (static_cast<double> (v) / static_cast<double> (int64_t { 1 } << (bits - 1)));
}
} // namespace

void raise_wav_error (const std::filesystem::path& path, const char* reason)
{
    throw std::runtime_error ("Could not load WAV impulse response [" + path.string() + "]: " + reason);
}

//==============================================================================
namespace
{
/** The file being read: every read is at an absolute position, and a short read is a truncated file. */
struct WavSource
{
    const std::filesystem::path& path;
    std::ifstream file;
    uint64_t size = 0;

    void readAt (uint64_t position, unsigned char* out, size_t count)
    {
        file.clear();
        file.seekg (static_cast<std::streamoff> (position));
        if (! file.read (reinterpret_cast<char*> (out), static_cast<std::streamsize> (count)))
            raise_wav_error (path, "truncated file");
    }
};

/** The sample format of a "fmt " chunk, checked against what the reader supports. */
struct WavFormat
{
    bool is_float = false;
    int channels = 0;
    int bits = 0;
    int block_align = 0;
    uint32_t rate = 0;
};

/** What the walk over the chunks found: the format and where the sample data lies. */
struct WavChunks
{
    bool have_format = false;
    bool have_data = false;
    WavFormat format;
    uint64_t data_start = 0;
    uint64_t data_size = 0;
};

/** Opens a regular file at its end and measures it. */
void openRegularFile (WavSource& source)
{
    // Only regular files are opened: opening a FIFO blocks until a writer appears.
    std::error_code ec;
    if (std::filesystem::exists (source.path, ec) && ! std::filesystem::is_regular_file (source.path, ec))
        raise_wav_error (source.path, "not a regular file");
    source.file.open (source.path, std::ios::binary | std::ios::ate);
    if (! source.file.is_open())
        raise_wav_error (source.path, "cannot open file");
    const std::streamoff end = source.file.tellg();
    if (end < 0)
        raise_wav_error (source.path, "cannot open file");
    source.size = static_cast<uint64_t> (end);
}

/** Checks the RIFF/WAVE header and returns the RIFF size, which the file holds. */
uint64_t readRiffSize (WavSource& source)
{
    if (source.size < 12)
        raise_wav_error (source.path, "missing RIFF/WAVE header");
    unsigned char header[12];
    source.readAt (0, header, sizeof header);
    if (std::memcmp (header, "RIFF", 4) != 0 || std::memcmp (header + 8, "WAVE", 4) != 0)
        raise_wav_error (source.path, "expected RIFF/WAVE");

    const uint64_t riff_size = read_u32 (header + 4);
    if (riff_size < 4 || riff_size + 8 > source.size)
        raise_wav_error (source.path, "invalid RIFF size");
    return riff_size;
}

/** The format code a WAVE_FORMAT_EXTENSIBLE chunk stands for (its subtype), after checking the
    extension. `fmt` holds the chunk's first 40 bytes. */
uint32_t readExtensibleCode (const std::filesystem::path& path, const unsigned char* fmt, uint64_t size, int bps)
{
    const uint64_t extension = read_u16 (fmt + 16);
    const int valid_bits = read_u16 (fmt + 18);
    if (size < 40 || extension < 22 || 18 + extension > size)
        raise_wav_error (path, "invalid extensible format");
    if (valid_bits == 0 || valid_bits > bps)
        raise_wav_error (path, "invalid valid-bits field");
    if (std::memcmp (fmt + 28, kSubtypeTail.data(), kSubtypeTail.size()) != 0)
        raise_wav_error (path, "unsupported extensible subtype");
    const uint32_t code = read_u32 (fmt + 24);
    if (code == 3 && valid_bits != bps)
        raise_wav_error (path, "invalid floating-point valid-bits field");
    return code;
}

/** Reads and checks the "fmt " chunk of `size` bytes (at least 16) whose body starts at `body`. */
WavFormat readFormatChunk (WavSource& source, uint64_t body, uint64_t size)
{
    unsigned char fmt[40] = {};
    source.readAt (body, fmt, static_cast<size_t> (std::min<uint64_t> (size, 40)));

    uint32_t code = read_u16 (fmt);
    const int ch = read_u16 (fmt + 2);
    const uint32_t sr = read_u32 (fmt + 4);
    const uint32_t byte_rate = read_u32 (fmt + 8);
    const int align = read_u16 (fmt + 12);
    const int bps = read_u16 (fmt + 14);

    if (ch != 1 && ch != 2)
        raise_wav_error (source.path, "only mono or stereo impulse responses are supported");
    if (code == 0xFFFE)
        code = readExtensibleCode (source.path, fmt, size, bps);
    const bool pcm = code == 1 && (bps == 16 || bps == 24 || bps == 32);
    const bool ieee = code == 3 && bps == 32;
    if (! pcm && ! ieee)
        raise_wav_error (source.path, "supported formats are PCM 16/24/32-bit and IEEE float 32-bit");
    if (sr == 0 || align != ch * (bps / 8) || static_cast<uint64_t> (sr) * static_cast<uint64_t> (align) != byte_rate)
        raise_wav_error (source.path, "invalid sample rate or block alignment");
    if (sr < limits::kMinWavSampleRate || sr > limits::kMaxWavSampleRate)
        raise_wav_error (source.path, kRateReason.c_str());

    WavFormat format;
    format.is_float = ieee;
    format.channels = ch;
    format.bits = bps;
    format.block_align = align;
    format.rate = sr;
    return format;
}

/** Walks the chunks inside the RIFF size: one format chunk, then one data chunk; others are skipped. */
WavChunks walkChunks (WavSource& source, uint64_t riff_size)
{
    const uint64_t riff_end = riff_size + 8;
    WavChunks found;
    for (uint64_t position = 12; position < riff_end;)
    {
        if (riff_end - position < 8)
            raise_wav_error (source.path, "incomplete chunk header");
        unsigned char chunk[8];
        source.readAt (position, chunk, sizeof chunk);
        const uint64_t size = read_u32 (chunk + 4);
        const uint64_t padded = size + (size & 1u);
        if (padded > riff_size - position)
            raise_wav_error (source.path, "chunk exceeds RIFF bounds");

        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            if (found.have_format || size < 16)
                raise_wav_error (source.path, "invalid or duplicate format chunk");
            found.format = readFormatChunk (source, position + 8, size);
            found.have_format = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (! found.have_format || found.have_data)
                raise_wav_error (source.path, "missing format or duplicate data chunk");
            found.have_data = true;
            found.data_start = position + 8;
            found.data_size = size;
        }
        position += 8 + padded;
    }
    return found;
}

/** The number of whole frames in the data chunk, within the length limit. */
uint64_t countFrames (const std::filesystem::path& path, const WavChunks& found)
{
    const auto block_align = static_cast<uint64_t> (found.format.block_align);
    if (! found.have_data || found.data_size == 0 || found.data_size % block_align != 0)
        raise_wav_error (path, "missing, empty, or incomplete sample data");
    const uint64_t frames = found.data_size / block_align;
    if (frames > static_cast<uint64_t> (found.format.rate) * limits::kMaxWavSeconds)
        raise_wav_error (path, kLengthReason.c_str());
    return frames;
}

/** Reads and converts every sample into planar order, a piece at a time; refuses a non-finite one. */
std::vector<float> readSamples (WavSource& source, const WavChunks& found, uint64_t frames)
{
    const WavFormat& format = found.format;
    // The data chunk lies inside the RIFF size, which lies inside the file, so this allocation is
    // bounded by the file's own size.
    std::vector<float> samples (static_cast<size_t> (frames * static_cast<uint64_t> (format.channels)), 0.0f);

    const int bytes_per_sample = format.bits / 8;
    const uint64_t total_samples = frames * static_cast<uint64_t> (format.channels);
    std::vector<unsigned char> chunk_bytes;
    constexpr uint64_t kSamplesPerRead = 16384;
    bool finite = true;
    for (uint64_t k = 0; k < total_samples;)
    {
        const uint64_t count = std::min (kSamplesPerRead, total_samples - k);
        chunk_bytes.resize (static_cast<size_t> (count) * static_cast<size_t> (bytes_per_sample));
        source.readAt (found.data_start + k * static_cast<uint64_t> (bytes_per_sample), chunk_bytes.data(),
                       chunk_bytes.size());
        for (uint64_t j = 0; j < count; ++j, ++k)
        {
            const float value = convert_sample (chunk_bytes.data() + j * static_cast<uint64_t> (bytes_per_sample),
                                                format.bits, format.is_float, finite);
            if (! finite)
                raise_wav_error (source.path, "non-finite sample");
            const uint64_t channel = k % static_cast<uint64_t> (format.channels);
            const uint64_t frame = k / static_cast<uint64_t> (format.channels);
            samples[static_cast<size_t> (channel * frames + frame)] = value;
        }
    }
    return samples;
}
} // namespace

std::vector<float> read_wav_impulse_response (const std::filesystem::path& path, double& sample_rate, int& channels)
{
    WavSource source { path, {}, 0 };
    openRegularFile (source);
    const uint64_t riff_size = readRiffSize (source);
    const WavChunks found = walkChunks (source, riff_size);
    const uint64_t frames = countFrames (path, found);
    std::vector<float> samples = readSamples (source, found, frames);

    sample_rate = static_cast<double> (found.format.rate);
    channels = found.format.channels;
    return samples;
}
} // namespace nam
