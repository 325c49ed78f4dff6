#pragma once

// Reader of a general WaveNet "config" object: every key, its default, its legacy form and its
// error message, into the config that builds nam::wavenet::WaveNet.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_runtime/registry.h"
#include "wavenet/params.h"

namespace nam
{
namespace wavenet
{
/** A read WaveNet configuration; builds one complete model (head and condition model are moved out). */
struct WaveNetConfig : public nam::ModelConfig
{
    std::unique_ptr<nam::DSP> Create (std::vector<float> weights, double expected_sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<HeadParams> head;
    std::unique_ptr<nam::DSP> condition_dsp;
};

/** Reads the "config" object of a WaveNet model file. Errors are std::runtime_error with the
    reader's own messages, or the JSON library's and nested readers' errors unchanged. */
WaveNetConfig read_wavenet_config (const nlohmann::json& config, double expected_sample_rate);

/** "none", "gated" or "blended" (exact); std::runtime_error "Invalid gating_mode: <text>" otherwise. */
GatingMode parse_gating_mode (const std::string& text);

/** Absent or false: inactive. Otherwise an object {"active" = true, "shift" = true, "groups" = 1}. */
FiLMParams read_film_params (const nlohmann::json& layer_array, const std::string& key);
} // namespace wavenet
} // namespace nam
