#pragma once

// What a capture file may ask of the runtime. Every reader refuses a file beyond these limits
// before it allocates for it, so a hostile or damaged file costs at most a short read and a
// message. Real captures stay far below them (a standard WaveNet: widths 16 and 8, kernel 3,
// dilations up to 512, 20 layers; LSTMs of a few layers of 8 to 32 units; impulse responses of a
// fraction of a second).

#include <string>

namespace nam
{
namespace limits
{
/** Size of a ".nam" file in bytes. */
inline constexpr long long kMaxModelFileBytes = 64LL * 1024 * 1024;
/** Values (numbers, strings, arrays, objects...) in a ".nam" file: any model within the other
    limits needs far fewer weights, and a file of small numbers would otherwise take seconds and a
    gigabyte to parse before its model could be refused. */
inline constexpr long long kMaxJsonValues = 2LL * 1024 * 1024;
/** Nesting of arrays and objects in a ".nam" file. */
inline constexpr int kMaxJsonDepth = 256;
/** Models inside models (Sequential, SlimmableContainer, condition models), counting the file's own. */
inline constexpr int kMaxModelNesting = 16;
/** Models built from one file, nested ones included. */
inline constexpr int kMaxModelsPerFile = 256;

/** Input and output channels of one model. */
inline constexpr long long kMaxModelChannels = 64;
/** Widths inside a model: channels, bottlenecks, head sizes, condition sizes, hidden sizes. */
inline constexpr long long kMaxWidth = 1024;
/** Layers of one model: WaveNet layers and layer arrays, LSTM layers, ConvNet blocks, head steps. */
inline constexpr long long kMaxLayers = 1024;
/** Kernel size of one convolution. */
inline constexpr long long kMaxKernelSize = 1024;
/** Dilation of one convolution. */
inline constexpr long long kMaxDilation = 65536;
/** Past samples the convolutions of one model keep, summed over its layers: each layer keeps
    channels x (kernel size - 1) x dilation of them (stored twice over plus one block, see
    SampleRingBuffer), and a ConvNet also its largest dilation of every input channel. */
inline constexpr long long kMaxLookBackValues = 4LL * 1024 * 1024;
/** Taps of one Linear impulse response (also after resampling to the processing rate). */
inline constexpr long long kMaxImpulseTaps = 1LL << 20;

/** Work per sample at 48 kHz of all the models one file builds (condition models and the children
    of a Sequential summed, a SlimmableContainer counting its largest child, since it runs one at a
    time), counted from each model's description before its parts are allocated. The unit is one
    multiply-add of a product over a whole block; the other costs are counted in it as measured on
    one core: a multiply-add of the LSTM's per-sample recurrence (its weights are read again for
    every sample) as kRecurrentWork, an activation value as kActivationWork, and every layer (a
    WaveNet layer or head step, an LSTM layer, a ConvNet block, a whole model) as kLayerWork for its
    fixed cost at small blocks. A standard WaveNet capture counts 23,530 (13,802 weights, 240
    activations, 22 layers and the model); the limit is set so that the slowest capture it lets
    through (hundreds of one-channel layers, whose fixed costs dominate) still runs about three
    times faster than real time in blocks of 64 on one core (tools/bench/limits_bench.cpp). */
inline constexpr long long kMaxWorkPerSample = 3LL << 15;
/** The file's work per sample times the samples its models' prewarms run (summed over its models,
    a bound on what any of its prewarms runs): at most one second at 48 kHz of the largest work, so
    that settling a model on loading stays short. */
inline constexpr long long kMaxPrewarmWork = kMaxWorkPerSample * 48000;
inline constexpr long long kRecurrentWork = 3;
inline constexpr long long kActivationWork = 16;
inline constexpr long long kLayerWork = 256;

/** Sample rates of a WAV impulse response, in Hz. */
inline constexpr unsigned kMinWavSampleRate = 8000;
inline constexpr unsigned kMaxWavSampleRate = 384000;
/** Length of a WAV impulse response, in seconds. */
inline constexpr unsigned kMaxWavSeconds = 10;

/** Throws std::runtime_error "<what> must be at most <limit> (got <value>)" when value > limit. */
void require_at_most (const std::string& what, long long value, long long limit);

/** a + b and a * b for counts (not negative); std::length_error "<what> is too large" on overflow. */
long long checked_add (long long a, long long b, const char* what);
long long checked_mul (long long a, long long b, const char* what);

/** Adds one model's work per sample and prewarm length (samples of silence it runs when reset) to
    those of the file being built on this thread (outside a ModelBuildScope: the model alone).
    Throws std::runtime_error "<what>: the work per sample must be at most <limit> (got <total>)"
    when the work passes kMaxWorkPerSample, and "<what>: the work of the prewarm (work per sample x
    prewarm samples) must be at most <limit> (got <product>)" when the file's work times its
    prewarm lengths passes kMaxPrewarmWork. */
void charge_work_per_sample (const std::string& what, long long work, long long prewarm_samples);

/** While alive, the models built on this thread are alternatives of which one runs at a time
    (a SlimmableContainer's children): call Next() before building each; Finish() then leaves the
    file's totals with the largest of them only. */
class AlternativeWork
{
public:
    AlternativeWork();
    void Next();
    void Finish();

private:
    long long baseWork, basePrewarm, largestWork = 0, largestPrewarm = 0;
    bool started = false;
};

/** Counts the models built on this thread while it lives; the outermost one starts a new file.
    Throws std::runtime_error when models nest deeper than kMaxModelNesting or one file holds more
    than kMaxModelsPerFile models. */
class ModelBuildScope
{
public:
    ModelBuildScope();
    ~ModelBuildScope();
    ModelBuildScope (const ModelBuildScope&) = delete;
    ModelBuildScope& operator= (const ModelBuildScope&) = delete;
};
} // namespace limits
} // namespace nam
