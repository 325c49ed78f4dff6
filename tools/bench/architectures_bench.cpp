// Benchmarks of the impulse-response and recurrent captures at 48 kHz.
//
// Linear: a decaying random response of 8192 or 48000 taps through the partitioned FFT path and
// through the direct path, in blocks of 512 (and 128) samples. Besides the throughput, the
// counters give the mean and the worst CPU time of a single block, since spreading the FFT work
// over the samples is there to keep the worst block close to the mean: the raw worst and 99.9th
// percentile (which include a busy machine's interruptions) and phase_worst_over_mean, the most
// expensive block position of the convolver's periodic schedule over the average position, each
// position timed by its cheapest run.
// LSTM: 1 layer of 16 and 2 layers of 24, real-time factor at 48 kHz, with each build of the
// kernels.

#include "model_runtime/linear.h"
#include "model_runtime/lstm.h"
#include "model_runtime/simd_choice.h"
#include "bench_util.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

using benchutil::randomValues;

std::vector<float> decayingResponse (int taps)
{
    auto response = randomValues (static_cast<size_t> (taps), 1u, 1.0f);
    for (int m = 0; m < taps; ++m)
        response[static_cast<size_t> (m)] *= static_cast<float> (std::exp (-4.0 * m / taps) / std::sqrt (taps));
    return response;
}

// CPU time of the calling thread: a block's own work, without the time the thread spends
// descheduled on a busy machine.
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + 1e-9 * static_cast<double> (now.tv_nsec);
}

void setRateCounters (benchmark::State& state, int blockSize)
{
    const double samples = static_cast<double> (state.iterations()) * blockSize;
    state.counters["samples_per_second"] = benchmark::Counter (samples, benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] = benchmark::Counter (samples / kRate, benchmark::Counter::kIsRate);
}

// range(0): taps, range(1): block size, range(2): implementation (1 direct, 2 partitioned).
void BM_LinearCapture (benchmark::State& state)
{
    const int taps = static_cast<int> (state.range (0));
    const int blockSize = static_cast<int> (state.range (1));
    const int implementation = static_cast<int> (state.range (2));

    nam::Linear model (1, 1, taps, false, decayingResponse (taps), kRate, implementation);
    model.ResetAndPrewarm (kRate, blockSize);

    const auto input = randomValues (static_cast<size_t> (blockSize) * 97, 2u, 0.5f);
    std::vector<float> output (static_cast<size_t> (blockSize));
    float* out = output.data();

    // Warm up over more than one period of the largest stage, so the worst block is one of
    // steady-state processing and not of first touches of memory.
    size_t position = 0;
    for (int block = 0; block < 4 * 8192 / blockSize + 8; ++block)
    {
        auto* in = const_cast<float*> (input.data() + position);
        position = (position + static_cast<size_t> (blockSize)) % input.size();
        model.Process (&in, &out, blockSize);
    }

    // The convolver's work repeats with the period of its largest stage block; the cheapest run of
    // each block position within that period is its own cost, free of a busy machine's noise.
    const auto* convolver = model.GetConvolver();
    const int period = convolver != nullptr ? std::max (1, 2 * (convolver->GetRingLength() / 4) / blockSize) : 1;
    std::vector<double> phaseMinimum (static_cast<size_t> (period), 1e9);
    long long blockIndex = 0;

    std::vector<double> blockSeconds;
    blockSeconds.reserve (1 << 20);
    for (auto _ : state)
    {
        auto* in = const_cast<float*> (input.data() + position);
        position = (position + static_cast<size_t> (blockSize)) % input.size();
        const double start = threadSeconds();
        model.Process (&in, &out, blockSize);
        const double elapsed = threadSeconds() - start;
        benchmark::DoNotOptimize (output.data());
        if (blockSeconds.size() < blockSeconds.capacity())
            blockSeconds.push_back (elapsed);
        auto& minimum = phaseMinimum[static_cast<size_t> (blockIndex++ % period)];
        minimum = std::min (minimum, elapsed);
    }

    setRateCounters (state, blockSize);
    if (blockSeconds.empty())
        return;
    double total = 0.0;
    for (const double seconds : blockSeconds)
        total += seconds;
    const double mean = total / static_cast<double> (blockSeconds.size());
    std::sort (blockSeconds.begin(), blockSeconds.end());
    const double worst = blockSeconds.back();
    // The 99.9th percentile: the worst block once the odd interrupt of a busy machine is set aside.
    const double p999 = blockSeconds[std::min (blockSeconds.size() - 1, blockSeconds.size() * 999 / 1000)];
    state.counters["mean_block_us"] = mean * 1e6;
    state.counters["worst_block_us"] = worst * 1e6;
    state.counters["p999_block_us"] = p999 * 1e6;
    state.counters["worst_over_mean"] = worst / mean;
    state.counters["p999_over_mean"] = p999 / mean;
    if (blockIndex >= 4LL * period)
    {
        double phaseTotal = 0.0, phaseWorst = 0.0;
        for (const double m : phaseMinimum)
        {
            phaseTotal += m;
            phaseWorst = std::max (phaseWorst, m);
        }
        state.counters["phase_worst_over_mean"] = phaseWorst / (phaseTotal / period);
    }
}

void linearArguments (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "taps", "block", "impl" });
    for (const int taps : { 8192, 48000 })
    {
        b->Args ({ taps, 512, nam::linear::kPartitioned });
        b->Args ({ taps, 128, nam::linear::kPartitioned });
        b->Args ({ taps, 512, nam::linear::kDirect });
    }
}
BENCHMARK (BM_LinearCapture)->Apply (linearArguments)->Unit (benchmark::kMicrosecond);

// range(0): layers, range(1): hidden size, range(2): kernel build (0 baseline, 1 AVX2/FMA,
// 2 AVX-512; capped to what the processor runs).
void BM_LstmCapture (benchmark::State& state)
{
    const int layers = static_cast<int> (state.range (0));
    const int hidden = static_cast<int> (state.range (1));
    const auto build = static_cast<nam::simd::KernelBuild> (state.range (2));
    if (build > nam::simd::widest_supported_kernel_build())
    {
        state.SkipWithError ("this processor cannot run that build");
        return;
    }
    nam::simd::set_kernel_build_limit (build);
    const int blockSize = 512;
    const auto count = nam::lstm::LSTM::WeightCount (layers, 1, hidden, 1);
    nam::lstm::LSTM model (1, 1, layers, 1, hidden, randomValues (static_cast<size_t> (count), 3u, 0.3f), kRate);
    model.ResetAndPrewarm (kRate, blockSize);

    auto input = randomValues (static_cast<size_t> (blockSize), 4u, 0.5f);
    std::vector<float> output (static_cast<size_t> (blockSize));
    float* in = input.data();
    float* out = output.data();
    for (auto _ : state)
    {
        model.Process (&in, &out, blockSize);
        benchmark::DoNotOptimize (output.data());
    }
    nam::simd::set_kernel_build_limit (nam::simd::KernelBuild::avx512);
    setRateCounters (state, blockSize);
}
BENCHMARK (BM_LstmCapture)
    ->ArgNames ({ "layers", "hidden", "build" })
    ->ArgsProduct ({ { 1 }, { 16 }, { 0, 1, 2 } })
    ->ArgsProduct ({ { 2 }, { 24 }, { 0, 1, 2 } })
    ->Unit (benchmark::kMicrosecond);
} // namespace
