// Benchmarks of the WaveNet captures at 48 kHz, one core.
//
// Standard: the usual user capture (two layer arrays of 16 and 8 channels, kernel 3, dilations
// 1 .. 512 in each, Tanh; 13802 weights) in blocks of 64 and 512 samples.
// A2: the 23-layer leaky-ReLU layout with 3 and 8 channels, through its fast path and through the
// general WaveNet (the same network, written without "bottleneck" so that the shape test fails).
// The counter realtime_factor is seconds of audio processed per second of processing.
// BM_WaveNetStandardKernelBuild runs the standard capture with each build of the layer kernels
// this processor can run (0 baseline SSE2, 1 AVX2/FMA, 2 AVX-512), to show what older processors
// get; BM_WaveNetStandard uses the widest.

#include "model_runtime/registry.h"
#include "model_runtime/simd_choice.h"
#include "bench_util.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace
{
using nlohmann::json;
constexpr double kRate = 48000.0;

using benchutil::randomValues;

json standardConfig()
{
    std::vector<int> dilations;
    for (int i = 0; i < 10; ++i)
        dilations.push_back (1 << i);
    auto array = [&] (int input, int channels, int head, bool head_bias) {
        // clang-format off
        return json { { "input_size", input }, { "condition_size", 1 }, { "channels", channels },
                      { "kernel_size", 3 }, { "dilations", dilations }, { "activation", "Tanh" },
                      { "gated", false }, { "head_size", head }, { "head_bias", head_bias } };
        // clang-format on
    };
    return { { "layers", { array (1, 16, 8, false), array (16, 8, 1, true) } }, { "head", nullptr }, { "head_scale", 0.02 } };
}

json a2Config (int channels, bool fast)
{
    const std::vector<int> k { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
    const std::vector<int> d { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };
    // clang-format off
    json layer = { { "input_size", 1 }, { "condition_size", 1 }, { "channels", channels }, { "kernel_sizes", k },
                   { "dilations", d },
                   { "activation", std::vector<json> (23, { { "type", "LeakyReLU" }, { "negative_slope", 0.01 } }) },
                   { "layer1x1", { { "active", true }, { "groups", 1 } } },
                   { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } } };
    // clang-format on
    if (fast)
        layer["bottleneck"] = channels;
    return { { "layers", { layer } }, { "head_scale", 0.02 } };
}

void run (benchmark::State& state, const json& config, size_t weight_count)
{
    const int block = static_cast<int> (state.range (0));
    auto model = nam::ArchitectureRegistry::Instance()
                     .Create ("WaveNet", config, kRate)
                     ->Create (randomValues (weight_count, 1u, 0.1f), kRate);
    model->ResetAndPrewarm (kRate, block);
    const auto input = randomValues (static_cast<size_t> (block) * 64, 2u, 0.5f);
    std::vector<float> output (static_cast<size_t> (block));
    float* out = output.data();
    size_t offset = 0;
    for (auto _ : state)
    {
        float* in = const_cast<float*> (input.data()) + offset;
        model->Process (&in, &out, block);
        benchmark::DoNotOptimize (output.data());
        offset = (offset + static_cast<size_t> (block)) % input.size();
    }
    const double samples = static_cast<double> (state.iterations()) * block;
    state.counters["realtime_factor"] = benchmark::Counter (samples / kRate, benchmark::Counter::kIsRate);
}

void BM_WaveNetStandard (benchmark::State& state)
{
    run (state, standardConfig(), 13802);
}

// range(0): block size, range(1): kernel build.
void BM_WaveNetStandardKernelBuild (benchmark::State& state)
{
    const auto build = static_cast<nam::simd::KernelBuild> (state.range (1));
    if (build > nam::simd::widest_supported_kernel_build())
    {
        state.SkipWithError ("this processor cannot run that build");
        return;
    }
    nam::simd::set_kernel_build_limit (build);
    run (state, standardConfig(), 13802);
    nam::simd::set_kernel_build_limit (nam::simd::KernelBuild::avx512);
}

// range(0): block size, range(1): channels.
void BM_WaveNetA2Fast (benchmark::State& state)
{
    const int c = static_cast<int> (state.range (1));
    run (state, a2Config (c, true), c == 3 ? 1871 : 12146);
}

void BM_WaveNetA2General (benchmark::State& state)
{
    const int c = static_cast<int> (state.range (1));
    run (state, a2Config (c, false), c == 3 ? 1871 : 12146);
}
} // namespace

BENCHMARK (BM_WaveNetStandard)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WaveNetStandardKernelBuild)
    ->ArgNames ({ "block", "build" })
    ->ArgsProduct ({ { 64, 512 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WaveNetA2Fast)->Args ({ 512, 3 })->Args ({ 512, 8 })->Args ({ 64, 8 })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WaveNetA2General)->Args ({ 512, 3 })->Args ({ 512, 8 })->Args ({ 64, 8 })->Unit (benchmark::kMicrosecond);
