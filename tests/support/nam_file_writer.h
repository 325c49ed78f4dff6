#pragma once

// ".nam" model files for tests: a JSON object with "version", "architecture", "config",
// "weights" and, when given, "sample_rate" and "metadata".
//
//   auto model = testsupport::makeNamModel ("Linear", { {"receptive_field", 2}, {"bias", false} }, { 0.5f, 1.0f });
//   testsupport::writeNamFile (dir.file ("ir.nam"), model);

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport
{
/** The model object. sampleRate < 0 leaves "sample_rate" out; a null metadata leaves "metadata" out. */
nlohmann::json makeNamModel (const std::string& architecture, const nlohmann::json& config,
                             const std::vector<float>& weights, double sampleRate = 48000.0,
                             const std::string& version = "0.5.4", const nlohmann::json& metadata = nullptr);

/** Writes a JSON value (normally a model object) to a file. */
void writeNamFile (const std::filesystem::path& path, const nlohmann::json& model);

/** makeNamModel + writeNamFile. */
void writeNamFile (const std::filesystem::path& path, const std::string& architecture, const nlohmann::json& config,
                   const std::vector<float>& weights, double sampleRate = 48000.0);
} // namespace testsupport
