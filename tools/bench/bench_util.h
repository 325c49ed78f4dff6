#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace benchutil
{
/** n values uniformly distributed in [-scale, scale], repeatable for a seed. */
inline std::vector<float> randomValues (size_t n, unsigned seed, float scale)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-scale, scale);
    std::vector<float> values (n);
    for (auto& v : values)
        v = distribution (generator);
    return values;
}
} // namespace benchutil
