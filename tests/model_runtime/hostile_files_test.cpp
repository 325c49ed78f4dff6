// Capture files made to hurt the reader: deep nesting, nested and wide composite models, sizes
// claimed far beyond the weights present, impossible WAV rates and lengths, special files. Each is
// refused with a message, without any large allocation; files just inside the limits still load.

#include "model_runtime/dsp.h"
#include "model_runtime/model_file.h"
#include "model_runtime/wav_reader.h"

#include "support/alloc_counter.h"
#include "support/error_text.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

namespace
{
using testsupport::errorOf;

// No reader may allocate more than this at once for a file of at most a few hundred kilobytes.
constexpr std::size_t kLargestAllowedAllocation = 32u << 20;

std::string repeat (const std::string& text, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

std::string modelText (const std::string& architecture, const std::string& config, const std::string& weights,
                       const std::string& extra = "")
{
    return R"({"version": "0.5.4", "architecture": ")" + architecture + R"(", "config": )" + config
           + R"(, "weights": [)" + weights + "]" + extra + "}";
}

std::string gainModel (float gain = 1.0f)
{
    return modelText ("Linear", R"({"receptive_field": 1, "bias": false})", std::to_string (gain));
}

// levels Sequential wrappers around one gain model (levels + 1 models deep).
std::string sequentialChain (int levels, float gain = 1.0f)
{
    std::string model = gainModel (gain);
    for (int i = 0; i < levels; ++i)
        model = modelText ("Sequential", R"({"models": [)" + model + "]}", "");
    return model;
}

std::string containerChain (int levels)
{
    std::string model = gainModel();
    for (int i = 0; i < levels; ++i)
        model = modelText ("SlimmableContainer", R"({"submodels": [{"max_value": 1.0, "model": )" + model + "}]}", "");
    return model;
}

std::string sequentialOf (const std::string& child, int count)
{
    std::string models;
    for (int i = 0; i < count; ++i)
        models += (i > 0 ? "," : "") + child;
    return modelText ("Sequential", R"({"models": [)" + models + "]}", "");
}

std::string containerOf (int count)
{
    std::string submodels;
    for (int i = 0; i < count; ++i)
        submodels += (i > 0 ? "," : "") + std::string (R"({"max_value": )") + std::to_string (i + 1) + R"(, "model": )"
                     + gainModel() + "}";
    return modelText ("SlimmableContainer", R"({"submodels": [)" + submodels + "]}", "");
}

std::string tenWeights()
{
    return "0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1";
}

std::string wavenet (int channels, int kernel, int dilation, const std::string& extra_layer_keys = "")
{
    const std::string c = std::to_string (channels);
    return modelText ("WaveNet",
                      R"({"layers": [{"input_size": 1, "condition_size": 1, "channels": )" + c + R"(, "head_size": 1,
                          "head_bias": false, "dilations": [)"
                          + std::to_string (dilation) + R"(], "kernel_size": )"
                          + std::to_string (kernel) + R"(, "activation": "Tanh", "gated": false)" + extra_layer_keys
                          + R"(}], "head": null, "head_scale": 1.0})",
                      tenWeights());
}

std::string lstm (long long layers, int hidden)
{
    return modelText ("LSTM",
                      R"({"num_layers": )" + std::to_string (layers) + R"(, "input_size": 1, "hidden_size": )"
                          + std::to_string (hidden) + "}",
                      tenWeights());
}

std::string linear (long long receptive_field, long long out_channels)
{
    return modelText ("Linear",
                      R"({"receptive_field": )" + std::to_string (receptive_field) + R"(, "bias": false, "out_channels": )"
                          + std::to_string (out_channels) + "}",
                      tenWeights());
}

std::string convnet (int channels, const std::string& dilations)
{
    return modelText ("ConvNet",
                      R"({"channels": )" + std::to_string (channels) + R"(, "dilations": [)" + dilations
                          + R"(], "batchnorm": false, "activation": "Tanh"})",
                      tenWeights());
}

// n weights of 0.
std::string zeros (long long n)
{
    std::string text;
    text.reserve (static_cast<size_t> (2 * n));
    for (long long i = 0; i < n; ++i)
        text += i == 0 ? "0" : ",0";
    return text;
}

// One layer array of `layers` layers of `channels` channels, kernel 2, every dilation `dilation`,
// head size 1 without bias, with the weights it needs: per layer 2c^2 + c (convolution and bias),
// c (mix-in) and c^2 + c (1x1); c for the rechannel, c for the head rechannel and the head scale.
std::string wavenetOfLayers (int channels, int layers, int dilation)
{
    const long long c = channels;
    std::string dilations;
    for (int i = 0; i < layers; ++i)
        dilations += (i > 0 ? "," : "") + std::to_string (dilation);
    return modelText ("WaveNet",
                      R"({"layers": [{"input_size": 1, "condition_size": 1, "channels": )" + std::to_string (channels)
                          + R"(, "head_size": 1, "head_bias": false, "dilations": [)" + dilations
                          + R"(], "kernel_size": 2, "activation": "Tanh", "gated": false}], "head": null, "head_scale": 1.0})",
                      zeros (layers * (3 * c * c + 3 * c) + 2 * c + 1));
}

// The work a one-channel wavenetOfLayers counts: its 6 weights per layer (+ 3), the model and the
// layer array (256 each), and per layer one activation (16) and its fixed cost (256).
long long oneChannelWavenetWork (int layers)
{
    return 6LL * layers + 3 + 256 + 256 + layers * (16LL + 256);
}

std::string workMessage (const std::string& architecture, long long work)
{
    return architecture + ": the work per sample must be at most 98304 (got " + std::to_string (work) + ")";
}

struct Outcome
{
    std::string error;
    std::size_t largestAllocation = 0;
};

Outcome load (const std::filesystem::path& path)
{
    testsupport::ScopedAllocationCounter counter;
    Outcome outcome;
    outcome.error = errorOf ([&] { nam::load_model_file (path); });
    outcome.largestAllocation = counter.largestAllocation();
    return outcome;
}

Outcome loadText (const std::string& text)
{
    testsupport::TemporaryFolder dir;
    testsupport::writeText (dir.file ("hostile.nam"), text);
    return load (dir.file ("hostile.nam"));
}

//==============================================================================
struct RefusedCase
{
    const char* name;
    std::string text;
    std::string error; // a part of the message
};

TEST (HostileModelFiles, AreRefusedWithAMessageAndWithoutALargeAllocation)
{
    const std::string deepArrays = repeat ("[", 10000) + repeat ("]", 10000);
    const std::string deepObjects = repeat (R"({"a":)", 10000) + "1" + repeat ("}", 10000);
    const std::string sequential20x20 = sequentialOf (sequentialOf (gainModel(), 20), 20);
    // Hand count for one layer on 1 input, 1024 more layers on 1024 hidden units, one output:
    // 4*1024*(1+1024) + 6*1024 + 1023 * (4*1024*2048 + 6*1024) + 1*(1024+1) weights.
    const std::string lstmNeeds = "8592036865";

    const RefusedCase cases[] = {
        { "metadata nested 10000 deep", modelText ("Linear", R"({"receptive_field": 1, "bias": false})", "1", R"(, "metadata": )" + deepArrays),
          "nesting deeper than 256 levels" },
        { "config nested 10000 deep", modelText ("Linear", R"({"receptive_field": 1, "bias": false, "x": )" + deepObjects + "}", "1"),
          "nesting deeper than 256 levels" },
        { "Sequential nested 1000 deep", sequentialChain (1000), "nesting deeper than 256 levels" },
        { "Sequential nested 17 models deep", sequentialChain (16), "Models nested deeper than 16 levels are not supported" },
        { "SlimmableContainer nested 17 models deep", containerChain (16),
          "Models nested deeper than 16 levels are not supported" },
        { "Sequential of 10000 models", sequentialOf (gainModel(), 10000),
          "Sequential: the number of models must be at most 256 (got 10000)" },
        { "SlimmableContainer of 300 models", containerOf (300),
          "SlimmableContainer: the number of submodels must be at most 256 (got 300)" },
        { "20 Sequentials of 20 models", sequential20x20, "A model file may hold at most 256 models" },
        { "WaveNet of 30000 channels", wavenet (30000, 3, 1), "WaveNet layer array 0: channels must be at most 1024 (got 30000)" },
        { "WaveNet kernel of 1e9", wavenet (2, 1000000000, 1),
          "WaveNet layer array 0: kernel size must be at most 1024 (got 1000000000)" },
        { "WaveNet dilation of 1e6", wavenet (2, 3, 1000000), "WaveNet layer array 0: dilation must be at most 65536 (got 1000000)" },
        { "WaveNet look-back of 1024 x 1023 x 65536", wavenet (1024, 1024, 65536),
          "must be at most 4194304 (got 68652367872)" },
        { "WaveNet needing a billion weights", wavenet (1024, 1024, 1),
          "Weight mismatch: provided 10 weights, but the model expects more." },
        { "slimmable WaveNet of 30000 channels",
          wavenet (30000, 3, 1, R"(, "slimmable": {"method": "slice_channels_uniform", "kwargs": {"allowed_channels": [2, 30000]}})"),
          "WaveNet layer array 0: channels must be at most 1024 (got 30000)" },
        { "LSTM of 2e9 layers", lstm (2000000000, 8), "LSTM: num_layers must be at most 1024 (got 2000000000)" },
        { "LSTM of 2e9 hidden units", lstm (1, 2000000000), "LSTM: hidden_size must be at most 1024 (got 2000000000)" },
        { "LSTM needing 8.6 billion weights", lstm (1024, 1024), "LSTM: expected " + lstmNeeds + " weights, got 10" },
        { "Linear of 8 million outputs", linear (0, 8000000), "The number of output channels must be at most 64 (got 8000000)" },
        { "Linear of 1e9 taps", linear (1000000000, 1), "Linear receptive_field must be at most 1048576 (got 1000000000)" },
        { "Linear of 2^20 taps and 10 weights", linear (1048576, 1),
          "Linear parameter count does not match impulse responses and output biases" },
        { "ConvNet dilation of 1e9", convnet (2, "1000000000"), "ConvNet: dilation must be at most 65536 (got 1000000000)" },
        { "ConvNet of 100000 channels", convnet (100000, "1"), "ConvNet: channels must be at most 1024 (got 100000)" },
        { "ConvNet of 1024 channels and 10 weights", convnet (1024, "1, 2, 4, 8, 16, 32, 64, 128"),
          "Not enough weights to initialize ConvNet" },
        // Files inside every size limit that no computer could play in real time, each with the
        // weights it needs. The work by hand, in multiply-adds (see nam::limits): an LSTM layer
        // runs on hidden sizes padded to 8; its 4H x (inputs + H) + 4H multiply-adds count 3 each,
        // its 5H activations 16 each, every layer and the model 256, the head out x H.
        { "LSTM of 1024 layers of 1 unit",
          modelText ("LSTM", R"({"num_layers": 1024, "input_size": 1, "hidden_size": 1})",
                     zeros (1024 * (4 * 2 + 6) + 2)),
          // first layer 3 x (4*8*(1+8) + 32) + 16*40 + 256, the others 3 x (4*8*16 + 32) + 16*40 + 256
          workMessage ("LSTM", 256 + 8 + (3 * 320 + 640 + 256) + 1023LL * (3 * 544 + 640 + 256)) },
        // clang-format off
        { "LSTM of 256 units", modelText ("LSTM", R"({"num_layers": 1, "input_size": 1, "hidden_size": 256})",
                                          zeros (4 * 256 * 257 + 6 * 256 + 257)),
          workMessage ("LSTM", 256 + 256 + 3LL * (4 * 256 * 257 + 4 * 256) + 16 * 5 * 256 + 256) },
        // clang-format on
        { "WaveNet of 1024 layers of 1 channel", wavenetOfLayers (1, 1024, 1),
          workMessage ("WaveNet", oneChannelWavenetWork (1024)) },
        { "ConvNet of 1024 blocks of 1 channel",
          modelText ("ConvNet", R"({"channels": 1, "dilations": [)" + repeat ("1,", 1023) + R"(1], "batchnorm": false, "activation": "Tanh"})",
                     zeros (1024 * 3 + 2)),
          // 3 weights a block and 2 for the head; per block one activation and 256; the model 256
          workMessage ("ConvNet", 1024 * 3 + 2 + 1024LL * (16 + 256) + 256) },
        { "Linear of 2^17 taps on the direct path",
          modelText ("Linear", R"({"receptive_field": 131072, "bias": false, "implementation": "direct"})",
                     zeros (131072)),
          workMessage ("Linear", 256 + 131072) },
        { "WaveNet whose prewarm runs 4194305 samples",
          wavenetOfLayers (1, 64, 65536),
          "WaveNet: the work of the prewarm (work per sample x prewarm samples) must be at most 4718592000 (got "
              + std::to_string (oneChannelWavenetWork (64) * (1 + 64LL * 65536)) + ")" },
        { "Sequential of two WaveNets, each within the limit", sequentialOf (wavenetOfLayers (1, 200, 1), 2),
          workMessage ("WaveNet", 2 * oneChannelWavenetWork (200)) },
        { "more than 2097152 values", modelText ("Linear", R"({"receptive_field": 1, "bias": false})", zeros (2097153)),
          "]: more than 2097152 values" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = loadText (c.text);
        EXPECT_NE (outcome.error.find (c.error), std::string::npos) << outcome.error;
        if (testsupport::countsMalloc())
            EXPECT_LT (outcome.largestAllocation, kLargestAllowedAllocation);
    }
}

TEST (HostileModelFiles, FilesJustInsideTheLimitsStillLoadAndRun)
{
    struct Case
    {
        const char* name;
        std::string text;
        float gain;
    };
    const Case cases[] = {
        // clang-format off
        { "brackets inside strings do not count", modelText ("Linear", R"({"receptive_field": 1, "bias": false})", "0.5",
                                                              R"(, "metadata": {"note": ")" + repeat ("[{", 5000) + "\"}"),
          0.5f },
        { "metadata nested 250 deep", modelText ("Linear", R"({"receptive_field": 1, "bias": false})", "0.5",
                                                 R"(, "metadata": )" + repeat ("[", 250) + repeat ("]", 250)),
          0.5f },
        // clang-format on
        { "deep text after the model is not read",
          modelText ("Linear", R"({"receptive_field": 1, "bias": false})", "0.5") + repeat ("[", 10000), 0.5f },
        { "Sequential 16 models deep", sequentialChain (15, 0.25f), 0.25f },
        { "SlimmableContainer 16 models deep", containerChain (15), 1.0f },
        { "Sequential of 255 models", sequentialOf (gainModel(), 255), 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testsupport::TemporaryFolder dir;
        testsupport::writeText (dir.file ("model.nam"), c.text);
        // Twice: the per-file model count starts again with each file.
        for (int pass = 0; pass < 2; ++pass)
        {
            std::unique_ptr<nam::DSP> model;
            ASSERT_EQ (errorOf ([&] { model = nam::load_model_file (dir.file ("model.nam")); }), "(no exception)");
            model->Reset (48000.0, 4);
            float in[4] = { 1.0f, -1.0f, 0.5f, 0.0f }, out[4] = {};
            float* inputs[] = { in };
            float* outputs[] = { out };
            model->Process (inputs, outputs, 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ (out[i], c.gain * in[i]);
        }
    }
}

TEST (HostileModelFiles, TheWorkPerSampleLimitHoldsAtItsEdgeAndCountsOneChildOfAContainer)
{
    // 351 one-channel layers count 98093, 352 count 98371: the limit (98304) lies between.
    ASSERT_LE (oneChannelWavenetWork (351), 98304);
    ASSERT_GT (oneChannelWavenetWork (352), 98304);
    EXPECT_EQ (loadText (wavenetOfLayers (1, 351, 1)).error, "(no exception)");
    EXPECT_NE (loadText (wavenetOfLayers (1, 352, 1)).error.find (workMessage ("WaveNet", oneChannelWavenetWork (352))),
               std::string::npos);

    // A SlimmableContainer runs one child at a time: two children within the limit load, and the
    // container counts as its largest child, so one more such model beside it is too much.
    const std::string child = wavenetOfLayers (1, 200, 1);
    // clang-format off
    const std::string container = modelText ("SlimmableContainer", R"({"submodels": [{"max_value": 0.5, "model": )" + child
                                                                       + R"(}, {"max_value": 1.0, "model": )" + child + "}]}",
                                             "");
    // clang-format on
    EXPECT_EQ (loadText (container).error, "(no exception)");
    const std::string chain = modelText ("Sequential", R"({"models": [)" + container + "," + child + "]}", "");
    EXPECT_NE (loadText (chain).error.find (workMessage ("WaveNet", 2 * oneChannelWavenetWork (200))), std::string::npos)
        << loadText (chain).error;
}

TEST (HostileModelFiles, AConvNetAtTheLookBackLimitAllocatesWhatItKeeps)
{
    // 64 channels, one block of dilation 65536: the block keeps its one input channel twice its
    // dilation back plus a block (0.5 MB), the model its input a dilation plus 32 blocks back
    // (131072 samples, 0.5 MB); the head needs only a block of 64 channels. Nothing near the
    // 32 x (dilation) x 64 channels (512 MB) of a history-long head input.
    const std::string model = modelText ("ConvNet",
                                         R"({"channels": 64, "dilations": [65536], "batchnorm": false, "activation": "Tanh"})",
                                         zeros (2 * 64 + 64 + 65));
    testsupport::TemporaryFolder dir;
    testsupport::writeText (dir.file ("convnet.nam"), model);
    testsupport::ScopedAllocationCounter counter;
    const auto error = errorOf ([&] {
        auto loaded = nam::load_model_file (dir.file ("convnet.nam"));
        loaded->ResetAndPrewarm (48000.0, 512);
    });
    EXPECT_EQ (error, "(no exception)");
    if (testsupport::countsMalloc())
        EXPECT_LT (counter.largestAllocation(), std::size_t (1) << 20);
}

//==============================================================================
TEST (HostileWavImpulseResponses, AreRefusedWithAMessage)
{
    struct Case
    {
        const char* name;
        uint32_t rate;
        size_t frames;
        std::string reason;
    };
    const Case cases[] = {
        { "1 Hz", 1, 64, "sample rate must be 8000 to 384000 Hz" },
        { "7999 Hz", 7999, 64, "sample rate must be 8000 to 384000 Hz" },
        { "384001 Hz", 384001, 64, "sample rate must be 8000 to 384000 Hz" },
        { "10 s and one sample at 8 kHz", 8000, 80001, "longer than 10 seconds" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        testsupport::TemporaryFolder dir;
        const auto path = dir.file ("ir.wav");
        testsupport::writeWav (path, { std::vector<float> (c.frames, 0.01f) }, c.rate);
        EXPECT_EQ (errorOf ([&] { nam::load_model_file (path); }),
                   "Could not load WAV impulse response [" + path.string() + "]: " + c.reason);
    }

    // The limits themselves are accepted.
    testsupport::TemporaryFolder dir;
    for (uint32_t rate : { 8000u, 384000u })
    {
        testsupport::writeWav (dir.file ("ok.wav"), { std::vector<float> (rate * 10, 0.01f) }, rate);
        double readRate = 0.0;
        int channels = 0;
        EXPECT_EQ (errorOf ([&] { nam::read_wav_impulse_response (dir.file ("ok.wav"), readRate, channels); }),
                   "(no exception)");
        EXPECT_EQ (readRate, rate);
    }
}

TEST (HostileFiles, SpecialFilesAreNeverOpened)
{
    // Opening a FIFO would block until a writer appears: both readers must refuse it at once.
    testsupport::TemporaryFolder dir;
    const auto namFifo = dir.file ("pipe.nam"), wavFifo = dir.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (namFifo.c_str(), 0600), 0);
    ASSERT_EQ (::mkfifo (wavFifo.c_str(), 0600), 0);
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (namFifo); }),
               "Could not validate .nam file [" + namFifo.string() + "]: file could not be read.");
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (wavFifo); }),
               "Could not load WAV impulse response [" + wavFifo.string() + "]: not a regular file");
    EXPECT_EQ (errorOf ([&] { nam::load_model_file ("/dev/zero"); }),
               "Could not validate .nam file [/dev/zero]: file could not be read.");
}

TEST (HostileFiles, AMessageNeverCarriesTheContentOfAFileThatIsNotAModel)
{
    // A path aimed at another file (a password file, a key) must not show its content in the
    // status line: only where parsing stopped.
    testsupport::TemporaryFolder dir;
    for (const char* text : { "root:x:0:0:SECRET", "{\"SECRET\": SECRETVALUE}", "[1, 2, SECRET" })
    {
        SCOPED_TRACE (text);
        testsupport::writeText (dir.file ("passwd"), text);
        const auto error = errorOf ([&] { nam::load_model_file (dir.file ("passwd")); });
        EXPECT_EQ (error.rfind ("Could not parse .nam file [" + dir.file ("passwd").string() + "]: ", 0), 0u) << error;
        EXPECT_EQ (error.find ("SECRET"), std::string::npos) << error;
    }
}
} // namespace
