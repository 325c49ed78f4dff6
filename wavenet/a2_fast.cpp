/*
 * Runs one fixed WaveNet shape: a stack of dilated layers whose kernel sizes and dilations come
 * from the two tables below, at 3 or 8 channels, with one input and one output sample per frame.
 * matches_a2_shape accepts only a JSON config of exactly that shape, and create_a2_fast_config
 * turns it into an A2FastConfig whose Create builds the A2FastModel for that channel count. The
 * model reads every weight from one flat stream when it is constructed. SetMaxBufferSize must then
 * size its ring buffers and scratch before Process, and Process also calls it when a block is
 * larger than any before. Each block is spread into a C-channel stream and passed layer by layer
 * through dilated convolutions over each layer's input history, and the activations summed over
 * all layers feed a 16-tap head convolution that gives the output.
 */
#include "wavenet/a2_fast.h"

#include "model_runtime/limits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "model_runtime/dsp.h"
#include "wavenet/simd_kernels.h"

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
// Kernel 6 at dilation 239 reaches (6 − 1) × 239 = 1195 samples back, and the two kernel-15 layers
// reach 14 and 14 × 13 = 182. matches_a2_shape requires a config's kernel_sizes and dilations to
// equal these entry for entry.
const int kA2KernelSizes[kA2LayerCount] = { 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6 };
const int kA2Dilations[kA2LayerCount] = { 1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239 };

namespace
{
// The head convolution covers the current frame and the 15 before it, so its ring keeps 15 extra
// columns.
constexpr int kHeadTaps = 16;
constexpr float kLeakySlope = 0.01f;
// A config's LeakyReLU slope counts as 0.01 when it is within this of it.
constexpr float kSlopeTolerance = 1e-7f;

// Ring lengths are powers of two so that a position wraps with a mask: 512 + 1195 = 1707 gives
// 2048. Values of 1 or less give 1.
int smallestPowerOfTwoAtLeast (int value)
{
    int r = 1;
    while (r < value)
        r *= 2;
    return r;
}

//==============================================================================
/** One fixed-size layer: dilated convolution + input mixin, leaky ReLU, 1x1 back into the stream.
    Its input history is a power-of-two ring followed by `max block` mirror columns, so any run of
    up to a block of consecutive columns can be read without wrapping. */
template <int C>
struct A2FastLayer
{
    int kernel_size = 0;
    int dilation = 0;
    int look_back = 0;
    std::vector<float> conv_weights; // tap t, (out r, in k) at t*C*C + k*C + r
    std::array<float, C> conv_bias {};
    std::array<float, C> mixin_weights {};
    std::array<float, C * C> layer1x1_weights {}; // (out r, in k) at k*C + r
    std::array<float, C> layer1x1_bias {};
    // This layer's input, one column of C values per sample: history_length ring columns followed
    // by max-block mirror columns that copy the ring's first columns.
    std::vector<float> history;
    int history_length = 0;
    int history_mask = 0;
    int write_position = 0;
    // The last column written when the first Prewarm finished; later Prewarm calls fill the whole
    // history with it.
    std::array<float, C> steady_state {};
};

/** a := z for z >= 0, else 0.01 z (written as the larger of z and 0.01 z, which is the same for
    every number and lets the loop vectorise); head += a. */
void leakyReluAccumulate (float* __restrict z, float* __restrict head, int count)
{
    // z and head must not overlap, as __restrict promises; each of the count values is updated in
    // place.
    for (int i = 0; i < count; ++i)
    {
        const float scaled = kLeakySlope * z[i];
        const float a = z[i] < scaled ? scaled : z[i];
        z[i] = a;
        head[i] += a;
    }
}

/** After n columns have been written at write_position (wrapping at length), repeats the written
    columns below mirror_columns behind the ring and returns the new write position. */
template <int C>
int ringCommit (std::vector<float>& ring, int length, int mirror_columns, int write_position, int n)
{
    // Needs n ≤ mirror_columns and a power-of-two length. Mirror column m (at length + m) must
    // equal ring column m for every m < mirror_columns, so both the part that wrapped to the
    // ring's start and any part written below mirror_columns are copied. Example: with length 8,
    // mirror 4, write_position 6 and n 3, first = 2, column 0 is copied to column 8, nothing lies
    // below 4, and the result is 1.
    float* data = ring.data();
    const int first = std::min (n, length - write_position);
    if (n - first > 0)
        std::copy_n (data, (n - first) * C, data + length * C);
    if (write_position < mirror_columns)
    {
        const int count = std::min (first, mirror_columns - write_position);
        std::copy_n (data + write_position * C, count * C, data + (length + write_position) * C);
    }
    return (write_position + n) & (length - 1);
}

/** Writes n columns of C values into a mirrored power-of-two ring (at most two runs) and returns
    the new write position. */
template <int C>
int ringWrite (std::vector<float>& ring, int length, int mirror_columns, int write_position, const float* source, int n)
{
    float* data = ring.data();
    const int first = std::min (n, length - write_position);
    std::copy_n (source, first * C, data + write_position * C);
    // This copy is empty when the block does not reach the ring's end.
    std::copy_n (source + first * C, (n - first) * C, data);
    return ringCommit<C> (ring, length, mirror_columns, write_position, n);
}

//==============================================================================
template <int C>
class A2FastModel : public nam::DSP
{
public:
    A2FastModel (std::vector<float> weights, double expected_sample_rate)
        : nam::DSP (1, 1, expected_sample_rate)
    {
        // The same count as the general WaveNet of this shape: each layer's convolution, mix-in
        // and 1x1 weights, C activations and its fixed cost; the 16-tap head and the model.
        long long work = limits::kLayerWork + 16LL * C + 2 + limits::kLayerWork;
        for (int i = 0; i < kA2LayerCount; ++i)
            work += (long long) kA2KernelSizes[i] * C * C + 3LL * C + (long long) C * C + limits::kActivationWork * C
                    + limits::kLayerWork;
        // 16 + Σ look_back: three runs of kernel-6 layers at dilations 1 to 239 give 3 × 5 × 409 =
        // 6135, and the kernel-15 pair gives 14 + 182 = 196, so the total is 6347 samples.
        prewarm_sample_count = kHeadTaps;
        for (int i = 0; i < kA2LayerCount; ++i)
            prewarm_sample_count += (kA2KernelSizes[i] - 1) * kA2Dilations[i];
        limits::charge_work_per_sample ("WaveNet", work, prewarm_sample_count);

        for (int i = 0; i < kA2LayerCount; ++i)
        {
            auto& layer = layers[(size_t) i];
            layer.kernel_size = kA2KernelSizes[i];
            layer.dilation = kA2Dilations[i];
            layer.look_back = (layer.kernel_size - 1) * layer.dilation;
            // Sized here because readWeights takes each layer's tap count from kernel_size.
            layer.conv_weights.assign ((size_t) (layer.kernel_size * C * C), 0.0f);
        }
        readWeights (weights);
        // Swapping with an empty vector releases the weights' storage once they have been copied
        // into the model.
        std::vector<float>().swap (weights);
    }

    int PrewarmSampleCount() const override { return prewarm_sample_count; }

    // Zeroes every ring and scratch buffer and sets each write position so that the first block's
    // oldest tap lands on column 0. Example for dilation 239 at m = 512: 2048 ring columns plus
    // 512 mirror columns.
    void SetMaxBufferSize (int m) override
    {
        nam::DSP::SetMaxBufferSize (m);
        const auto frames = (size_t) std::max (m, 0);
        stream.assign (frames * C, 0.0f);
        head_accumulator.assign (frames * C, 0.0f);
        conv_scratch.assign (frames * C, 0.0f);
        condition.assign (frames, 0.0f);
        output_scratch.assign (frames, 0.0f);
        for (auto& layer : layers)
        {
            layer.history_length = smallestPowerOfTwoAtLeast (m + layer.look_back);
            layer.history_mask = layer.history_length - 1;
            layer.history.assign ((size_t) (layer.history_length + m) * C, 0.0f);
            layer.write_position = layer.look_back;
        }
        head_history_length = smallestPowerOfTwoAtLeast (m + kHeadTaps - 1);
        head_history_mask = head_history_length - 1;
        head_history.assign ((size_t) (head_history_length + m) * C, 0.0f);
        // The first block's 15 earlier head taps read the zeroed columns 0 to 14.
        head_write_position = kHeadTaps - 1;
    }

    // The first call runs the base Prewarm and records the last column of each ring as its steady
    // state. Every later call skips that run, fills each ring (mirror columns included) with the
    // recorded column, and resets the write positions as SetMaxBufferSize does.
    void Prewarm() override
    {
        if (! steady_state_captured)
        {
            nam::DSP::Prewarm();
            for (auto& layer : layers)
            {
                // write_position − 1, masked, is the last column written; position 0 wraps to the
                // ring's end.
                const int column = (layer.write_position - 1) & layer.history_mask;
                std::copy_n (layer.history.data() + column * C, C, layer.steady_state.data());
            }
            const int column = (head_write_position - 1) & head_history_mask;
            std::copy_n (head_history.data() + column * C, C, head_steady_state.data());
            steady_state_captured = true;
            return;
        }

        for (auto& layer : layers)
        {
            fillColumns (layer.history, layer.steady_state);
            layer.write_position = layer.look_back;
        }
        fillColumns (head_history, head_steady_state);
        head_write_position = kHeadTaps - 1;
    }

    void Process (float** input, float** output, int num_frames) override
    {
        if (num_frames <= 0)
            return;
        // A block larger than any before resizes everything, which also clears every history.
        if (num_frames > max_buffer_size)
            SetMaxBufferSize (num_frames);

        const int n = num_frames;
        const float* in = input[0];
        // condition keeps the raw input for every layer's mix-in; the stream spreads it over C
        // channels with the rechannel weights.
        for (int t = 0; t < n; ++t)
        {
            condition[(size_t) t] = in[t];
            for (int r = 0; r < C; ++r)
                stream[(size_t) (t * C + r)] = in[t] * rechannel_weights[(size_t) r];
        }
        // Every layer adds its activations here, so the sum restarts at zero each block.
        std::fill_n (head_accumulator.begin(), (size_t) (n * C), 0.0f);

        if constexpr (C == 8)
        {
            // Each layer writes its residual straight into the next layer's history.
            auto& first = layers.front();
            first.write_position = ringWrite<C> (first.history, first.history_length, max_buffer_size,
                                                 first.write_position, stream.data(), n);
        }
        for (size_t i = 0; i < layers.size(); ++i)
        {
            auto& layer = layers[i];
            A2FastLayer<C>* next = i + 1 < layers.size() ? &layers[i + 1] : nullptr;
            // Dispatches to a compile-time tap count; only 6 and 15 appear in the tables.
            switch (layer.kernel_size)
            {
                case 6: processLayer<6> (layer, next, n); break;
                case 15: processLayer<15> (layer, next, n); break;
                default: throw std::runtime_error ("A2FastModel: unexpected kernel_size " + std::to_string (layer.kernel_size));
            }
        }

        processHead (n);
        std::copy_n (output_scratch.data(), n, output[0]);
    }

private:
    // ring.size() includes the mirror columns, so they are filled too and stay equal to the ring's
    // first columns.
    static void fillColumns (std::vector<float>& ring, const std::array<float, C>& column)
    {
        for (size_t i = 0; i < ring.size(); i += C)
            std::copy_n (column.data(), C, ring.data() + i);
    }

    template <int K>
    void processLayer (A2FastLayer<C>& layer, A2FastLayer<C>* next, int n)
    {
        if constexpr (C != 8)
            layer.write_position = ringWrite<C> (layer.history, layer.history_length, max_buffer_size,
                                                 layer.write_position, stream.data(), n);
        // Once this block's input is in the history, its first column sits n columns before
        // write_position; the value may be negative until it is masked.
        const int start = layer.write_position - n;
        const float* history = layer.history.data();
        int tap_start[K];
        for (int j = 0; j < K; ++j)
            tap_start[j] = (start - (K - 1 - j) * layer.dilation) & layer.history_mask;

        if constexpr (C == 8)
        {
            // Dilated convolution + mix-in, leaky ReLU with the head sum, then the 1x1 back into the
            // stream in place, with the register-blocked product kernels.
            for (int j = 0; j < K; ++j)
                terms[(size_t) j] = { layer.conv_weights.data() + j * C * C, history + tap_start[j] * C, C, C };
            // The extra term multiplies the mix-in weights by the raw input, one value per frame.
            terms[(size_t) K] = { layer.mixin_weights.data(), condition.data(), 1, 1 };
            float* z = conv_scratch.data();
            kernels::accumulate_products (C, n, nullptr, 0, layer.conv_bias.data(), terms.data(), K + 1, z, C);
            // Turns z into activations in place and adds them to the head sum; z then holds the
            // block's activations for the 1x1 below.
            leakyReluAccumulate (z, head_accumulator.data(), n * C);
            if (next == nullptr)
                return; // the last layer's residual feeds nothing
            // The block's input, one contiguous run of the ring thanks to the mirror columns.
            const float* input = history + (start & layer.history_mask) * C;
            const int first = std::min (n, next->history_length - next->write_position);
            // Each run is {offset in the block, destination column in the next ring, column
            // count}, split where that ring wraps: write_position 1900 of 2048 with n 512 gives
            // {0, 1900, 148} and {148, 0, 364}.
            const int runs[2][3] = { { 0, next->write_position, first }, { first, 0, n - first } };
            for (const auto& run : runs)
            {
                if (run[2] == 0)
                    continue;
                const kernels::ProductTerm mix { layer.layer1x1_weights.data(), z + run[0] * C, C, C };
                kernels::accumulate_products (C, run[2], input + run[0] * C, C, layer.layer1x1_bias.data(), &mix, 1,
                                              next->history.data() + run[1] * C, C);
            }
            // Only mirrors the columns and advances the position, since the runs above already
            // wrote the data.
            next->write_position = ringCommit<C> (next->history, next->history_length, max_buffer_size,
                                                  next->write_position, n);
        }
        else
        {
            // Small channel counts: four frames at a time, so that twelve independent sums are in
            // flight instead of three long chains.
            constexpr int F = 4;
            const float* w = layer.conv_weights.data();
            int t0 = 0;
            // Groups of four first, then single frames: n = 10 runs two groups and two singles.
            for (; t0 + F <= n; t0 += F)
                layerFrames<K, F> (layer, history, tap_start, w, t0);
            for (; t0 < n; ++t0)
                layerFrames<K, 1> (layer, history, tap_start, w, t0);
        }
    }

    template <int K, int F>
    void layerFrames (A2FastLayer<C>& layer, const float* history, const int* tap_start, const float* w, int t0)
    {
        // Starts each frame from bias plus mix-in and adds all K taps. It then applies the
        // activation, adds it to the head sum, and adds the 1x1 result into the stream in place,
        // so the stream becomes the next layer's input.
        float z[F][C];
        for (int f = 0; f < F; ++f)
            for (int r = 0; r < C; ++r)
                z[f][r] = layer.conv_bias[(size_t) r] + layer.mixin_weights[(size_t) r] * condition[(size_t) (t0 + f)];
        for (int j = 0; j < K; ++j)
        {
            const float* wj = w + j * C * C;
            for (int f = 0; f < F; ++f)
            {
                // Consecutive frames are consecutive columns, which can be read without wrapping
                // thanks to the mirror columns.
                const float* h = history + (tap_start[j] + t0 + f) * C;
                for (int k = 0; k < C; ++k)
                    for (int r = 0; r < C; ++r)
                        z[f][r] += wj[k * C + r] * h[k];
            }
        }
        for (int f = 0; f < F; ++f)
        {
            float* head = head_accumulator.data() + (t0 + f) * C;
            float* s = stream.data() + (t0 + f) * C;
            float a[C];
            for (int r = 0; r < C; ++r)
            {
                // The same leaky ReLU as leakyReluAccumulate: −2 becomes −0.02.
                a[r] = z[f][r] >= 0.0f ? z[f][r] : kLeakySlope * z[f][r];
                head[r] += a[r];
            }
            for (int r = 0; r < C; ++r)
            {
                float sum = layer.layer1x1_bias[(size_t) r];
                for (int k = 0; k < C; ++k)
                    sum += layer.layer1x1_weights[(size_t) (k * C + r)] * a[k];
                s[r] += sum;
            }
        }
    }

    // Appends this block's summed activations to the head ring. Tap j of frame t reads column
    // head_write_position − n − 15 + j + t, so tap 15 is frame t itself.
    void processHead (int n)
    {
        head_write_position = ringWrite<C> (head_history, head_history_length, max_buffer_size,
                                            head_write_position, head_accumulator.data(), n);
        const float* history = head_history.data();
        const float* tap_base[kHeadTaps];
        for (int j = 0; j < kHeadTaps; ++j)
            tap_base[j] = history + ((head_write_position - n - (kHeadTaps - 1 - j)) & head_history_mask) * C;
        constexpr int F = 4;
        int t0 = 0;
        for (; t0 + F <= n; t0 += F)
            headFrames<F> (tap_base, t0);
        for (; t0 < n; ++t0)
            headFrames<1> (tap_base, t0);
    }

    /** Per-channel partial sums for F frames (independent, so they vectorise and overlap), added
        up at the end of each frame. */
    template <int F>
    void headFrames (const float* const* tap_base, int t0)
    {
        // Output = head_scale × (head_bias + the sum over taps and channels of weight ×
        // activation).
        float acc[F][C] = {};
        for (int j = 0; j < kHeadTaps; ++j)
        {
            const float* w = head_weights.data() + j * C;
            for (int f = 0; f < F; ++f)
            {
                const float* column = tap_base[j] + (t0 + f) * C;
                for (int k = 0; k < C; ++k)
                    acc[f][k] += w[k] * column[k];
            }
        }
        for (int f = 0; f < F; ++f)
        {
            float sum = head_bias;
            for (int k = 0; k < C; ++k)
                sum += acc[f][k];
            output_scratch[(size_t) (t0 + f)] = head_scale * sum;
        }
    }

    // Reads, in order: C rechannel weights; then for each layer the convolution weights by output,
    // input and then tap, C biases, C mix-in weights, the 1x1 weights by output and then input,
    // and C 1x1 biases; then the head weights by input and then tap; then the head bias and the
    // head scale. For C = 3 each kernel-6 layer takes 54 + 3 + 3 + 9 + 3 = 72 values and each
    // kernel-15 layer takes 153.
    void readWeights (const std::vector<float>& weights)
    {
        size_t position = 0;
        auto next = [&]() -> float {
            if (position >= weights.size())
                throw std::runtime_error ("A2FastModel: weight stream exhausted");
            return weights[position++];
        };

        for (int r = 0; r < C; ++r)
            rechannel_weights[(size_t) r] = next();
        for (auto& layer : layers)
        {
            const int K = layer.kernel_size;
            for (int r = 0; r < C; ++r)
                for (int k = 0; k < C; ++k)
                    for (int t = 0; t < K; ++t)
                        layer.conv_weights[(size_t) (t * C * C + k * C + r)] = next();
            for (auto& b : layer.conv_bias)
                b = next();
            for (auto& m : layer.mixin_weights)
                m = next();
            for (int r = 0; r < C; ++r)
                for (int k = 0; k < C; ++k)
                    layer.layer1x1_weights[(size_t) (k * C + r)] = next();
            for (auto& b : layer.layer1x1_bias)
                b = next();
        }
        for (int k = 0; k < C; ++k)
            for (int t = 0; t < kHeadTaps; ++t)
                head_weights[(size_t) (t * C + k)] = next();
        head_bias = next();
        head_scale = next();

        // The stream must hold exactly the expected count: fewer values throw above, and extra
        // ones throw here.
        if (position < weights.size())
            throw std::runtime_error ("A2FastModel: weight stream has " + std::to_string (weights.size() - position)
                                      + " trailing bytes");
    }

    std::array<A2FastLayer<C>, kA2LayerCount> layers;
    std::array<float, C> rechannel_weights {};
    std::array<float, kHeadTaps * C> head_weights {}; // tap t, input k at t*C + k
    float head_bias = 0.0f;
    float head_scale = 1.0f;
    std::vector<float> head_history;
    int head_history_length = 0;
    int head_history_mask = 0;
    int head_write_position = 0;
    std::array<float, C> head_steady_state {};
    std::vector<float> stream;
    std::vector<float> head_accumulator;
    std::vector<float> conv_scratch;
    std::vector<float> condition;
    std::vector<float> output_scratch;
    int prewarm_sample_count = 0;
    bool steady_state_captured = false;
    // Only the C = 8 path uses these: at most 15 taps plus the mix-in term.
    std::array<kernels::ProductTerm, 16> terms {}; // taps (at most 15) + mix-in
};

//==============================================================================
struct A2FastConfig : public nam::ModelConfig
{
    explicit A2FastConfig (int channels_) : channels (channels_) {}

    std::unique_ptr<nam::DSP> Create (std::vector<float> weights, double expected_sample_rate) override
    {
        // Only 3 and 8 have models, the same two counts that matches_a2_shape accepts.
        if (channels == 3)
            return std::make_unique<A2FastModel<3>> (std::move (weights), expected_sample_rate);
        if (channels == 8)
            return std::make_unique<A2FastModel<8>> (std::move (weights), expected_sample_rate);
        throw std::runtime_error ("A2FastConfig: unsupported channel count " + std::to_string (channels));
    }

    int channels;
};

//==============================================================================
bool isIntegerArrayEqualTo (const nlohmann::json& object, const char* key, const int (&expected)[kA2LayerCount])
{
    const auto it = object.find (key);
    // Needs exactly kA2LayerCount entries, each a JSON integer equal to the table's; a 6.0 stored
    // as a float fails.
    if (it == object.end() || ! it->is_array() || it->size() != (size_t) kA2LayerCount)
        return false;
    for (int i = 0; i < kA2LayerCount; ++i)
    {
        const auto& element = (*it)[(size_t) i];
        if (! element.is_number_integer() || element.get<long long>() != expected[i])
            return false;
    }
    return true;
}

bool isAbsentOrNull (const nlohmann::json& object, const char* key)
{
    const auto it = object.find (key);
    return it == object.end() || it->is_null();
}

bool isLeakyReluActivation (const nlohmann::json& activation)
{
    if (! activation.is_object())
        return false;
    // A missing type reads as an empty string and a missing negative_slope as 0, so both are
    // rejected.
    if (activation.value ("type", std::string()) != "LeakyReLU")
        return false;
    const float slope = activation.value ("negative_slope", 0.0f);
    return std::fabs (slope - kLeakySlope) <= kSlopeTolerance;
}
} // namespace
} // namespace a2_fast

//==============================================================================
bool is_json_array_of_none (const nlohmann::json& value)
{
    if (! value.is_array())
        return false;
    // An empty array passes; the callers here check the length first.
    for (const auto& element : value)
        if (! element.is_string() || element.get_ref<const std::string&>() != "none")
            return false;
    return true;
}

bool is_json_array_of_null (const nlohmann::json& value)
{
    if (! value.is_array())
        return false;
    for (const auto& element : value)
        if (! element.is_null())
            return false;
    return true;
}

// Absent, null, false, or an object without a true "active" counts as inactive; a number, string
// or array counts as active.
bool is_feature_inactive (const nlohmann::json& object, const char* key)
{
    const auto it = object.find (key);
    if (it == object.end() || it->is_null())
        return true;
    if (it->is_boolean())
        return ! it->get<bool>();
    if (it->is_object())
        return ! it->value ("active", false);
    return false;
}

// Accepts only configs the fixed model can run unchanged: one layer array with a single input and
// condition, a bottleneck equal to channels, the table's kernel sizes and dilations, plain
// LeakyReLU with no gating or secondary activation, an active ungrouped layer1x1, no head1x1, a
// 16-tap biased single-output head, and no FiLM or slimmable features. A key read with value()
// throws nlohmann's type error, instead of returning false, when it is present with an
// unconvertible type. channels_out may be null.
bool matches_a2_shape (const nlohmann::json& config, int* channels_out)
{
    using namespace a2_fast;

    if (! config.is_object())
        return false;
    const auto layers = config.find ("layers");
    if (layers == config.end() || ! layers->is_array() || layers->size() != 1)
        return false;
    if (! isAbsentOrNull (config, "head") || ! isAbsentOrNull (config, "condition_dsp"))
        return false;
    const auto head_scale = config.find ("head_scale");
    if (head_scale == config.end() || ! head_scale->is_number())
        return false;
    if (config.value ("in_channels", 1) != 1)
        return false;

    const auto& array = (*layers)[0];
    if (array.value ("input_size", 0) != 1 || array.value ("condition_size", 0) != 1)
        return false;
    const int channels = array.value ("channels", 0);
    if (array.value ("bottleneck", 0) != channels || (channels != 3 && channels != 8))
        return false;
    if (! isIntegerArrayEqualTo (array, "kernel_sizes", kA2KernelSizes)
        || ! isIntegerArrayEqualTo (array, "dilations", kA2Dilations))
        return false;

    const auto activation = array.find ("activation");
    if (activation == array.end() || ! activation->is_array() || activation->size() != (size_t) kA2LayerCount)
        return false;
    for (const auto& element : *activation)
        if (! isLeakyReluActivation (element))
            return false;

    const auto gating_mode = array.find ("gating_mode");
    if (gating_mode != array.end() && ! gating_mode->is_null()
        && ! (gating_mode->is_array() && gating_mode->size() == (size_t) kA2LayerCount && is_json_array_of_none (*gating_mode)))
        return false;
    const auto gated = array.find ("gated");
    // A gated value that is not a boolean is ignored.
    if (gated != array.end() && gated->is_boolean() && gated->get<bool>())
        return false;
    const auto secondary = array.find ("secondary_activation");
    if (secondary != array.end() && ! secondary->is_null()
        && ! (secondary->is_array() && secondary->size() == (size_t) kA2LayerCount && is_json_array_of_null (*secondary)))
        return false;

    const auto head1x1 = array.find ("head1x1");
    if (head1x1 != array.end() && head1x1->is_object() && head1x1->value ("active", false))
        return false;
    const auto layer1x1 = array.find ("layer1x1");
    if (layer1x1 == array.end() || ! layer1x1->is_object() || ! layer1x1->value ("active", false)
        || layer1x1->value ("groups", 1) != 1)
        return false;
    const auto head = array.find ("head");
    if (head == array.end() || ! head->is_object() || head->value ("out_channels", 0) != 1
        || head->value ("kernel_size", 0) != kHeadTaps || head->value ("head_dilation", 1) != 1
        || ! head->value ("bias", false))
        return false;

    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
        if (! is_feature_inactive (array, key))
            return false;

    if (array.value ("groups_input", 1) != 1 || array.value ("groups_input_mixin", 1) != 1)
        return false;
    if (! isAbsentOrNull (array, "slimmable"))
        return false;

    if (channels_out != nullptr)
        *channels_out = channels;
    return true;
}

// The sample-rate argument is not used here; the model gets its rate through Create.
std::unique_ptr<nam::ModelConfig> create_a2_fast_config (const nlohmann::json& config, double)
{
    int channels = 0;
    if (! matches_a2_shape (config, &channels))
        throw std::runtime_error ("create_a2_fast_config: config does not match A2 shape");
    return std::make_unique<a2_fast::A2FastConfig> (channels);
}
} // namespace wavenet
} // namespace nam
