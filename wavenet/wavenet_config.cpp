/*
 * Turns a WaveNet "config" JSON object into a WaveNetConfig. read_wavenet_config builds the
 * optional condition model and reads each layer-array element through readLayerArray, then the
 * head scale, the input channels and the optional post-stack head. readLayerArray works on a
 * mutable copy of its element and calls the small readers in a fixed order: widths, head
 * rechannel, layer count, kernel sizes, activations, gating, head1x1, FiLM points and dilations.
 * When several keys are wrong, the first failing reader's error is the one thrown.
 * WaveNetConfig::Create hands the read values to the WaveNet constructor, which checks the
 * weights.
 */
#include "wavenet/wavenet_config.h"

#include <stdexcept>

#include "model_runtime/message_text.h"

#include "model_runtime/model_file.h"
#include "wavenet/wavenet.h"

namespace nam
{
namespace wavenet
{
using nam::activations::ActivationConfig;
using nam::activations::ActivationType;
using nlohmann::json;

namespace
{
/** A key that must be present: a missing key is named in the error, a value that is not an object
    fails as a keyed access on it does. */
const json& member (const json& object, const char* key)
{
    if (! object.is_object())
        return object[key]; // throws the library's operator[] type error for non-objects
    // On an object, at throws the library's out_of_range error naming the key when it is missing.
    return object.at (key);
}

// True only when the key exists and is not null, so an explicit null counts as absent; for example
// "condition_dsp": null builds no condition model. On a value that is not an object, find returns
// end, so the result is false.
bool hasNonNull (const json& object, const char* key)
{
    const auto it = object.find (key);
    return it != object.end() && ! it->is_null();
}

// Fills the secondary-activation slot of ungated layers, so the secondary list has one entry per
// gating mode.
ActivationConfig placeholderActivation()
{
    return nam::activations::make_activation_config (ActivationType::Tanh);
}

// Secondary activation for gated or blended layers when "secondary_activation" is absent.
ActivationConfig sigmoidActivation()
{
    return nam::activations::make_activation_config (ActivationType::Sigmoid);
}

/** The error of one of a layer array's own checks: "Layer array <index>" and the text. */
std::runtime_error layerArrayError (size_t index, const std::string& text)
{
    // index is the zero-based position in "layers", and every text passed in starts with ": ".
    return std::runtime_error (concat ("Layer array ", index, text));
}

// Each reader below takes the array's working copy: a missing key read with operator[] becomes a
// null there (and fails on conversion), exactly as it would in one long reader.

/** Widths and groups of an array's layers. */
struct LayerWidths
{
    int groups_input = 1;
    int groups_input_mixin = 1;
    int channels = 0;
    int bottleneck = 0;
    Layer1x1Params layer1x1 { true, 1 };
    int input_size = 0;
    int condition_size = 0;
};

// groups_input and groups_input_mixin default to 1, and bottleneck defaults to the channel count:
// channels 16 with no bottleneck gives 16. channels, input_size and condition_size are required,
// and a missing one is inserted as null and fails its get<int>.
LayerWidths readWidths (json& la)
{
    LayerWidths widths;
    widths.groups_input = la.value ("groups_input", 1);
    widths.groups_input_mixin = la.value ("groups_input_mixin", 1);
    widths.channels = la["channels"].get<int>();
    widths.bottleneck = la.value ("bottleneck", widths.channels);
    // Without a "layer1x1" key the layer 1x1 stays active with one group; with it, both "active"
    // and "groups" are required.
    if (la.contains ("layer1x1"))
    {
        const json& value = la["layer1x1"];
        widths.layer1x1.active = member (value, "active").get<bool>();
        widths.layer1x1.groups = member (value, "groups").get<int>();
    }
    widths.input_size = la["input_size"].get<int>();
    widths.condition_size = la["condition_size"].get<int>();
    return widths;
}

/** The array's head rechannel: a "head" object, or the legacy "head_size" and "head_bias". */
struct HeadRechannel
{
    int size = 0;
    int dilation = 1;
    int kernel_size = 1;
    bool bias = false;
};

HeadRechannel readHeadRechannel (json& la, size_t index)
{
    HeadRechannel rechannel;
    // A non-null "head" wins over the legacy keys, and a null "head" falls back to them.
    if (hasNonNull (la, "head"))
    {
        const json& head = la["head"];
        if (! head.is_object())
            throw layerArrayError (index, ": 'head' must be a JSON object");
        rechannel.size = head.at ("out_channels").get<int>();
        // head_dilation is optional and keeps 1; out_channels, kernel_size and bias are required
        // through at, which names a missing key.
        if (head.contains ("head_dilation"))
            rechannel.dilation = head["head_dilation"].get<int>();
        rechannel.kernel_size = head.at ("kernel_size").get<int>();
        rechannel.bias = head.at ("bias").get<bool>();
        // Only the object form checks kernel_size; the legacy form keeps kernel size 1 and
        // dilation 1.
        if (rechannel.kernel_size < 1)
            throw layerArrayError (index, ": head.kernel_size must be >= 1");
    }
    else
    {
        if (! la.contains ("head_size"))
            throw layerArrayError (index, ": expected 'head' object with out_channels, kernel_size, and bias, or "
                                          "legacy 'head_size' and 'head_bias'");
        rechannel.size = la["head_size"].get<int>();
        // In the legacy form head_bias is required once head_size is present.
        rechannel.bias = la.at ("head_bias").get<bool>();
    }
    return rechannel;
}

/** Layers in the array: the length of "dilations" (0 without it; the dilations are read last). */
size_t countLayers (json& la)
{
    return la.contains ("dilations") ? la["dilations"].size() : 0;
}

/** One kernel size for every layer, or one per layer. */
std::vector<int> readKernelSizes (json& la, size_t layer_count, size_t index)
{
    std::vector<int> kernel_sizes;
    const bool has_kernel_size = la.contains ("kernel_size");
    const bool has_kernel_sizes = la.contains ("kernel_sizes");
    // Exactly one of the two keys must appear. A single kernel_size is repeated per layer, so
    // kernel_size 3 with dilations [1, 2, 4] gives [3, 3, 3], while kernel_sizes must list one
    // entry per dilation.
    if (has_kernel_size && has_kernel_sizes)
        throw layerArrayError (index, ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (has_kernel_size)
        kernel_sizes.assign (layer_count, la["kernel_size"].get<int>());
    else if (has_kernel_sizes)
    {
        const json& sizes = la["kernel_sizes"];
        if (! sizes.is_array())
            throw layerArrayError (index, ": kernel_sizes must be an array");
        for (const auto& k : sizes)
            kernel_sizes.push_back (k.get<int>());
        if (kernel_sizes.size() != layer_count)
            throw layerArrayError (index, concat (": kernel_sizes array size (", kernel_sizes.size(),
                                                  ") must match dilations size (", layer_count, ")"));
    }
    else
        throw layerArrayError (index, ": either kernel_size (int) or kernel_sizes (array) must be provided");
    return kernel_sizes;
}

/** The primary activation: one for every layer, or one per layer. */
std::vector<ActivationConfig> readActivations (json& la, size_t layer_count, size_t index)
{
    std::vector<ActivationConfig> activations;
    const json& activation = la["activation"];
    // An array needs one entry per dilation; any other value is read once and repeated for every
    // layer.
    if (activation.is_array())
    {
        for (const auto& a : activation)
            activations.push_back (nam::activations::read_activation_config (a));
        if (activations.size() != layer_count)
            throw layerArrayError (index, concat (": activation array size (", activations.size(),
                                                  ") must match dilations size (", layer_count, ")"));
    }
    else
        activations.assign (layer_count, nam::activations::read_activation_config (activation));
    return activations;
}

/** Each layer's gating mode and the secondary activation it uses (a placeholder when ungated). */
struct LayerGating
{
    std::vector<GatingMode> modes;
    std::vector<ActivationConfig> secondaries;
};

/** "gating_mode" as an array: one mode per layer, and a secondary activation for each gated one. */
LayerGating readGatingModeList (json& la, const json& modes, size_t layer_count, size_t index)
{
    LayerGating gating;
    const bool has_secondary = la.contains ("secondary_activation");
    size_t m = 0;
    // m is the layer position and advances for ungated layers too, so a secondary array is indexed
    // by layer, not by gated layer. Modes ["gated", "none", "blended"] with three secondaries take
    // entries 0 and 2 and a placeholder for layer 1.
    for (const auto& entry : modes)
    {
        const GatingMode mode = parse_gating_mode (entry.get<std::string>());
        gating.modes.push_back (mode);
        if (mode == GatingMode::none)
            gating.secondaries.push_back (placeholderActivation());
        else if (! has_secondary)
            gating.secondaries.push_back (sigmoidActivation());
        else
        {
            const json& secondary = la["secondary_activation"];
            if (secondary.is_array())
            {
                // Checked per gated layer before indexing, so a short array fails at the first
                // gated layer it cannot cover, with the needed size in the message.
                if (secondary.size() < m + 1)
                    throw layerArrayError (index,
                                           concat (": secondary_activation array size must be at least ", m + 1));
                gating.secondaries.push_back (nam::activations::read_activation_config (secondary[m]));
            }
            else
                gating.secondaries.push_back (nam::activations::read_activation_config (secondary));
        }
        ++m;
    }
    // Counts are compared only after every mode is parsed, so an unknown mode name fails first.
    if (gating.modes.size() != layer_count)
        throw layerArrayError (index, concat (": gating_mode array size (", gating.modes.size(),
                                              ") must match dilations size (", layer_count, ")"));
    // A secondary array must also match the layer count even when no layer is gated and none of
    // its entries were read.
    if (has_secondary && la["secondary_activation"].is_array() && la["secondary_activation"].size() != layer_count)
        throw layerArrayError (index, concat (": secondary_activation array size (", la["secondary_activation"].size(),
                                              ") must match dilations size (", layer_count, ")"));
    return gating;
}

/** "gating_mode" as one string: the same mode and secondary activation for every layer. */
LayerGating readSharedGatingMode (json& la, const json& modes, size_t layer_count)
{
    const bool has_secondary = la.contains ("secondary_activation");
    const GatingMode mode = parse_gating_mode (modes.get<std::string>());
    // The secondary is read once and copied to every layer; with mode none it stays the
    // placeholder even when "secondary_activation" is present.
    ActivationConfig secondary = placeholderActivation();
    if (mode != GatingMode::none)
        secondary = has_secondary ? nam::activations::read_activation_config (la["secondary_activation"])
                                  : sigmoidActivation();
    LayerGating gating;
    gating.modes.assign (layer_count, mode);
    gating.secondaries.assign (layer_count, secondary);
    return gating;
}

/** The legacy "gated" flag: gated with a sigmoid, or ungated. */
LayerGating readLegacyGated (json& la, size_t layer_count)
{
    // A missing "gated" means ungated.
    const bool gated = la.contains ("gated") ? la["gated"].get<bool>() : false;
    LayerGating gating;
    gating.modes.assign (layer_count, gated ? GatingMode::gated : GatingMode::none);
    gating.secondaries.assign (layer_count, gated ? sigmoidActivation() : placeholderActivation());
    return gating;
}

LayerGating readGating (json& la, size_t layer_count, size_t index)
{
    // A present gating_mode overrides the legacy "gated" flag, which is then not read.
    if (! la.contains ("gating_mode"))
        return readLegacyGated (la, layer_count);
    const json& modes = la["gating_mode"];
    if (modes.is_array())
        return readGatingModeList (la, modes, layer_count, index);
    return readSharedGatingMode (la, modes, layer_count);
}

Head1x1Params readHead1x1 (json& la, int channels)
{
    // Defaults are inactive, out_channels equal to the array's channels, and one group; a present
    // "head1x1" must give all three keys.
    Head1x1Params head1x1 { false, channels, 1 };
    if (la.contains ("head1x1"))
    {
        const json& value = la["head1x1"];
        head1x1.active = member (value, "active").get<bool>();
        head1x1.out_channels = member (value, "out_channels").get<int>();
        head1x1.groups = member (value, "groups").get<int>();
    }
    return head1x1;
}

/** The eight feature-wise modulation points of a layer, in the order the model takes them. */
struct FiLMPoints
{
    FiLMParams conv_pre, conv_post, input_mixin_pre, input_mixin_post, activation_pre, activation_post,
        layer1x1_post, head1x1_post;
};

FiLMPoints readFiLMPoints (const json& la, const Layer1x1Params& layer1x1, size_t index)
{
    FiLMPoints points;
    points.conv_pre = read_film_params (la, "conv_pre_film");
    points.conv_post = read_film_params (la, "conv_post_film");
    points.input_mixin_pre = read_film_params (la, "input_mixin_pre_film");
    points.input_mixin_post = read_film_params (la, "input_mixin_post_film");
    points.activation_pre = read_film_params (la, "activation_pre_film");
    points.activation_post = read_film_params (la, "activation_post_film");
    points.layer1x1_post = read_film_params (la, "layer1x1_post_film");
    points.head1x1_post = read_film_params (la, "head1x1_post_film");
    // An active layer1x1_post_film needs an active layer 1x1; the other points are read without
    // cross-checks.
    if (points.layer1x1_post.active && ! layer1x1.active)
        throw layerArrayError (index, ": layer1x1_post_film cannot be active when layer1x1.active is false");
    return points;
}

LayerArrayParams readLayerArray (const json& element, size_t index)
{
    json la = element; // operator[] in the readers may insert nulls; they stay in this copy
    const LayerWidths widths = readWidths (la);
    const HeadRechannel head = readHeadRechannel (la, index);
    // Counted before the dilations themselves are read, so the per-layer lists can be sized and
    // checked. A missing "dilations" gives zero layers here and only fails at the conversion
    // below.
    const size_t layer_count = countLayers (la);
    const std::vector<int> kernel_sizes = readKernelSizes (la, layer_count, index);
    const std::vector<ActivationConfig> activations = readActivations (la, layer_count, index);
    const LayerGating gating = readGating (la, layer_count, index);
    const Head1x1Params head1x1 = readHead1x1 (la, widths.channels);
    const FiLMPoints film = readFiLMPoints (la, widths.layer1x1, index);
    const std::vector<int> dilations = la["dilations"].get<std::vector<int>>();

    // Arguments follow the LayerArrayParams constructor order; head.size becomes the array's
    // head_size, which read_wavenet_config checks against the post-stack head.
    return LayerArrayParams (widths.input_size, widths.condition_size, head.size, head.dilation, head.kernel_size,
                             widths.channels, widths.bottleneck, kernel_sizes, dilations, activations, gating.modes,
                             head.bias, widths.groups_input, widths.groups_input_mixin, widths.layer1x1, head1x1,
                             gating.secondaries, film.conv_pre, film.conv_post, film.input_mixin_pre,
                             film.input_mixin_post, film.activation_pre, film.activation_post, film.layer1x1_post,
                             film.head1x1_post);
}
} // namespace

//==============================================================================
GatingMode parse_gating_mode (const std::string& text)
{
    // Matching is exact and case-sensitive, so "Gated" is rejected.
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
    // A missing key or an explicit false gives an inactive point with shift off and one group.
    if (it == layer_array.end() || (it->is_boolean() && ! it->get<bool>()))
        return FiLMParams { false, false, 1 };
    const json& value = *it;
    FiLMParams film;
    // Keys absent from the object keep their defaults: {"groups": 2} gives an active, shifting
    // point with two groups.
    film.active = value.value ("active", true);
    film.shift = value.value ("shift", true);
    film.groups = value.value ("groups", 1);
    return film;
}

WaveNetConfig read_wavenet_config (const json& config, double expected_sample_rate)
{
    WaveNetConfig result;

    // The condition model is built and its sample rate checked before any layer array is read, so
    // a rate mismatch is reported ahead of layer errors.
    if (hasNonNull (config, "condition_dsp"))
    {
        result.condition_dsp = nam::create_child_model (config["condition_dsp"]);
        const double condition_rate = result.condition_dsp->GetExpectedSampleRate();
        // Compared exactly through a negated equality, so rates that differ only by rounding, or a
        // NaN on either side, are rejected.
        if (! (condition_rate == expected_sample_rate))
            throw std::runtime_error (concat ("Condition DSP expected sample rate (", condition_rate,
                                              ") doesn't match WaveNet expected sample rate (", expected_sample_rate,
                                              "!\n"));
    }

    // Each element is read with its zero-based index, which appears in that array's error
    // messages.
    const json& layers = member (config, "layers");
    size_t index = 0;
    for (const auto& element : layers)
        result.layer_array_params.push_back (readLayerArray (element, index++));

    result.with_head = hasNonNull (config, "head");
    result.head_scale = member (config, "head_scale").get<float>();
    result.in_channels = config.value ("in_channels", 1);

    // Checked after the loop, so an empty "layers" array is read without error and fails here.
    if (result.layer_array_params.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");

    if (result.with_head)
    {
        const json& head = config["head"];
        // The head's input width always comes from the last array's head_size, and a non-null
        // head.in_channels may only confirm it: head_size 8 with in_channels 4 throws.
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
        // channels, out_channels, kernel_sizes and activation are required, and kernel_sizes must
        // hold at least one entry.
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
    // weights, head and condition model are moved into the model, while layer_array_params is
    // passed as it stands.
    return std::make_unique<WaveNet> (in_channels, layer_array_params, head_scale, with_head, std::move (head),
                                      std::move (weights), std::move (condition_dsp), expected_sample_rate);
}
} // namespace wavenet
} // namespace nam
