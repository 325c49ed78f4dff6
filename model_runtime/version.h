#pragma once

// Model version rules: 0.5.0 to 0.7.0 are fully supported, later 0.7 patch levels partly (with a
// warning on standard error), everything else is refused.

#include <memory>
#include <string>

namespace nam
{
/** Newest fully supported version; also given to models made from ".wav" files. */
inline constexpr const char* kLatestVersion = "0.7.0";
/** Oldest supported version. */
inline constexpr const char* kEarliestVersion = "0.5.0";

/** major.minor.patch, compared lexicographically. */
struct ModelVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;

    bool operator<(const ModelVersion& other) const;
    bool operator== (const ModelVersion& other) const;
};

/** Verdict of a version checker; ordered so the largest verdict wins. */
enum VersionSupport : int
{
    kUnsupported = 0,
    kPartiallySupported = 1,
    kFullySupported = 2
};

/** Judges a version text. */
class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    virtual VersionSupport Check (const std::string& version) = 0;
};

/** The runtime's own checker (see the rules at the top of this file). */
class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    VersionSupport Check (const std::string& version) override;
};

/** Splits "a.b.c" and converts each part like std::stoi. A part outside the int range throws
    std::out_of_range "Version string out of range: <text>". */
ModelVersion parse_version (const std::string& text);

/** Throws std::runtime_error "Model config is an unsupported version <v>." when no checker supports
    the version; writes "Model config is a partially-supported version <v>. Continuing with partial
    support." to standard error for a partly supported one. Thread-safe. */
void check_model_version (std::string version);
} // namespace nam
