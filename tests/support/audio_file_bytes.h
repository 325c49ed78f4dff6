#pragma once

// Hand-made audio files for the tests of the file readers: RIFF/WAVE and AIFF files built chunk
// by chunk, with every size exactly as given (it may lie about what follows), and the damaged
// headers that once crashed, hung or bloated JUCE's readers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{
/** Bytes of a file written field by field. */
class ByteWriter
{
public:
    ByteWriter& tag (const char* fourCharacters);
    ByteWriter& u16le (uint32_t value);
    ByteWriter& u32le (uint32_t value);
    ByteWriter& u64le (uint64_t value);
    ByteWriter& u16be (uint32_t value);
    ByteWriter& u32be (uint32_t value);
    ByteWriter& zeros (size_t count);
    ByteWriter& append (const std::vector<unsigned char>& more);

    std::vector<unsigned char> bytes;
};

/** One chunk: its four-character id, its body and the size its header gives (the body's own size
    unless set). */
struct FileChunk
{
    std::string id;
    std::vector<unsigned char> body;
    std::optional<uint32_t> declaredSize;
};

/** "RIFF" (size of all that follows) "WAVE" and the chunks, little-endian sizes, each body padded
    to an even length. */
std::vector<unsigned char> makeRiffWave (const std::vector<FileChunk>& chunks);

/** "FORM" (size of all that follows) "AIFF" and the chunks, big-endian sizes, each body padded to
    an even length. */
std::vector<unsigned char> makeAiff (const std::vector<FileChunk>& chunks);

/** A WAV "fmt " chunk's 16 bytes: format tag, channels, rate, bytes per second, block align,
    bits per sample, as given. */
std::vector<unsigned char> wavFormatBody (uint32_t formatTag, uint32_t channels, uint32_t rate, uint32_t bytesPerSecond,
                                          uint32_t blockAlign, uint32_t bitsPerSample);

/** An AIFF "COMM" chunk's 18 bytes: channels, frames, bits per sample, and the rate 48000 as the
    80-bit extended number. */
std::vector<unsigned char> aiffCommonBody (uint32_t channels, uint32_t frames, uint32_t bitsPerSample);

/** A 60-byte WAV whose "fmt " chunk gives the rate field 0xFFFFFFFF, 0x80000000 bytes per second
    and 256 bits per sample, then 16 bytes of data: JUCE 7.0.5's reader divided the byte rate by the
    rate, INT_MIN / -1, and the process died of SIGFPE. */
std::vector<unsigned char> makeWavDividingIntMinByMinusOne();

/** A file of hostile bytes, the extension it is stored under and what a sound reader makes of it. */
struct HostileAudioFile
{
    std::string name;
    std::string extension;
    std::vector<unsigned char> bytes;
    /** The first channel's samples read from it; empty when the file must be refused. */
    std::vector<float> samples;
};

/** Damaged headers each of which crashed, hung or made JUCE 7.0.5's readers allocate gigabytes
    (the name says which), all within a few hundred bytes. Those whose damage lies only in metadata
    chunks after the audio hold four 16-bit samples: 0.125, -0.125, 0.0625 and 0. */
std::vector<HostileAudioFile> hostileAudioFiles();
} // namespace testsupport
