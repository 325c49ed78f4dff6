/*
 * Builds test audio files byte by byte. ByteWriter appends tags and fixed-width integers in either
 * byte order, and its calls chain. makeChunkFile puts a form tag and its chunks inside a RIFF or
 * FORM header; each chunk carries its declared or real size and is padded to an even length. The
 * format-body helpers and hostileAudioFiles assemble the damaged files from these pieces.
 */
#include "support/audio_file_bytes.h"

namespace testsupport
{
// Copies exactly four characters and no terminator, so the argument must hold at least four.
ByteWriter& ByteWriter::tag (const char* fourCharacters)
{
    bytes.insert (bytes.end(), fourCharacters, fourCharacters + 4);
    return *this;
}

// Only the low 16 bits are kept: 0x12345 writes 45 23.
ByteWriter& ByteWriter::u16le (uint32_t value)
{
    bytes.push_back (static_cast<unsigned char> (value & 0xFF));
    bytes.push_back (static_cast<unsigned char> ((value >> 8) & 0xFF));
    return *this;
}

// Low half first, then high half: 0x11223344 writes 44 33 22 11.
ByteWriter& ByteWriter::u32le (uint32_t value)
{
    return u16le (value & 0xFFFF).u16le (value >> 16);
}

ByteWriter& ByteWriter::u64le (uint64_t value)
{
    return u32le (static_cast<uint32_t> (value)).u32le (static_cast<uint32_t> (value >> 32));
}

// High byte first, and only the low 16 bits are kept.
ByteWriter& ByteWriter::u16be (uint32_t value)
{
    bytes.push_back (static_cast<unsigned char> ((value >> 8) & 0xFF));
    bytes.push_back (static_cast<unsigned char> (value & 0xFF));
    return *this;
}

ByteWriter& ByteWriter::u32be (uint32_t value)
{
    return u16be (value >> 16).u16be (value & 0xFFFF);
}

ByteWriter& ByteWriter::zeros (size_t count)
{
    bytes.insert (bytes.end(), count, 0);
    return *this;
}

ByteWriter& ByteWriter::append (const std::vector<unsigned char>& more)
{
    bytes.insert (bytes.end(), more.begin(), more.end());
    return *this;
}

namespace
{
enum class Endian
{
    little,
    big
};

// The container size covers the form tag and every chunk with its padding, but not the 8-byte
// container header. For makeWavDividingIntMinByMinusOne the body is 4 + (8 + 16) + (8 + 16) = 52
// bytes, and the file is 8 + 52 = 60.
std::vector<unsigned char> makeChunkFile (const char* container, const char* form, const std::vector<FileChunk>& chunks, Endian endian)
{
    ByteWriter body;
    body.tag (form);
    for (const auto& chunk : chunks)
    {
        // A declared size is written as given even when the body is shorter, so the header may
        // claim bytes that never follow.
        const auto size = chunk.declaredSize.value_or (static_cast<uint32_t> (chunk.body.size()));
        body.tag (chunk.id.c_str());
        endian == Endian::little ? body.u32le (size) : body.u32be (size);
        // Padding follows the real body length, not the declared size: an odd body gets one zero
        // byte.
        body.append (chunk.body).zeros (chunk.body.size() & 1);
    }
    ByteWriter file;
    file.tag (container);
    const auto size = static_cast<uint32_t> (body.bytes.size());
    endian == Endian::little ? file.u32le (size) : file.u32be (size);
    return file.append (body.bytes).bytes;
}
} // namespace

std::vector<unsigned char> makeRiffWave (const std::vector<FileChunk>& chunks)
{
    return makeChunkFile ("RIFF", "WAVE", chunks, Endian::little);
}

std::vector<unsigned char> makeAiff (const std::vector<FileChunk>& chunks)
{
    return makeChunkFile ("FORM", "AIFF", chunks, Endian::big);
}

std::vector<unsigned char> wavFormatBody (uint32_t formatTag, uint32_t channels, uint32_t rate, uint32_t bytesPerSecond,
                                          uint32_t blockAlign, uint32_t bitsPerSample)
{
    return ByteWriter().u16le (formatTag).u16le (channels).u32le (rate).u32le (bytesPerSecond).u16le (blockAlign).u16le (bitsPerSample).bytes;
}

std::vector<unsigned char> aiffCommonBody (uint32_t channels, uint32_t frames, uint32_t bitsPerSample)
{
    // 48000 = 0xBB80 as an 80-bit extended number: exponent 16383 + 15, the mantissa 0xBB80 at the
    // top of its 64 bits.
    return ByteWriter().u16be (channels).u32be (frames).u16be (bitsPerSample).u16be (0x400E).u32be (0xBB800000u).u32be (0).bytes;
}

std::vector<unsigned char> makeWavDividingIntMinByMinusOne()
{
    return makeRiffWave ({ { "fmt ", wavFormatBody (1, 1, 0xFFFFFFFFu, 0x80000000u, 2, 256), {} },
                           { "data", std::vector<unsigned char> (16, 0), {} } });
}

std::vector<HostileAudioFile> hostileAudioFiles()
{
    // An empty samples vector marks a file the reader must refuse.
    const std::vector<float> refused, fourSamples { 0.125f, -0.125f, 0.0625f, 0.0f };
    const FileChunk format { "fmt ", wavFormatBody (1, 1, 48000, 96000, 2, 16), {} };
    // Read as signed 16-bit samples over 32768: 0x1000 is 4096, or 0.125; 0xF000 is -4096, or
    // -0.125; 0x0800 is 2048, or 0.0625.
    const FileChunk data { "data", ByteWriter().u16le (0x1000).u16le (0xF000).u16le (0x0800).u16le (0).bytes, {} };
    // Valid format and data chunks, then a chunk with an 8-byte body whose header claims
    // 0xFFFFFFF0 bytes.
    const auto wavClaimingGigabytes = [&] (const char* id) {
        return makeRiffWave ({ format, data, { id, std::vector<unsigned char> (8, 0), 0xFFFFFFF0u } });
    };
    const FileChunk aiffFormat { "COMM", aiffCommonBody (1, 4, 16), {} };
    // The two zero words are the SSND offset and block size, followed by the same four samples in
    // big-endian order.
    const FileChunk aiffData { "SSND", ByteWriter().u32be (0).u32be (0).u16be (0x1000).u16be (0xF000).u16be (0x0800).u16be (0).bytes, {} };

    return {
        { "WAV: the byte rate INT_MIN divided by a rate field of -1 (SIGFPE)", ".wav", makeWavDividingIntMinByMinusOne(), refused },
        // 0x20000001 bytes per frame (the byte rate over a 1 Hz rate) and, from that, 8 bits per
        // sample: no frame fits the reader's buffer, so reading never moved on.
        { "WAV: a frame larger than the read buffer (hang)", ".wav",
          makeRiffWave ({ { "fmt ", wavFormatBody (1, 1, 1, 0x20000001u, 2, 256), {} }, { "data", data.body, 0xFFFFFFFEu } }),
          refused },
        { "WAV: a bext chunk claiming 4 GB (allocated)", ".wav", wavClaimingGigabytes ("bext"), fourSamples },
        { "WAV: a smpl chunk claiming 4 GB (allocated)", ".wav", wavClaimingGigabytes ("smpl"), fourSamples },
        { "WAV: an inst chunk claiming 4 GB (allocated)", ".wav", wavClaimingGigabytes ("inst"), fourSamples },
        { "WAV: a cue chunk claiming 4 GB (allocated)", ".wav", wavClaimingGigabytes ("cue "), fourSamples },
        { "WAV: a LIST adtl chunk cut short (hang)", ".wav",
          makeRiffWave ({ format, data, { "LIST", ByteWriter().tag ("adtl").bytes, 0xFFFFFFF0u } }), fourSamples },
        { "AIFF: 4-bit mono frames of no whole byte (SIGFPE)", ".aif", makeAiff ({ { "COMM", aiffCommonBody (1, 100, 4), {} } }), refused },
        { "AIFF: a frame larger than the read buffer (hang)", ".aif", makeAiff ({ { "COMM", aiffCommonBody (2, 100, 0x7FFF), {} } }), refused },
        { "AIFF: an INST chunk claiming 4 GB (allocated)", ".aif",
          makeAiff ({ aiffFormat, aiffData, { "INST", std::vector<unsigned char> (20, 0), 0xFFFFFFF0u } }), fourSamples },
    };
}
} // namespace testsupport
