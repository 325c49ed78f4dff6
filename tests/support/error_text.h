#pragma once

#include <exception>
#include <functional>
#include <string>

namespace testsupport
{
/** The message of the exception that f throws, or "(no exception)" when it returns normally. */
inline std::string errorOf (const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no exception)";
}
} // namespace testsupport
