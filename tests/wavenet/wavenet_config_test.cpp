// The WaveNet configuration reader: defaults, legacy forms and every error message of the reader,
// the layer array description, the layers and the model's construction checks.

#include <gtest/gtest.h>

#include "wavenet/layer.h"
#include "wavenet/layer_array.h"
#include "wavenet/wavenet.h"
#include "wavenet/wavenet_config.h"
#include "wavenet/wavenet_entry.h"
#include "wavenet_test_util.h"

using namespace wavenet_test;
using nam::activations::ActivationType;
using nam::wavenet::GatingMode;

namespace
{
/** One array of 2 channels, kernel 2, dilations [1, 2], legacy head of size 1. */
json baseConfig()
{
    // Every error case below starts from this config and changes one key, so each message can be
    // tied to a single mutation.
    NetDescription net;
    ArrayDescription a;
    a.kernel_sizes = { 2, 2 };
    a.dilations = { 1, 2 };
    net.arrays = { a };
    return makeConfig (net);
}

json& layer0 (json& config)
{
    // This returns a reference so the case lambdas edit the config in place; a copy would make
    // every mutation a silent no-op.
    return config["layers"][0];
}

json linearModel (int in, int out, double rate)
{
    // With a receptive field of 1 and no bias, the linear model needs exactly in * out weights.
    // For example, 2 inputs and 1 output take 2 weights, all set to 1.
    const json config = { { "receptive_field", 1 }, { "bias", false }, { "in_channels", in }, { "out_channels", out } };
    // The rate is passed through so that some cases can give the condition model a rate that
    // differs from the WaveNet's 48000.
    return makeModelObject (config, std::vector<float> ((size_t) (in * out), 1.0f), "Linear", rate);
}

/** Reads the config and builds the model with a weight list of the right length; returns the
    error text, or an empty text when everything succeeded. */
std::string errorOf (const json& config)
{
    try
    {
        // Reading, counting and creating all happen inside the try, so a check that fires at any
        // of the three stages shows up as the returned text.
        auto read = nam::wavenet::read_wavenet_config (config, 48000.0);
        // The weight list is sized from the parsed parameters, so a weight-count mismatch can
        // never hide the configuration error under test.
        const auto count = nam::wavenet::count_wavenet_weights (read.layer_array_params, read.head);
        // The clamp at zero keeps a negative count, possible when channels or kernels are invalid,
        // from turning into a huge size_t in the cast.
        read.Create (std::vector<float> ((size_t) std::max<long long> (count, 0), 0.1f), 48000.0);
    }
    catch (const std::exception& e)
    {
        // Any std::exception is caught, including the JSON library's own type and key errors,
        // which the non-exact cases match by substring.
        return e.what();
    }
    // An empty result means success. An exact case then fails by comparing its message against the
    // empty string.
    return {};
}

// A case names itself for the test title, edits the base config through a captureless lambda
// converted to a plain function pointer, and gives the message text it expects.
struct ErrorCase
{
    const char* name;
    void (*mutate) (json& config);
    const char* message;
    // When false, only a substring of the error must appear.
    bool exact;
};

// GoogleTest calls this to print a parameter in failure output; without it the struct would be
// dumped as raw bytes.
void PrintTo (const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

//==============================================================================
class WaveNetConfigError : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P (WaveNetConfigError, ReportsItsMessage)
{
    // Each case starts from a fresh base config, so one case's mutation never carries over into
    // the next.
    json config = baseConfig();
    GetParam().mutate (config);
    const std::string error = errorOf (config);
    // Exact cases compare the whole text. The others only look for a fragment, because the JSON
    // library's messages carry a bracketed exception prefix before the readable part.
    if (GetParam().exact)
        EXPECT_EQ (error, GetParam().message);
    else
        EXPECT_NE (error.find (GetParam().message), std::string::npos) << error;
}

// Exact messages come from the reader or the model's own checks. The inexact ones come from the
// JSON library or from a checker whose text includes values not fixed here.
static const ErrorCase kErrorCases[] = {
    { "head_not_object", [] (json& c) { layer0 (c)["head"] = 3; }, "Layer array 0: 'head' must be a JSON object", true },
    { "head_kernel_zero",
      [] (json& c) { layer0 (c)["head"] = { { "out_channels", 1 }, { "kernel_size", 0 }, { "bias", false } }; },
      "Layer array 0: head.kernel_size must be >= 1", true },
    { "no_head_at_all",
      [] (json& c) {
          // With both legacy keys gone and no 'head' object present, the reader has no head
          // description at all.
          layer0 (c).erase ("head_size");
          layer0 (c).erase ("head_bias");
      },
      "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
      "'head_bias'",
      true },
    { "both_kernel_keys", [] (json& c) { layer0 (c)["kernel_size"] = 2; },
      "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided", true },
    { "kernel_sizes_not_array", [] (json& c) { layer0 (c)["kernel_sizes"] = 2; },
      "Layer array 0: kernel_sizes must be an array", true },
    { "kernel_sizes_short", [] (json& c) { layer0 (c)["kernel_sizes"] = { 2 }; },
      "Layer array 0: kernel_sizes array size (1) must match dilations size (2)", true },
    { "no_kernel_keys", [] (json& c) { layer0 (c).erase ("kernel_sizes"); },
      "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided", true },
    { "activation_array_short", [] (json& c) { layer0 (c)["activation"] = { "Tanh" }; },
      "Layer array 0: activation array size (1) must match dilations size (2)", true },
    { "secondary_too_short_for_mode",
      [] (json& c) {
          // The second layer is blended, so the secondary list must reach index 1. A single entry
          // falls short, and the reader reports this before the general size check.
          layer0 (c)["gating_mode"] = { "none", "blended" };
          layer0 (c)["secondary_activation"] = { "ReLU" };
      },
      "Layer array 0: secondary_activation array size must be at least 2", true },
    { "gating_modes_short", [] (json& c) { layer0 (c)["gating_mode"] = { "none" }; },
      "Layer array 0: gating_mode array size (1) must match dilations size (2)", true },
    { "secondary_array_long",
      [] (json& c) {
          // With gating set per layer, a secondary list longer than the dilations is refused as
          // well as a shorter one.
          layer0 (c)["gating_mode"] = { "gated", "gated" };
          layer0 (c)["secondary_activation"] = { "Sigmoid", "Sigmoid", "Sigmoid" };
      },
      "Layer array 0: secondary_activation array size (3) must match dilations size (2)", true },
    { "layer1x1_post_film_without_layer1x1",
      [] (json& c) {
          // An empty object turns the FiLM on, as the FiLM-key test below shows, while layer1x1
          // stays off. That is the contradiction reported here.
          layer0 (c)["layer1x1"] = { { "active", false }, { "groups", 1 } };
          layer0 (c)["layer1x1_post_film"] = json::object();
      },
      "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false", true },
    { "unknown_gating_mode", [] (json& c) { layer0 (c)["gating_mode"] = "Gated"; }, "Invalid gating_mode: Gated", true },
    { "no_layer_arrays", [] (json& c) { c["layers"] = json::array(); },
      "WaveNet config requires at least one layer array", true },
    { "post_head_in_channels",
      [] (json& c) {
          // The base array's head_size is 1, so a post-stack head that declares 4 inputs cannot be
          // chained to it.
          c["head"] = { { "in_channels", 4 }, { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 1 } }, { "activation", "Tanh" } };
      },
      "WaveNet config: head.in_channels (4) must equal last layer's head_size (1)", true },
    { "post_head_no_kernels",
      [] (json& c) {
          c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", json::array() }, { "activation", "Tanh" } };
      },
      "WaveNet config: head.kernel_sizes must be non-empty", true },
    { "condition_rate", [] (json& c) { c["condition_dsp"] = linearModel (1, 1, 44100.0); },
      "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n", true },
    { "no_dilations",
      [] (json& c) {
          // With no dilations, a scalar kernel_size expands to an empty list. The reader accepts
          // this, and the LayerArrayParams constructor is what reports it.
          layer0 (c)["dilations"] = json::array();
          layer0 (c).erase ("kernel_sizes");
          layer0 (c)["kernel_size"] = 3;
      },
      "LayerArrayParams: kernel_sizes must not be empty", true },
    { "second_array_named",
      [] (json& c) {
          // Array 0 is copied so that only array 1 is broken, which shows the index in the message
          // follows the array's position.
          c["layers"].push_back (c["layers"][0]);
          c["layers"][1]["head"] = "x";
      },
      "Layer array 1: 'head' must be a JSON object", true },
    { "bottleneck_without_layer1x1",
      [] (json& c) {
          // With layer1x1 off, the residual has no projection, so the bottleneck must equal
          // channels (2 in the base config).
          layer0 (c)["layer1x1"] = { { "active", false }, { "groups", 1 } };
          layer0 (c)["bottleneck"] = 3;
      },
      "When layer1x1.active is false, bottleneck (3) must equal channels (2)", true },
    { "head1x1_film_without_head1x1", [] (json& c) { layer0 (c)["head1x1_post_film"] = json::object(); },
      "Do not use post-head 1x1 FiLM if there is no head 1x1", true },
    { "post_head_zero_kernel",
      [] (json& c) {
          // One zero among otherwise valid kernel sizes is enough; the head checks every entry.
          c["head"] = { { "channels", 2 }, { "out_channels", 1 }, { "kernel_sizes", { 2, 0 } }, { "activation", "Tanh" } };
      },
      "WaveNet Head: kernel_sizes entries must be >= 1", true },
    { "array_chaining",
      [] (json& c) {
          // The second array takes 3 channels while the first has a head_size of 1, so the
          // chaining check between arrays fires.
          c["layers"].push_back (c["layers"][0]);
          c["layers"][1]["input_size"] = 2;
          c["layers"][1]["channels"] = 3;
          c["layers"][1]["bottleneck"] = 3;
      },
      "channels of layer 1 (3) doesn't match head_size of preceding layer (1!\n", true },
    { "condition_outputs", [] (json& c) { c["condition_dsp"] = linearModel (1, 2, 48000.0); },
      "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n", true },
    { "condition_inputs", [] (json& c) { c["condition_dsp"] = linearModel (2, 1, 48000.0); },
      "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n", true },
    { "groups_not_dividing", [] (json& c) { layer0 (c)["groups_input"] = 3; }, "must be divisible by numGroups (3)",
      false },
    { "missing_channels", [] (json& c) { layer0 (c).erase ("channels"); }, "type must be number, but is null", false },
    { "layer1x1_not_object", [] (json& c) { layer0 (c)["layer1x1"] = "yes"; },
      "cannot use operator[] with a string argument with string", false },
    { "film_true", [] (json& c) { layer0 (c)["conv_pre_film"] = true; }, "cannot use value() with boolean", false },
    { "film_null", [] (json& c) { layer0 (c)["conv_pre_film"] = nullptr; }, "cannot use value() with null", false },
    { "config_not_object", [] (json& c) { c = 3; }, "cannot use operator[] with a string argument with number", false },
    { "legacy_head_without_bias", [] (json& c) { layer0 (c).erase ("head_bias"); }, "key 'head_bias' not found", false },
    { "no_layers_key", [] (json& c) { c.erase ("layers"); }, "key 'layers' not found", false },
    { "no_head_scale", [] (json& c) { c.erase ("head_scale"); }, "key 'head_scale' not found", false },
    { "gated_not_boolean",
      [] (json& c) {
          // The legacy 'gated' flag is only looked at once 'gating_mode' is gone. A number there
          // fails the JSON boolean conversion.
          layer0 (c).erase ("gating_mode");
          layer0 (c)["gated"] = 1;
      },
      "type must be boolean, but is number", false },
    { "gating_entry_not_string", [] (json& c) { layer0 (c)["gating_mode"] = { "none", 2 }; },
      "type must be string, but is number", false },
    { "dilations_missing_with_kernel_size",
      [] (json& c) {
          // A scalar kernel_size makes the reader go straight to the dilations array, and a
          // missing one reads as null.
          layer0 (c).erase ("dilations");
          layer0 (c).erase ("kernel_sizes");
          layer0 (c)["kernel_size"] = 2;
      },
      "type must be array, but is null", false },
    { "unknown_activation", [] (json& c) { layer0 (c)["activation"] = "Swish"; }, "Unknown activation type: Swish", true },
    { "negative_channels",
      [] (json& c) {
          // Both values are set so that channels and bottleneck stay equal; only the sign is
          // wrong.
          layer0 (c)["channels"] = -2;
          layer0 (c)["bottleneck"] = -2;
      },
      "WaveNet layer array 0: channels must be at least 1 (got -2)", true },
    { "zero_kernel", [] (json& c) { layer0 (c)["kernel_sizes"] = { 2, 0 }; },
      "WaveNet layer array 0: kernel size must be at least 1 (got 0)", true },
    { "negative_dilation", [] (json& c) { layer0 (c)["dilations"] = { 1, -4 }; },
      "WaveNet layer array 0: dilation must be at least 0 (got -4)", true },
    { "input_width_mismatch", [] (json& c) { layer0 (c)["input_size"] = 2; }, "input_size of layer 0 (2) must be 1", true },
    { "condition_without_model", [] (json& c) { layer0 (c)["condition_size"] = 2; },
      "condition_size of layer 0 (2) must equal the input channels (1)", true },
};

// Tests are named after each case, so names must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (Cases, WaveNetConfigError, ::testing::ValuesIn (kErrorCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (WaveNetConfigReader, FillsDefaultsAndExpandsSingleValues)
{
    json config = baseConfig();
    // Removing these keys makes the reader supply its defaults. A scalar kernel_size plus three
    // dilations must expand to three equal kernel sizes.
    layer0 (config).erase ("bottleneck");
    layer0 (config).erase ("layer1x1");
    layer0 (config).erase ("kernel_sizes");
    layer0 (config).erase ("gating_mode");
    layer0 (config)["kernel_size"] = 3;
    layer0 (config)["dilations"] = { 1, 2, 4 };
    const auto read = nam::wavenet::read_wavenet_config (config, 48000.0);
    ASSERT_EQ (read.layer_array_params.size(), 1u);
    const auto& p = read.layer_array_params[0];
    EXPECT_EQ (read.in_channels, 1);
    EXPECT_FALSE (read.with_head);
    EXPECT_FALSE (read.head.has_value());
    // No head object was given, so the model has no post-stack head, and the scale comes from the
    // config's head_scale key.
    EXPECT_FLOAT_EQ (read.head_scale, 0.02f);
    EXPECT_EQ (p.kernel_sizes, (std::vector<int> { 3, 3, 3 }));
    // The bottleneck falls back to channels, which is 2 in the base config.
    EXPECT_EQ (p.bottleneck, 2);
    EXPECT_TRUE (p.layer1x1.active);
    EXPECT_EQ (p.layer1x1.groups, 1);
    EXPECT_FALSE (p.head1x1.active);
    // An inactive head1x1 still reports channels (2) as its output width.
    EXPECT_EQ (p.head1x1.out_channels, 2);
    // Without gating_mode or the legacy flag, every layer gets the none mode, one entry per
    // dilation.
    EXPECT_EQ (p.gating_modes, std::vector<GatingMode> (3, GatingMode::none));
    EXPECT_EQ (p.head_kernel_size, 1);
    EXPECT_EQ (p.head_dilation, 1);
    EXPECT_EQ (p.groups_input, 1);
    EXPECT_EQ (p.groups_input_mixin, 1);
    EXPECT_FALSE (p.conv_pre_film.active);
}

TEST (WaveNetConfigReader, GatingComesFromTheModeOrTheLegacyFlag)
{
    // A null in mode or gated means that key is left out of the config, so the five cases cover
    // each key alone, both together, and the false flag.
    struct Case
    {
        const char* name;
        json mode;
        json gated;
        GatingMode expected;
    };
    // When both keys are present, gating_mode decides: "none" with gated=true still gives none.
    for (const auto& c : { Case { "mode_gated", "gated", nullptr, GatingMode::gated },
                           Case { "legacy_gated", nullptr, true, GatingMode::gated },
                           Case { "mode_wins_over_legacy", "none", true, GatingMode::none },
                           Case { "blended", "blended", nullptr, GatingMode::blended },
                           Case { "legacy_false", nullptr, false, GatingMode::none } })
    {
        SCOPED_TRACE (c.name);
        json config = baseConfig();
        layer0 (config).erase ("gating_mode");
        if (! c.mode.is_null())
            layer0 (config)["gating_mode"] = c.mode;
        if (! c.gated.is_null())
            layer0 (config)["gated"] = c.gated;
        const auto p = nam::wavenet::read_wavenet_config (config, 48000.0).layer_array_params[0];
        EXPECT_EQ (p.gating_modes, std::vector<GatingMode> (2, c.expected));
        // When no secondary activation is given, a gating layer gets Sigmoid. The check is skipped
        // for none, where no gate is applied.
        if (c.expected != GatingMode::none)
            EXPECT_EQ (p.secondary_activation_configs[1].type, ActivationType::Sigmoid);
    }
}

TEST (WaveNetConfigReader, PerLayerModesTakeTheirOwnSecondaryActivation)
{
    json config = baseConfig();
    // Modes are given per layer, so each layer reads its own secondary entry; layer 1 is gated and
    // must pick up Softsign.
    layer0 (config)["gating_mode"] = { "none", "gated" };
    layer0 (config)["secondary_activation"] = { "ReLU", "Softsign" };
    // The activation list mixes the plain-string form with the object form that carries a
    // parameter, and both parse into the same config type.
    layer0 (config)["activation"] = { "Tanh", { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } } };
    const auto p = nam::wavenet::read_wavenet_config (config, 48000.0).layer_array_params[0];
    EXPECT_EQ (p.gating_modes, (std::vector<GatingMode> { GatingMode::none, GatingMode::gated }));
    EXPECT_EQ (p.secondary_activation_configs[1].type, ActivationType::Softsign);
    EXPECT_EQ (p.activation_configs[1].type, ActivationType::LeakyReLU);
    EXPECT_FLOAT_EQ (p.activation_configs[1].negative_slope.value(), 0.2f);
}

TEST (WaveNetConfigReader, FilmKeysAreInactiveWhenFalseOrAbsentAndActiveWithShiftWhenEmpty)
{
    // The four keys exercise the four FiLM states: absent, false, an empty object, and an object
    // with explicit fields.
    json la = { { "conv_pre_film", false },
                { "conv_post_film", json::object() },
                { "activation_pre_film", { { "shift", false }, { "groups", 2 } } } };
    const auto absent = nam::wavenet::read_film_params (la, "head1x1_post_film");
    const auto off = nam::wavenet::read_film_params (la, "conv_pre_film");
    const auto empty = nam::wavenet::read_film_params (la, "conv_post_film");
    const auto set = nam::wavenet::read_film_params (la, "activation_pre_film");
    EXPECT_FALSE (absent.active);
    EXPECT_FALSE (off.active);
    // An empty object turns the FiLM on with a shift and one group.
    EXPECT_TRUE (empty.active && empty.shift && empty.groups == 1);
    EXPECT_TRUE (set.active && ! set.shift && set.groups == 2);
}

TEST (WaveNetConfigReader, ReadsTheLegacyAndTheModernArrayHead)
{
    json config = baseConfig();
    // Setting head to null, instead of erasing it, must still send the reader down the legacy
    // head_size and head_bias path.
    layer0 (config)["head"] = nullptr;
    layer0 (config)["head_size"] = 1;
    layer0 (config)["head_bias"] = true;
    auto p = nam::wavenet::read_wavenet_config (config, 48000.0).layer_array_params[0];
    EXPECT_EQ (p.head_size, 1);
    EXPECT_TRUE (p.head_bias);
    // The legacy form has no kernel size of its own, so it reads as 1.
    EXPECT_EQ (p.head_kernel_size, 1);

    // A head object replaces the legacy keys; its own kernel_size, head_dilation and bias now win
    // over head_size and head_bias.
    layer0 (config)["head"] = { { "out_channels", 1 }, { "kernel_size", 4 }, { "bias", false }, { "head_dilation", 3 } };
    p = nam::wavenet::read_wavenet_config (config, 48000.0).layer_array_params[0];
    EXPECT_EQ (p.head_kernel_size, 4);
    EXPECT_EQ (p.head_dilation, 3);
    EXPECT_FALSE (p.head_bias);
}

TEST (WaveNetConfigReader, ThePostStackHeadTakesTheLastHeadSizeAsInput)
{
    json config = baseConfig();
    // clang-format off
    config["head"] = { { "in_channels", nullptr }, { "channels", 4 }, { "out_channels", 2 }, { "kernel_sizes", { 3, 1 } },
                       { "activation", "ReLU" } };
    // clang-format on
    const auto read = nam::wavenet::read_wavenet_config (config, 48000.0);
    ASSERT_TRUE (read.with_head);
    // The base array's head_size is 1, and that becomes the post-stack head's input width.
    EXPECT_EQ (read.head->in_channels, 1);
    EXPECT_EQ (read.head->channels, 4);
    EXPECT_EQ (read.head->out_channels, 2);
    EXPECT_EQ (read.head->activation.type, ActivationType::ReLU);
}

//==============================================================================
TEST (LayerArrayParamsChecks, PerLayerListsMustMatchTheDilations)
{
    using nam::activations::ActivationConfig;
    const ActivationConfig tanh;
    // Only the head kernel, the kernel list and the lengths of the three per-layer lists vary. The
    // dilations are fixed at three entries, so any list whose length is not 3 is refused.
    auto make = [&] (int head_kernel, std::vector<int> kernels, size_t activations, size_t modes, size_t secondaries) {
        return nam::wavenet::LayerArrayParams (1, 1, 1, 1, head_kernel, 2, 2, kernels, { 1, 2, 4 },
                                               std::vector<ActivationConfig> (activations, tanh),
                                               std::vector<GatingMode> (modes, GatingMode::none), false, 1, 1, {}, {},
                                               std::vector<ActivationConfig> (secondaries, tanh), {}, {}, {}, {}, {}, {},
                                               {}, {});
    };
    struct Case
    {
        std::function<void()> build;
        const char* message;
    };
    // The cases follow the constructor's check order: the head kernel, then an empty kernel list,
    // then each per-layer list compared with the dilation count.
    const std::vector<Case> cases {
        { [&] { make (0, { 3, 3, 3 }, 3, 3, 3); }, "LayerArrayParams: head_kernel_size must be >= 1" },
        { [&] { make (1, {}, 3, 3, 3); }, "LayerArrayParams: kernel_sizes must not be empty" },
        { [&] { make (1, { 3, 3 }, 3, 3, 3); }, "LayerArrayParams: dilations size (3) must match kernel_sizes size (2)" },
        { [&] { make (1, { 3, 3, 3 }, 4, 3, 3); },
          "LayerArrayParams: dilations size (3) must match activation_configs size (4)" },
        { [&] { make (1, { 3, 3, 3 }, 3, 1, 3); }, "LayerArrayParams: dilations size (3) must match gating_modes size (1)" },
        { [&] { make (1, { 3, 3, 3 }, 3, 3, 0); },
          "LayerArrayParams: dilations size (3) must match secondary_activation_configs size (0)" },
    };
    for (const auto& c : cases)
    {
        try
        {
            c.build();
            // ADD_FAILURE rather than FAIL keeps the loop going, so one missing check does not
            // hide the cases after it.
            ADD_FAILURE() << "no error for " << c.message;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), c.message);
        }
    }
    // All lists at length 3 with a head kernel of 1 must construct without error, which shows
    // every case above fails only through its one bad value.
    EXPECT_NO_THROW (make (1, { 3, 3, 3 }, 3, 3, 3));
}

TEST (WaveNetLayerChecks, LayerGateAndHeadRefuseInconsistentParameters)
{
    nam::wavenet::LayerParams p;
    // Channels equal the bottleneck, so the layer1x1 check passes and only the FiLM contradiction
    // remains to be reported.
    p.channels = p.bottleneck = 2;
    p.layer1x1.active = false;
    p.layer1x1_post_film.active = true;
    try
    {
        nam::wavenet::Layer layer (p);
        FAIL();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ (e.what(), "layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    // The activation is built from a default config and used as both the primary and the secondary
    // activation.
    const auto tanh = nam::activations::make_activation ({});
    // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees the
    // exception and its type.
    EXPECT_THROW (
        {
            try
            {
                nam::wavenet::GatingActivation gate (tanh, tanh, 0);
            }
            catch (const std::invalid_argument& e)
            {
                EXPECT_STREQ (e.what(), "GatingActivation: number of input channels must be positive");
                throw;
            }
        },
        std::invalid_argument);

    // The head takes 1 input, 2 channels, 1 output and a single kernel of size 1, which is a valid
    // shape. Only the activation and the kernels are spoiled below.
    nam::wavenet::HeadParams head { 1, 2, 1, { 1 }, {} };
    // This casts a value the head refuses, according to the expected message.
    head.activation.type = static_cast<ActivationType> (99);
    try
    {
        nam::wavenet::Head h (head);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "WaveNet Head: unsupported activation for post-stack head");
    }
    // The activation is restored first, so the empty kernel list is the only remaining fault.
    head.kernel_sizes.clear();
    head.activation.type = ActivationType::Tanh;
    try
    {
        nam::wavenet::Head h (head);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "WaveNet Head: kernel_sizes must be non-empty");
    }
}

TEST (WaveNetConstruction, HeadArgumentsMustAgreeWithTheFlag)
{
    // These parsed arrays end with head_size 1, which is what the good head's in_channels of 1
    // matches.
    const auto params = nam::wavenet::read_wavenet_config (baseConfig(), 48000.0).layer_array_params;
    const nam::wavenet::HeadParams good { 1, 2, 1, { 1 }, {} };
    const nam::wavenet::HeadParams wrong { 3, 2, 1, { 1 }, {} };
    struct Case
    {
        std::vector<nam::wavenet::LayerArrayParams> arrays;
        bool with_head;
        std::optional<nam::wavenet::HeadParams> head;
        const char* message;
    };
    // The cases cover no arrays, a missing head, a head whose input width is wrong, and a head
    // supplied while the flag is off.
    for (const auto& c : { Case { {}, false, std::nullopt, "WaveNet requires at least one layer array" },
                           Case { params, true, std::nullopt, "WaveNet: with_head is true but head configuration is missing" },
                           Case { params, true, wrong, "WaveNet head in_channels (3) must match last layer array head_size (1)" },
                           Case { params, false, good, "WaveNet: head configuration provided but with_head is false" } })
    {
        try
        {
            // The arrays are checked before the head arguments, so an empty list reports its own
            // message even though no head is given.
            nam::wavenet::WaveNet model (1, c.arrays, 1.0f, c.with_head, c.head, {}, nullptr, 48000.0);
            ADD_FAILURE() << "no error for " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), c.message);
        }
    }
}

//==============================================================================
TEST (WaveNetFilm, ScalesAndShiftsBySignalFromTheCondition)
{
    // Condition 1 row -> scales (2 rows) and shifts (2 rows): P = w * k + b.
    nam::wavenet::FiLM film (1, 2, true, 1);
    // One condition row feeds 2 scale rows and 2 shift rows, so there are 4 weights and then 4
    // biases. Scale 0 is 2k, scale 1 is -k + 1, shift 0 is 0.5k and shift 1 is 3.
    const float weights[] = { 2.0f, -1.0f, 0.5f, 0.0f, /* biases */ 0.0f, 1.0f, 0.0f, 3.0f };
    const float* cursor = weights;
    film.SetWeights (cursor);
    // SetWeights advances the cursor past exactly the 8 values it consumed, so a larger model can
    // read its next block from the same cursor.
    EXPECT_EQ (cursor, weights + 8);
    film.SetMaxBufferSize (4);
    Eigen::MatrixXf x (2, 4), k (1, 4);
    x << 1, 2, 3, 4, -1, -2, -3, -4;
    k << 1, 0, 2, -1;
    // Only the first 3 columns are processed. In column 0, k = 1 and x(0,0) = 1, so output(0,0) is
    // 2 * 1 + 0.5 = 2.5.
    film.Process (x, k, 3);
    for (int j = 0; j < 3; ++j)
    {
        EXPECT_FLOAT_EQ (film.GetOutput() (0, j), (2.0f * k (0, j)) * x (0, j) + 0.5f * k (0, j));
        EXPECT_FLOAT_EQ (film.GetOutput() (1, j), (-1.0f * k (0, j) + 1.0f) * x (1, j) + 3.0f);
    }
    // In column 1, k is 0, so scale 1 is 1 and shift 1 is 3. x(1,1) = -2 becomes 1 in place.
    film.ProcessInPlace (x, k, 2);
    EXPECT_FLOAT_EQ (x (1, 1), (-1.0f * 0.0f + 1.0f) * -2.0f + 3.0f);
    EXPECT_FLOAT_EQ (x (0, 3), 4.0f); // beyond the block: untouched
}

TEST (WaveNetFilm, IdentityModulationsAtAllEightPointsLeaveTheModelUnchanged)
{
    NetDescription net;
    ArrayDescription a;
    a.channels = 3;
    a.bottleneck = 2;
    a.kernel_sizes = { 2, 2 };
    a.dilations = { 1, 2 };
    a.gating_mode = "gated";
    a.head1x1_out = 2;
    a.head_size = 1;
    net.arrays = { a };
    const auto weights = randomWeights (countWeights (net), 31, 0.5f);

    // Insert the FiLM blocks (condition 1 -> 2t with shift: weights 0, scale bias 1, shift bias 0)
    // after each layer's conv, mix-in, layer1x1 and head1x1 blocks.
    const int e = 4, b = 2, c = 3, h = 2;
    // These are the FiLM widths in key order: conv input c, conv output e, the one-row condition,
    // e, e, bottleneck b, layer1x1 output c, and head1x1 output h. Here e is 4, twice the
    // bottleneck, as the gated config requires.
    const int targets[] = { c, e, 1, e, e, b, c, h };
    std::vector<float> film_weights;
    // The first c weights belong to the 1-to-c rechannel and are copied unchanged.
    size_t pos = (size_t) c; // rechannel
    // Per layer, this is the conv (kernel 2, 3 to 4: 24) plus its bias (4), the mix-in (4),
    // layer1x1 (6 + 3) and head1x1 (4 + 2), which gives 47 weights.
    const size_t layer_size = (size_t) (e * c * 2 + e + e + c * b + c + h * b + h);
    for (int layer = 0; layer < 2; ++layer)
    {
        film_weights.insert (film_weights.end(), weights.begin() + (long) pos, weights.begin() + (long) (pos + layer_size));
        pos += layer_size;
        // Each FiLM has zero condition weights, unit scale biases and zero shift biases, so its
        // scale is 1 and its shift is 0 whatever the condition.
        for (int t : targets)
        {
            film_weights.insert (film_weights.end(), (size_t) (2 * t), 0.0f);
            film_weights.insert (film_weights.end(), (size_t) t, 1.0f);
            film_weights.insert (film_weights.end(), (size_t) t, 0.0f);
        }
    }
    std::vector<float> full (weights.begin(), weights.begin() + c);
    full.insert (full.end(), film_weights.begin(), film_weights.end());
    // Everything after the two layers, such as the head and the head scale, is appended unchanged.
    full.insert (full.end(), weights.begin() + (long) pos, weights.end());

    json config = makeConfig (net);
    for (const char* key : { "conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film" })
        layer0 (config)[key] = json::object();

    auto plain = nam::wavenet::read_wavenet_config (makeConfig (net), 48000.0).Create (weights, 48000.0);
    auto filmed = nam::wavenet::read_wavenet_config (config, 48000.0).Create (full, 48000.0);
    for (auto* m : { plain.get(), filmed.get() })
    {
        // Prewarm is disabled on both models so that each starts from the same cleared state.
        m->SetPrewarmOnReset (false);
        m->Reset (48000.0, 32);
    }
    const auto input = randomSignal (200, 3, 0.7f);
    const auto expected = processInBlocks (*plain, input, { 32 });
    const auto actual = processInBlocks (*filmed, input, { 32 });
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (expected[i], actual[i], 1e-6f) << i;
    // A nonzero sample shows the match is not just two silent outputs.
    EXPECT_NE (expected[100], 0.0f);
}

TEST (WaveNetLayer, WithoutLayer1x1TheResidualIsTheInputAndGatingKeepsTheSecondHalf)
{
    nam::wavenet::LayerParams p;
    p.channels = p.bottleneck = 2;
    p.kernel_size = 1;
    p.layer1x1.active = false;
    p.gating_mode = GatingMode::gated;
    p.secondary_activation = nam::activations::make_activation_config (ActivationType::Sigmoid);
    nam::wavenet::Layer layer (p);
    // conv 2 -> 4 (1 tap), bias; mix-in 1 -> 4.
    std::vector<float> w (4 * 2 + 4 + 4, 0.0f);
    w[0] = 1.0f;  // conv (0, 0)
    w[3] = 1.0f;  // conv (1, 1)
    w[4] = 0.5f;  // conv (2, 0)
    w[8] = 0.25f; // bias 0
    const float* cursor = w.data();
    layer.SetWeights (cursor);
    layer.SetMaxBufferSize (4);
    // A zero condition makes the mix-in add nothing, so only the conv and its bias reach the gate.
    Eigen::MatrixXf x (2, 4), k = Eigen::MatrixXf::Zero (1, 4);
    x << 0.5f, -1.0f, 2.0f, 0.0f, 1.0f, 1.0f, -2.0f, 3.0f;
    layer.Process (x, k, 4);
    // With layer1x1 off, the residual output is the layer input itself.
    EXPECT_EQ (layer.GetResidualOutput(), x);
    for (int j = 0; j < 4; ++j)
    {
        // Row 2 of the conv holds 0.5 x0, and its sigmoid is the gate. For x0 = 0.5, row 0 becomes
        // tanh(0.75) times sigmoid(0.25).
        const float gate0 = 1.0f / (1.0f + std::exp (-0.5f * x (0, j)));
        EXPECT_NEAR (layer.GetPreActivation() (0, j), std::tanh (x (0, j) + 0.25f) * gate0, 1e-6f);
        EXPECT_NEAR (layer.GetPreActivation() (2, j), 0.5f * x (0, j), 1e-6f); // second half keeps pre-gate values
        EXPECT_EQ (layer.GetHeadOutput() (0, j), layer.GetPreActivation() (0, j));
    }
}
