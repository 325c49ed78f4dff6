/*
 * Tests model version handling: CoreVersionSupportChecker sorts version text into full, partial or
 * no support, and check_model_version throws for unsupported text, warns on standard error for
 * partial support and is silent otherwise. parse_version reads three integers in the manner of
 * std::stoi and throws std::out_of_range when one does not fit an int.
 */
#include "model_runtime/version.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
struct VersionCase
{
    const char* text;
    nam::VersionSupport verdict;
};
} // namespace

TEST (ModelVersions, TheCoreCheckerJudgesEachVersionText)
{
    // From 0.5.0 to 0.7.0 is full support and a later 0.7 patch is partial, while 0.8 and later,
    // 1.x and anything below 0.5 are unsupported. The checker also rejects two parts, suffixes,
    // prefixes, whitespace and the empty string.
    const VersionCase cases[] = {
        { "0.5.0", nam::kFullySupported },
        { "0.6.12", nam::kFullySupported },
        { "0.7.0", nam::kFullySupported },
        { "00.07.00", nam::kFullySupported },
        { "0.5.4", nam::kFullySupported },
        { "0.7.1", nam::kPartiallySupported },
        { "0.7.42", nam::kPartiallySupported },
        { "0.8.0", nam::kUnsupported },
        { "1.0.0", nam::kUnsupported },
        { "0.4.99", nam::kUnsupported },
        { "0.4.9", nam::kUnsupported },
        { "0.7", nam::kUnsupported },
        { "0.7.0-beta", nam::kUnsupported },
        { " 0.7.0", nam::kUnsupported },
        { "v0.7.0", nam::kUnsupported },
        { "0.7.0\n", nam::kUnsupported },
        { "", nam::kUnsupported },
        { "1.6.0", nam::kUnsupported },
    };
    nam::CoreVersionSupportChecker checker;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (checker.Check (c.text), c.verdict);
    }
}

TEST (ModelVersions, UnsupportedVersionsThrowAndPartialOnesWarnOnStandardError)
{
    // The message carries the raw text followed by a period.
    for (const char* text : { "0.8.0", "1.0.0", "0.4.99", "0.7", "v0.7.0" })
    {
        SCOPED_TRACE (text);
        try
        {
            nam::check_model_version (text);
            FAIL() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ (std::string (e.what()), std::string ("Model config is an unsupported version ") + text + ".");
        }
    }

    testing::internal::CaptureStderr();
    nam::check_model_version ("0.7.3");
    nam::check_model_version ("0.6.0");
    // Only 0.7.3 warns; the fully supported 0.6.0 adds nothing to the captured text.
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n");
}

TEST (ModelVersions, NumbersBeyondTheIntRangeAreOutOfRangeNotUnsupported)
{
    try
    {
        // Overflow throws std::out_of_range, which derives from std::logic_error, so a handler for
        // std::runtime_error alone does not catch it.
        nam::check_model_version ("0.7.99999999999");
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ (e.what(), "Version string out of range: 0.7.99999999999");
    }
    EXPECT_THROW (nam::parse_version ("99999999999999999999999.0.0"), std::out_of_range);
}

TEST (ModelVersions, ParsingSplitsAtTheFirstTwoDotsLikeStoi)
{
    const auto v = nam::parse_version ("00.07.12");
    EXPECT_EQ (v.major, 0);
    EXPECT_EQ (v.minor, 7);
    EXPECT_EQ (v.patch, 12);
    // Each part is read like std::stoi: leading whitespace is skipped and trailing characters are
    // ignored, so " 2" gives 2 and "3x\n" gives 3. Comparison and equality use the numbers, so
    // leading zeros don't matter.
    const auto w = nam::parse_version (" 1. 2.3x\n");
    EXPECT_EQ (w.major, 1);
    EXPECT_EQ (w.minor, 2);
    EXPECT_EQ (w.patch, 3);
    EXPECT_TRUE (nam::parse_version ("0.6.9") < nam::parse_version ("0.7.0"));
    EXPECT_TRUE (nam::parse_version ("0.7.0") == nam::parse_version ("00.07.00"));
}
