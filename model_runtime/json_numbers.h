#pragma once

// Reading JSON numbers as float without the undefined narrowing of values beyond the float range.

#include <nlohmann/json.hpp>

#include <vector>

namespace nam
{
/** d rounded to float as IEEE arithmetic does: beyond the float range the result is +-infinity
    (or +-FLT_MAX within half a unit of it), where a plain cast would be undefined behaviour. */
float narrow_to_float (double d);

/** A JSON number as float via narrow_to_float. Anything else (booleans included, as the library
    reads floating-point values): the library's type error "type must be number, but is ...". */
float json_to_float (const nlohmann::json& value);

/** A JSON array of numbers as floats; a non-array or a non-number element gives the library's
    type error ("type must be array, but is ..." / "type must be number, but is ..."). */
std::vector<float> json_to_float_vector (const nlohmann::json& value);
} // namespace nam
