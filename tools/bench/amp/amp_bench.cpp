// The amp plug-in's whole chain in-process: two generated 13802-weight WaveNet captures (pedal and
// amp), an 8192-sample cabinet response, delay and reverb on, host at 44.1 kHz, blocks of 128.
// Reports the real-time factor on one core, the cost of a reset (a host's flush) and the load
// time of one capture with calibration.

#include "amp_plugin/BrakTarnProcessor.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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
    return { { "input_size", inputSize }, { "condition_size", 1 }, { "head_size", headSize },
             { "channels", channels }, { "kernel_size", 3 }, { "dilations", dilations },
             { "activation", "Tanh" }, { "gated", false }, { "head_bias", headBias } };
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
        { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "sample_rate", 48000 },
        { "config", { { "layers", { layerArray (1, 16, 8, false), layerArray (16, 8, 1, true) } },
                      { "head", nullptr }, { "head_scale", 0.02 } } },
        { "weights", weights }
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
    juce::File folder, pedal, amp, cab;
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void setParameter (BrakTarnProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The whole chain loaded, prepared and warmed up (the captures are handed over at the first
    block); empty after reporting an error. */
std::unique_ptr<BrakTarnProcessor> makeChain (benchmark::State& state, juce::AudioBuffer<float>& buffer,
                                              const std::vector<float>& input)
{
    auto& f = fixture();
    auto processor = std::make_unique<BrakTarnProcessor>();
    for (auto id : { "pedalOn", "ampOn", "cabOn", "levelMatch", "delayOn", "reverbOn" })
        setParameter (*processor, id, 1.0f);
    if (! processor->loadSlotFile (BrakTarnProcessor::pedal, f.pedal)
        || ! processor->loadSlotFile (BrakTarnProcessor::amp, f.amp)
        || ! processor->loadSlotFile (BrakTarnProcessor::cabinet, f.cab))
    {
        state.SkipWithError (processor->getLastError().toRawUTF8());
        return {};
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the convolution's loader thread
    processor->prepareToPlay (hostRate, hostBlock);

    juce::MidiBuffer midi;
    for (int i = 0; i < 100; ++i)
    {
        buffer.copyFrom (0, 0, input.data(), hostBlock);
        buffer.copyFrom (1, 0, input.data(), hostBlock);
        processor->processBlock (buffer, midi);
    }
    return processor;
}

std::vector<float> noiseBlock()
{
    juce::Random random (5);
    std::vector<float> input (hostBlock);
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
