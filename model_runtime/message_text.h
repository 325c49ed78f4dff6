#pragma once

#include <locale>
#include <sstream>
#include <string>

namespace nam
{
/** Joins values into one message text the way a stream prints them (so 48000.0 reads "48000"),
    in the classic locale whatever the process's global one: "1024", never "1.024". */
template <typename... Parts>
std::string concat (const Parts&... parts)
{
    std::ostringstream stream;
    stream.imbue (std::locale::classic());
    (stream << ... << parts);
    return stream.str();
}
} // namespace nam
