#pragma once

// Architecture registry: maps the "architecture" name of a model file to the reader of its
// "config" object, and create_model, the one place where models are built.
//
// Each architecture registers itself from its own .cpp with a static ArchitectureRegistrar:
//     static nam::ArchitectureRegistrar registerLinear ("Linear", parse_linear_config);
// The registry is filled while the module loads and only read afterwards (no lock needed).

#include "model_runtime/dsp.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace nam
{
using json = nlohmann::json;

struct ModelFileData;

/** Slimming method text that the "WaveNet" reader compares against. */
inline constexpr const char* kSliceChannelsUniform = "slice_channels_uniform";

//==============================================================================
/** A parsed "config" object; used once to build its model, then destroyed. */
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    /** Builds the model, consuming the weights front to back. */
    virtual std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) = 0;
};

/** Reads an architecture's "config" object (may throw with the architecture's messages). */
using ConfigParser = std::function<std::unique_ptr<ModelConfig> (const json& config, double expected_sample_rate)>;

//==============================================================================
/** Process-wide table from architecture name (exact, case-sensitive) to its config reader. */
class ArchitectureRegistry
{
public:
    /** The registry, created empty on first use (thread-safe). */
    static ArchitectureRegistry& Instance();

    /** Throws std::runtime_error "Config parser already registered for: <name>" for a duplicate;
        the registry is then unchanged. */
    void Register (const std::string& name, ConfigParser parser);
    /** Throws std::runtime_error "No config parser registered for architecture: <name>" when the
        name is unknown; otherwise returns the parser's result (its exceptions pass through). */
    std::unique_ptr<ModelConfig> Create (const std::string& architecture, const json& config,
                                         double expected_sample_rate) const;
    bool Has (const std::string& name) const;

private:
    ArchitectureRegistry() = default;
    std::unordered_map<std::string, ConfigParser> parsers;
};

/** Registers one (name, parser) pair on construction; one static instance per architecture. */
struct ArchitectureRegistrar
{
    ArchitectureRegistrar (const std::string& name, ConfigParser parser);
};

//==============================================================================
/** Checks the version, reads the metadata numbers, parses the config through the registry, builds
    the model with the data's weights (moved out, so data.weights is left empty) and applies the
    metadata (loudness, input level, output level). Errors pass through unchanged. */
std::unique_ptr<DSP> create_model (ModelFileData& data);
/** The same from parts that stay with the caller: config and metadata are read where they lie. */
std::unique_ptr<DSP> create_model (const std::string& version, const std::string& architecture, const json& config,
                                   const json& metadata, std::vector<float> weights, double expected_sample_rate);
} // namespace nam
