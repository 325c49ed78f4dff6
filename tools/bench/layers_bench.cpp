// Benchmarks of the runtime's building blocks at typical WaveNet sizes, one core.
// Rates are samples (frames) per second; an activation's rate counts every value of the block.

#include "model_runtime/activations.h"
#include "model_runtime/convolution.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Channel count shared by every benchmark here; all the weight counts, input shapes and rate
// counters below are derived from it.
constexpr int kChannels = 16;

// Fills n weights the same way on every run: (i * 7919) % 200 lies in 0..199, so values run from
// -1.0 to 0.99 in steps of 0.01. For example, i = 1 gives 119, so 0.19.
std::vector<float> weights (size_t n)
{
    std::vector<float> w (n);
    for (size_t i = 0; i < n; ++i)
        w[i] = 0.01f * static_cast<float> ((i * 7919) % 200) - 1.0f;
    return w;
}

void DilatedConvolution16x16Kernel3 (benchmark::State& state)
{
    const int frames = static_cast<int> (state.range (0));
    nam::DilatedConvolution conv (kChannels, kChannels, 3, true, 8, 1);
    // 16 * 16 * 3 + 16 = 784 values are generated for this convolution.
    const auto w = weights (kChannels * kChannels * 3 + kChannels);
    const float* cursor = w.data();
    conv.SetWeights (cursor);
    // Sized to the block before the first Process call, so the loop runs at exactly the buffer
    // size it was prepared for.
    conv.SetMaxBufferSize (frames);
    // One random input, made outside the loop, so only Process is timed.
    Eigen::MatrixXf input = Eigen::MatrixXf::Random (kChannels, frames);
    for (auto _ : state)
    {
        conv.Process (input, frames);
        benchmark::DoNotOptimize (conv.GetOutput().data());
    }
    // kIsRate divides iterations * frames by the elapsed time, so the 64- and 512-frame rows
    // report comparable samples per second.
    state.counters["samples_per_second"] =
        benchmark::Counter (static_cast<double> (state.iterations()) * frames, benchmark::Counter::kIsRate);
}
BENCHMARK (DilatedConvolution16x16Kernel3)->Arg (64)->Arg (512);

void PointwiseConvolution16x16 (benchmark::State& state)
{
    const int frames = static_cast<int> (state.range (0));
    nam::PointwiseConvolution conv (kChannels, kChannels, true, 1);
    // 16 * 16 + 16 = 272 values.
    const auto w = weights (kChannels * kChannels + kChannels);
    const float* cursor = w.data();
    conv.SetWeights (cursor);
    conv.SetMaxBufferSize (frames);
    Eigen::MatrixXf input = Eigen::MatrixXf::Random (kChannels, frames);
    for (auto _ : state)
    {
        conv.Process (input, frames);
        benchmark::DoNotOptimize (conv.GetOutput().data());
    }
    state.counters["samples_per_second"] =
        benchmark::Counter (static_cast<double> (state.iterations()) * frames, benchmark::Counter::kIsRate);
}
BENCHMARK (PointwiseConvolution16x16)->Arg (64)->Arg (512);

// 16 x 512 block; the block is refreshed from a copy each time so values stay in a useful range.
void Activation16x512 (benchmark::State& state, const char* name)
{
    // Looked up by the name passed through BENCHMARK_CAPTURE.
    const auto activation = nam::activations::ActivationRegistry::Instance().Get (name);
    // Values in [-3, 3] reach the curved parts of Tanh and Sigmoid and both signs for LeakyReLU.
    const Eigen::MatrixXf source = Eigen::MatrixXf::Random (kChannels, 512) * 3.0f;
    Eigen::MatrixXf block = source;
    for (auto _ : state)
    {
        // Apply works in place, so without this copy each pass would take the previous output as
        // input; the copy's cost is inside the timing.
        block = source;
        activation->Apply (block);
        benchmark::DoNotOptimize (block.data());
    }
    // Each iteration counts 16 * 512 = 8192 values.
    state.counters["values_per_second"] =
        benchmark::Counter (static_cast<double> (state.iterations()) * kChannels * 512, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE (Activation16x512, Tanh, "Tanh");
BENCHMARK_CAPTURE (Activation16x512, Fasttanh, "Fasttanh");
BENCHMARK_CAPTURE (Activation16x512, Sigmoid, "Sigmoid");
BENCHMARK_CAPTURE (Activation16x512, LeakyReLU, "LeakyReLU");
} // namespace
