/*
 * Implements the Linear impulse-response model: it reads and registers its config, resamples
 * responses between rates, estimates their work per sample, and convolves each block either
 * directly or through a PartitionedConvolver. checkedBaseReceptiveField runs inside the
 * constructor's base initialiser, so every claim of the file is checked before the base or the
 * model allocates. The constructor then splits the weights into responses and biases, builds the
 * channel pairs and the reversed direct kernels, and picks a path. Reset resamples from the kept
 * originals and rebuilds the kernels. SetMaxBufferSize resizes the histories and outputs and picks
 * the path again. Process updates the histories before dispatching to either path.
 */
#include "model_runtime/linear.h"

#include "model_runtime/ascii_case.h"
#include "model_runtime/limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace nam
{
namespace linear
{
// Names are matched after lower-casing, so "FFT" and "Direct" are accepted, but the error quotes
// the name as written.
LinearImplementation parse_linear_implementation (const std::string& name)
{
    const std::string lower = ascii_lower_case (name);
    if (lower == "auto")
        return kAuto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return kDirect;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return kPartitioned;
    throw std::runtime_error ("Unsupported Linear implementation: " + name);
}

// The weights arrive by value; the model copies what it needs into its responses and biases, so
// this copy is released before returning.
std::unique_ptr<DSP> LinearConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    auto model = std::make_unique<Linear> (in_channels, out_channels, receptive_field, bias, weights,
                                           expected_sample_rate, implementation);
    weights.clear();
    weights.shrink_to_fit();
    return model;
}

// The sample rate argument is ignored here. Only the sign of receptive_field is checked; its size
// and the channel counts are checked when the model is built.
std::unique_ptr<ModelConfig> parse_linear_config (const json& config, double)
{
    auto result = std::make_unique<LinearConfig>();
    // at() reports a missing key as the JSON library's out_of_range error naming the key.
    result->receptive_field = config.at ("receptive_field").get<int>();
    if (result->receptive_field < 0)
        throw std::runtime_error ("Linear receptive_field must not be negative");
    result->bias = config.at ("bias").get<bool>();
    result->in_channels = config.value ("in_channels", 1);
    result->out_channels = config.value ("out_channels", 1);
    result->implementation = parse_linear_implementation (config.value ("implementation", std::string ("auto")));
    return result;
}

namespace
{
const ArchitectureRegistrar registerLinear ("Linear", parse_linear_config);
} // namespace
} // namespace linear

//==============================================================================
std::vector<float> resample_impulse_response (const std::vector<float>& source, double from_rate, double to_rate)
{
    // The length is ceil(ratio x n). For example, 100 taps going from 48000 to 96000 Hz give 200
    // taps at half gain each. A non-finite length, as from a zero from_rate, throws before
    // anything is allocated. An empty source still yields one zero tap.
    const double ratio = to_rate / from_rate;
    const auto n = static_cast<long long> (source.size());
    const double e = std::ceil (ratio * static_cast<double> (n));
    if (! std::isfinite (e) || e > static_cast<double> (limits::kMaxImpulseTaps))
        throw std::length_error ("Resampled Linear impulse response is too large");
    const auto length = static_cast<size_t> (std::max (e, 1.0));

    // Reads outside the source return zero, so the interpolation treats the edges as silence
    // before and after the response.
    auto at = [&] (long long index) -> double {
        return (index < 0 || index >= n) ? 0.0 : static_cast<double> (source[static_cast<size_t> (index)]);
    };

    const double gain = from_rate / to_rate;
    std::vector<float> result (length);
    for (size_t i = 0; i < length; ++i)
    {
        // t is output sample i's position in source samples, split into k and fraction f. With
        // ratio 2 and i = 3, t = 1.5, so it interpolates between source[1] and source[2], with
        // source[0] and source[3] shaping the curve. Setting i == 0 directly avoids dividing 0 by
        // a zero ratio.
        const double t = i == 0 ? 0.0 : static_cast<double> (i) / ratio;
        const double kf = std::floor (t);
        const auto k = static_cast<long long> (kf);
        const double f = t - kf;
        const double p = at (k - 1), q = at (k), r = at (k + 1), s = at (k + 2);
        // This is the Catmull-Rom cubic in Horner form; at f = 0 it returns q exactly.
        const double y = q + 0.5 * f * ((r - p) + f * ((2.0 * p - 5.0 * q + 4.0 * r - s) + f * (3.0 * (q - r) + s - p)));
        result[i] = static_cast<float> (gain * y);
    }
    return result;
}

long long linear_work_per_sample (long long receptive_field, int pairs, int implementation)
{
    // The dispatch row supplies the automatic choice (row[1]), the head length (row[2]) and a
    // value handed to the stage planner (row[3]).
    const long long rf = std::clamp<long long> (receptive_field, 0, limits::kMaxImpulseTaps);
    long long per_pair = rf;
    const std::int32_t* row = linear_dispatch_row (static_cast<int> (rf));
    const int kind = implementation == linear::kAuto ? row[1] : implementation;
    if (kind == linear::kPartitioned && rf > 0)
    {
        // The plan of PartitionedConvolver: the head taps directly, then per stage of block B and
        // P partitions (P + 1 / B) complex multiply-adds (4 real ones) per sample and a forward and
        // an inverse real transform of 2B points per B samples (about 10 log2 (2B) per sample).
        const int head = std::min (row[2], static_cast<std::int32_t> (rf));
        // On the partitioned path the head taps are counted directly instead of the whole
        // response.
        per_pair = head;
        for (const auto& stage : plan_partitioned_stages (static_cast<int> (rf), head, row[3]))
        {
            const long long block = stage.block, partitions = stage.partitions;
            long long log2 = 0;
            // This finds the smallest L with 2^L >= block, so log2 of the transform length 2B is L
            // + 1. For B = 64 the loop stops at L = 6, giving 10 x 7 = 70.
            while ((2LL << log2) < 2 * block)
                ++log2;
            // The first term is a ceiling division by the block. For B = 64 and P = 4, ceil(4 x 4
            // x 65 / 64) = 17, plus 70 and kLayerWork (256), is 343 for that stage.
            per_pair += (4 * partitions * (block + 1) + block - 1) / block + 10 * (log2 + 1) + limits::kLayerWork;
        }
    }
    // The direct path costs one multiply-add per tap per pair. For example, 1000 taps on 2 pairs
    // cost 256 + 2000 = 2256.
    return limits::kLayerWork + static_cast<long long> (pairs) * per_pair;
}

namespace
{
// Everything a Linear file claims is checked here, before anything is allocated; the channel counts
// themselves are checked by the base. Returns the receptive field the base starts with: none (the
// constructor sizes the histories).
int checkedBaseReceptiveField (int in, int out, int receptive_field, bool bias, size_t weight_count,
                               double expected_sample_rate, int implementation)
{
    if (receptive_field < 0)
        throw std::runtime_error ("Linear receptive_field must not be negative");
    limits::require_at_most ("Linear receptive_field", receptive_field, limits::kMaxImpulseTaps);
    // Out-of-range channel counts return early and are left for the base to refuse, so the checks
    // below never see them.
    if (in < 1 || out < 1 || in > limits::kMaxModelChannels || out > limits::kMaxModelChannels)
        return 0;
    if (! (in == out || in == 1 || out == 1))
        throw std::runtime_error ("Linear requires equal channel counts or one input/output channel");
    // With equal channel counts, one response (and one bias) serves every channel. Otherwise there
    // is one response per channel of the wider side. For example, in 1, out 2, 100 taps with bias
    // need 2 x 100 + 2 = 202 weights, while in 2, out 2 need 100 + 1 = 101.
    const long long num_responses = in == out ? 1 : std::max (in, out);
    const long long num_biases = in == out ? 1 : out;
    if (static_cast<long long> (weight_count) != receptive_field * num_responses + (bias ? num_biases : 0))
        throw std::runtime_error ("Linear parameter count does not match impulse responses and output biases");

    // Counted at 48 kHz, the rate the responses are resampled to when the amp runs them.
    long long processed = receptive_field;
    // An unknown training rate (-1) fails the positive test and is charged at its stored length. A
    // model trained at 96000 Hz with 1000 taps is charged 500. The prewarm charged is the same
    // length, which matches PrewarmSampleCount after resampling.
    if (std::isfinite (expected_sample_rate) && expected_sample_rate > 0.0 && expected_sample_rate != 48000.0)
        processed = static_cast<long long> (std::min (std::ceil (receptive_field * (48000.0 / expected_sample_rate)),
                                                      static_cast<double> (limits::kMaxImpulseTaps)));
    limits::charge_work_per_sample ("Linear", linear_work_per_sample (processed, std::max (in, out), implementation),
                                    processed);
    return 0;
}
} // namespace

//==============================================================================
Linear::Linear (int in_channels_, int out_channels_, int receptive_field_, bool bias,
                const std::vector<float>& weights, double expected_sample_rate_, int implementation)
    : Buffer (in_channels_, out_channels_,
              checkedBaseReceptiveField (in_channels_, out_channels_, receptive_field_, bias, weights.size(),
                                         expected_sample_rate_, implementation),
              expected_sample_rate_),
      requested_implementation (implementation)
{
    // The base starts without histories; here they get the receptive field plus 32 samples (what
    // blocks of one sample need) instead of 32 times the receptive field: every reset sizes them
    // for its block anyway, and a long response would otherwise take 32 times its length per
    // input channel until then.
    SetReceptiveField (receptive_field_, receptive_field_ + 32);
    const int in = in_channels_, out = out_channels_;
    if (! (in == out || in == 1 || out == 1))
        throw std::runtime_error ("Linear requires equal channel counts or one input/output channel");

    const int num_responses = in == out ? 1 : std::max (in, out);
    const int num_biases = in == out ? 1 : out;
    const long long rf = receptive_field_;
    const long long expected_count = rf * num_responses + (bias ? num_biases : 0);
    if (static_cast<long long> (weights.size()) != expected_count)
        throw std::runtime_error ("Linear parameter count does not match impulse responses and output biases");

    // Response r is weights[rf x r, rf x (r + 1)).
    processing_responses.resize (static_cast<size_t> (num_responses));
    for (int r = 0; r < num_responses; ++r)
        processing_responses[static_cast<size_t> (r)].assign (weights.begin() + rf * r, weights.begin() + rf * (r + 1));
    // The originals are kept so that every Reset resamples from them.
    source_responses = processing_responses;

    // There is one pair per channel of the wider side. In 1, out 2 gives (in 0, response 0, out 0)
    // and (0, 1, 1). In 2, out 1 gives (0, 0, 0) and (1, 1, 0), summing both inputs into output 0.
    // In 2, out 2 shares response 0.
    for (int k = 0; k < std::max (in, out); ++k)
        pairs.push_back ({ in == 1 ? 0 : k, num_responses == 1 ? 0 : k, out == 1 ? 0 : k });

    RebuildDirectKernels();

    // The biases are zero without bias. Otherwise they come after all the responses: one shared
    // value, or one per output.
    biases.assign (static_cast<size_t> (out), 0.0f);
    if (bias)
        for (int c = 0; c < out; ++c)
            biases[static_cast<size_t> (c)] = weights[static_cast<size_t> (rf * num_responses + (num_biases == 1 ? 0 : c))];

    // This runs last because the convolver is built from the responses and pairs set above.
    SelectImplementation();
}

Linear::~Linear() = default;

// Kernels are only resized when the receptive field changed, so a Reset at the same length reuses
// their storage.
void Linear::RebuildDirectKernels()
{
    const int rf = receptive_field;
    direct_kernels.resize (processing_responses.size());
    for (size_t r = 0; r < processing_responses.size(); ++r)
    {
        auto& kernel = direct_kernels[r];
        if (kernel.size() != rf)
            kernel.resize (rf);
        // Reversed, so that one output sample is a contiguous dot product with the history.
        for (int j = 0; j < rf; ++j)
            kernel (j) = processing_responses[r][static_cast<size_t> (rf - 1 - j)];
    }
}

// Explicit requests are kept. Auto consults the row for the current receptive field, so a Reset
// that resamples to another length can switch paths.
void Linear::SelectImplementation()
{
    int kind;
    if (requested_implementation == linear::kDirect)
        kind = linear::kDirect;
    else if (requested_implementation == linear::kPartitioned)
        kind = linear::kPartitioned;
    else
        kind = linear_dispatch_row (receptive_field)[1];

    active_implementation = kind;
    if (kind == linear::kPartitioned)
        BuildPartitionedConvolver();
    else
        convolver.reset();
}

void Linear::BuildPartitionedConvolver()
{
    convolver.reset();

    const int rf = receptive_field;
    const std::int32_t* row = linear_dispatch_row (rf);
    // The head kernels hold the first head taps reversed like the direct ones, because the
    // convolver is handed these kernels and the histories on each Process. The convolver itself
    // receives the unclamped row[2].
    const int head = std::min (static_cast<int> (row[2]), rf);

    head_kernels.resize (processing_responses.size());
    for (size_t r = 0; r < processing_responses.size(); ++r)
    {
        auto& kernel = head_kernels[r];
        if (kernel.size() != head)
            kernel.resize (head);
        for (int j = 0; j < head; ++j)
            kernel (j) = processing_responses[r][static_cast<size_t> (head - 1 - j)];
    }

    convolver = std::make_unique<PartitionedConvolver> (processing_responses, rf, row[2], row[3], pairs);
}

//==============================================================================
bool Linear::AdaptsToSampleRate() const
{
    // The unknown rate -1 gives false.
    return std::isfinite (expected_sample_rate) && expected_sample_rate > 0.0;
}

int Linear::PrewarmSampleCount() const
{
    // This is the resampled length, so silence of this many samples flushes every tap.
    return receptive_field;
}

void Linear::Reset (double new_sample_rate, int new_max_buffer_size)
{
    // Every argument is checked, and the new responses are built in a local vector, before any
    // member changes.
    if (! std::isfinite (new_sample_rate) || ! (new_sample_rate > 0.0))
        throw std::invalid_argument ("Linear processing sample rate must be finite and positive");
    const double training_rate = expected_sample_rate;
    if (! (training_rate == -1.0 || (std::isfinite (training_rate) && training_rate > 0.0)))
        throw std::invalid_argument ("Linear training sample rate must be finite and positive, or unknown (-1)");
    if (new_max_buffer_size < 0)
        throw std::invalid_argument ("Linear maximum buffer size must be non-negative");

    // Always from the original responses, so successive resets never compound.
    std::vector<std::vector<float>> candidates;
    // Without a known training rate, or at the same rate, the originals are copied unchanged.
    if (training_rate != -1.0 && training_rate != new_sample_rate)
    {
        candidates.reserve (source_responses.size());
        for (const auto& response : source_responses)
            candidates.push_back (resample_impulse_response (response, training_rate, new_sample_rate));
    }
    else
    {
        candidates = source_responses;
    }

    // Every response has the same source length and ratio, so the first one's length holds for
    // all. For example, 1000 taps trained at 48000 Hz and reset at 96000 Hz give 2000.
    const long long length = candidates.empty() ? 0 : static_cast<long long> (candidates.front().size());
    // The histories will hold the taps plus 32 blocks, and this checks that size fits an int
    // before committing.
    if (length + 32LL * new_max_buffer_size > INT_MAX)
        throw std::length_error ("Linear input buffer is too large");

    processing_responses = std::move (candidates);
    receptive_field = static_cast<int> (length);
    RebuildDirectKernels();

    DSP::Reset (new_sample_rate, new_max_buffer_size);
}

void Linear::SetMaxBufferSize (int size)
{
    // This is the same bound as in Reset, checked again because this can be called on its own.
    if (size < 0 || 32LL * size + receptive_field > INT_MAX)
        throw std::length_error ("Linear input buffer is too large");

    DSP::SetMaxBufferSize (size);
    // The histories keep 32 blocks plus the receptive field of past input.
    SetReceptiveField (receptive_field, 32 * size + receptive_field);
    for (auto& output : outputs)
        output.resize (static_cast<size_t> (size), 0.0f);
    // This rebuilds the convolver for the current responses and block size, or drops it on the
    // direct path.
    SelectImplementation();
}

void Linear::Prewarm()
{
    // A model never sized gets 4096-sample blocks before its state is zeroed.
    if (max_buffer_size == 0)
        SetMaxBufferSize (4096);

    for (auto& history : input_buffers)
        std::fill (history.begin(), history.end(), 0.0f);
    for (auto& output : outputs)
        std::fill (output.begin(), output.end(), 0.0f);
    // The index and the convolver are reset together with the histories, so both paths restart
    // from silence.
    ResetInputBufferIndex();
    if (convolver != nullptr)
        convolver->Clear();
}

//==============================================================================
void Linear::Process (float** input, float** output, int num_frames)
{
    // Negative counts are ignored; zero frames still pass through UpdateBuffers.
    if (num_frames < 0)
        return;
    // The length is taken before UpdateBuffers so that a growth of the histories can be detected.
    const size_t history_length = input_buffers.empty() ? 0 : input_buffers.front().size();
    UpdateBuffers (input, num_frames);
    if (active_implementation == linear::kPartitioned && convolver != nullptr)
    {
        // A block longer than the size given to Reset grows (and clears) the histories; the
        // convolver forgets the past with them, so both paths see silence before that block.
        if (! input_buffers.empty() && input_buffers.front().size() != history_length)
            convolver->Clear();
        ProcessPartitioned (input, output, num_frames);
    }
    else
        ProcessDirect (input, output, num_frames);
}

void Linear::ProcessDirect (float**, float** output, int num_frames)
{
    const int rf = receptive_field;
    // Outputs start at their biases and every pair then adds into them, which is how several
    // inputs sum into one output.
    for (int c = 0; c < out_channels; ++c)
        std::fill_n (output[c], num_frames, biases[static_cast<size_t> (c)]);

    for (const auto& pair : pairs)
    {
        const float* history = input_buffers[static_cast<size_t> (pair.input_channel)].data();
        const Eigen::VectorXf& kernel = direct_kernels[static_cast<size_t> (pair.response)];
        float* out = output[pair.output_channel];
        for (int j = 0; j < num_frames; ++j)
        {
            // Frame j's sample sits at input_buffer_index + j, and the window of rf samples ends
            // there. Element j of the window is rf - 1 - j samples old, matching the reversed
            // kernel. With rf 0 the dot product is 0, leaving the bias.
            const float* newest = history + input_buffer_index + j;
            out[j] += Eigen::Map<const Eigen::VectorXf> (newest - rf + 1, rf).dot (kernel);
        }
    }

    // The index advances once, after all pairs, since every pair reads the same positions.
    AdvanceInputBufferIndex (num_frames);
}

void Linear::ProcessPartitioned (float**, float** output, int num_frames)
{
    // The convolver adds the head taps, its stages and the biases from the same histories, so the
    // index advances only afterwards.
    convolver->Process (input_buffers, input_buffer_index, head_kernels, biases, output, num_frames);
    AdvanceInputBufferIndex (num_frames);
}

void Linear::RunStageWork (int stage, int pair)
{
    // This does nothing on the direct path.
    if (convolver != nullptr)
        convolver->RunStageWork (stage, pair);
}
} // namespace nam
