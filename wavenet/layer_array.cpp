/*
 * Builds WaveNet layer arrays and the post-stack head from their parameters and runs them one
 * block at a time. A LayerArray rechannels its input and runs each residual Layer in order,
 * summing the layers' head contributions into head_inputs, then passes that sum through the head
 * rechannel. When every layer takes the direct path, each layer writes its residual straight into
 * the next layer's input history, and the last one writes into layer_outputs. Otherwise each layer
 * reads the previous layer's GetResidualOutput. SetMaxBufferSize must come before Process, which
 * does not allocate, and SetWeights must walk the flat weight cursor in construction order.
 */
#include "wavenet/layer_array.h"

#include <stdexcept>
#include <string>

namespace nam
{
namespace wavenet
{
//==============================================================================
LayerArrayParams::LayerArrayParams (
    int input_size_, int condition_size_, int head_size_, int head_dilation_, int head_kernel_size_, int channels_,
    int bottleneck_, const std::vector<int>& kernel_sizes_, const std::vector<int>& dilations_,
    const std::vector<nam::activations::ActivationConfig>& activation_configs_,
    const std::vector<GatingMode>& gating_modes_, bool head_bias_, int groups_input_, int groups_input_mixin_,
    Layer1x1Params layer1x1_, Head1x1Params head1x1_,
    const std::vector<nam::activations::ActivationConfig>& secondary_activation_configs_, FiLMParams conv_pre_film_,
    FiLMParams conv_post_film_, FiLMParams input_mixin_pre_film_, FiLMParams input_mixin_post_film_,
    FiLMParams activation_pre_film_, FiLMParams activation_post_film_, FiLMParams layer1x1_post_film_,
    FiLMParams head1x1_post_film_)
    : input_size (input_size_),
      condition_size (condition_size_),
      head_size (head_size_),
      head_dilation (head_dilation_),
      head_kernel_size (head_kernel_size_),
      channels (channels_),
      bottleneck (bottleneck_),
      kernel_sizes (kernel_sizes_),
      dilations (dilations_),
      activation_configs (activation_configs_),
      gating_modes (gating_modes_),
      head_bias (head_bias_),
      groups_input (groups_input_),
      groups_input_mixin (groups_input_mixin_),
      layer1x1 (layer1x1_),
      head1x1 (head1x1_),
      secondary_activation_configs (secondary_activation_configs_),
      conv_pre_film (conv_pre_film_),
      conv_post_film (conv_post_film_),
      input_mixin_pre_film (input_mixin_pre_film_),
      input_mixin_post_film (input_mixin_post_film_),
      activation_pre_film (activation_pre_film_),
      activation_post_film (activation_post_film_),
      layer1x1_post_film (layer1x1_post_film_),
      head1x1_post_film (head1x1_post_film_)
{
    // Only the head kernel size is range-checked here; per-layer kernel sizes are left to Layer.
    // Because every per-layer vector must match the length of dilations, a non-empty kernel_sizes
    // also rules out an array with zero layers.
    if (head_kernel_size < 1)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");

    // MakeLayerParams indexes every per-layer vector with the same i, so each must have one entry
    // per dilation; for example, three dilations and two gating modes throw with the message
    // "dilations size (3) must match gating_modes size (2)".
    const size_t n = dilations.size();
    auto check = [n] (size_t size, const char* what) {
        if (size != n)
            throw std::invalid_argument ("LayerArrayParams: dilations size (" + std::to_string (n) + ") must match "
                                         + what + " size (" + std::to_string (size) + ")");
    };
    check (kernel_sizes.size(), "kernel_sizes");
    check (activation_configs.size(), "activation_configs");
    check (gating_modes.size(), "gating_modes");
    check (secondary_activation_configs.size(), "secondary_activation_configs");
}

// Shared settings are copied as they are and the i-th entry of each per-layer vector is taken; i
// must be below dilations.size(), whose length the constructor has matched against the other
// vectors.
LayerParams LayerArrayParams::MakeLayerParams (size_t i) const
{
    LayerParams p;
    p.condition_size = condition_size;
    p.channels = channels;
    p.bottleneck = bottleneck;
    p.kernel_size = kernel_sizes[i];
    p.dilation = dilations[i];
    p.activation = activation_configs[i];
    p.gating_mode = gating_modes[i];
    p.groups_input = groups_input;
    p.groups_input_mixin = groups_input_mixin;
    p.layer1x1 = layer1x1;
    p.head1x1 = head1x1;
    p.secondary_activation = secondary_activation_configs[i];
    p.conv_pre_film = conv_pre_film;
    p.conv_post_film = conv_post_film;
    p.input_mixin_pre_film = input_mixin_pre_film;
    p.input_mixin_post_film = input_mixin_post_film;
    p.activation_pre_film = activation_pre_film;
    p.activation_post_film = activation_post_film;
    p.layer1x1_post_film = layer1x1_post_film;
    p.head1x1_post_film = head1x1_post_film;
    return p;
}

//==============================================================================
LayerArray::LayerArray (const LayerArrayParams& params)
    : rechannel (params.input_size, params.channels, false, 1),
      head_width (params.HeadWidth()),
      channels (params.channels)
{
    // Maps the head_width accumulated rows to head_size outputs with the head's own kernel size
    // and dilation, in one group.
    head_rechannel.SetSize (head_width, params.head_size, params.head_kernel_size, params.head_bias,
                            params.head_dilation, 1);
    layers.reserve (params.dilations.size());
    for (size_t i = 0; i < params.dilations.size(); ++i)
        layers.emplace_back (params.MakeLayerParams (i));
    // A single non-direct layer sends the whole array down the copying path, because a non-direct
    // layer keeps no input history that the previous layer could write into.
    chained = ! layers.empty();
    for (const auto& layer : layers)
        chained = chained && layer.IsDirect();
    // WriteInputProduct needs rechannel's weight as one dense, ungrouped, non-depthwise matrix; an
    // input_size of 0 leaves nothing to multiply.
    plain_rechannel = params.input_size > 0 && ! rechannel.IsDepthwise() && rechannel.GetGroups() == 1;
    // With kernel size 1 the head rechannel has a single tap, so processHeadRechannel can feed
    // that tap's weights and head_inputs to the product kernel directly.
    pointwise_head = params.head_kernel_size == 1 && ! head_rechannel.IsDepthwise() && head_rechannel.GetGroups() == 1;
}

void LayerArray::SetMaxBufferSize (int m)
{
    rechannel.SetMaxBufferSize (m);
    head_rechannel.SetMaxBufferSize (m);
    for (auto& layer : layers)
        layer.SetMaxBufferSize (m);
    // Resizing only when the shape changes means repeated calls with the same size do not
    // reallocate.
    if (layer_outputs.rows() != channels || layer_outputs.cols() != m)
        layer_outputs.resize (channels, m);
    if (head_inputs.rows() != head_width || head_inputs.cols() != m)
        head_inputs.resize (head_width, m);
}

void LayerArray::SetWeights (const float*& cursor)
{
    // The order here, rechannel, then each layer in turn, then head rechannel, must match the
    // layout of the flat weight data.
    rechannel.SetWeights (cursor);
    for (auto& layer : layers)
        layer.SetWeights (cursor);
    head_rechannel.SetWeights (cursor);
}

void LayerArray::Process (const ConstBlockRef& input, const Eigen::MatrixXf& condition, int n)
{
    if (chained)
    {
        // The rechannel product goes straight into the first layer's input history.
        if (plain_rechannel)
            layers.front().WriteInputProduct (rechannel.GetWeight().data(), input.data(), (int) input.rows(),
                                              (int) input.outerStride(), n);
        else
        {
            rechannel.Process (input, n);
            layers.front().WriteInput (rechannel.GetOutput(), n);
        }
        for (size_t i = 0; i < layers.size(); ++i)
        {
            auto& layer = layers[i];
            Layer* next = i + 1 < layers.size() ? &layers[i + 1] : nullptr;
            // A false return means the layer left its head contribution for the caller to add. The
            // last layer gets a null next and writes its residual into layer_outputs.
            if (! layer.ProcessChained (condition, n, &head_inputs, next, layer_outputs.data()))
                addHeadContribution (layer, n);
        }
        processHeadRechannel (n);
        return;
    }

    // Each layer reads the previous layer's residual through a pointer without copying it; only
    // the final residual is copied, into layer_outputs.
    rechannel.Process (input, n);
    const Eigen::MatrixXf* layer_input = &rechannel.GetOutput();
    for (auto& layer : layers)
    {
        if (! layer.Process (*layer_input, condition, n, &head_inputs))
            addHeadContribution (layer, n);
        layer_input = &layer.GetResidualOutput();
    }
    layer_outputs.leftCols (n) = layer_input->leftCols (n);
    processHeadRechannel (n);
}

void LayerArray::processHeadRechannel (int n)
{
    if (! pointwise_head)
    {
        head_rechannel.Process (head_inputs, n);
        return;
    }
    // One tap: a plain product (and bias), computed by the layer kernels into the convolution's
    // own output, which keeps no history for a single tap.
    auto& output = head_rechannel.GetOutput();
    const auto& bias = head_rechannel.GetBias();
    // The single tap's weights are multiplied by head_inputs into the convolution's output; a
    // convolution without a bias passes a null bias pointer.
    const kernels::ProductTerm term { head_rechannel.GetTapWeights().front().data(), head_inputs.data(), head_width,
                                      head_width };
    kernels::accumulate_products ((int) output.rows(), n, nullptr, 0, bias.size() > 0 ? bias.data() : nullptr, &term,
                                  1, output.data(), (int) output.rows());
}

void LayerArray::addHeadContribution (const Layer& layer, int n)
{
    const Eigen::MatrixXf& contribution = layer.GetHeadContribution();
    // When the contribution has exactly head_width rows, its first n columns form one contiguous
    // run; otherwise only its top head_width rows are added, column by column.
    if (contribution.rows() == head_width)
        head_inputs.leftCols (n) += contribution.leftCols (n); // one contiguous run
    else
        head_inputs.leftCols (n) += contribution.topLeftCorner (head_width, n);
}

void LayerArray::ProcessAfter (const ConstBlockRef& input, const Eigen::MatrixXf& condition,
                               const Eigen::MatrixXf& previous_head_output, int n)
{
    // This overwrites the accumulator with the top head_width rows of the previous array's head
    // output, so this array's layers add onto that array's result.
    head_inputs.leftCols (n) = previous_head_output.topLeftCorner (head_width, n);
    Process (input, condition, n);
}

//==============================================================================
Head::Head (const HeadParams& params) : in_channels (params.in_channels), out_channels (params.out_channels)
{
    if (params.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    const size_t steps = params.kernel_sizes.size();
    convs.reserve (steps);
    for (size_t j = 0; j < steps; ++j)
    {
        if (params.kernel_sizes[j] < 1)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
        // Each step gets its own activation object, built from the same config.
        auto activation = nam::activations::make_activation (params.activation);
        if (activation == nullptr)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        activations.push_back (std::move (activation));
        // The first step takes in_channels, the last emits out_channels, and steps in between use
        // params.channels; for example, kernel_sizes {1, 3} with 8 in, 4 channels and 1 out gives
        // 8→4 then 4→1.
        const int in = j == 0 ? params.in_channels : params.channels;
        const int out = j + 1 == steps ? params.out_channels : params.channels;
        convs.emplace_back (in, out, params.kernel_sizes[j], true, 1, 1);
    }
}

void Head::SetMaxBufferSize (int m)
{
    for (auto& conv : convs)
        conv.SetMaxBufferSize (m);
}

void Head::SetWeights (const float*& cursor)
{
    for (auto& conv : convs)
        conv.SetWeights (cursor);
}

void Head::Process (Eigen::MatrixXf& input, int n)
{
    Eigen::MatrixXf* step_input = &input;
    for (size_t j = 0; j < convs.size(); ++j)
    {
        // The first n columns of a column-major matrix are rows*n contiguous floats, so the
        // activation works in place: on the caller's input at step 0 and on the previous
        // convolution's output after that.
        activations[j]->Apply (step_input->data(), (int) step_input->rows() * n);
        convs[j].Process (*step_input, n);
        step_input = &convs[j].GetOutput();
    }
}
} // namespace wavenet
} // namespace nam
