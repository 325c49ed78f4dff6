/*
 * Decides which model config the registered "WaveNet" architecture returns. parse_wavenet_config
 * first scans the layer arrays for a slimmable method, then tries the A2 shape match, and only
 * otherwise runs the general reader. The namespace-scope registrar adds this parser under
 * "WaveNet" during static initialization.
 */
#include "wavenet/wavenet_entry.h"

#include <stdexcept>
#include <string>

#include "wavenet/a2_fast.h"
#include "wavenet/slimmable_wavenet.h"
#include "wavenet/wavenet_config.h"

namespace nam
{
namespace wavenet
{
bool is_slimmable_config (const nlohmann::json& config)
{
    const auto layers = config.find ("layers");
    if (layers == config.end() || ! layers->is_array())
        return false;
    // Arrays are scanned in order, and a non-empty unsupported method throws at once even when a
    // later array asks for uniform slicing. A missing method or a non-object "slimmable" is
    // ignored.
    for (const auto& element : *layers)
    {
        if (! element.is_object())
            continue;
        const auto slimmable = element.find ("slimmable");
        if (slimmable == element.end() || ! slimmable->is_object())
            continue;
        const std::string method = slimmable->value ("method", std::string());
        if (method == nam::kSliceChannelsUniform)
            return true;
        if (! method.empty())
            throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
    }
    return false;
}

std::unique_ptr<nam::ModelConfig> parse_wavenet_config (const nlohmann::json& config, double expected_sample_rate)
{
    // The slimmable check runs first, so a slimmable config is never tried against the A2 shape.
    if (is_slimmable_config (config))
        return nam::slimmable_wavenet::parse_slimmable_wavenet_config (config, expected_sample_rate);
    int channels = 0;
    if (matches_a2_shape (config, &channels))
        return create_a2_fast_config (config, expected_sample_rate);
    return std::make_unique<WaveNetConfig> (read_wavenet_config (config, expected_sample_rate));
}

namespace
{
const nam::ArchitectureRegistrar registerWaveNet ("WaveNet", parse_wavenet_config);
}
} // namespace wavenet
} // namespace nam
