/*
 * Builds ".nam" model objects as JSON and writes them to files for tests. The short overload of
 * writeNamFile chains the two: it builds the model with the default version and no metadata, then
 * writes it. Nothing is checked about the architecture, config or weights.
 */
#include "support/nam_file_writer.h"

#include <fstream>
#include <stdexcept>

namespace testsupport
{
nlohmann::json makeNamModel (const std::string& architecture, const nlohmann::json& config,
                             const std::vector<float>& weights, double sampleRate, const std::string& version,
                             const nlohmann::json& metadata)
{
    nlohmann::json model = nlohmann::json::object();
    model["version"] = version;
    model["architecture"] = architecture;
    model["config"] = config;
    model["weights"] = weights;
    // Only a negative rate drops the key, so a rate of 0.0 is still written.
    if (sampleRate >= 0.0)
        model["sample_rate"] = sampleRate;
    if (! metadata.is_null())
        model["metadata"] = metadata;
    return model;
}

void writeNamFile (const std::filesystem::path& path, const nlohmann::json& model)
{
    std::ofstream out (path, std::ios::trunc);
    // Full float precision, so weights read back bit-exactly as floats.
    out << model.dump();
    // A failed open leaves the stream failed as well, so this one check covers both a path that
    // cannot be opened and a write that did not complete.
    if (! out)
        throw std::runtime_error ("could not write " + path.string());
}

void writeNamFile (const std::filesystem::path& path, const std::string& architecture, const nlohmann::json& config,
                   const std::vector<float>& weights, double sampleRate)
{
    writeNamFile (path, makeNamModel (architecture, config, weights, sampleRate));
}
} // namespace testsupport
