#include "model_runtime/model_file.h"

#include "model_runtime/json_numbers.h"
#include "model_runtime/registry.h"
#include "model_runtime/version.h"
#include "model_runtime/wav_reader.h"

#include <fstream>
#include <system_error>

namespace nam
{
namespace fs = std::filesystem;

namespace
{
std::string lower_case_extension (const fs::path& path)
{
    std::string extension = path.filename().extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return extension;
}

// Builds from a copy of the data. With an override, the thread's prewarm default is the override
// while the model (and any nested model) is built, and the model keeps the override afterwards.
std::unique_ptr<DSP> build_model (const ModelFileData& data, std::optional<bool> prewarm_override)
{
    ModelFileData copy = data;
    if (! prewarm_override)
        return create_model (copy);

    std::unique_ptr<DSP> model;
    {
        ScopedDefaultPrewarm scope (*prewarm_override);
        model = create_model (copy);
    }
    model->SetPrewarmOnReset (*prewarm_override);
    return model;
}

void read_impulse_response (const fs::path& path, ModelFileData& data)
{
    double sample_rate = 0.0;
    int channels = 0;
    std::vector<float> samples = read_wav_impulse_response (path, sample_rate, channels);
    const auto frames = static_cast<unsigned int> (samples.size() / static_cast<size_t> (channels));

    data.version = kLatestVersion;
    data.architecture = "Linear";
    data.config = json::object();
    data.config["receptive_field"] = frames;
    data.config["bias"] = false;
    data.config["in_channels"] = 1;
    data.config["out_channels"] = channels;
    data.metadata = nullptr;
    data.weights = std::move (samples);
    data.expected_sample_rate = sample_rate;
}
} // namespace

std::unique_ptr<DSP> load_model_file (const fs::path& path, std::optional<bool> prewarm_override)
{
    ModelFileData data;
    return load_model_file (path, data, prewarm_override);
}

std::unique_ptr<DSP> load_model_file (fs::path path, ModelFileData& data, std::optional<bool> prewarm_override)
{
    if (lower_case_extension (path) == ".wav")
        read_impulse_response (path, data);
    else
        read_model_data (load_nam_file (path), data);
    return build_model (data, prewarm_override);
}

json load_nam_file (const fs::path& path)
{
    const std::string shown = path.string();
    if (! fs::exists (path))
        throw NamFileValidationError ("Could not validate .nam file [" + shown + "]: file does not exist.");

    std::error_code ec;
    std::ifstream in;
    if (! fs::is_directory (path, ec))
        in.open (path);
    if (! in.is_open())
        throw NamFileValidationError ("Could not validate .nam file [" + shown + "]: file could not be read.");

    json model;
    try
    {
        in >> model;
    }
    catch (const json::parse_error& e)
    {
        throw NamFileValidationError ("Could not parse .nam file [" + shown + "]: " + e.what());
    }

    if (! model.is_object())
        throw NamFileValidationError ("Invalid .nam file [" + shown + "]: root JSON value must be an object.");
    for (const char* key : { "version", "architecture", "config", "weights" })
        if (! model.contains (key))
            throw NamFileValidationError ("Invalid .nam file [" + shown + "]: missing required key \"" + key + "\".");
    return model;
}

void read_model_data (const json& model, ModelFileData& data)
{
    check_model_version (model.at ("version").get<std::string>());
    json config = model.at ("config");
    std::vector<float> weights = read_weights (model);

    data.version = model.at ("version").get<std::string>();
    data.architecture = model.at ("architecture").get<std::string>();
    data.config = std::move (config);
    data.metadata = model.contains ("metadata") ? model.at ("metadata") : json();
    data.weights = std::move (weights);
    data.expected_sample_rate = read_expected_sample_rate (model);
}

std::vector<float> read_weights (const json& model)
{
    if (! model.is_object() || ! model.contains ("weights"))
        throw std::runtime_error ("Corrupted model file is missing weights.");
    return json_to_float_vector (model.at ("weights"));
}

double read_expected_sample_rate (const json& model)
{
    if (model.is_object() && model.contains ("sample_rate"))
        return model.at ("sample_rate").get<double>();
    return -1.0;
}

std::optional<double> read_metadata_number (const json& metadata, const std::string& key)
{
    if (metadata.is_object() && metadata.contains (key) && ! metadata.at (key).is_null())
        return metadata.at (key).get<double>();
    return std::nullopt;
}

std::unique_ptr<DSP> create_child_model (const json& model, std::optional<bool> prewarm_override)
{
    ModelFileData data;
    read_model_data (model, data);
    return build_model (data, prewarm_override);
}
} // namespace nam
