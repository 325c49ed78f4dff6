// Captures at the runtime's limits: for each architecture the most expensive file the limits let
// through (the largest work per sample, the longest prewarm at that work, the most weights, the
// most kept past values), next to the standard WaveNet capture they are measured against.
//
// BM_CaptureAtTheLimits: real-time factor at 48 kHz in blocks of 64 (realtime_factor: seconds of
// audio per second of processing; below 1 the capture could not play).
// BM_LoadAtTheLimits: one load as the amp does it (read and build the file, reset and prewarm for
// blocks of 512, run the 24000-sample calibration burst), in seconds per iteration.
// Each row's file is written to the temporary folder once per run (zero-padded random weights, so
// the text is as long as a real capture's).

#include "model_runtime/dsp.h"
#include "model_runtime/limits.h"
#include "model_runtime/lstm.h"
#include "model_runtime/model_file.h"
#include "wavenet/wavenet.h"
#include "wavenet/wavenet_config.h"
#include "bench_util.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;
// One rate for reading configs, prewarming, the files' sample_rate and the real-time counter.
constexpr double kRate = 48000.0;

// One row of the table; weights is how many values fileFor writes into the file's weights array,
// so it must match what the loader expects for that architecture and config.
struct Row
{
    std::string name;
    std::string architecture;
    json config;
    long long weights;
};

// One WaveNet layer array with condition size 1, Tanh, ungated and a head bias.
json wavenetArray (int input, int channels, int head, int kernel, const std::vector<int>& dilations)
{
    // clang-format off
    return { { "input_size", input }, { "condition_size", 1 }, { "channels", channels }, { "kernel_size", kernel },
             { "dilations", dilations }, { "activation", "Tanh" }, { "gated", false }, { "head_size", head },
             { "head_bias", true } };
    // clang-format on
}

json wavenet (const std::vector<json>& arrays)
{
    return { { "layers", arrays }, { "head", nullptr }, { "head_scale", 0.02 } };
}

// Counted by the runtime's own config reader, so the written file has exactly as many weights as
// the loader will read.
long long wavenetWeights (const json& config)
{
    const auto read = nam::wavenet::read_wavenet_config (config, kRate);
    return nam::wavenet::count_wavenet_weights (read.layer_array_params, read.head);
}

Row wavenetRow (const std::string& name, const json& config)
{
    return { name, "WaveNet", config, wavenetWeights (config) };
}

Row lstmRow (const std::string& name, int layers, int hidden)
{
    // clang-format off
    return { name, "LSTM", { { "num_layers", layers }, { "input_size", 1 }, { "hidden_size", hidden } },
             nam::lstm::LSTM::WeightCount (layers, 1, hidden, 1) };
    // clang-format on
}

// For 208 channels and dilations { 1, 2 }: 209, plus 2 * 208 * 1 + 208 = 624 for the first block
// (which multiplies by 1, not channels), plus 2 * 208 * 208 + 208 = 86736, giving 87569.
Row convnetRow (const std::string& name, int channels, const std::vector<int>& dilations)
{
    long long weights = channels + 1;
    for (size_t b = 0; b < dilations.size(); ++b)
        weights += 2LL * channels * (b == 0 ? 1 : channels) + channels;
    return { name, "ConvNet", { { "channels", channels }, { "dilations", dilations }, { "batchnorm", false }, { "activation", "Tanh" } }, weights };
}

// Taps times outputs, for example 48000 * 36 = 1,728,000.
Row linearRow (const std::string& name, int taps, int outputs, const char* implementation)
{
    // clang-format off
    return { name, "Linear",
             { { "receptive_field", taps }, { "bias", false }, { "out_channels", outputs },
               { "implementation", implementation } },
             static_cast<long long> (taps) * outputs };
    // clang-format on
}

std::vector<int> repeated (int value, int count)
{
    return std::vector<int> (static_cast<size_t> (count), value);
}

const std::vector<Row>& rows()
{
    // Built once, on the first call; rows() is called for labels, file writing and registration,
    // all sharing this table.
    static const std::vector<Row> table = [] {
        // 1, 2, 4 … 512.
        std::vector<int> standardDilations;
        for (int i = 0; i < 10; ++i)
            standardDilations.push_back (1 << i);
        // Twelve layers: four of dilation 65530, then eight of 1.
        std::vector<int> longAndShort = repeated (65530, 4);
        for (int i = 0; i < 8; ++i)
            longAndShort.push_back (1);

        std::vector<Row> r;
        // Index 0, the reference the other rows are compared with.
        r.push_back (wavenetRow ("standard WaveNet (the reference)",
                                 wavenet ({ wavenetArray (1, 16, 8, 3, standardDilations),
                                            wavenetArray (16, 8, 1, 3, standardDilations) })));
        r.push_back (wavenetRow ("WaveNet 46 channels x 10 layers, kernel 3",
                                 wavenet ({ wavenetArray (1, 46, 1, 3, standardDilations) })));
        r.push_back (wavenetRow ("WaveNet one layer of 153 channels", wavenet ({ wavenetArray (1, 153, 1, 3, { 1 }) })));
        r.push_back (wavenetRow ("WaveNet 351 layers of 1 channel", wavenet ({ wavenetArray (1, 1, 1, 2, repeated (1, 351)) })));
        r.push_back (wavenetRow ("WaveNet 16 channels, 4 layers of dilation 65530 + 8 (longest prewarm)",
                                 wavenet ({ wavenetArray (1, 16, 1, 2, longAndShort) })));
        r.push_back (wavenetRow ("WaveNet 176 channels, dilation 23831 (most past values)",
                                 wavenet ({ wavenetArray (1, 176, 1, 2, { 23831 }) })));
        r.push_back (lstmRow ("LSTM 1 layer of 80", 1, 80));
        r.push_back (lstmRow ("LSTM 38 layers of 1", 38, 1));
        r.push_back (convnetRow ("ConvNet 208 channels x 2 blocks", 208, { 1, 2 }));
        r.push_back (convnetRow ("ConvNet 356 blocks of 1 channel", 1, repeated (1, 356)));
        r.push_back (convnetRow ("ConvNet 64 channels, dilation 63000 (most past values)", 64, { 1, 63000 }));
        r.push_back (linearRow ("Linear 1,048,576 taps", 1 << 20, 1, "auto"));
        r.push_back (linearRow ("Linear 48000 taps x 36 outputs (most weights)", 48000, 36, "auto"));
        r.push_back (linearRow ("Linear 68560 taps, direct", 68560, 1, "direct"));
        // The children carry their own one-value weights inline; the row's count is 0, so fileFor
        // asks for no top-level weights.
        json children = json::array();
        // clang-format off
        for (int i = 0; i < 255; ++i)
            children.push_back ({ { "version", "0.5.4" }, { "architecture", "Linear" },
                                  { "config", { { "receptive_field", 1 }, { "bias", false } } },
                                  { "weights", { 1.0 } } });
        // clang-format on
        r.push_back ({ "Sequential of 255 one-tap Linear models", "Sequential", { { "models", children } }, 0 });
        return r;
    }();
    return table;
}

// Files are named by row index in the temporary folder and written only on the first request for
// that index in this process.
std::filesystem::path fileFor (size_t index)
{
    const auto path = std::filesystem::temp_directory_path() / ("braktarn_limits_bench_" + std::to_string (index) + ".nam");
    static std::vector<bool> written (rows().size(), false);
    if (! written[index])
    {
        // Set before the write, so each index is written at most once per run.
        written[index] = true;
        const auto& row = rows()[index];
        // Every row uses seed 1u.
        const auto weights = benchutil::randomValues (static_cast<size_t> (row.weights), 1u, 0.05f);
        // clang-format off
        const json model = { { "version", "0.5.4" }, { "architecture", row.architecture }, { "config", row.config },
                             { "weights", weights }, { "sample_rate", kRate } };
        // clang-format on
        std::ofstream (path) << model.dump();
    }
    // The temporary ofstream above is destroyed at the end of its statement, so the file is closed
    // before any load reads it.
    return path;
}

std::unique_ptr<nam::DSP> load (size_t index)
{
    return nam::load_model_file (fileFor (index));
}

// Every output channel points at the same buffer, so a model with several outputs writes each one
// over output, which must hold at least block samples. input must hold 16 blocks; block b reads
// block b % 16.
void runBlocks (nam::DSP& model, int block, int count, const std::vector<float>& input, std::vector<float>& output)
{
    std::vector<float*> outputs (static_cast<size_t> (model.NumOutputChannels()), output.data());
    for (int b = 0; b < count; ++b)
    {
        // const_cast because Process takes non-const input pointers.
        auto* in = const_cast<float*> (input.data()) + static_cast<size_t> ((b % 16) * block);
        model.Process (&in, outputs.data(), block);
    }
}

void BM_CaptureAtTheLimits (benchmark::State& state)
{
    // Index into rows(), registered by allRows.
    const auto index = static_cast<size_t> (state.range (0));
    const int block = 64;
    state.SetLabel (rows()[index].name);
    auto model = load (index);
    // Prewarmed before timing.
    model->ResetAndPrewarm (kRate, block);
    const auto input = benchutil::randomValues (static_cast<size_t> (block) * 16, 2u, 0.5f);
    std::vector<float> output (static_cast<size_t> (block));
    // 64 untimed blocks (4096 samples) before measuring.
    runBlocks (*model, block, 64, input, output);
    for (auto _ : state)
    {
        // With a count of 1, b is always 0, so every timed block reads the first 64 input values.
        runBlocks (*model, block, 1, input, output);
        benchmark::DoNotOptimize (output.data());
    }
    // 64 samples are 1.33 ms of audio; a block that takes 0.67 ms gives a factor of 2.
    const double samples = static_cast<double> (state.iterations()) * block;
    state.counters["realtime_factor"] = benchmark::Counter (samples / kRate, benchmark::Counter::kIsRate);
}

void BM_LoadAtTheLimits (benchmark::State& state)
{
    const auto index = static_cast<size_t> (state.range (0));
    state.SetLabel (rows()[index].name);
    // Writes the file before the loop, so writing is not timed.
    fileFor (index);
    const int block = 512;
    const auto input = benchutil::randomValues (static_cast<size_t> (block) * 16, 3u, 0.1f);
    std::vector<float> output (static_cast<size_t> (block));
    for (auto _ : state)
    {
        auto model = load (index);
        model->ResetAndPrewarm (kRate, block);
        // 24000 / 512 = 46 blocks in integer division, 23552 samples.
        runBlocks (*model, block, 24000 / block, input, output);
        benchmark::DoNotOptimize (output.data());
    }
}

// One argument per row: 15 rows, indexes 0 to 14.
void allRows (benchmark::internal::Benchmark* b)
{
    for (size_t i = 0; i < rows().size(); ++i)
        b->Arg (static_cast<int> (i));
}
} // namespace

BENCHMARK (BM_CaptureAtTheLimits)->Apply (allRows)->Unit (benchmark::kMicrosecond);
// A fixed three iterations, since each iteration performs a whole load.
BENCHMARK (BM_LoadAtTheLimits)->Apply (allRows)->Unit (benchmark::kMillisecond)->Iterations (3);
