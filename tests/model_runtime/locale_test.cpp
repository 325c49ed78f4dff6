// The runtime under the locales a host or its toolkit may set: model files read the same numbers
// and names, and messages write numbers, as under "C".

#include "model_runtime/model_file.h"

#include "support/error_text.h"
#include "support/nam_file_writer.h"
#include "support/test_locale.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using testsupport::errorOf;
using testsupport::LocaleCase;
using testsupport::ScopedLocale;

// Each test gets its own temporary folder, so the files written by one locale case do not reach
// another.
class RuntimeUnderLocale : public ::testing::TestWithParam<LocaleCase>
{
protected:
    testsupport::TemporaryFolder dir;
};
} // namespace

TEST_P (RuntimeUnderLocale, WeightsAndTheSampleRateReadBackExactly)
{
    // Values whose every digit counts: a misread decimal point loses them.
    const std::vector<float> weights { 0.1f, -1.5f, 3.14159274f, 1.0e-7f, -2.5e6f, 0.33333334f };
    const auto path = dir.file ("weights.nam");
    // The file is written under the default locale, before the locale under test is set. The
    // 44100.5 rate checks that the fractional part survives.
    testsupport::writeNamFile (path, "Linear", { { "receptive_field", 6 }, { "bias", false } }, weights, 44100.5);

    ScopedLocale locale (GetParam());
    // Locales the system lacks are skipped rather than failed.
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    nam::ModelFileData data;
    ASSERT_NE (nam::load_model_file (path, data), nullptr);
    EXPECT_EQ (data.weights, weights);
    EXPECT_EQ (data.expected_sample_rate, 44100.5);
}

TEST_P (RuntimeUnderLocale, MessagesWriteNumbersAsUnderC)
{
    const auto lstm = dir.file ("lstm.nam");
    testsupport::writeNamFile (lstm, "LSTM", { { "num_layers", 1 }, { "input_size", 1 }, { "hidden_size", 2000 } }, { 0.5f });
    const auto linear = dir.file ("linear.nam");
    // Both sizes exceed their limits, so each load throws a message that carries a number.
    testsupport::writeNamFile (linear, "Linear", { { "receptive_field", 2000000 }, { "bias", false } }, { 0.5f });

    ScopedLocale locale (GetParam());
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    // The expected text has plain digits with no grouping marks, so a locale that groups thousands
    // would fail here.
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (lstm); }), "LSTM: hidden_size must be at most 1024 (got 2000)");
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (linear); }), "Linear receptive_field must be at most 1048576 (got 2000000)");
}

INSTANTIATE_TEST_SUITE_P (Locales, RuntimeUnderLocale, ::testing::ValuesIn (testsupport::localeCases()),
                          testsupport::localeCaseName);

//==============================================================================
class RuntimeNamesUnderTurkish : public ::testing::TestWithParam<LocaleCase>
{
protected:
    testsupport::TemporaryFolder dir;
};

TEST_P (RuntimeNamesUnderTurkish, FileTypesAndNamesInModelFilesAreReadWithoutRegardToCaseAsUnderC)
{
    // An impulse response is a ".wav" file, whatever the case of its extension.
    const auto impulse = dir.file ("ROOM I.WAV");
    testsupport::writeWav (impulse, { { 1.0f, 0.5f, 0.25f } }, 48000, testsupport::WavSampleFormat::float32);
    // The Linear model's implementation is named without regard to case.
    const auto direct = dir.file ("direct.nam");
    testsupport::writeNamFile (direct, "Linear", { { "receptive_field", 2 }, { "bias", false }, { "implementation", "DIRECT" } }, { 0.5f, 0.25f });
    const auto fft = dir.file ("fft.nam");
    testsupport::writeNamFile (fft, "Linear", { { "receptive_field", 2 }, { "bias", false }, { "implementation", "Partitioned_FFT" } }, { 0.5f, 0.25f });
    // A dotted capital I is no "i" under "C".
    const auto dotted = dir.file ("dotted.nam");
    testsupport::writeNamFile (dotted, "Linear", { { "receptive_field", 2 }, { "bias", false }, { "implementation", "D\u0130RECT" } }, { 0.5f, 0.25f });

    ScopedLocale locale (GetParam());
    if (! locale.problem().empty())
        GTEST_SKIP() << locale.problem();

    nam::ModelFileData data;
    ASSERT_NE (nam::load_model_file (impulse, data), nullptr);
    EXPECT_EQ (data.architecture, "Linear");
    EXPECT_EQ (data.weights, (std::vector<float> { 1.0f, 0.5f, 0.25f }));

    // The errorOf helper returns "(no exception)" when loading succeeds.
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (direct); }), "(no exception)");
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (fft); }), "(no exception)");
    // The dotted capital is not folded to ASCII, so the name stays unmatched and is quoted back as
    // given.
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (dotted); }), "Unsupported Linear implementation: D\u0130RECT");
}

INSTANTIATE_TEST_SUITE_P (Locales, RuntimeNamesUnderTurkish, ::testing::ValuesIn (testsupport::turkishLocaleCases()),
                          testsupport::localeCaseName);
