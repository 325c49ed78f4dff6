#include "wavenet/wavenet_config.h"

#include <stdexcept>

#include "model_runtime/message_text.h"

#include "model_runtime/model_file.h"
#include "wavenet/wavenet.h"

namespace nam
{
namespace wavenet
{
using nlohmann::json;
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;

namespace
{
/** A key that must be present: a missing key is named in the error, a value that is not an object
    fails as a keyed access on it does. */
const json& member (const json& object, const char* key)
{
    if (! object.is_object())
        return object[key]; // throws the library's operator[] type error for non-objects
    return object.at (key);
}

bool hasNonNull (const json& object, const char* key)
{
    const auto it = object.find (key);
    return it != object.end() && ! it->is_null();
}

ActivationConfig placeholderActivation()
{
    return nam::activations::make_activation_config (ActivationType::Tanh);
}

ActivationConfig sigmoidActivation()
{
    return nam::activations::make_activation_config (ActivationType::Sigmoid);
}

LayerArrayParams readLayerArray (const json& element, size_t index)
{
    json la = element; // operator[] below may insert nulls; they stay in this copy
    auto fail = [index] (const std::string& text) -> std::runtime_error {
        return std::runtime_error (concat ("Layer array ", index, text));
    };

    // 1. Widths and groups.
    const int groups_input = la.value ("groups_input", 1);
    const int groups_input_mixin = la.value ("groups_input_mixin", 1);
    const int channels = la["channels"].get<int>();
    const int bottleneck = la.value ("bottleneck", channels);
    Layer1x1Params layer1x1 { true, 1 };
    if (la.contains ("layer1x1"))
    {
        const json& value = la["layer1x1"];
        layer1x1.active = member (value, "active").get<bool>();
        layer1x1.groups = member (value, "groups").get<int>();
    }
    const int input_size = la["input_size"].get<int>();
    const int condition_size = la["condition_size"].get<int>();

    // 2. The array's head rechannel.
    int head_size = 0, head_dilation = 1, head_kernel_size = 1;
    bool head_bias = false;
    if (hasNonNull (la, "head"))
    {
        const json& head = la["head"];
        if (! head.is_object())
            throw fail (": 'head' must be a JSON object");
        head_size = head.at ("out_channels").get<int>();
        if (head.contains ("head_dilation"))
            head_dilation = head["head_dilation"].get<int>();
        head_kernel_size = head.at ("kernel_size").get<int>();
        head_bias = head.at ("bias").get<bool>();
        if (head_kernel_size < 1)
            throw fail (": head.kernel_size must be >= 1");
    }
    else
    {
        if (! la.contains ("head_size"))
            throw fail (": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
                        "'head_bias'");
        head_size = la["head_size"].get<int>();
        head_bias = la.at ("head_bias").get<bool>();
    }

    // 3-4. Layer count and kernel sizes.
    const size_t layer_count = la.contains ("dilations") ? la["dilations"].size() : 0;
    std::vector<int> kernel_sizes;
    const bool has_kernel_size = la.contains ("kernel_size");
    const bool has_kernel_sizes = la.contains ("kernel_sizes");
    if (has_kernel_size && has_kernel_sizes)
        throw fail (": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (has_kernel_size)
        kernel_sizes.assign (layer_count, la["kernel_size"].get<int>());
    else if (has_kernel_sizes)
    {
        const json& sizes = la["kernel_sizes"];
        if (! sizes.is_array())
            throw fail (": kernel_sizes must be an array");
        for (const auto& k : sizes)
            kernel_sizes.push_back (k.get<int>());
        if (kernel_sizes.size() != layer_count)
            throw fail (concat (": kernel_sizes array size (", kernel_sizes.size(), ") must match dilations size (",
                                layer_count, ")"));
    }
    else
        throw fail (": either kernel_size (int) or kernel_sizes (array) must be provided");

    // 5. Primary activations.
    std::vector<ActivationConfig> activations;
    {
        const json& activation = la["activation"];
        if (activation.is_array())
        {
            for (const auto& a : activation)
                activations.push_back (nam::activations::read_activation_config (a));
            if (activations.size() != layer_count)
                throw fail (concat (": activation array size (", activations.size(), ") must match dilations size (",
                                    layer_count, ")"));
        }
        else
            activations.assign (layer_count, nam::activations::read_activation_config (activation));
    }

    // 6. Gating modes and secondary activations.
    std::vector<GatingMode> gating_modes;
    std::vector<ActivationConfig> secondaries;
    const bool has_secondary = la.contains ("secondary_activation");
    if (la.contains ("gating_mode"))
    {
        const json& modes = la["gating_mode"];
        if (modes.is_array())
        {
            size_t m = 0;
            for (const auto& entry : modes)
            {
                const GatingMode mode = parse_gating_mode (entry.get<std::string>());
                gating_modes.push_back (mode);
                if (mode == GatingMode::none)
                    secondaries.push_back (placeholderActivation());
                else if (! has_secondary)
                    secondaries.push_back (sigmoidActivation());
                else
                {
                    const json& secondary = la["secondary_activation"];
                    if (secondary.is_array())
                    {
                        if (secondary.size() < m + 1)
                            throw fail (concat (": secondary_activation array size must be at least ", m + 1));
                        secondaries.push_back (nam::activations::read_activation_config (secondary[m]));
                    }
                    else
                        secondaries.push_back (nam::activations::read_activation_config (secondary));
                }
                ++m;
            }
            if (gating_modes.size() != layer_count)
                throw fail (concat (": gating_mode array size (", gating_modes.size(), ") must match dilations size (",
                                    layer_count, ")"));
            if (has_secondary && la["secondary_activation"].is_array()
                && la["secondary_activation"].size() != layer_count)
                throw fail (concat (": secondary_activation array size (", la["secondary_activation"].size(),
                                    ") must match dilations size (", layer_count, ")"));
        }
        else
        {
            const GatingMode mode = parse_gating_mode (modes.get<std::string>());
            ActivationConfig secondary = placeholderActivation();
            if (mode != GatingMode::none)
                secondary = has_secondary ? nam::activations::read_activation_config (la["secondary_activation"])
                                          : sigmoidActivation();
            gating_modes.assign (layer_count, mode);
            secondaries.assign (layer_count, secondary);
        }
    }
    else
    {
        const bool gated = la.contains ("gated") ? la["gated"].get<bool>() : false;
        gating_modes.assign (layer_count, gated ? GatingMode::gated : GatingMode::none);
        secondaries.assign (layer_count, gated ? sigmoidActivation() : placeholderActivation());
    }

    // 7. head1x1.
    Head1x1Params head1x1 { false, channels, 1 };
    if (la.contains ("head1x1"))
    {
        const json& value = la["head1x1"];
        head1x1.active = member (value, "active").get<bool>();
        head1x1.out_channels = member (value, "out_channels").get<int>();
        head1x1.groups = member (value, "groups").get<int>();
    }

    // 8-9. FiLM points.
    const FiLMParams conv_pre_film = read_film_params (la, "conv_pre_film");
    const FiLMParams conv_post_film = read_film_params (la, "conv_post_film");
    const FiLMParams input_mixin_pre_film = read_film_params (la, "input_mixin_pre_film");
    const FiLMParams input_mixin_post_film = read_film_params (la, "input_mixin_post_film");
    const FiLMParams activation_pre_film = read_film_params (la, "activation_pre_film");
    const FiLMParams activation_post_film = read_film_params (la, "activation_post_film");
    const FiLMParams layer1x1_post_film = read_film_params (la, "layer1x1_post_film");
    const FiLMParams head1x1_post_film = read_film_params (la, "head1x1_post_film");
    if (layer1x1_post_film.active && ! layer1x1.active)
        throw fail (": layer1x1_post_film cannot be active when layer1x1.active is false");

    // 10-11.
    const std::vector<int> dilations = la["dilations"].get<std::vector<int>>();
    return LayerArrayParams (input_size, condition_size, head_size, head_dilation, head_kernel_size, channels,
                             bottleneck, kernel_sizes, dilations, activations, gating_modes, head_bias, groups_input,
                             groups_input_mixin, layer1x1, head1x1, secondaries, conv_pre_film, conv_post_film,
                             input_mixin_pre_film, input_mixin_post_film, activation_pre_film, activation_post_film,
                             layer1x1_post_film, head1x1_post_film);
}
} // namespace

//==============================================================================
GatingMode parse_gating_mode (const std::string& text)
{
    if (text == "none")
        return GatingMode::none;
    if (text == "gated")
        return GatingMode::gated;
    if (text == "blended")
        return GatingMode::blended;
    throw std::runtime_error ("Invalid gating_mode: " + text);
}

FiLMParams read_film_params (const json& layer_array, const std::string& key)
{
    const auto it = layer_array.find (key);
    if (it == layer_array.end() || (it->is_boolean() && ! it->get<bool>()))
        return FiLMParams { false, false, 1 };
    const json& value = *it;
    FiLMParams film;
    film.active = value.value ("active", true);
    film.shift = value.value ("shift", true);
    film.groups = value.value ("groups", 1);
    return film;
}

WaveNetConfig read_wavenet_config (const json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    if (hasNonNull (config, "condition_dsp"))
    {
        result.condition_dsp = nam::create_child_model (config["condition_dsp"]);
        const double condition_rate = result.condition_dsp->GetExpectedSampleRate();
        if (! (condition_rate == expected_sample_rate))
            throw std::runtime_error (concat ("Condition DSP expected sample rate (", condition_rate,
                                              ") doesn't match WaveNet expected sample rate (", expected_sample_rate,
                                              "!\n"));
    }

    const json& layers = member (config, "layers");
    size_t index = 0;
    for (const auto& element : layers)
        result.layer_array_params.push_back (readLayerArray (element, index++));

    result.with_head = hasNonNull (config, "head");
    result.head_scale = member (config, "head_scale").get<float>();
    result.in_channels = config.value ("in_channels", 1);

    if (result.layer_array_params.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    if (result.with_head)
    {
        const json& head = config["head"];
        const int last_head_size = result.layer_array_params.back().head_size;
        if (hasNonNull (head, "in_channels"))
        {
            const int given = head["in_channels"].get<int>();
            if (given != last_head_size)
                throw std::runtime_error (concat ("WaveNet config: head.in_channels (", given,
                                                  ") must equal last layer's head_size (", last_head_size, ")"));
        }
        HeadParams params;
        params.in_channels = last_head_size;
        params.channels = head.at ("channels").get<int>();
        params.out_channels = head.at ("out_channels").get<int>();
        params.kernel_sizes = head.at ("kernel_sizes").get<std::vector<int>>();
        params.activation = nam::activations::read_activation_config (head.at ("activation"));
        if (params.kernel_sizes.empty())
            throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");
        result.head = std::move (params);
    }
    return result;
}

std::unique_ptr<nam::DSP> WaveNetConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<WaveNet> (in_channels, layer_array_params, head_scale, with_head, std::move (head),
                                      std::move (weights), std::move (condition_dsp), expected_sample_rate);
}
} // namespace wavenet
} // namespace nam
