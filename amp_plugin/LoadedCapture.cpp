/*
 * Loads a capture file into a model with loadCapture, refuses it unless it has one input, one to
 * eight outputs and a 48 kHz or unstated rate, then measures its output level. The measurement
 * feeds a fixed noise burst, scaled to -18 dBFS, through the model in 512-sample blocks and
 * records the RMS after a settling stretch as levelDb. prepareCapture must run before
 * processCapture, which processes in place through the shared output buffer. flushCapture feeds
 * silence through that same path. Calibration leaves the capture prepared for 512-sample blocks,
 * so a caller using another block size must call prepareCapture again.
 */
#include "amp_plugin/LoadedCapture.h"

#include "model_runtime/model_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace
{
// Must equal the block size loadCapture passes to prepareCapture, since processCapture writes this
// many samples into the output buffer.
constexpr int calibrationBlock = 512;
// The loop only takes whole blocks: starts 0 to 23040 give 46 blocks, and the last 448 burst
// samples are never played.
constexpr int burstLength = 24000;
// The first measured block starts at 5120, so 36 blocks (18432 samples) count towards the level.
constexpr int settleSamples = 4800;

/** Measures the output level of a capture prepared for 48 kHz and blocks of 512. False when the
    output was not finite (weights so large that the model overflows): such a capture would play
    NaN, so it is refused. */
bool calibrate (LoadedCapture& capture)
{
    const auto burst = calibrationBurst();
    const auto scale = calibrationScale (burst);

    std::vector<float> block (calibrationBlock);
    double sum = 0.0;
    long count = 0;
    for (int start = 0; start + calibrationBlock <= burstLength; start += calibrationBlock)
    {
        for (int i = 0; i < calibrationBlock; ++i)
            block[(size_t) i] = burst[(size_t) (start + i)] * scale;

        processCapture (capture, block.data(), calibrationBlock);

        // The first blocks only settle the model.
        if (start >= settleSamples)
        {
            for (const auto y : block)
                sum += (double) y * (double) y;
            count += calibrationBlock;
        }
    }

    // The guard only avoids a division by zero; with the constants above, count is 18432.
    const auto meanSquare = sum / (double) (count < 2 ? 1 : count);
    const auto level = std::sqrt (meanSquare);
    if (! std::isfinite (level))
    {
        capture.levelValid = false;
        capture.levelDb = 0.0;
        return false;
    }
    // 1e-6 is -120 dBFS; below it the logarithm would give a meaningless level, so the capture
    // keeps levelDb 0 and is not level-matched.
    if (level > 1.0e-6)
    {
        capture.levelValid = true;
        capture.levelDb = 20.0 * std::log10 (level);
    }
    else
    {
        capture.levelValid = false;
        capture.levelDb = 0.0;
    }
    return true;
}
} // namespace

// Members go in reverse order: the output block, the path, then the model.
LoadedCapture::~LoadedCapture() = default;

std::vector<float> calibrationBurst()
{
    const float a = std::exp (-0.26179940f); // one-pole low-pass at 2 kHz (2 pi 2000 / 48000)
    // The fixed seed makes every call produce the same burst, so levels of different captures are
    // comparable.
    juce::Random random (42);
    std::vector<float> burst ((size_t) burstLength);
    float y = 0.0f;
    for (auto& sample : burst)
    {
        const float u = random.nextFloat();
        // Maps u from [0, 1) to [-1, 1) and smooths it as y = (1 - a) x + a y.
        y = (2.0f * u - 1.0f) * (1.0f - a) + a * y;
        sample = y;
    }
    return burst;
}

float calibrationScale (const std::vector<float>& burst)
{
    double sum = 0.0;
    for (const auto y : burst)
        sum += (double) y * (double) y;
    // The tiny offset keeps rms above zero for a silent burst, so the division below stays finite.
    const double rms = std::sqrt (sum / (double) burst.size() + 1.0e-20);
    // 0.12589253 is 10^(-18/20).
    return 0.12589253f / (float) rms; // -18 dBFS
}

void prepareCapture (LoadedCapture& capture, int n)
{
    // Later calls may not pass n larger than this size, since processCapture writes n samples into
    // this buffer.
    capture.output.assign ((size_t) n, 0.0f);
    capture.model->ResetAndPrewarm (48000.0, n);
}

void processCapture (LoadedCapture& capture, float* block, int n) noexcept
{
    if (n < 1)
        return;

    float* inputs[1] = { block };
    float* out = capture.output.data();
    // loadCapture admits up to eight output channels, so each gets a pointer, and all of them land
    // in the one buffer.
    float* outputs[8] = { out, out, out, out, out, out, out, out };
    capture.model->Process (inputs, outputs, n);
    // Copying back makes the call in-place for the caller.
    std::copy (out, out + n, block);
}

void flushCapture (LoadedCapture& capture, float* scratch, int blockSize) noexcept
{
    const int length = capture.model->PrewarmSampleCount();
    // Example: a prewarm of 1000 with blockSize 512 runs 512 then 488 samples; the blockSize test
    // stops an endless loop on zero or negative sizes.
    for (int done = 0; done < length && blockSize > 0; done += blockSize)
    {
        std::fill (scratch, scratch + blockSize, 0.0f);
        processCapture (capture, scratch, std::min (blockSize, length - done));
    }
}

std::unique_ptr<LoadedCapture> loadCapture (const juce::File& file, juce::String& error)
{
    const auto name = file.getFileName();
    // An empty path is refused before existsAsFile is asked about it.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        error = "File not found: " + name;
        return {};
    }

    auto capture = std::make_unique<LoadedCapture>();
    try
    {
#if JUCE_WINDOWS
        // Converting through wide characters or UTF-8 keeps non-ASCII file names intact for
        // std::filesystem.
        const std::filesystem::path fsPath (file.getFullPathName().toWideCharPointer());
#else
        const auto fsPath = std::filesystem::u8path (file.getFullPathName().toRawUTF8());
#endif
        capture->model = nam::load_model_file (fsPath, std::nullopt);
    }
    catch (const std::exception& e)
    {
        error = "Could not load " + name + ": " + juce::String::fromUTF8 (e.what());
        return {};
    }
    catch (...)
    {
        error = "Could not load " + name;
        return {};
    }

    if (capture->model == nullptr)
    {
        error = "Could not load " + name;
        return {};
    }

    const auto& model = *capture->model;
    if (model.NumInputChannels() != 1 || model.NumOutputChannels() < 1 || model.NumOutputChannels() > 8)
    {
        error = name + ": only mono captures are supported";
        return {};
    }

    const auto rate = model.GetExpectedSampleRate();
    // A rate of zero or below means the file states none and is accepted; otherwise only rates
    // within 0.5 Hz of 48 kHz are accepted.
    if (rate > 0.0 && std::abs (rate - 48000.0) > 0.5)
    {
        error = name + ": captured at " + juce::String (rate / 1000.0, 1) + " kHz; only 48 kHz captures are supported";
        return {};
    }

    capture->path = file.getFullPathName();
    try
    {
        prepareCapture (*capture, calibrationBlock);
        if (! calibrate (*capture))
        {
            error = "Could not load " + name + ": its output is not finite (NaN or infinity)";
            return {};
        }
    }
    catch (const std::exception& e)
    {
        error = "Could not load " + name + ": " + juce::String::fromUTF8 (e.what());
        return {};
    }
    return capture;
}
