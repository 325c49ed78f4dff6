#pragma once

// Strict reader of RIFF/WAVE impulse responses: mono or stereo, PCM 16/24/32-bit or IEEE float
// 32-bit (plain or WAVE_FORMAT_EXTENSIBLE), 8 to 384 kHz, at most 10 seconds (see limits.h), from
// regular files only. Refuses sizes the file cannot hold before allocating.

#include <filesystem>
#include <vector>

namespace nam
{
/** Reads the whole file. Returns frames x channels floats in planar order (all of channel 0, then
    channel 1) and writes the file's sample rate and channel count (1 or 2). On failure throws
    std::runtime_error "Could not load WAV impulse response [<path>]: <reason>" and writes neither
    output. */
std::vector<float> read_wav_impulse_response (const std::filesystem::path& path, double& sample_rate,
                                              int& channels);

/** Throws std::runtime_error "Could not load WAV impulse response [<path>]: <reason>". */
[[noreturn]] void raise_wav_error (const std::filesystem::path& path, const char* reason);
} // namespace nam
