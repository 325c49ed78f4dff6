#pragma once

// Plain descriptions of WaveNet layers, layer arrays and the post-stack head, shared by the
// configuration reader, the model and the slimmable WaveNet.

#include <vector>

#include "model_runtime/activations.h"

namespace nam
{
namespace wavenet
{
/** How a layer turns its convolution output into the activation output. */
enum class GatingMode : int
{
    none = 0,   ///< plain activation of `bottleneck` rows
    gated = 1,  ///< primary(first half) * secondary(second half)
    blended = 2 ///< (1 - w) * x + w * primary(x), w = secondary(second half)
};

/** One feature-wise modulation point: the condition scales (and with `shift` also shifts) a signal. */
struct FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

/** The 1x1 convolution from the activation back into the residual stream. */
struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

/** The optional 1x1 convolution from the activation towards the head. */
struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

/** Everything one residual layer is built from. */
struct LayerParams
{
    int condition_size = 1;
    int channels = 1;
    int bottleneck = 1;
    int kernel_size = 1;
    int dilation = 1;
    nam::activations::ActivationConfig activation;
    GatingMode gating_mode = GatingMode::none;
    int groups_input = 1;
    int groups_input_mixin = 1;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    nam::activations::ActivationConfig secondary_activation;
    FiLMParams conv_pre_film, conv_post_film, input_mixin_pre_film, input_mixin_post_film, activation_pre_film,
        activation_post_film, layer1x1_post_film, head1x1_post_film;
};

/** The validated description of one layer array. */
struct LayerArrayParams
{
    /** Copies everything, then throws std::invalid_argument when head_kernel_size < 1, kernel_sizes is
        empty, or a per-layer list differs in size from dilations. */
    LayerArrayParams (int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                      int channels, int bottleneck, const std::vector<int>& kernel_sizes,
                      const std::vector<int>& dilations,
                      const std::vector<nam::activations::ActivationConfig>& activation_configs,
                      const std::vector<GatingMode>& gating_modes, bool head_bias, int groups_input,
                      int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                      const std::vector<nam::activations::ActivationConfig>& secondary_activation_configs,
                      FiLMParams conv_pre_film, FiLMParams conv_post_film, FiLMParams input_mixin_pre_film,
                      FiLMParams input_mixin_post_film, FiLMParams activation_pre_film,
                      FiLMParams activation_post_film, FiLMParams layer1x1_post_film, FiLMParams head1x1_post_film);

    /** Rows of every layer's head contribution: head1x1.out_channels when active, else bottleneck. */
    int HeadWidth() const { return head1x1.active ? head1x1.out_channels : bottleneck; }
    /** The parameters of layer i. */
    LayerParams MakeLayerParams (size_t i) const;

    int input_size;
    int condition_size;
    int head_size;
    int head_dilation;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<nam::activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<nam::activations::ActivationConfig> secondary_activation_configs;
    FiLMParams conv_pre_film, conv_post_film, input_mixin_pre_film, input_mixin_post_film, activation_pre_film,
        activation_post_film, layer1x1_post_film, head1x1_post_film;
};

/** The post-stack head: one activation + dilation-1 convolution step per kernel size. */
struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    nam::activations::ActivationConfig activation;
};
} // namespace wavenet
} // namespace nam
