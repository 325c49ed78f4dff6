// The amp plug-in's whole chain in-process: two generated 13802-weight WaveNet captures (pedal and
// amp), an 8192-sample cabinet response, delay and reverb on, host at 44.1 kHz, blocks of 128.
// Reports the real-time factor on one core, the cost of a reset (a host's flush) and the load
// time of one capture with calibration. The same chain with the longest cabinet the limits accept
// (10 seconds recorded at 384 kHz) in a 384 kHz session, at blocks of 32, 64 and 512, is the
// cabinet's worst case.

#include "amp_plugin/BrakTarnProcessor.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace
{
constexpr double hostRate = 44100.0;
constexpr int hostBlock = 128;

nlohmann::json layerArray (int inputSize, int channels, int headSize, bool headBias)
{
    nlohmann::json dilations = nlohmann::json::array();
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back (d);
    // clang-format off
    return { { "input_size", inputSize }, { "condition_size", 1 }, { "head_size", headSize },
             { "channels", channels }, { "kernel_size", 3 }, { "dilations", dilations },
             { "activation", "Tanh" }, { "gated", false }, { "head_bias", headBias } };
    // clang-format on
}

/** The common two-array WaveNet (16 then 8 channels, 10 + 10 layers): 13802 weights. */
juce::File writeWaveNetCapture (const juce::File& folder, const juce::String& name, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-0.15f, 0.15f);
    std::vector<float> weights (13802);
    for (auto& w : weights)
        w = uniform (generator);
    weights.back() = 0.02f; // head scale

    const nlohmann::json model {
        // clang-format off
        { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "sample_rate", 48000 },
        { "config", { { "layers", { layerArray (1, 16, 8, false), layerArray (16, 8, 1, true) } },
                      { "head", nullptr }, { "head_scale", 0.02 } } },
        { "weights", weights }
        // clang-format on
    };
    const auto file = folder.getChildFile (name);
    std::ofstream (file.getFullPathName().toStdString()) << model.dump();
    return file;
}

juce::File writeCabinet (const juce::File& folder)
{
    juce::Random random (3);
    juce::AudioBuffer<float> ir (1, 8192);
    for (int i = 0; i < 8192; ++i)
        ir.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) i / 1200.0f));
    const auto file = folder.getChildFile ("cab.wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (ir, 0, 8192);
    return file;
}

/** The longest response the cabinet limits accept: 10 seconds at 384 kHz, noise that decays
    slowly enough to stay above the convolution's trim threshold to its last sample. */
juce::File writeLongestCabinet (const juce::File& folder)
{
    constexpr double rate = 384000.0;
    const int length = (int) rate * 10;
    juce::Random random (4);
    juce::AudioBuffer<float> ir (1, length);
    for (int i = 0; i < length; ++i)
        ir.setSample (0, i, (random.nextFloat() * 2.0f - 1.0f) * (0.01f + 0.5f * std::exp (-(float) i / 20000.0f)));
    const auto file = folder.getChildFile ("longest_cab.wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (ir, 0, length);
    return file;
}

struct Fixture
{
    Fixture()
    {
        folder = juce::File::createTempFile ("amp_bench");
        folder.createDirectory();
        setenv ("BRAKTARN_LIBRARY", folder.getFullPathName().toRawUTF8(), 1);
        pedal = writeWaveNetCapture (folder, "pedal.nam", 1);
        amp = writeWaveNetCapture (folder, "amp.nam", 2);
        cab = writeCabinet (folder);
    }
    ~Fixture() { folder.deleteRecursively(); }

    const juce::File& longestCab()
    {
        if (longestCabFile == juce::File())
            longestCabFile = writeLongestCabinet (folder);
        return longestCabFile;
    }

    juce::File folder, pedal, amp, cab, longestCabFile;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void setParameter (BrakTarnProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The whole chain loaded, prepared and warmed up (the captures are handed over at the first
    block); empty after reporting an error. Preparing builds the cabinet's convolution. */
std::unique_ptr<BrakTarnProcessor> makeChain (benchmark::State& state, juce::AudioBuffer<float>& buffer,
                                              const std::vector<float>& input, double rate = hostRate,
                                              const juce::File& cabinet = fixture().cab)
{
    auto& f = fixture();
    const int block = buffer.getNumSamples();
    auto processor = std::make_unique<BrakTarnProcessor>();
    using P = BrakTarnProcessor;
    for (auto row : { P::pPedalOn, P::pAmpOn, P::pCabOn, P::pLevelMatch, P::pDelayOn, P::pReverbOn })
        setParameter (*processor, P::parameterTable()[(size_t) row].id, 1.0f);
    if (! processor->loadSlotFile (BrakTarnProcessor::pedal, f.pedal)
        || ! processor->loadSlotFile (BrakTarnProcessor::amp, f.amp)
        || ! processor->loadSlotFile (BrakTarnProcessor::cabinet, cabinet))
    {
        state.SkipWithError (processor->getLastError().toRawUTF8());
        return {};
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the convolution's loader thread
    processor->prepareToPlay (rate, block);

    juce::MidiBuffer midi;
    for (int i = 0; i < juce::jmax (100, 12800 / block); ++i)
    {
        buffer.copyFrom (0, 0, input.data(), block);
        buffer.copyFrom (1, 0, input.data(), block);
        processor->processBlock (buffer, midi);
    }
    return processor;
}

std::vector<float> noiseBlock (int block = hostBlock)
{
    juce::Random random (5);
    std::vector<float> input ((size_t) block);
    for (auto& x : input)
        x = 0.2f * (random.nextFloat() * 2.0f - 1.0f);
    return input;
}

void BM_AmpChainProcessBlock (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, hostBlock);
    const auto input = noiseBlock();
    auto processor = makeChain (state, buffer, input);
    if (processor == nullptr)
        return;

    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.copyFrom (0, 0, input.data(), hostBlock);
        buffer.copyFrom (1, 0, input.data(), hostBlock);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    // Seconds of audio per second of processing.
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * hostBlock / hostRate,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK (BM_AmpChainProcessBlock)->Unit (benchmark::kMicrosecond)->MinTime (3.0);

// The chain with the longest accepted cabinet in a 384 kHz session; the argument is the block.
// Also reports the slowest block seen, in durations of a block: the convolution's second stage
// computes its partitions of 8192 samples in the block where they fall due (on a busy machine
// the slowest block also holds whatever preempted the benchmark).
void BM_AmpChainLongestCabinet384k (benchmark::State& state)
{
    constexpr double rate = 384000.0;
    const int block = (int) state.range (0);
    juce::AudioBuffer<float> buffer (2, block);
    const auto input = noiseBlock (block);
    auto processor = makeChain (state, buffer, input, rate, fixture().longestCab());
    if (processor == nullptr)
        return;

    juce::MidiBuffer midi;
    double slowest = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        buffer.copyFrom (0, 0, input.data(), block);
        buffer.copyFrom (1, 0, input.data(), block);
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        slowest = std::max (slowest, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    state.counters["realtime_x"] = benchmark::Counter ((double) state.iterations() * block / rate,
                                                       benchmark::Counter::kIsRate);
    state.counters["slowest_block"] = slowest / ((double) block / rate);
}
BENCHMARK (BM_AmpChainLongestCabinet384k)->Arg (32)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

// A host's flush (reset) of the same chain: the captures forget by running silence for their
// prewarm length, so this is the audio thread's cost of a stop.
void BM_AmpChainReset (benchmark::State& state)
{
    juce::AudioBuffer<float> buffer (2, hostBlock);
    const auto input = noiseBlock();
    auto processor = makeChain (state, buffer, input);
    if (processor == nullptr)
        return;

    for (auto _ : state)
        processor->reset();
}
BENCHMARK (BM_AmpChainReset)->Unit (benchmark::kMillisecond)->MinTime (1.0);

void BM_CaptureLoadWithCalibration (benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
    {
        juce::String error;
        auto capture = loadCapture (f.amp, error);
        if (capture == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }
        benchmark::DoNotOptimize (capture->levelDb);
    }
}
BENCHMARK (BM_CaptureLoadWithCalibration)->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
