/*
 * Parses and compares major.minor.patch version texts and decides whether a model's version may
 * load. check_model_version asks each checker in a shared, mutex-guarded list, which starts with
 * the core checker, and keeps the most favourable verdict. An unsupported verdict throws; a
 * partial one only warns.
 */
#include "model_runtime/version.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace nam
{
bool ModelVersion::operator<(const ModelVersion& other) const
{
    return std::tie (major, minor, patch) < std::tie (other.major, other.minor, other.patch);
}

bool ModelVersion::operator== (const ModelVersion& other) const
{
    return std::tie (major, minor, patch) == std::tie (other.major, other.minor, other.patch);
}

namespace
{
// Like std::stoi on one part: leading spaces, optional sign, digits; trailing text ignored.
// Returns false when the value does not fit in an int. A part without digits reads as 0.
bool parse_part (const std::string& part, int& value)
{
    // strtoll leaves errno alone on success, so errno is cleared first. An empty or non-numeric
    // part reads 0, and "1a" reads 1.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll (part.c_str(), &end, 10);
    if (errno == ERANGE || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int> (v);
    return true;
}

struct CheckerList
{
    std::mutex mutex;
    std::vector<std::shared_ptr<IVersionSupportChecker>> checkers { std::make_shared<CoreVersionSupportChecker>() };
};

CheckerList& version_support_checkers()
{
    static CheckerList list;
    return list;
}
} // namespace

ModelVersion parse_version (const std::string& text)
{
    const auto first = text.find ('.');
    const auto second = first == std::string::npos ? std::string::npos : text.find ('.', first + 1);
    std::string parts[3];
    if (first == std::string::npos)
        parts[0] = text;
    else
    {
        parts[0] = text.substr (0, first);
        if (second == std::string::npos)
            parts[1] = text.substr (first + 1);
        else
        {
            parts[1] = text.substr (first + 1, second - first - 1);
            const auto rest = text.substr (second + 1);
            parts[2] = rest.substr (0, rest.find_first_of ("\r\n"));
        }
    }

    ModelVersion v;
    int* fields[3] = { &v.major, &v.minor, &v.patch };
    for (int i = 0; i < 3; ++i)
        if (! parse_part (parts[i], *fields[i]))
            throw std::out_of_range ("Version string out of range: " + text);
    return v;
}

VersionSupport CoreVersionSupportChecker::Check (const std::string& version)
{
    // The regex admits only three digit groups, but a group too large for an int still makes
    // parse_version throw std::out_of_range out of Check.
    static const std::regex pattern (R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
    if (! std::regex_match (version, pattern))
        return kUnsupported;

    const ModelVersion v = parse_version (version);
    const ModelVersion latest = parse_version (kLatestVersion);
    const ModelVersion earliest = parse_version (kEarliestVersion);

    if (v < earliest)
        return kUnsupported;
    // With latest 0.7.0, "0.6.9" is fully supported and "0.7.3" partly. "0.8.0" and "1.0.0" are
    // refused because their minor or major part exceeds the latest one's.
    if (v.major <= latest.major && v.minor <= latest.minor)
        return latest < v ? kPartiallySupported : kFullySupported;
    return kUnsupported;
}

void check_model_version (std::string version)
{
    VersionSupport verdict = kUnsupported;
    {
        auto& list = version_support_checkers();
        // The lock is held only while the verdicts are collected; the warning is written after it
        // is released.
        std::lock_guard<std::mutex> lock (list.mutex);
        for (const auto& checker : list.checkers)
            verdict = std::max (verdict, checker->Check (version));
    }

    if (verdict == kUnsupported)
        throw std::runtime_error ("Model config is an unsupported version " + version + ".");
    if (verdict == kPartiallySupported)
        std::cerr << "Model config is a partially-supported version " << version
                  << ". Continuing with partial support." << std::endl;
}
} // namespace nam
