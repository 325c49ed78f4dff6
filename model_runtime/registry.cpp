/*
 * Keeps a process-wide map from architecture names to config parsers and builds models from loaded
 * file data. An ArchitectureRegistrar adds a parser when it is constructed. create_model checks
 * the version, reads the optional metadata levels, has the named architecture's parser build a
 * config, and has that config create the model from the weights before applying the levels.
 */
#include "model_runtime/registry.h"

#include "model_runtime/limits.h"
#include "model_runtime/model_file.h"
#include "model_runtime/version.h"

#include <stdexcept>

namespace nam
{
ArchitectureRegistry& ArchitectureRegistry::Instance()
{
    // A function-local static is built on first use, so registrars constructed during static
    // initialisation in any file find the registry ready.
    static ArchitectureRegistry registry;
    return registry;
}

void ArchitectureRegistry::Register (const std::string& name, ConfigParser parser)
{
    // A second parser under the same name throws instead of replacing the first.
    if (parsers.count (name) != 0)
        throw std::runtime_error ("Config parser already registered for: " + name);
    parsers.emplace (name, std::move (parser));
}

std::unique_ptr<ModelConfig> ArchitectureRegistry::Create (const std::string& architecture, const json& config,
                                                           double expected_sample_rate) const
{
    const auto it = parsers.find (architecture);
    if (it == parsers.end())
        throw std::runtime_error ("No config parser registered for architecture: " + architecture);
    return it->second (config, expected_sample_rate);
}

bool ArchitectureRegistry::Has (const std::string& name) const
{
    return parsers.count (name) != 0;
}

ArchitectureRegistrar::ArchitectureRegistrar (const std::string& name, ConfigParser parser)
{
    ArchitectureRegistry::Instance().Register (name, std::move (parser));
}

std::unique_ptr<DSP> create_model (ModelFileData& data)
{
    auto model = create_model (data.version, data.architecture, data.config, data.metadata, std::move (data.weights),
                               data.expected_sample_rate);
    // The weights were moved out above; clearing leaves them definitely empty, since a moved-from
    // vector is valid but unspecified.
    data.weights.clear();
    return model;
}

std::unique_ptr<DSP> create_model (const std::string& version, const std::string& architecture, const json& config,
                                   const json& metadata, std::vector<float> weights, double expected_sample_rate)
{
    // Counts this model against the nesting and per-file limits (composite models build their
    // children from inside Create below).
    const limits::ModelBuildScope scope;
    check_model_version (version);

    std::optional<double> loudness, input_level, output_level;
    // Null metadata leaves all three values unset, so none of the setters below run.
    if (! metadata.is_null())
    {
        loudness = read_metadata_number (metadata, "loudness");
        input_level = read_metadata_number (metadata, "input_level_dbu");
        output_level = read_metadata_number (metadata, "output_level_dbu");
    }

    auto parsed = ArchitectureRegistry::Instance().Create (architecture, config, expected_sample_rate);
    auto model = parsed->Create (std::move (weights), expected_sample_rate);

    if (loudness)
        model->SetLoudness (*loudness);
    if (input_level)
        model->SetInputLevel (*input_level);
    if (output_level)
        model->SetOutputLevel (*output_level);
    return model;
}
} // namespace nam
