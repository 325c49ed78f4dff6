#pragma once

// Reading captures: ".nam" model files (JSON) and ".wav" impulse responses (built as a "Linear"
// model), and nested model objects inside other models' configurations.

#include "model_runtime/dsp.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam
{
using json = nlohmann::json;

/** A model file's contents between reading and building. */
struct ModelFileData
{
    std::string version;
    std::string architecture;
    json config;
    json metadata;                      // null when the file has no "metadata"
    std::vector<float> weights;         // moved into the model when it is built
    double expected_sample_rate = -1.0; // top-level "sample_rate", -1 when absent
};

/** Thrown by load_nam_file when a file is missing, unreadable, not JSON or lacks a required key. */
class NamFileValidationError : public std::runtime_error
{
public:
    explicit NamFileValidationError (const std::string& message) : std::runtime_error (message) {}
};

//==============================================================================
/** Loads a ".nam" file, or a ".wav" impulse response (extension compared case-insensitively), and
    builds its model. prewarm_override, when given, is the prewarm default while the model is built. */
std::unique_ptr<DSP> load_model_file (const std::filesystem::path& path,
                                      std::optional<bool> prewarm_override = std::nullopt);
/** The same, keeping everything that was read (weights included) in data. */
std::unique_ptr<DSP> load_model_file (std::filesystem::path path, ModelFileData& data,
                                      std::optional<bool> prewarm_override = std::nullopt);

/** Parses and validates a ".nam" file: exists, readable, JSON, an object with "version",
    "architecture", "config" and "weights". Throws NamFileValidationError. */
json load_nam_file (const std::filesystem::path& path);

/** Fills data from a model object (version checked first). */
void read_model_data (const json& model, ModelFileData& data);
/** The "weights" array as floats; std::runtime_error "Corrupted model file is missing weights."
    when the key is absent. */
std::vector<float> read_weights (const json& model);
/** The top-level "sample_rate" as a double, -1 when absent. */
double read_expected_sample_rate (const json& model);
/** metadata[key] as a double when metadata is an object holding a non-null key; else empty. */
std::optional<double> read_metadata_number (const json& metadata, const std::string& key);

/** Builds a model from a nested model object (Sequential / Container children, condition models). */
std::unique_ptr<DSP> create_child_model (const json& model, std::optional<bool> prewarm_override = std::nullopt);
} // namespace nam
