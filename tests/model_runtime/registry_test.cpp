/*
 * Tests the architecture registry and create_model using "TestRecording", whose parser and Create
 * record into the global `seen` what they received. The parser counts every call and throws when
 * the config has a "fail" key. That lets the tests see whether, and in what order, version and
 * metadata checks run before the parser. `seen` is shared across tests, and only the tests that
 * examine it reset it first.
 */
#include "model_runtime/activations.h"
#include "model_runtime/model_file.h"
#include "model_runtime/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include "support/error_text.h"

namespace
{
using testsupport::errorOf;

// A test architecture: remembers what its reader and constructor received.
struct Seen
{
    // Incremented before the "fail" check, so a refused config still counts as parsed.
    int parses = 0;
    nam::json config;
    double parserRate = 0.0;
    size_t weights = 0;
    double modelRate = 0.0;
};
Seen seen;

class RecordingConfig : public nam::ModelConfig
{
public:
    std::unique_ptr<nam::DSP> Create (std::vector<float> weights, double expected_sample_rate) override
    {
        // Only the count is kept; the create test expects 3.
        seen.weights = weights.size();
        seen.modelRate = expected_sample_rate;
        return std::make_unique<nam::DSP> (1, 1, expected_sample_rate);
    }
};

std::unique_ptr<nam::ModelConfig> parseRecording (const nam::json& config, double rate)
{
    ++seen.parses;
    seen.config = config;
    seen.parserRate = rate;
    if (config.is_object() && config.contains ("fail"))
        throw std::runtime_error ("recording reader refused the config");
    return std::make_unique<RecordingConfig>();
}

const nam::ArchitectureRegistrar registerRecording ("TestRecording", parseRecording);

// A valid description; each test changes one field of its own copy.
nam::ModelFileData recordingData()
{
    nam::ModelFileData data;
    data.version = "0.5.4";
    data.architecture = "TestRecording";
    data.config = { { "x", 1 } };
    data.weights = { 1, 2, 3 };
    data.expected_sample_rate = 44100.0;
    return data;
}
} // namespace

TEST (ArchitectureRegistry, RegistrationsFromLibraryObjectsSurviveLinking)
{
    // runtime_tests links only the runtime: the shared activations register from the library itself.
    auto& activations = nam::activations::ActivationRegistry::Instance();
    // Activations must resolve from the runtime library alone.
    for (const char* name : { "Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "Sigmoid", "SiLU", "Hardswish",
                              "LeakyHardtanh", "PReLU", "Softsign" })
        EXPECT_NE (activations.Get (name), nullptr) << name;

    auto& registry = nam::ArchitectureRegistry::Instance();
    EXPECT_TRUE (registry.Has ("TestRecording"));
    std::string present;
    // Architecture presence depends on what is linked, so it is recorded as a property instead of
    // asserted.
    for (const char* name : { "WaveNet", "Sequential", "LSTM", "Linear", "ConvNet", "SlimmableContainer" })
        if (registry.Has (name))
            present += std::string (present.empty() ? "" : ", ") + name;
    RecordProperty ("registered_architectures", present);
}

TEST (ArchitectureRegistry, UnknownNamesAreReportedExactlyAndCaseMatters)
{
    // Lookup matches case exactly, and an empty name gets the same message.
    for (const char* name : { "wavenet", "Unknown", "", "testrecording" })
        EXPECT_EQ (errorOf ([&] { nam::ArchitectureRegistry::Instance().Create (name, nam::json::object(), 48000.0); }),
                   std::string ("No config parser registered for architecture: ") + name);
}

TEST (ArchitectureRegistry, ASecondRegistrationOfANameThrowsAndKeepsTheFirstParser)
{
    // If the replacement parser had been installed, create_model below would throw logic_error;
    // its success shows the first parser stays.
    EXPECT_EQ (errorOf ([] { nam::ArchitectureRegistrar again ("TestRecording", [] (const nam::json&, double) -> std::unique_ptr<nam::ModelConfig> {
                                 throw std::logic_error ("the replacement must never run");
                             }); }),
               "Config parser already registered for: TestRecording");
    auto data = recordingData();
    EXPECT_NE (nam::create_model (data), nullptr);

    if (nam::ArchitectureRegistry::Instance().Has ("LSTM"))
        EXPECT_EQ (errorOf ([] { nam::ArchitectureRegistrar again ("LSTM", parseRecording); }),
                   "Config parser already registered for: LSTM");
}

TEST (ModelCreation, PassesConfigRateAndWeightsThroughAndAppliesMetadata)
{
    seen = {};
    auto data = recordingData();
    // A null input_level_dbu sets nothing, and keys other than loudness and the two levels are
    // ignored.
    data.metadata = { { "loudness", -18.2 }, { "input_level_dbu", nullptr }, { "other", "ignored" } };
    auto model = nam::create_model (data);
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (seen.config, (nam::json { { "x", 1 } }));
    EXPECT_EQ (seen.parserRate, 44100.0);
    EXPECT_EQ (seen.modelRate, 44100.0);
    EXPECT_EQ (seen.weights, 3u);
    // create_model moves the weights out of the caller's data, so the caller's vector ends up
    // empty.
    EXPECT_TRUE (data.weights.empty());
    EXPECT_TRUE (model->HasLoudness());
    EXPECT_EQ (model->GetLoudness(), -18.2);
    EXPECT_FALSE (model->HasInputLevel());
    EXPECT_FALSE (model->HasOutputLevel());

    auto levels = recordingData();
    levels.metadata = { { "input_level_dbu", 12 }, { "output_level_dbu", 3.5 } };
    model = nam::create_model (levels);
    EXPECT_FALSE (model->HasLoudness());
    EXPECT_EQ (model->GetInputLevel(), 12.0f);
    EXPECT_EQ (model->GetOutputLevel(), 3.5f);
}

TEST (ModelCreation, MetadataThatIsNotAnObjectSetsNothing)
{
    // Metadata that is an array, a string or null sets no loudness or level.
    for (const nam::json& metadata : { nam::json::array ({ 1, 2 }), nam::json ("loud"), nam::json (nullptr) })
    {
        auto data = recordingData();
        data.metadata = metadata;
        auto model = nam::create_model (data);
        EXPECT_FALSE (model->HasLoudness() || model->HasInputLevel() || model->HasOutputLevel());
    }
}

TEST (ModelCreation, ChecksRunInOrderVersionThenMetadataThenReader)
{
    seen = {};
    auto badVersion = recordingData();
    badVersion.version = "0.4.9";
    badVersion.architecture = "NoSuchArchitecture";
    badVersion.metadata = { { "loudness", "loud" } };
    // With a bad version, bad architecture and bad metadata together, the version error is the one
    // reported.
    EXPECT_EQ (errorOf ([&] { nam::create_model (badVersion); }), "Model config is an unsupported version 0.4.9.");

    auto badMetadata = recordingData();
    badMetadata.metadata = { { "loudness", "loud" } };
    EXPECT_EQ (errorOf ([&] { nam::create_model (badMetadata); }),
               "[json.exception.type_error.302] type must be number, but is string");
    // The parser never ran, so the metadata check comes before the config reader.
    EXPECT_EQ (seen.parses, 0);

    auto failing = recordingData();
    failing.config = { { "fail", true } };
    EXPECT_EQ (errorOf ([&] { nam::create_model (failing); }), "recording reader refused the config");
}
