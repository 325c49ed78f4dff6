/*
 * Tests how captures are loaded and checked: which files the loader refuses and with what message,
 * which channel counts and rates it accepts, the calibration level it measures, and how a
 * processor's amp and pedal slots use loaded captures. Two test architectures are registered
 * during static initialisation, so any file that writeNamFile labels "AmpTestGain" or
 * "AmpTestThrowsInt" reaches them through the registry. writeGainCapture writes such files into
 * temporary folders. referenceLevelDb recomputes the calibration level by hand, so the loader's
 * figure is checked against an independent computation.
 */
#include "AmpTestSupport.h"

#include "model_runtime/registry.h"
#include "support/nam_file_writer.h"

#include <cmath>

using namespace amptest;

namespace
{
// Test architectures: "AmpTestGain" (a memoryless gain with configurable channel counts) and
// "AmpTestThrowsInt" (its reader throws something that is not a std::exception).
class GainConfig : public nam::ModelConfig
{
public:
    GainConfig (float g, int in, int out) : gain (g), inputs (in), outputs (out) {}
    // The weights vector is ignored, so the single weight that writeGainCapture stores has no
    // effect on the output.
    std::unique_ptr<nam::DSP> Create (std::vector<float>, double rate) override
    {
        struct Model : nam::DSP
        {
            Model (float g, int in, int out, double rate) : nam::DSP (in, out, rate), gain (g) {}
            // Every output channel but the last gets -gain times input channel 0, and the last
            // gets +gain times it. When all outputs write into one block, only the last (positive)
            // one remains.
            void Process (float** input, float** output, int n) override
            {
                for (int c = 0; c < NumOutputChannels(); ++c)
                    for (int i = 0; i < n; ++i)
                        output[c][i] = gain * (c == NumOutputChannels() - 1 ? input[0][i] : -input[0][i]);
            }
            float gain;
        };
        return std::make_unique<Model> (gain, inputs, outputs, rate);
    }
    float gain;
    int inputs, outputs;
};

// Missing keys fall back to a gain of 1 and one input and one output, matching the defaults of
// writeGainCapture.
const nam::ArchitectureRegistrar gainArchitecture ("AmpTestGain", [] (const nam::json& config, double) {
    return std::make_unique<GainConfig> (config.value ("gain", 1.0f), config.value ("inputs", 1), config.value ("outputs", 1));
});
// clang-format off
const nam::ArchitectureRegistrar throwingArchitecture ("AmpTestThrowsInt", [] (const nam::json&, double)
                                                       -> std::unique_ptr<nam::ModelConfig> { throw 7; });
// clang-format on

juce::File writeGainCapture (const juce::File& folder, const juce::String& name, float gain,
                             double rate = 48000.0, int inputs = 1, int outputs = 1)
{
    // The folder is created first because writeNamFile is given only a path; callers such as the
    // slot test pass folders that do not exist yet.
    const auto file = folder.getChildFile (name);
    folder.createDirectory();
    testsupport::writeNamFile (file.getFullPathName().toStdString(), "AmpTestGain",
                               { { "gain", gain }, { "inputs", inputs }, { "outputs", outputs } }, { 0.0f }, rate);
    return file;
}

/** The calibration level computed independently: the 48-bit generator by hand, then the
    settled part of the scaled burst through a gain. */
double referenceLevelDb (float gain)
{
    // a is the smoothing coefficient of a one-pole low-pass that shapes the noise.
    const float a = std::exp (-0.26179940f);
    uint64_t s = 42;
    std::vector<float> burst (24000);
    float y = 0.0f;
    double sum = 0.0;
    for (auto& v : burst)
    {
        // One step of a 48-bit linear congruential generator seeded with 42; the mask keeps the
        // low 48 bits.
        s = (s * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1);
        // The top 32 of the 48 bits, divided by 2^32, give u in [0, 1).
        float u = (float) (uint32_t) (s >> 16) / 4294967296.0f;
        // The clamp keeps 2u - 1 strictly below 1.
        u = std::min (u, 0.99999988f);
        y = (2.0f * u - 1.0f) * (1.0f - a) + a * y;
        v = y;
        sum += (double) y * y;
    }
    // Scales the burst to an RMS of 0.12589253, and 20·log10 of that is about -18 dB. The 1e-20
    // term keeps the division finite for an all-zero burst.
    const float scale = 0.12589253f / (float) std::sqrt (sum / 24000.0 + 1e-20);
    double out = 0.0;
    // Only samples 5120 to 23551 are measured, which is 18432 samples and the divisor below, so
    // the filter's start and the tail do not count.
    for (int i = 5120; i < 23552; ++i)
    {
        const float x = gain * (burst[(size_t) i] * scale);
        out += (double) x * x;
    }
    return 20.0 * std::log10 (std::sqrt (out / 18432.0));
}
} // namespace

TEST (CaptureLoader, RefusesFilesItCannotRunWithTheirMessages)
{
    TempFolder temp;
    const auto& dir = temp.folder;
    dir.getChildFile ("folder.nam").createDirectory();
    dir.getChildFile ("bad.nam").replaceWithText ("{ not json");
    testsupport::writeNamFile (dir.getChildFile ("unknown.nam").getFullPathName().toStdString(), "Nope", nam::json::object(), { 1.0f });
    testsupport::writeNamFile (dir.getChildFile ("int.nam").getFullPathName().toStdString(), "AmpTestThrowsInt", nam::json::object(), { 1.0f });
    writeGainCapture (dir, "stereo-in.nam", 1.0f, 48000.0, 2, 1);
    writeGainCapture (dir, "nine-out.nam", 1.0f, 48000.0, 1, 9);
    writeGainCapture (dir, "cd.nam", 1.0f, 44100.0);
    // 48000.6 Hz is refused while 48000.4 Hz is accepted in the next test, so the allowed
    // deviation lies between 0.4 and 0.6 Hz. The message rounds the rate to one decimal, giving
    // "48.0 kHz".
    writeGainCapture (dir, "far.nam", 1.0f, 48000.6);
    // Inside every size limit but far too slow to play: 1024 LSTM layers of one unit (14 weights
    // each, 2 for the head). Its work by hand: the model 256 and the head 8 (one output on the hidden
    // size padded to 8); the first layer 3 x (4*8*(1+8) + 4*8) + 16 x 5*8 + 256 = 1856, every other
    // one 3 x (4*8*(8+8) + 4*8) + 640 + 256 = 2528.
    testsupport::writeNamFile (dir.getChildFile ("slow.nam").getFullPathName().toStdString(), "LSTM",
                               { { "num_layers", 1024 }, { "input_size", 1 }, { "hidden_size", 1 } },
                               std::vector<float> (1024 * 14 + 2, 0.0f));
    // The total is 2,588,264 (256 + 8 + 1856 + 1023 × 2528), far above the limit of 98304 that the
    // message states.
    const auto slowWork = juce::String (256 + 8 + 1856 + 1023 * 2528);

    struct Case
    {
        juce::File file;
        juce::String message;
        // Set where the parser's own text follows a fixed prefix. Only the prefix is compared, and
        // some text must follow it.
        bool prefixOnly;
    };
    const Case cases[] {
        { juce::File(), "File not found: ", false },
        { dir.getChildFile ("missing.nam"), "File not found: missing.nam", false },
        { dir.getChildFile ("folder.nam"), "File not found: folder.nam", false },
        { dir.getChildFile ("bad.nam"), "Could not load bad.nam: ", true },
        { dir.getChildFile ("unknown.nam"), "Could not load unknown.nam: No config parser registered for architecture: Nope", false },
        { dir.getChildFile ("int.nam"), "Could not load int.nam", false },
        { dir.getChildFile ("stereo-in.nam"), "stereo-in.nam: only mono captures are supported", false },
        { dir.getChildFile ("nine-out.nam"), "nine-out.nam: only mono captures are supported", false },
        { dir.getChildFile ("cd.nam"), "cd.nam: captured at 44.1 kHz; only 48 kHz captures are supported", false },
        { dir.getChildFile ("far.nam"), "far.nam: captured at 48.0 kHz; only 48 kHz captures are supported", false },
        { dir.getChildFile ("slow.nam"),
          "Could not load slow.nam: LSTM: the work per sample must be at most 98304 (got " + slowWork + ")", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        juce::String error;
        // On refusal loadCapture returns null and puts the reason in error.
        EXPECT_EQ (loadCapture (c.file, error), nullptr);
        if (c.prefixOnly)
            EXPECT_TRUE (error.startsWith (c.message) && error.length() > c.message.length()) << error;
        else
            EXPECT_EQ (error, c.message);
    }
}

TEST (CaptureLoader, LoadsMonoInputCapturesWithOneToEightOutputsNearOrWithoutARate)
{
    TempFolder temp;
    for (const auto& [name, rate, outputs] : { std::tuple { "two-out.nam", 48000.0, 2 },
                                               std::tuple { "eight-out.nam", 48000.0, 8 },
                                               std::tuple { "near.nam", 48000.4, 1 },
                                               std::tuple { "no-rate.nam", -1.0, 1 } })
    {
        SCOPED_TRACE (name);
        const auto file = writeGainCapture (temp.folder, name, 0.5f, rate, 1, outputs);
        // A successful load must leave error as it was, which the preset value detects.
        juce::String error = "untouched";
        auto capture = loadCapture (file, error);
        ASSERT_NE (capture, nullptr);
        EXPECT_EQ (error, "untouched");
        EXPECT_EQ (capture->path, file.getFullPathName());
        // The loader sizes the output buffer and the model for blocks of 512 samples.
        EXPECT_EQ (capture->output.size(), 512u);
        EXPECT_EQ (capture->model->GetMaxBufferSize(), 512);

        // All outputs write into the one block; the block gets what was written last.
        float block[4] = { 1.0f, -2.0f, 0.25f, 0.0f };
        processCapture (*capture, block, 4);
        // With gain 0.5 the inputs 1, -2 and 0.25 become 0.5, -1 and 0.125, the sign of the last
        // output channel.
        EXPECT_FLOAT_EQ (block[0], 0.5f);
        EXPECT_FLOAT_EQ (block[1], -1.0f);
        EXPECT_FLOAT_EQ (block[2], 0.125f);
    }
}

TEST (CaptureLoader, CalibrationMeasuresTheSettledBurstAndRepeatsToTheLastBit)
{
    // The burst itself: its first sample is (2u - 1)(1 - a) from the first generator step.
    const auto burst = calibrationBurst();
    ASSERT_EQ (burst.size(), 24000u);
    // The first generator step from the seed 42, repeated by hand so burst[0] can be predicted
    // exactly.
    const uint64_t s1 = (42 * 0x5DEECE66DULL + 11) & ((1ULL << 48) - 1);
    const float u1 = (float) (uint32_t) (s1 >> 16) / 4294967296.0f;
    EXPECT_FLOAT_EQ (burst[0], (2.0f * u1 - 1.0f) * (1.0f - std::exp (-0.26179940f)));

    TempFolder temp;
    const auto file = writeGainCapture (temp.folder, "g.nam", 2.0f);
    juce::String error;
    auto first = loadCapture (file, error);
    auto second = loadCapture (file, error);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (first->levelValid);
    // Two loads of the same file must give bit-identical levels, so the measurement is
    // deterministic.
    EXPECT_EQ (first->levelDb, second->levelDb);
    EXPECT_NEAR (first->levelDb, referenceLevelDb (2.0f), 1e-6);
    // A gain of 2 adds about 6.02 dB to the -18 dB burst.
    EXPECT_NEAR (first->levelDb, -18.0 + 20.0 * std::log10 (2.0), 0.3); // about -12 dB

    auto silent = loadCapture (writeGainCapture (temp.folder, "silent.nam", 0.0f), error);
    ASSERT_NE (silent, nullptr);
    // A capture that outputs silence has no measurable level: it is marked invalid and levelDb
    // stays 0.
    EXPECT_FALSE (silent->levelValid);
    EXPECT_EQ (silent->levelDb, 0.0);
}

TEST (CaptureLoader, LevelMatchBringsACaptureToMinus18dBForTheCalibrationBurst)
{
    TempFolder temp;
    auto p = makeProcessor();
    makeNeutral (*p);
    setParameter (*p, "ampOn", 1.0f);
    setParameter (*p, "levelMatch", 1.0f);
    p->prepareToPlay (48000.0, 512);
    // The capture's gain of 3 adds about 9.5 dB, which level matching must remove.
    ASSERT_TRUE (p->loadSlotFile (BrakTarnProcessor::amp, writeGainCapture (temp.folder, "loud.nam", 3.0f)));

    auto burst = calibrationBurst();
    const auto scale = calibrationScale (burst);
    for (auto& x : burst)
        x *= scale;
    const auto out = render (*p, burst, 512);
    double sum = 0.0;
    for (size_t i = 5120; i < 23552; ++i)
        sum += (double) out.left[i] * out.left[i];
    // The same settled window as in referenceLevelDb, required to land within 0.001 dB of -18.
    EXPECT_NEAR (20.0 * std::log10 (std::sqrt (sum / 18432.0)), -18.0, 1e-3);
}

TEST (CaptureLoader, FailedSlotLoadsKeepThePreviousCaptureAndOnlySetTheMessage)
{
    TempFolder temp;
    auto p = makeProcessor();
    p->setLibraryRoot (temp.folder);
    makeNeutral (*p);
    setParameter (*p, "ampOn", 1.0f);
    const auto good = writeGainCapture (temp.folder.getChildFile ("amps/Pack"), "x.nam", 2.0f);
    ASSERT_TRUE (p->loadSlotFile (BrakTarnProcessor::amp, good));
    // The slot is stored both relative to the library root set above and as a full path.
    EXPECT_EQ (p->parameters.state["modelRel"].toString(), "amps/Pack/x.nam");
    EXPECT_EQ (p->parameters.state["modelPath"].toString(), good.getFullPathName());
    const int count = p->changeCount;

    EXPECT_FALSE (p->loadSlotFile (BrakTarnProcessor::amp, temp.folder.getChildFile ("gone.nam")));
    EXPECT_EQ (p->getLastError(), "File not found: gone.nam");
    // The change counter, the slot path and the stored state must all stay as they were after the
    // failed load.
    EXPECT_EQ (p->changeCount.load(), count);
    EXPECT_EQ (p->getSlotPath (BrakTarnProcessor::amp), good.getFullPathName());
    EXPECT_EQ (p->parameters.state["modelPath"].toString(), good.getFullPathName());

    p->prepareToPlay (48000.0, 256);
    // A constant 0.25 through the still-loaded gain of 2 settles at 0.5.
    EXPECT_FLOAT_EQ (render (*p, std::vector<float> (256, 0.25f), 256).left.back(), 0.5f); // still the gain of 2
}

TEST (CaptureLoader, PassThroughLinearCapturesInBothSlotsGiveTheInputDelayedByTheLatency)
{
    TempFolder temp;
    const auto nam = temp.folder.getChildFile ("unity.nam");
    // A one-tap linear model with weight 1 and no bias passes the input through unchanged.
    testsupport::writeNamFile (nam.getFullPathName().toStdString(), "Linear",
                               { { "receptive_field", 1 }, { "bias", false } }, { 1.0f });
    const auto wav = temp.folder.getChildFile ("unity.wav");
    // A one-sample impulse response of 1, loaded as the amp, is also a pass-through.
    writeWav (wav, { 1.0f }, 48000.0);

    for (double fs : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        auto p = makeProcessor();
        makeNeutral (*p);
        setParameter (*p, "pedalOn", 1.0f);
        setParameter (*p, "ampOn", 1.0f);
        ASSERT_TRUE (p->loadSlotFile (BrakTarnProcessor::pedal, nam)) << p->getLastError();
        ASSERT_TRUE (p->loadSlotFile (BrakTarnProcessor::amp, wav)) << p->getLastError();
        p->prepareToPlay (fs, 512);
        const int latency = p->getLatencySamples();

        const auto input = testTone ((int) fs / 4, fs);
        const auto out = render (*p, input, 512);
        // At 48 kHz nothing is resampled, so the match is almost exact. At other rates the
        // resampling allows errors up to 2e-3.
        const float tolerance = fs == 48000.0 ? 1e-6f : 2.0e-3f;
        float worst = 0.0f;
        // Starting at sample 2000 skips the settling start. It also keeps i - latency from going
        // below zero while the latency is under 2000.
        for (size_t i = 2000; i < input.size(); ++i)
            worst = std::max ({ worst, std::abs (out.left[i] - input[i - (size_t) latency]),
                                std::abs (out.right[i] - input[i - (size_t) latency]) });
        EXPECT_LE (worst, tolerance);
    }
}
