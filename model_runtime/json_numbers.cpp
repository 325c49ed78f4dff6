#include "model_runtime/json_numbers.h"

#include <cmath>
#include <limits>

namespace nam
{
float narrow_to_float (double d)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax || d < -kMax)
    {
        // The float grid's last step is 2^104; from half of it past FLT_MAX upwards, round to infinity.
        const double roundsToInfinity = kMax + std::ldexp (1.0, 103);
        const float magnitude = std::fabs (d) < roundsToInfinity ? std::numeric_limits<float>::max()
                                                                 : std::numeric_limits<float>::infinity();
        return d > 0.0 ? magnitude : -magnitude;
    }
    return static_cast<float> (d);
}

float json_to_float (const nlohmann::json& value)
{
    return narrow_to_float (value.get<double>());
}

std::vector<float> json_to_float_vector (const nlohmann::json& value)
{
    if (! value.is_array())
        return value.get<std::vector<float>>(); // throws the library's own type error
    std::vector<float> out;
    out.reserve (value.size());
    for (const auto& element : value)
        out.push_back (json_to_float (element));
    return out;
}
} // namespace nam
