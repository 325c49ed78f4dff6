#pragma once

#include <sstream>
#include <string>

namespace nam
{
/** Joins values into one message text the way a stream prints them (so 48000.0 reads "48000"). */
template <typename... Parts>
std::string concat (const Parts&... parts)
{
    std::ostringstream stream;
    (stream << ... << parts);
    return stream.str();
}
} // namespace nam
