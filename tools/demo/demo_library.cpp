#include "tools/demo/demo_library.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace demo
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.141592653589793;

/** One RBJ biquad in direct form I, double precision. */
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad make (double b0, double b1, double b2, double a0, double a1, double a2)
    {
        Biquad q;
        q.b0 = b0 / a0;
        q.b1 = b1 / a0;
        q.b2 = b2 / a0;
        q.a1 = a1 / a0;
        q.a2 = a2 / a0;
        return q;
    }

    static Biquad highPass (double f, double qFactor)
    {
        const double w = 2 * pi * f / sampleRate, c = std::cos (w), alpha = std::sin (w) / (2 * qFactor);
        return make ((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }

    static Biquad lowPass (double f, double qFactor)
    {
        const double w = 2 * pi * f / sampleRate, c = std::cos (w), alpha = std::sin (w) / (2 * qFactor);
        return make ((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
    }

    static Biquad peak (double f, double qFactor, double gainDb)
    {
        const double a = std::pow (10.0, gainDb / 40), w = 2 * pi * f / sampleRate;
        const double c = std::cos (w), alpha = std::sin (w) / (2 * qFactor);
        return make (1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
    }

    double process (double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

std::string makeDemoCaptureText()
{
    // ConvNet, one block of two channels (two-tap convolution, tanh), linear head:
    //   y = 0.25 tanh (3 (x[n] + x[n-1]) + 0.05) + 0.6 tanh (0.6 (x[n] + x[n-1])) - 0.0125
    // A hard-driven channel with a small offset (even harmonics) blended with a cleaner one:
    // about 2.2x gain for quiet playing, saturating towards 0.85 when played hard.
    const std::vector<float> weights {
        3.0f, 3.0f,  // channel 0: both taps
        0.6f, 0.6f,  // channel 1: both taps
        0.05f, 0.0f, // convolution biases
        0.25f, 0.6f, // head weights
        -0.0125f,    // head bias: cancels most of channel 0's offset at rest
    };

    nlohmann::json model;
    model["version"] = "0.5.4";
    model["architecture"] = "ConvNet";
    model["config"] = { { "channels", 2 }, { "dilations", { 1 } }, { "batchnorm", false }, { "activation", "Tanh" } };
    model["weights"] = weights;
    model["sample_rate"] = 48000;
    model["metadata"] = { { "gear_type", "amp" }, { "gear_make", "BrakTarn" }, { "gear_model", "Demo Crunch" } };
    return model.dump (2) + "\n";
}

std::vector<float> makeDemoCabinetResponse()
{
    // A decaying noise burst shaped like a closed-back 1x12: low cut under 80 Hz, the speaker's
    // resonance near 110 Hz, a presence bump at 2.4 kHz and a steep fall above 5 kHz.
    constexpr int length = 2048;
    juce::Random random (20240613);
    Biquad filters[] { Biquad::highPass (80.0, 0.7), Biquad::peak (110.0, 1.4, 5.0), Biquad::peak (2400.0, 1.2, 6.0),
                       Biquad::lowPass (5000.0, 0.6), Biquad::lowPass (5500.0, 0.9) };

    std::vector<double> ir ((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        const double envelope = std::exp (-n / (0.004 * sampleRate));
        double x = (n == 0 ? 1.0 : 0.0) + 0.35 * envelope * (2.0 * random.nextDouble() - 1.0);
        for (auto& f : filters)
            x = f.process (x);
        ir[(size_t) n] = x;
    }

    // Fade the tail out over the last 256 samples and bring the peak to 0.9.
    for (int n = length - 256; n < length; ++n)
        ir[(size_t) n] *= 0.5 * (1.0 + std::cos (pi * (n - (length - 256)) / 256.0));

    double peak = 0.0;
    for (auto v : ir)
        peak = std::max (peak, std::abs (v));

    std::vector<float> out ((size_t) length);
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = (float) (0.9 * ir[n] / peak);
    return out;
}

juce::String writeDemoLibrary (const juce::File& folder)
{
    const auto capture = folder.getChildFile (captureRelativePath);
    const auto cabinet = folder.getChildFile (cabinetRelativePath);

    for (auto& dir : { capture.getParentDirectory(), cabinet.getParentDirectory() })
        if (! dir.createDirectory())
            return "Could not create the folder " + dir.getFullPathName();

    if (! capture.replaceWithText (makeDemoCaptureText(), false, false, "\n"))
        return "Could not write " + capture.getFullPathName();

    const auto samples = makeDemoCabinetResponse();
    juce::AudioBuffer<float> buffer (1, (int) samples.size());
    buffer.copyFrom (0, 0, samples.data(), (int) samples.size());

    cabinet.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (cabinet.createOutputStream());
    if (stream == nullptr)
        return "Could not write " + cabinet.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 1, 24, {}, 0));
    if (writer == nullptr)
        return "Could not write " + cabinet.getFullPathName();
    stream.release(); // the writer owns the stream now

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        return "Could not write " + cabinet.getFullPathName();

    return {};
}
} // namespace demo
