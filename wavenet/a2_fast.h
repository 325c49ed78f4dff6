#pragma once

// The A2 layout: one layer array of 23 leaky-ReLU layers with 3 or 8 channels and a 16-tap
// head. Configurations of exactly that layout run on a fixed-size model of their own.

#include <memory>

#include <nlohmann/json.hpp>

#include "model_runtime/registry.h"

namespace nam
{
namespace wavenet
{
namespace a2_fast
{
/** Number of layers of the A2 layout. */
constexpr int kA2LayerCount = 23;
/** Kernel size of each A2 layer. */
extern const int kA2KernelSizes[kA2LayerCount];
/** Dilation of each A2 layer. */
extern const int kA2Dilations[kA2LayerCount];
} // namespace a2_fast

/** True when `config` describes exactly the A2 layout; the channel count (3 or 8) then goes to
    `channels_out` when it is not null. Malformed values of keys it reads raise json errors. */
bool matches_a2_shape (const nlohmann::json& config, int* channels_out);

/** True for an array whose every element is the string "none" (an empty array too). */
bool is_json_array_of_none (const nlohmann::json& value);

/** True for an array whose every element is null (an empty array too). */
bool is_json_array_of_null (const nlohmann::json& value);

/** True when `key` is absent, null, false, or an object whose "active" (default false) is false. */
bool is_feature_inactive (const nlohmann::json& object, const char* key);

/** Builds the fast-path config for an A2 configuration; throws when the layout does not match. */
std::unique_ptr<nam::ModelConfig> create_a2_fast_config (const nlohmann::json& config, double expected_sample_rate);
} // namespace wavenet
} // namespace nam
