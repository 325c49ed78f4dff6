#pragma once

// Plain-C++ WAV files for tests (no JUCE): canonical RIFF/WAVE with a "fmt " chunk and a "data"
// chunk, PCM 16/24/32-bit or IEEE float 32-bit, any channel count and rate.
//
//   testsupport::TemporaryFolder dir;
//   auto path = dir.path() / "ir.wav";
//   testsupport::writeWav (path, { left, right }, 48000, testsupport::WavSampleFormat::pcm24);
//
// PCM conversion: sample = round (x * 2^(bits-1)) clamped to the integer range, so a reader that
// divides by 2^(bits-1) gets back round (x * 2^(bits-1)) / 2^(bits-1) (1.0 becomes the largest value).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport
{
enum class WavSampleFormat
{
    pcm16,
    pcm24,
    pcm32,
    float32
};

struct WavOptions
{
    WavSampleFormat format = WavSampleFormat::pcm16;
    /** Write a WAVE_FORMAT_EXTENSIBLE "fmt " chunk (40 bytes) instead of the 16-byte one. */
    bool extensible = false;
    /** Extensible only: the valid-bits field; 0 means the container width. */
    int validBits = 0;
};

/** Bits per sample of a format. */
int bitsOf (WavSampleFormat format);

/** The integer a PCM writer stores for x (see the header comment). */
int64_t pcmValue (float x, int bits);

/** The bytes of a WAV file. channels holds one vector per channel, all the same length (planar);
    they are interleaved in the file. */
std::vector<unsigned char> makeWavBytes (const std::vector<std::vector<float>>& channels, uint32_t sampleRate,
                                         const WavOptions& options);
std::vector<unsigned char> makeWavBytes (const std::vector<std::vector<float>>& channels, uint32_t sampleRate,
                                         WavSampleFormat format);

/** Writes makeWavBytes to a file. */
void writeWav (const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
               uint32_t sampleRate, WavSampleFormat format = WavSampleFormat::pcm16);
void writeWav (const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
               uint32_t sampleRate, const WavOptions& options);

/** Writes raw bytes (for hand-made or corrupted files). */
void writeBytes (const std::filesystem::path& path, const std::vector<unsigned char>& bytes);
/** Writes a text file. */
void writeText (const std::filesystem::path& path, const std::string& text);

//==============================================================================
/** A fresh folder under the system's temporary folder, removed with its contents on destruction. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }
    /** path() / name */
    std::filesystem::path file (const std::string& name) const { return folder / name; }

private:
    std::filesystem::path folder;
};
} // namespace testsupport
