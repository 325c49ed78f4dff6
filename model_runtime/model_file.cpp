#include "model_runtime/model_file.h"

#include "model_runtime/ascii_case.h"
#include "model_runtime/classic_locale.h"
#include "model_runtime/json_numbers.h"
#include "model_runtime/limits.h"
#include "model_runtime/message_text.h"
#include "model_runtime/registry.h"
#include "model_runtime/version.h"
#include "model_runtime/wav_reader.h"

#include <cstdint>
#include <fstream>
#include <system_error>

namespace nam
{
namespace fs = std::filesystem;

namespace
{
std::string lower_case_extension (const fs::path& path)
{
    return ascii_lower_case (path.filename().extension().string());
}

// With an override, the thread's prewarm default is the override while the model (and any nested
// model) is built, and the model keeps the override afterwards.
template <typename Build>
std::unique_ptr<DSP> build_with_override (std::optional<bool> prewarm_override, Build&& build)
{
    if (! prewarm_override)
        return build();

    std::unique_ptr<DSP> model;
    {
        ScopedDefaultPrewarm scope (*prewarm_override);
        model = build();
    }
    model->SetPrewarmOnReset (*prewarm_override);
    return model;
}

// Finds where the first JSON value of the file ends and refuses nesting deeper than the limit on
// the way, so that no code that recurses over the parsed value (copies, comparisons) can be driven
// past the stack by the file, and more elements than the limit (counted by their separating commas),
// so that parsing stays short and its document small. Brackets and commas inside strings do not count.
void check_json_nesting (std::istream& in, const std::string& shown)
{
    bool in_string = false, escaped = false, started = false;
    int depth = 0;
    long long separators = 0;
    char buffer[65536];
    while (in.read (buffer, sizeof buffer) || in.gcount() > 0)
    {
        const std::streamsize count = in.gcount();
        for (std::streamsize i = 0; i < count; ++i)
        {
            const char c = buffer[i];
            if (in_string)
            {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            }
            else if (c == '"')
                in_string = true;
            else if (c == '[' || c == '{')
            {
                started = true;
                if (++depth > limits::kMaxJsonDepth)
                    throw NamFileValidationError (concat ("Could not parse .nam file [", shown, "]: nesting deeper than ",
                                                          limits::kMaxJsonDepth, " levels"));
            }
            else if (c == ']' || c == '}')
            {
                if (depth > 0 && --depth == 0)
                    return;
            }
            else if (c == ',' && ++separators >= limits::kMaxJsonValues)
                throw NamFileValidationError (concat ("Could not parse .nam file [", shown, "]: more than ",
                                                      limits::kMaxJsonValues, " values"));
            else if (! started && ! (c == ' ' || c == '\t' || c == '\n' || c == '\r'))
                return; // the first value is not an array or object
        }
    }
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

void read_file (const fs::path& path, ModelFileData& data)
{
    if (lower_case_extension (path) == ".wav")
        read_impulse_response (path, data);
    else
    {
        // The parsed file is only needed while its parts are taken out.
        const json model = load_nam_file (path);
        read_model_data (model, data);
    }
}
} // namespace

std::unique_ptr<DSP> load_model_file (const fs::path& path, std::optional<bool> prewarm_override)
{
    // Nobody sees this data afterwards, so the model is built from it directly, without a copy.
    ModelFileData data;
    read_file (path, data);
    return build_with_override (prewarm_override, [&] { return create_model (data); });
}

std::unique_ptr<DSP> load_model_file (fs::path path, ModelFileData& data, std::optional<bool> prewarm_override)
{
    read_file (path, data);
    return build_with_override (prewarm_override, [&] {
        ModelFileData copy = data;
        return create_model (copy);
    });
}

json load_nam_file (const fs::path& path)
{
    const std::string shown = path.string();
    if (! fs::exists (path))
        throw NamFileValidationError ("Could not validate .nam file [" + shown + "]: file does not exist.");

    // Only regular files are opened: opening a FIFO would block until a writer appears, and a
    // device could be read forever.
    std::error_code ec;
    std::ifstream in;
    if (fs::is_regular_file (path, ec))
        in.open (path, std::ios::binary);
    if (! in.is_open())
        throw NamFileValidationError ("Could not validate .nam file [" + shown + "]: file could not be read.");

    const auto size = fs::file_size (path, ec);
    if (! ec && size > static_cast<std::uintmax_t> (limits::kMaxModelFileBytes))
        throw NamFileValidationError (concat ("Could not validate .nam file [", shown, "]: file is larger than ",
                                              limits::kMaxModelFileBytes / (1024 * 1024), " MB."));

    check_json_nesting (in, shown);
    in.clear();
    in.seekg (0);

    json model;
    try
    {
        const ClassicLocaleScope classicNumbers; // the library reads numbers with strtod
        in >> model;
    }
    catch (const json::parse_error& e)
    {
        // The library's text ends with the bytes it read last ("; last read: '...'"): left out, so
        // that a message shown to the user never carries the content of a file that is not a model.
        std::string what = e.what();
        what = what.substr (0, what.find ("; last read:"));
        throw NamFileValidationError ("Could not parse .nam file [" + shown + "]: " + what);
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
    // The same reads and checks as read_model_data followed by create_model, but the child's
    // "config" and "metadata" are used where they lie: copying them at every level of nested models
    // would cost time and memory growing with the square of the nesting.
    check_model_version (model.at ("version").get<std::string>());
    const json& config = model.at ("config");
    std::vector<float> weights = read_weights (model);
    const std::string version = model.at ("version").get<std::string>();
    const std::string architecture = model.at ("architecture").get<std::string>();
    static const json kNoMetadata;
    const json& metadata = model.contains ("metadata") ? model.at ("metadata") : kNoMetadata;
    const double expected_sample_rate = read_expected_sample_rate (model);

    return build_with_override (prewarm_override, [&] {
        return create_model (version, architecture, config, metadata, std::move (weights), expected_sample_rate);
    });
}
} // namespace nam
