// Linear (impulse-response) models: channel rules, weight layout, configuration reading, rate
// adaptation, errors, ".nam" and ".wav" loading and allocation-free processing.

#include "model_runtime/linear.h"
#include "model_runtime/model_file.h"
#include "model_runtime/registry.h"

#include "model_runtime/architecture_test_util.h"
#include "support/alloc_counter.h"
#include "support/nam_file_writer.h"
#include "support/wav_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using nam::Linear;

// Runs fn and passes only if it throws exactly Exception with a what() text equal to message. Any
// other std::exception is recorded as a failure with its text. An exception not derived from
// std::exception is not caught here and ends the test.
template <typename Exception, typename Fn>
void expectThrowWithMessage (Fn&& fn, const std::string& message)
{
    try
    {
        fn();
        // Reached only when fn returned normally.
        ADD_FAILURE() << "expected an exception with message: " << message;
    }
    catch (const Exception& e)
    {
        EXPECT_EQ (std::string (e.what()), message);
    }
    catch (const std::exception& e)
    {
        ADD_FAILURE() << "wrong exception type, message: " << e.what();
    }
}

// Builds the record a loader would produce and passes it through create_model, so config parsing,
// registry lookup and weight checks all run as they would for a real file. The rate argument
// becomes the training rate, and it defaults to 48000.
std::unique_ptr<nam::DSP> buildFromConfig (const nlohmann::json& config, std::vector<float> weights,
                                           double rate = 48000.0)
{
    nam::ModelFileData data;
    data.version = "0.7.0";
    data.architecture = "Linear";
    data.config = config;
    data.weights = std::move (weights);
    data.expected_sample_rate = rate;
    return nam::create_model (data);
}

//==============================================================================
TEST (LinearChannels, EqualCountsShareOneResponseAndOneBias)
{
    // Two inputs, two outputs with bias: rf + 1 weights.
    Linear model (2, 2, 2, true, { 1.0f, 0.5f, 0.25f }, 48000.0, nam::linear::kDirect);
    model.Reset (48000.0, 4);
    // The bias is the last weight (0.25), and taps {1, 0.5} are shared by both channels. Channel 1
    // traces as y0 = 0 + 0.25, y1 = 2 x 1 + 0.25 = 2.25, y2 = 2 x 0.5 + 0.25 = 1.25. So the first
    // weight applies to the current sample and the second to the previous one.
    const auto out = archtest::runBlocks (model, { { 1, 0, 0 }, { 0, 2, 0 } }, 4);
    EXPECT_THAT (out[0], ::testing::ElementsAre (1.25f, 0.75f, 0.25f));
    EXPECT_THAT (out[1], ::testing::ElementsAre (0.25f, 2.25f, 1.25f));
}

TEST (LinearChannels, OneInputTwoOutputsGivesEachOutputItsOwnResponse)
{
    // A stereo impulse response: the first rf weights are output 0's.
    Linear model (1, 2, 2, false, { 1.0f, 2.0f, 3.0f, 4.0f }, 48000.0, nam::linear::kDirect);
    model.Reset (48000.0, 8);
    // Output 0 uses taps {1, 2} and output 1 uses {3, 4}, both fed by input 1, 1, 0. Output 1
    // traces as 3, 4 + 3 = 7, 4.
    const auto out = archtest::runBlocks (model, { { 1, 1, 0 } }, 8);
    EXPECT_THAT (out[0], ::testing::ElementsAre (1.0f, 3.0f, 2.0f));
    EXPECT_THAT (out[1], ::testing::ElementsAre (3.0f, 7.0f, 4.0f));
}

TEST (LinearChannels, TwoInputsOneOutputAddBothConvolutionsAndOneBias)
{
    // With rf 1 each input gets its own tap (2 for input 0, 3 for input 1), and one bias of 0.5
    // follows. This gives y0 = 2 x 1 + 0.5 = 2.5 and y1 = 3 x 1 + 0.5 = 3.5.
    Linear model (2, 1, 1, true, { 2.0f, 3.0f, 0.5f }, 48000.0, nam::linear::kDirect);
    model.Reset (48000.0, 8);
    const auto out = archtest::runBlocks (model, { { 1, 0 }, { 0, 1 } }, 8);
    EXPECT_THAT (out[0], ::testing::ElementsAre (2.5f, 3.5f));
}

TEST (LinearChannels, InvalidShapesAndWeightCountsAreRejected)
{
    // Two inputs with three outputs is neither equal counts nor a single channel on one side.
    expectThrowWithMessage<std::runtime_error> (
        [] { Linear (2, 3, 1, false, { 1, 1, 1 }, 48000.0, 0); },
        "Linear requires equal channel counts or one input/output channel");
    // With rf 3 and no bias exactly 3 weights are needed, so lists that are too short and too long
    // both fail.
    for (const auto& weights : { std::vector<float> { 1, 2 }, std::vector<float> { 1, 2, 3, 4 } })
        expectThrowWithMessage<std::runtime_error> (
            [&] { Linear (1, 1, 3, false, weights, 48000.0, 0); },
            "Linear parameter count does not match impulse responses and output biases");
    // One input, two outputs with bias: 2 x rf + 2 weights.
    EXPECT_NO_THROW (Linear (1, 2, 3, true, std::vector<float> (8, 0.0f), 48000.0, 0));
    expectThrowWithMessage<std::runtime_error> ([] { Linear (1, 2, 3, true, std::vector<float> (7, 0.0f), 48000.0, 0); },
                                                "Linear parameter count does not match impulse responses and output biases");
}

//==============================================================================
TEST (LinearConfigReader, ImplementationNamesAreReadWithoutRegardToCase)
{
    // Each name maps to a requested implementation code, with 0 for auto, 1 for direct and 2 for
    // partitioned. Hyphen and underscore spellings of the partitioned name both match.
    const std::vector<std::pair<std::string, int>> cases = {
        // clang-format off
        { "auto", 0 },          { "AUTO", 0 },           { "direct", 1 },          { "Legacy", 1 },
        { "old", 1 },           { "fft", 2 },            { "FfT", 2 },             { "partitioned_fft", 2 },
        { "Partitioned-FFT", 2 }
        // clang-format on
    };
    for (const auto& [name, expected] : cases)
    {
        SCOPED_TRACE (name);
        auto model = buildFromConfig ({ { "receptive_field", 1 }, { "bias", false }, { "implementation", name } }, { 1.0f });
        // This checks the requested code, not the active one, which Reset may change under auto.
        EXPECT_EQ (dynamic_cast<Linear&> (*model).GetRequestedImplementation(), expected);
    }
    // The error quotes the name exactly as the config spelled it.
    expectThrowWithMessage<std::runtime_error> (
        [] { buildFromConfig ({ { "receptive_field", 1 }, { "bias", false }, { "implementation", "Fast" } }, { 1.0f }); },
        "Unsupported Linear implementation: Fast");
}

TEST (LinearConfigReader, KeysAreCheckedForTypeAndPresence)
{
    // A bias of 1 is not converted to true, and the json library's own type error reaches the
    // caller.
    expectThrowWithMessage<nlohmann::json::type_error> (
        [] { buildFromConfig ({ { "receptive_field", 1 }, { "bias", 1 } }, { 1.0f }); },
        "[json.exception.type_error.302] type must be boolean, but is number");
    EXPECT_THROW (buildFromConfig ({ { "bias", false } }, { 1.0f }), nlohmann::json::out_of_range);
    EXPECT_THROW (buildFromConfig ({ { "receptive_field", 1 } }, { 1.0f }), nlohmann::json::out_of_range);
    // The negative field is reported before any weight count check, which is why the empty weight
    // list does not matter here.
    expectThrowWithMessage<std::runtime_error> (
        [] { buildFromConfig ({ { "receptive_field", -2 }, { "bias", false } }, {}); },
        "Linear receptive_field must not be negative");

    // With in_channels absent the model has one input. Two outputs at rf 2 with bias need 2 x 2 +
    // 2 = 6 weights: the two responses come first, then one bias per output.
    auto model = buildFromConfig ({ { "receptive_field", 2 }, { "bias", true }, { "out_channels", 2 } }, { 1, 2, 3, 4, 5, 6 });
    EXPECT_EQ (model->NumInputChannels(), 1);
    EXPECT_EQ (model->NumOutputChannels(), 2);
    EXPECT_THAT (dynamic_cast<Linear&> (*model).GetBiases(), ::testing::ElementsAre (5.0f, 6.0f));
}

TEST (LinearConfigReader, TheArchitecturesOfThisFamilyAreRegistered)
{
    for (const char* name : { "Linear", "LSTM", "ConvNet", "Sequential", "SlimmableContainer" })
        EXPECT_TRUE (nam::ArchitectureRegistry::Instance().Has (name)) << name;
}

//==============================================================================
TEST (LinearSampleRate, AResponseTrainedAt44100IsResampledWhenResetAt48000)
{
    // A constant response stays constant inside (Catmull-Rom through equal points), scaled by 44100/48000.
    Linear model (1, 1, 1000, false, std::vector<float> (1000, 1.0f), 44100.0, nam::linear::kAuto);
    // The training rate is known here, so Reset may resample the response. Before any Reset, auto
    // resolves to direct.
    EXPECT_TRUE (model.AdaptsToSampleRate());
    EXPECT_EQ (model.GetActiveImplementation(), nam::linear::kDirect);

    model.Reset (48000.0, 64);
    // The new length is 1000 x 48000 / 44100 = 1088.4, rounded up to 1089. Auto then switches to
    // the partitioned path for the longer response.
    ASSERT_EQ (model.GetReceptiveField(), 1089);
    EXPECT_EQ (model.PrewarmSampleCount(), 1089);
    EXPECT_EQ (model.GetActiveImplementation(), nam::linear::kPartitioned);
    const auto& response = model.GetProcessingResponses().front();
    // The first and last few taps are skipped because interpolation there reads the zeros past
    // each end. Inside the range, each tap is scaled by 44100/48000 = 0.91875, so more taps of
    // smaller value keep the overall gain.
    for (int i = 2; i < 1085; ++i)
        ASSERT_FLOAT_EQ (response[static_cast<size_t> (i)], 44100.0f / 48000.0f) << i;

    // Resampling always starts from the original: 44100 then 48000 equals 48000 alone.
    const auto once = response;
    // Going back to the training rate gives back the original 1000 taps bit for bit.
    model.Reset (44100.0, 64);
    EXPECT_EQ (model.GetReceptiveField(), 1000);
    EXPECT_EQ (model.GetProcessingResponses().front(), std::vector<float> (1000, 1.0f));
    model.Reset (48000.0, 64);
    EXPECT_EQ (model.GetProcessingResponses().front(), once);
}

TEST (LinearSampleRate, ResampledSamplesFollowTheCatmullRomFormula)
{
    const std::vector<float> source = { 0.0f, 1.0f, -0.5f, 0.25f, 2.0f };
    const double a = 48000.0, b = 96000.0;
    // Doubling the rate turns 5 taps into 10. Output tap i sits at source position i / 2.
    const auto result = nam::resample_impulse_response (source, a, b);
    ASSERT_EQ (result.size(), 10u);
    // Source samples outside 0..4 count as zero, matching how the ends are interpolated.
    auto x = [&] (long k) { return k < 0 || k >= 5 ? 0.0 : static_cast<double> (source[static_cast<size_t> (k)]); };
    for (size_t i = 0; i < result.size(); ++i)
    {
        const double t = static_cast<double> (i) / 2.0;
        const long k = static_cast<long> (std::floor (t));
        const double f = t - k;
        // Catmull-Rom in its textbook form: 0.5 * (2q + (-p + r) f + (2p - 5q + 4r - s) f^2 + (-p + 3q - 3r + s) f^3)
        const double p = x (k - 1), q = x (k), r = x (k + 1), s = x (k + 2);
        const double y = 0.5 * (2 * q + (-p + r) * f + (2 * p - 5 * q + 4 * r - s) * f * f + (-p + 3 * q - 3 * r + s) * f * f * f);
        // Each interpolated value is scaled by a / b = 0.5. For example, i = 3 gives t = 1.5, k =
        // 1 and f = 0.5, with p, q, r, s = 0, 1, -0.5, 0.25. That yields y = 0.265625 and an
        // expected tap of 0.1328125. Even i gives f = 0, so result[2] is 1.0 x 0.5.
        EXPECT_NEAR (result[i], 0.5 * y, 1e-7) << i;
    }
}

TEST (LinearSampleRate, AnUnknownTrainingRateIsNeverResampled)
{
    // A training rate of -1 means unknown.
    Linear model (1, 1, 3, false, { 1.0f, 2.0f, 3.0f }, -1.0, 0);
    EXPECT_FALSE (model.AdaptsToSampleRate());
    model.Reset (96000.0, 16);
    EXPECT_EQ (model.GetProcessingResponses().front(), (std::vector<float> { 1.0f, 2.0f, 3.0f }));
}

TEST (LinearSampleRate, ResetRejectsBadArgumentsAndLeavesTheModelUnchanged)
{
    Linear model (1, 1, 2, false, { 1.0f, 0.5f }, 48000.0, 0);
    model.Reset (48000.0, 16);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero, negative, NaN and infinite processing rates are all rejected with one message.
    for (const double rate : { 0.0, -48000.0, nan, std::numeric_limits<double>::infinity() })
        expectThrowWithMessage<std::invalid_argument> ([&] { model.Reset (rate, 16); },
                                                       "Linear processing sample rate must be finite and positive");
    expectThrowWithMessage<std::invalid_argument> ([&] { model.Reset (48000.0, -1); },
                                                   "Linear maximum buffer size must be non-negative");
    expectThrowWithMessage<std::length_error> ([&] { model.Reset (48000.0, 70000000); },
                                               "Linear input buffer is too large");
    // A negative size given to SetMaxBufferSize reports the length error, not the invalid-argument
    // error that Reset gives.
    expectThrowWithMessage<std::length_error> ([&] { model.SetMaxBufferSize (-3); }, "Linear input buffer is too large");
    // After every failed call, the buffer size and response set by the successful Reset are still
    // in effect.
    EXPECT_EQ (model.GetMaxBufferSize(), 16);
    EXPECT_THAT (archtest::runMono (model, { 1, 0, 0 }, 16), ::testing::ElementsAre (1.0f, 0.5f, 0.0f));

    for (const double training : { 0.0, -2.0, nan })
    {
        // The constructor accepts these training rates, and only Reset rejects them.
        Linear bad (1, 1, 1, false, { 1.0f }, training, 0);
        expectThrowWithMessage<std::invalid_argument> (
            [&] { bad.Reset (48000.0, 16); },
            "Linear training sample rate must be finite and positive, or unknown (-1)");
    }

    // Stretching 50000 taps from 1 Hz to 48 kHz would need 2.4e9 samples.
    Linear huge (1, 1, 50000, false, std::vector<float> (50000, 0.0f), 1.0, 0);
    expectThrowWithMessage<std::length_error> ([&] { huge.Reset (48000.0, 16); },
                                               "Resampled Linear impulse response is too large");
    // The failed resample leaves the original 50000 taps in place.
    EXPECT_EQ (huge.GetReceptiveField(), 50000);
}

//==============================================================================
TEST (LinearProcessing, BlocksOfAnySizeGiveTheSameOutputAsOneLongRun)
{
    const auto response = archtest::randomSignal (300, 17u, 0.1f);
    const auto input = archtest::randomSignal (3000, 18u);
    Linear reference (1, 1, 300, false, response, 48000.0, nam::linear::kDirect);
    // The reference processes everything in one 3000-sample block. Every block size below is at
    // most the 1024 maximum, so only carried history can make the results match.
    reference.Reset (48000.0, 3000);
    const auto expected = archtest::runMono (reference, input, 3000);
    for (const int block : { 1, 5, 64, 299, 1024 })
    {
        SCOPED_TRACE (block);
        Linear model (1, 1, 300, false, response, 48000.0, nam::linear::kDirect);
        model.Reset (48000.0, 1024);
        const auto output = archtest::runMono (model, input, block);
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_NEAR (output[n], expected[n], 1e-5) << n;
    }
}

TEST (LinearProcessing, ABlockLongerThanTheMaximumIsComputedAsIfSilencePrecededIt)
{
    for (const int implementation : { nam::linear::kDirect, nam::linear::kPartitioned })
    {
        SCOPED_TRACE (implementation);
        Linear model (1, 1, 3, false, { 1.0f, 1.0f, 1.0f }, 48000.0, implementation);
        // The maximum block is 2, but the second call passes 5 samples.
        model.Reset (48000.0, 2);
        archtest::runMono (model, { 5.0f, 5.0f }, 2);
        const auto out = archtest::runMono (model, { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }, 5);
        // The result is the running sum of the last three of 1..5 with zeros before them: 1, 3, 6,
        // 2 + 3 + 4 = 9, 3 + 4 + 5 = 12. The earlier 5s play no part.
        EXPECT_THAT (out, ::testing::ElementsAre (1.0f, 3.0f, 6.0f, 9.0f, 12.0f));
    }
    // A long response: the partitioned stages forget the earlier input too.
    const auto response = archtest::randomSignal (3000, 51u, 0.05f);
    Linear reference (1, 1, 3000, false, response, 48000.0, nam::linear::kAuto);
    reference.Reset (48000.0, 5000);
    const auto input = archtest::randomSignal (5000, 52u);
    const auto expected = archtest::runMono (reference, input, 5000);
    Linear model (1, 1, 3000, false, response, 48000.0, nam::linear::kAuto);
    model.Reset (48000.0, 64);
    // This fills the partitioned history with 4000 unrelated samples before the oversized block.
    archtest::runMono (model, archtest::randomSignal (4000, 53u), 64);
    const auto out = archtest::runMono (model, input, 5000);
    for (size_t n = 0; n < input.size(); ++n)
        ASSERT_NEAR (out[n], expected[n], 1e-5) << n;
}

TEST (LinearProcessing, PrewarmOnlyClearsTheHistory)
{
    Linear model (1, 1, 2, false, { 1.0f, 1.0f }, 48000.0, nam::linear::kDirect);
    model.Reset (48000.0, 4);
    archtest::runMono (model, { 3.0f }, 4);
    // Without clearing, the leftover 3 would make the first output 1 + 3 = 4 instead of 1.
    model.Prewarm();
    EXPECT_THAT (archtest::runMono (model, { 1.0f, 0.0f }, 4), ::testing::ElementsAre (1.0f, 1.0f));
}

TEST (LinearProcessing, ProcessAllocatesNothingOnEitherPathAfterReset)
{
    for (const int implementation : { nam::linear::kDirect, nam::linear::kPartitioned })
    {
        SCOPED_TRACE (implementation);
        // One input and two outputs at rf 700 with bias need 2 x 700 + 2 = 1402 weights.
        Linear model (1, 2, 700, true, std::vector<float> (1402, 0.01f), 48000.0, implementation);
        model.Reset (48000.0, 256);
        std::vector<float> in (256, 0.25f), left (256), right (256);
        float* inPointer = in.data();
        float* outPointers[] = { left.data(), right.data() };
        // Allocations are counted only from here on, after Reset has sized everything.
        testsupport::ScopedAllocationCounter counter;
        for (int block = 0; block < 100; ++block)
            model.Process (&inPointer, outPointers, 1 + (block * 37) % 256);
        EXPECT_EQ (counter.allocations(), 0);
    }
}

//==============================================================================
TEST (LinearFiles, AOneTapPassThroughIsExactFromANamFileAndAFloatWav)
{
    testsupport::TemporaryFolder dir;
    // A one-tap unit response with no bias, written once as a model file and once as a float WAV.
    testsupport::writeNamFile (dir.file ("pass.nam"), "Linear", { { "receptive_field", 1 }, { "bias", false } }, { 1.0f });
    testsupport::writeWav (dir.file ("pass.wav"), { { 1.0f } }, 48000, testsupport::WavSampleFormat::float32);

    const auto input = archtest::randomSignal (2048, 31u);
    for (const char* name : { "pass.nam", "pass.wav" })
    {
        SCOPED_TRACE (name);
        auto model = nam::load_model_file (dir.file (name));
        // For the WAV, the file's 48000 Hz becomes the training rate, so ResetAndPrewarm at the
        // same rate does no resampling.
        EXPECT_EQ (model->GetExpectedSampleRate(), 48000.0);
        model->ResetAndPrewarm (48000.0, 512);
        // A unit tap must reproduce the input exactly, with no tolerance.
        EXPECT_EQ (archtest::runMono (*model, input, 512), input);
    }
}

TEST (LinearFiles, WavImpulseResponsesOfEveryFormatLoadAsCaptures)
{
    testsupport::TemporaryFolder dir;
    const std::vector<float> left = { 0.5f, -0.25f, 0.125f, 0.0625f }, right = { -0.75f, 0.375f, 0.0f, 0.1f };
    using testsupport::WavSampleFormat;
    for (const auto format : { WavSampleFormat::pcm16, WavSampleFormat::pcm24, WavSampleFormat::pcm32, WavSampleFormat::float32 })
    {
        for (const bool stereo : { false, true })
        {
            SCOPED_TRACE (std::to_string (testsupport::bitsOf (format)) + (stereo ? " stereo" : " mono"));
            std::vector<std::vector<float>> channels = { left };
            if (stereo)
                channels.push_back (right);
            // The same path is rewritten for every format and channel count.
            const auto path = dir.file ("ir.wav");
            testsupport::writeWav (path, channels, 48000, format);

            auto model = nam::load_model_file (path);
            ASSERT_EQ (model->NumInputChannels(), 1);
            // A WAV loads as one input with one output per file channel.
            ASSERT_EQ (model->NumOutputChannels(), static_cast<int> (channels.size()));
            model->ResetAndPrewarm (48000.0, 16);
            // A unit impulse followed by zeros makes the first four outputs equal the stored taps.
            const auto out = archtest::runBlocks (*model, { { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f } }, 16);
            for (size_t c = 0; c < channels.size(); ++c)
                for (size_t n = 0; n < 4; ++n)
                {
                    // PCM taps are the stored integer divided by 2^(bits - 1), so a 16-bit tap is
                    // its integer over 32768. Float taps pass through unchanged.
                    const double expected = format == WavSampleFormat::float32
                                                ? channels[c][n]
                                                : testsupport::pcmValue (channels[c][n], testsupport::bitsOf (format))
                                                      / std::ldexp (1.0, testsupport::bitsOf (format) - 1);
                    EXPECT_EQ (out[c][n], static_cast<float> (expected)) << c << "," << n;
                }
        }
    }
}
} // namespace
