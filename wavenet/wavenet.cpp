/*
 * Builds and runs a WaveNet from layer array and head descriptions. checkDescription runs inside
 * the DSP base initializer, so every size, width chain and the weight count are refused before any
 * layer is allocated, and it also yields the output channel count. count_wavenet_weights fixes the
 * flat weight layout that SetWeights consumes in order: each layer array, then the head, then
 * head_scale as the final value. Process copies the input, derives the condition (from the
 * condition model or the input itself), runs the arrays in a chain, scales the last head output
 * and passes it through the optional head. Every per-block buffer is sized only by
 * SetMaxBufferSize, so a block may not exceed the last size given there.
 */
#include "wavenet/wavenet.h"

#include <stdexcept>

#include "model_runtime/limits.h"
#include "model_runtime/message_text.h"

namespace nam
{
namespace wavenet
{
namespace
{
/** Sizes below these minimums would size matrices and histories negatively, and sizes above the
    runtime's limits would let a small file allocate gigabytes: a file that holds either is refused
    with a message before anything is allocated. */
void checkSizes (const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& head)
{
    // Minimums get their own message here; upper bounds go to limits::require_at_most under the
    // same "WaveNet layer array i: what" name.
    auto require = [] (size_t index, const char* what, long long value, long long minimum, long long maximum) {
        if (value < minimum)
            throw std::runtime_error (concat ("WaveNet layer array ", index, ": ", what, " must be at least ", minimum,
                                              " (got ", value, ")"));
        limits::require_at_most (concat ("WaveNet layer array ", index, ": ", what), value, maximum);
    };
    const long long width = limits::kMaxWidth;
    limits::require_at_most ("WaveNet: the number of layer arrays", (long long) arrays.size(), limits::kMaxLayers);
    // Both totals run over all arrays and are checked after each array, so the limits bound the
    // whole model rather than any one array.
    long long layers = 0, look_back = 0;
    for (size_t i = 0; i < arrays.size(); ++i)
    {
        const auto& a = arrays[i];
        require (i, "input_size", a.input_size, 1, width);
        require (i, "condition_size", a.condition_size, 1, width);
        require (i, "channels", a.channels, 1, width);
        require (i, "bottleneck", a.bottleneck, 1, width);
        require (i, "head_size", a.head_size, 1, width);
        // A dilation of 0 is accepted, which adds nothing to the look-back below.
        require (i, "head_dilation", a.head_dilation, 0, limits::kMaxDilation);
        require (i, "head kernel size", a.head_kernel_size, 1, limits::kMaxKernelSize);
        require (i, "groups_input", a.groups_input, 1, width);
        require (i, "groups_input_mixin", a.groups_input_mixin, 1, width);
        if (a.layer1x1.active)
            require (i, "layer1x1.groups", a.layer1x1.groups, 1, width);
        if (a.head1x1.active)
        {
            require (i, "head1x1.out_channels", a.head1x1.out_channels, 1, width);
            require (i, "head1x1.groups", a.head1x1.groups, 1, width);
        }
        for (int k : a.kernel_sizes)
            require (i, "kernel size", k, 1, limits::kMaxKernelSize);
        for (int d : a.dilations)
            require (i, "dilation", d, 0, limits::kMaxDilation);

        // Each layer's convolution keeps channels x (kernel - 1) x dilation past inputs; the head
        // rechannel keeps its own look-back of the head input.
        layers += (long long) a.dilations.size();
        limits::require_at_most ("WaveNet: the number of layers", layers, limits::kMaxLayers);
        for (size_t l = 0; l < a.dilations.size(); ++l)
            look_back += (long long) a.channels * (a.kernel_sizes[l] - 1) * a.dilations[l];
        // The head rechannel's look-back is counted on HeadWidth(), the number of channels it
        // reads, not on head_size.
        look_back += (long long) a.HeadWidth() * (a.head_kernel_size - 1) * a.head_dilation;
        limits::require_at_most ("WaveNet: the layers' look-back (channels x (kernel size - 1) x dilation, summed)",
                                 look_back, limits::kMaxLookBackValues);
    }
    // The head is checked only when the caller passes it, which checkDescription does only with
    // with_head set.
    if (head.has_value())
    {
        if (head->channels < 1 || head->out_channels < 1)
            throw std::runtime_error ("WaveNet head: channels and out_channels must be at least 1");
        limits::require_at_most ("WaveNet head: channels", head->channels, width);
        limits::require_at_most ("WaveNet head: out_channels", head->out_channels, limits::kMaxModelChannels);
        limits::require_at_most ("WaveNet head: the number of kernel sizes", (long long) head->kernel_sizes.size(),
                                 limits::kMaxLayers);
        for (int k : head->kernel_sizes)
            limits::require_at_most ("WaveNet head: kernel size", k, limits::kMaxKernelSize);
    }
}

// The count must match exactly: needing 100 and getting 99 gives the first message, and getting
// 101 gives the second.
void checkWeightCount (long long needed, long long provided)
{
    if (provided < needed)
        throw std::runtime_error (concat ("Weight mismatch: provided ", provided, " weights, but the model expects more."));
    if (provided > needed)
        throw std::runtime_error (concat ("Weight mismatch: assigned ", needed, " weights, but ", provided,
                                          " were provided."));
}

/** The samples of silence that settle the layers, the array heads and the head: each its
    (kernel size - 1) x dilation. The model adds one, or its condition model's prewarm. */
long long lookBackSamples (const std::vector<LayerArrayParams>& params, const std::optional<HeadParams>& head)
{
    // For example, one array with kernels {3, 3}, dilations {1, 2} and head kernel 1 gives 2 x 1 +
    // 2 x 2 + 0 = 6.
    long long samples = 0;
    for (const auto& a : params)
    {
        for (size_t i = 0; i < a.dilations.size(); ++i)
            samples += (long long) (a.kernel_sizes[i] - 1) * a.dilations[i];
        samples += (long long) (a.head_kernel_size - 1) * a.head_dilation;
    }
    if (head.has_value())
        for (int k : head->kernel_sizes)
            samples += k - 1;
    return samples;
}

/** Checks the whole description, its sizes and its weight count against the weights given, before
    any part of the model is allocated; returns the model's output channels. */
int checkDescription (int in_channels, const std::vector<LayerArrayParams>& params, bool with_head,
                      const std::optional<HeadParams>& head_params, const nam::DSP* condition_dsp,
                      size_t provided_weights)
{
    // Refused first because the head and output checks below read params.back().
    if (params.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    // A head given with with_head false is left out of the size checks and refused further down
    // with its own message.
    checkSizes (params, with_head ? head_params : std::nullopt);

    if (condition_dsp != nullptr && condition_dsp->NumInputChannels() != in_channels)
        throw std::runtime_error (concat ("input channels of WaveNet (", in_channels,
                                          ") don't match input channels of condition DSP (",
                                          condition_dsp->NumInputChannels(), "!\n"));
    if (with_head)
    {
        if (! head_params.has_value())
            throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
        // The head reads the last array's head output, so its input width must be that array's
        // head_size.
        if (head_params->in_channels != params.back().head_size)
            throw std::runtime_error (concat ("WaveNet head in_channels (", head_params->in_channels,
                                              ") must match last layer array head_size (", params.back().head_size,
                                              ")"));
    }
    else if (head_params.has_value())
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");

    for (size_t i = 0; i < params.size(); ++i)
    {
        if (condition_dsp != nullptr && condition_dsp->NumOutputChannels() != params[i].condition_size)
            throw std::runtime_error (concat ("condition_size of layer ", i, " (", params[i].condition_size,
                                              ") doesn't match output channels of condition DSP (",
                                              condition_dsp->NumOutputChannels(), "!\n"));
        // Array i takes its layer input from array i - 1, whose head_size must therefore equal
        // this array's channels.
        if (i > 0 && params[i - 1].head_size != params[i].channels)
            throw std::runtime_error (concat ("channels of layer ", i, " (", params[i].channels,
                                              ") doesn't match head_size of preceding layer (",
                                              params[i - 1].head_size, "!\n"));
    }

    // These widths must also agree for the computation to be defined.
    for (size_t i = 0; i < params.size(); ++i)
    {
        // The first array reads the model input and each later one reads the previous array's
        // layer outputs (see ProcessAfter in Process), hence the two expected widths.
        const int expected_input = i == 0 ? in_channels : params[i - 1].channels;
        if (params[i].input_size != expected_input)
            throw std::runtime_error (concat ("input_size of layer ", i, " (", params[i].input_size, ") must be ",
                                              expected_input));
        if (i > 0 && params[i].HeadWidth() != params[i - 1].head_size)
            throw std::runtime_error (concat ("head width of layer ", i, " (", params[i].HeadWidth(),
                                              ") must equal head_size of preceding layer (", params[i - 1].head_size,
                                              ")"));
        // With no condition model, ComputeCondition copies the input as the condition, so the
        // condition width is the input width.
        if (condition_dsp == nullptr && params[i].condition_size != in_channels)
            throw std::runtime_error (concat ("condition_size of layer ", i, " (", params[i].condition_size,
                                              ") must equal the input channels (", in_channels, ")"));
    }

    const std::optional<HeadParams> head = with_head ? head_params : std::nullopt;
    // The same head choice as the constructor, so the count checked here is the count SetWeights
    // later demands.
    checkWeightCount (count_wavenet_weights (params, head), (long long) provided_weights);
    // The prewarm as the constructor computes it, without the condition model's (it counts its own).
    limits::charge_work_per_sample ("WaveNet", wavenet_work_per_sample (params, head), 1 + lookBackSamples (params, head));
    // The value becomes the DSP's out_channels, which Process uses as the number of output rows to
    // write.
    return with_head ? head_params->out_channels : params.back().head_size;
}

// Weight counts with overflow checks: a description that passed checkSizes cannot overflow, but the
// slimmable WaveNet counts a full description before the model checks it.
constexpr const char* kCountName = "WaveNet weight count";

// Both helpers go through the checked limits functions under kCountName, so an overflowing
// description fails with that name.
long long add (long long a, long long b)
{
    return limits::checked_add (a, b, kCountName);
}

long long mul (long long a, long long b)
{
    return limits::checked_mul (a, b, kCountName);
}

// Grouped pointwise count: out x (in / groups) weights plus out biases; in 8, out 4, groups 2 with
// bias gives 4 x 4 + 4 = 20. The division truncates.
long long pointwiseCount (long long in, long long out, long long groups, bool bias)
{
    return add (mul (out, in / groups), bias ? out : 0);
}

// With shift set, the FiLM produces twice the target count; its biases are always counted.
long long filmCount (const FiLMParams& film, long long condition_size, long long target)
{
    if (! film.active)
        return 0;
    return pointwiseCount (condition_size, film.shift ? mul (2, target) : target, film.groups, true);
}
} // namespace

// Per array the layout is: input rechannel (channels x input_size, no bias); per layer the dilated
// convolution (e x channels / groups_input x kernel, plus e biases), the input mixin (e x
// condition / groups_input_mixin, no bias), the optional 1x1s and FiLMs; then the head rechannel.
// For a layer with bottleneck 2, no gating, channels 2, kernel 3, groups 1 and condition 1 that is
// 2 x 2 x 3 + 2 = 14 plus 2 for the mixin.
long long count_wavenet_weights (const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& head)
{
    long long total = 0;
    for (const auto& a : arrays)
    {
        total = add (total, mul (a.channels, a.input_size));
        const long long s = a.condition_size;
        for (size_t i = 0; i < a.dilations.size(); ++i)
        {
            const long long b = a.bottleneck;
            // A gated or blended layer's convolution produces both halves, twice the bottleneck.
            const long long e = a.gating_modes[i] == GatingMode::none ? b : mul (2, b);
            // The head 1x1 output width, or the bottleneck when there is no head 1x1.
            const long long h = a.head1x1.active ? a.head1x1.out_channels : b;
            total = add (total, add (mul (mul (e, a.channels / a.groups_input), a.kernel_sizes[i]), e));
            total = add (total, mul (e, s / a.groups_input_mixin));
            if (a.layer1x1.active)
                total = add (total, pointwiseCount (b, a.channels, a.layer1x1.groups, true));
            if (a.head1x1.active)
                total = add (total, pointwiseCount (b, h, a.head1x1.groups, true));
            total = add (total, filmCount (a.conv_pre_film, s, a.channels));
            total = add (total, filmCount (a.conv_post_film, s, e));
            total = add (total, filmCount (a.input_mixin_pre_film, s, s));
            total = add (total, filmCount (a.input_mixin_post_film, s, e));
            total = add (total, filmCount (a.activation_pre_film, s, e));
            total = add (total, filmCount (a.activation_post_film, s, b));
            if (a.layer1x1.active)
                total = add (total, filmCount (a.layer1x1_post_film, s, a.channels));
            if (a.head1x1.active)
                total = add (total, filmCount (a.head1x1_post_film, s, h));
        }
        // Head rechannel: head_size x HeadWidth x head_kernel_size weights, plus head_size biases
        // only when head_bias is set.
        total = add (total, add (mul (mul (a.head_size, a.HeadWidth()), a.head_kernel_size), a.head_bias ? a.head_size : 0));
    }
    if (head.has_value())
    {
        // Head steps chain in to channels to out: the first reads in_channels, the last writes
        // out_channels, and a single step maps in_channels straight to out_channels; each step has
        // out biases.
        const size_t steps = head->kernel_sizes.size();
        for (size_t j = 0; j < steps; ++j)
        {
            const long long in = j == 0 ? head->in_channels : head->channels;
            const long long out = j + 1 == steps ? head->out_channels : head->channels;
            total = add (total, add (mul (mul (out, in), head->kernel_sizes[j]), out));
        }
    }
    // The final value is head_scale, which SetWeights reads last.
    return add (total, 1);
}

long long wavenet_work_per_sample (const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& head)
{
    // Every weight is used once per sample (a bias as an add); then the activations (both halves
    // of a gated or blended layer) and the fixed cost of each layer, head rechannel and head step.
    long long work = count_wavenet_weights (arrays, head) + limits::kLayerWork;
    for (const auto& a : arrays)
    {
        for (size_t i = 0; i < a.dilations.size(); ++i)
        {
            // Each activation applies to every value it receives, so gated modes count both
            // halves.
            const long long values = a.gating_modes[i] == GatingMode::none ? a.bottleneck : 2LL * a.bottleneck;
            work = add (work, limits::kActivationWork * values + limits::kLayerWork);
        }
        // One fixed charge per array for its head rechannel.
        work = add (work, limits::kLayerWork);
    }
    if (head.has_value())
        for (size_t j = 0; j < head->kernel_sizes.size(); ++j)
            work = add (work, limits::kActivationWork * (j == 0 ? head->in_channels : head->channels)
                                      * head->kernel_sizes[j]
                                  + limits::kLayerWork);
    return work;
}

//==============================================================================
WaveNet::WaveNet (int in_channels_, const std::vector<LayerArrayParams>& params, float head_scale_, bool with_head,
                  std::optional<HeadParams> head_params, std::vector<float> weights,
                  std::unique_ptr<nam::DSP> condition_dsp_, double expected_sample_rate_)
    : nam::DSP (in_channels_,
                checkDescription (in_channels_, params, with_head, head_params, condition_dsp_.get(), weights.size()),
                expected_sample_rate_),
      condition_dsp (std::move (condition_dsp_)),
      head_scale (head_scale_)
{
    // The head exists only with with_head; later code tells the two cases apart by head being
    // null.
    if (with_head)
        head = std::make_unique<Head> (*head_params);
    layer_arrays.reserve (params.size());
    for (size_t i = 0; i < params.size(); ++i)
        layer_arrays.emplace_back (params[i]);

    // Kept so that a later SetWeights call is checked against the same count.
    weight_count = count_wavenet_weights (params, with_head ? head_params : std::nullopt);
    SetWeights (weights);

    // A condition model's own prewarm count replaces the single extra sample, then the layers'
    // look-back is added.
    const long long samples = condition_dsp != nullptr ? condition_dsp->PrewarmSampleCount() : 1;
    prewarm_samples = (int) (samples + lookBackSamples (params, with_head ? head_params : std::nullopt));
}

WaveNet::~WaveNet() = default;

//==============================================================================
void WaveNet::SetWeights (const std::vector<float>& weights)
{
    // After the exact count check, each array and then the head advance cursor past their own
    // weights, in the order count_wavenet_weights lists them.
    checkWeightCount (weight_count, (long long) weights.size());

    const float* cursor = weights.data();
    for (auto& array : layer_arrays)
        array.SetWeights (cursor);
    if (head != nullptr)
        head->SetWeights (cursor);
    // The last weight overwrites the head_scale given to the constructor, so the file's value
    // wins.
    head_scale = *cursor++;
}

//==============================================================================
void WaveNet::SetConditionArray (float** input, int n)
{
    // Writes up to n columns of input_matrix, which SetMaxBufferSize sized.
    for (int c = 0; c < in_channels; ++c)
        for (int t = 0; t < n; ++t)
            input_matrix (c, t) = input[c][t];
}

void WaveNet::ComputeCondition (int n)
{
    // Without a condition model the condition is the input itself, matching the condition_size
    // check in checkDescription.
    if (condition_dsp == nullptr)
    {
        condition_matrix.leftCols (n) = input_matrix.leftCols (n);
        return;
    }
    // The condition model takes float** buffers, so the input goes through the per-channel vectors
    // whose pointer lists SetMaxBufferSize built.
    for (int c = 0; c < in_channels; ++c)
        for (int t = 0; t < n; ++t)
            condition_inputs[(size_t) c][(size_t) t] = input_matrix (c, t);
    condition_dsp->Process (condition_input_pointers.data(), condition_output_pointers.data(), n);
    for (size_t r = 0; r < condition_outputs.size(); ++r)
        for (int t = 0; t < n; ++t)
            condition_matrix ((Eigen::Index) r, t) = condition_outputs[r][(size_t) t];
}

void WaveNet::Process (float** input, float** output, int n)
{
    // An empty or negative block writes nothing to output.
    if (n <= 0)
        return;
    SetConditionArray (input, n);
    ComputeCondition (n);

    for (size_t i = 0; i < layer_arrays.size(); ++i)
    {
        if (i == 0)
        {
            // The first array has no predecessor feeding its head inputs, so they are zeroed each
            // block; later arrays receive the previous array's head output.
            layer_arrays[0].GetHeadInputs().leftCols (n).setZero();
            layer_arrays[0].Process (input_matrix, condition_matrix, n);
        }
        else
        {
            auto& previous = layer_arrays[i - 1];
            layer_arrays[i].ProcessAfter (previous.GetLayerOutputs(), condition_matrix, previous.GetHeadOutput(), n);
        }
    }

    const Eigen::MatrixXf& last = layer_arrays.back().GetHeadOutput();
    if (head == nullptr)
    {
        // Without a head, out_channels is the last array's head_size, so each row of the last head
        // output maps to one output channel.
        for (int c = 0; c < out_channels; ++c)
            for (int t = 0; t < n; ++t)
                output[c][t] = head_scale * last (c, t);
        return;
    }
    // With a head, head_scale is applied before the head rather than to its output.
    head_input.leftCols (n) = head_scale * last.leftCols (n);
    head->Process (head_input, n);
    const Eigen::MatrixXf& result = head->GetOutput();
    for (int c = 0; c < out_channels; ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = result (c, t);
}

// Everything sized here has m columns; Process relies on n being at most m.
void WaveNet::SetMaxBufferSize (int m)
{
    nam::DSP::SetMaxBufferSize (m);
    input_matrix.resize (ConditionInputChannels(), m);
    if (condition_dsp != nullptr)
    {
        condition_dsp->SetMaxBufferSize (m);
        condition_matrix.resize (condition_dsp->NumOutputChannels(), m);
        condition_inputs.resize ((size_t) in_channels);
        condition_outputs.resize ((size_t) condition_dsp->NumOutputChannels());
        // Resizing the vectors may move their storage, so both pointer lists are rebuilt from
        // scratch after each resize.
        condition_input_pointers.clear();
        condition_output_pointers.clear();
        for (auto& v : condition_inputs)
        {
            v.resize ((size_t) m, 0.0f);
            condition_input_pointers.push_back (v.data());
        }
        for (auto& v : condition_outputs)
        {
            v.resize ((size_t) m, 0.0f);
            condition_output_pointers.push_back (v.data());
        }
    }
    else
        condition_matrix.resize (in_channels, m);
    for (auto& array : layer_arrays)
        array.SetMaxBufferSize (m);
    if (head != nullptr)
    {
        head->SetMaxBufferSize (m);
        // Sized from the last array's head output, the matrix that Process scales into head_input.
        head_input.resize (layer_arrays.back().GetHeadOutput().rows(), m);
    }
}

void WaveNet::SetPrewarmOnReset (bool prewarm)
{
    nam::DSP::SetPrewarmOnReset (prewarm);
    // The condition model gets the same setting so that its own state is settled along with the
    // WaveNet's.
    if (condition_dsp != nullptr)
        condition_dsp->SetPrewarmOnReset (prewarm);
}

// Visits each array's layers and then its head rechannel, then the head's convolutions, the parts
// that keep history.
template <typename LayerFn, typename ConvFn>
void WaveNet::forEachStatefulPart (LayerFn&& layer_fn, ConvFn&& conv_fn)
{
    for (auto& array : layer_arrays)
    {
        for (auto& layer : array.GetLayers())
            layer_fn (layer);
        conv_fn (array.GetHeadRechannel());
    }
    if (head != nullptr)
        for (auto& conv : head->GetConvs())
            conv_fn (conv);
}

void WaveNet::Prewarm()
{
    // The restore path is used only without a condition model, whose state is not captured here.
    if (condition_dsp == nullptr)
    {
        // If any part lacks a captured state the full prewarm runs, so a partial snapshot is never
        // restored.
        bool all_captured = true;
        forEachStatefulPart ([&] (Layer& layer) { all_captured = all_captured && layer.HasSteadyState(); },
                             [&] (DilatedConvolution& conv) { all_captured = all_captured && conv.HasSteadyState(); });
        if (all_captured)
        {
            forEachStatefulPart ([] (Layer& layer) { layer.RestoreSteadyState(); },
                                 [] (DilatedConvolution& conv) { conv.RestoreSteadyState(); });
            return;
        }
    }
    // After a full prewarm the settled state is captured, so that a later call can take the
    // restore path.
    nam::DSP::Prewarm();
    if (condition_dsp == nullptr)
        forEachStatefulPart ([] (Layer& layer) { layer.SnapshotSteadyState(); },
                             [] (DilatedConvolution& conv) { conv.SnapshotSteadyState(); });
}
} // namespace wavenet
} // namespace nam
