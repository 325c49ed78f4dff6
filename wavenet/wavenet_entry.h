#pragma once

// The "WaveNet" architecture entry: chooses the slimmable WaveNet, the A2 fast path or the general
// WaveNet for a configuration.

#include <memory>

#include <nlohmann/json.hpp>

#include "model_runtime/registry.h"

namespace nam
{
namespace wavenet
{
/** The registered "WaveNet" parser: slimmable first, then the A2 shape, else the general reader. */
std::unique_ptr<nam::ModelConfig> parse_wavenet_config (const nlohmann::json& config, double expected_sample_rate);

/** True when a layer array asks for "slice_channels_uniform" slimming; std::runtime_error
    "SlimmableWavenet: unsupported slimmable method '<m>'" for any other non-empty method. */
bool is_slimmable_config (const nlohmann::json& config);
} // namespace wavenet
} // namespace nam
