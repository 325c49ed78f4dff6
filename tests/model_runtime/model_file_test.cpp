/*
 * Tests how model files become models through load_model_file, load_nam_file, read_model_data and
 * create_child_model, using a test architecture registered as "TestFileModel". That architecture's
 * Create writes the weights, rate and process-wide prewarm default it saw into the global `built`,
 * so tests can check what reached the builder. The ModelFiles fixture gives each test a temporary
 * folder, and the support writers put .nam or .wav bytes there before loading. `built` is
 * overwritten by every Create, so any check on it has to follow the load that built the model
 * being examined.
 */
#include "model_runtime/json_numbers.h"
#include "model_runtime/model_file.h"
#include "model_runtime/registry.h"

#include "support/nam_file_writer.h"
#include "support/wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include "support/error_text.h"

namespace
{
using testsupport::errorOf;

using nam::json;

// "TestFileModel": {"outputs": n} builds a pass-through DSP with n outputs and records what it got.
struct Built
{
    // Receives the weights moved out of Create's argument, so it holds exactly what the loader
    // handed the architecture.
    std::vector<float> weights;
    double rate = 0.0;
    // Read inside Create, so it shows the default in force while the model is being built, not the
    // value after loading returns.
    bool defaultPrewarmWhileBuilding = true;
};
// Shared by every test in this program; its values persist from one test to the next.
Built built;

class FileModelConfig : public nam::ModelConfig
{
public:
    explicit FileModelConfig (int outputs_) : outputs (outputs_) {}
    // Returns a plain DSP with one input and `outputs` outputs at the given rate, after recording
    // the arguments into `built`.
    std::unique_ptr<nam::DSP> Create (std::vector<float> weights, double rate) override
    {
        built.weights = std::move (weights);
        built.rate = rate;
        // The prewarm test compares this value with the override passed to the loader, to show
        // that the override is in effect only while building.
        built.defaultPrewarmWhileBuilding = nam::GetDefaultPrewarmOnReset();
        return std::make_unique<nam::DSP> (1, outputs, rate);
    }
    int outputs;
};

// Registered during static initialisation; the parser ignores the rate and takes "outputs" from
// the config, defaulting to 1 when the key is absent.
const nam::ArchitectureRegistrar registerFileModel ("TestFileModel", [] (const json& config, double) {
    return std::make_unique<FileModelConfig> (config.value ("outputs", 1));
});

// Builds a valid model JSON at 48000 Hz with one output; callers change weights, version or
// individual keys to produce each failure case.
json fileModel (const std::vector<float>& weights = { 0.5f, 2.0f }, const std::string& version = "0.5.4")
{
    return testsupport::makeNamModel ("TestFileModel", { { "outputs", 1 } }, weights, 48000.0, version);
}

class ModelFiles : public ::testing::Test
{
protected:
    testsupport::TemporaryFolder dir;

    std::string pathText (const std::string& name) const { return dir.file (name).string(); }

    // Loads a ".wav" as a capture; without a registered "Linear" the data is still filled in.
    void loadImpulseResponse (const std::filesystem::path& path, nam::ModelFileData& data)
    {
        // Either path passes: a non-null model, or exactly the missing-"Linear" error. The
        // assertions that follow depend on `data` being filled before that throw; any other
        // exception escapes and fails the test.
        try
        {
            EXPECT_NE (nam::load_model_file (path, data), nullptr);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "No config parser registered for architecture: Linear");
        }
    }
};
} // namespace

TEST_F (ModelFiles, OnlyAWavExtensionInAnyCaseTakesTheImpulseResponseRoad)
{
    const auto wav = testsupport::makeWavBytes ({ std::vector<float> (16, 0.25f) }, 48000, testsupport::WavSampleFormat::pcm16);
    // The extension check ignores case, so all three spellings load as a mono capture with one
    // weight per frame, giving 16.
    for (const char* name : { "amp.WAV", "amp.Wav", "amp.wav" })
    {
        SCOPED_TRACE (name);
        testsupport::writeBytes (dir.file (name), wav);
        nam::ModelFileData data;
        loadImpulseResponse (dir.file (name), data);
        EXPECT_EQ (data.architecture, "Linear");
        EXPECT_EQ (data.weights.size(), 16u);
    }
    // Each of these names goes through the JSON parser and fails on the wav bytes. ".wav" is a
    // bare dotfile name with no extension, and ".wave" is not ".wav".
    for (const char* name : { "amp.wav.nam", ".wav", "amp.wave" })
    {
        SCOPED_TRACE (name);
        testsupport::writeBytes (dir.file (name), wav);
        const std::string error = errorOf ([&] { nam::load_model_file (dir.file (name)); });
        // rfind at position 0 tests for a prefix, because the JSON library's message continues
        // with position details after the error id.
        EXPECT_EQ (error.rfind ("Could not parse .nam file [" + pathText (name) + "]: [json.exception.parse_error.101]", 0), 0u) << error;
    }
}

TEST_F (ModelFiles, AStereoImpulseResponseBecomesALinearModelDescription)
{
    const auto path = dir.file ("cab.wav");
    // Two channels of 4800 frames at 44100 Hz should become one input feeding two outputs, with
    // one tap per frame.
    testsupport::writeWav (path, { std::vector<float> (4800, 0.5f), std::vector<float> (4800, -0.5f) }, 44100,
                           testsupport::WavSampleFormat::float32);
    nam::ModelFileData data;
    testing::internal::CaptureStderr();
    loadImpulseResponse (path, data);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ (data.version, "0.7.0");
    EXPECT_EQ (data.architecture, "Linear");
    EXPECT_EQ (data.config, (json { { "receptive_field", 4800 }, { "bias", false }, { "in_channels", 1 }, { "out_channels", 2 } }));
    // The receptive field has to be stored as an unsigned JSON integer, not a float, because json
    // equality alone would not show the difference.
    EXPECT_TRUE (data.config["receptive_field"].is_number_unsigned());
    EXPECT_TRUE (data.metadata.is_null());
    EXPECT_EQ (data.expected_sample_rate, 44100.0);
    // 2 channels times 4800 frames; the first weight comes from the left channel and the last from
    // the right, so the channels are laid out one after the other.
    ASSERT_EQ (data.weights.size(), 9600u);
    EXPECT_EQ (data.weights.front(), 0.5f);
    EXPECT_EQ (data.weights.back(), -0.5f);
}

TEST_F (ModelFiles, ValidationFailuresNameThePathAndTheProblem)
{
    const std::string absent = pathText ("absent.nam");
    EXPECT_EQ (errorOf ([&] { nam::load_model_file (dir.file ("absent.nam")); }),
               "Could not validate .nam file [" + absent + "]: file does not exist.");
    // A missing file throws NamFileValidationError, not just a runtime error carrying the message.
    EXPECT_THROW (nam::load_nam_file (dir.file ("absent.nam")), nam::NamFileValidationError);

    // A directory named like a model exists but cannot be read, so it gets a different message
    // from the missing file.
    std::filesystem::create_directory (dir.file ("folder.nam"));
    EXPECT_EQ (errorOf ([&] { nam::load_nam_file (dir.file ("folder.nam")); }),
               "Could not validate .nam file [" + pathText ("folder.nam") + "]: file could not be read.");

    testsupport::writeText (dir.file ("array.nam"), "[1, 2, 3]");
    EXPECT_EQ (errorOf ([&] { nam::load_nam_file (dir.file ("array.nam")); }),
               "Invalid .nam file [" + pathText ("array.nam") + "]: root JSON value must be an object.");

    testsupport::writeText (dir.file ("partial.nam"), R"({"version": "0.5.4", "architecture": "TestFileModel"})");
    EXPECT_EQ (errorOf ([&] { nam::load_nam_file (dir.file ("partial.nam")); }),
               "Invalid .nam file [" + pathText ("partial.nam") + "]: missing required key \"config\".");

    testsupport::writeText (dir.file ("comment.nam"), "// hello\n" + fileModel().dump());
    const std::string error = errorOf ([&] { nam::load_nam_file (dir.file ("comment.nam")); });
    // A leading comment line is not valid JSON, and the parse failure is still wrapped as a
    // validation error naming the path.
    EXPECT_EQ (error.rfind ("Could not parse .nam file [" + pathText ("comment.nam") + "]: [json.exception.parse_error.101] parse error at line 1", 0), 0u) << error;
    EXPECT_THROW (nam::load_nam_file (dir.file ("comment.nam")), nam::NamFileValidationError);

    // A number too large for a double is the JSON library's own error, passed through.
    testsupport::writeText (dir.file ("huge.nam"), R"({"version": "0.5.4", "architecture": "A", "config": {}, "weights": [1e400]})");
    // The validation handler comes before the out_of_range handler, so a wrapped error fails the
    // test before the JSON library's own error id 406 can be checked.
    try
    {
        nam::load_nam_file (dir.file ("huge.nam"));
        FAIL() << "no exception";
    }
    catch (const nam::NamFileValidationError&)
    {
        FAIL() << "wrapped";
    }
    catch (const json::out_of_range& e)
    {
        EXPECT_EQ (e.id, 406);
    }
}

TEST_F (ModelFiles, AModelFileLoadsAndTheCallerKeepsWhatWasRead)
{
    auto model = fileModel ({ 1, 2, 3 });
    model["metadata"] = { { "loudness", -20.5 } };
    model["sample_rate"] = 44100;
    // Text after the first complete JSON object is ignored and the model still loads.
    testsupport::writeText (dir.file ("trailing.nam"), model.dump() + "\nnot json at all {");
    nam::ModelFileData data;
    const auto dsp = nam::load_model_file (dir.file ("trailing.nam"), data);
    ASSERT_NE (dsp, nullptr);
    // The file's sample_rate 44100 replaces the 48000 that fileModel wrote, and the metadata
    // loudness reaches the DSP.
    EXPECT_EQ (dsp->GetExpectedSampleRate(), 44100.0);
    EXPECT_EQ (dsp->GetLoudness(), -20.5);
    EXPECT_EQ (built.weights, (std::vector<float> { 1, 2, 3 }));
    // Both the builder and the caller's ModelFileData hold the three weights, so this path does
    // not empty the caller's copy.
    EXPECT_EQ (data.weights, (std::vector<float> { 1, 2, 3 }));
    EXPECT_EQ (data.version, "0.5.4");
    EXPECT_EQ (data.architecture, "TestFileModel");
    EXPECT_EQ (data.metadata, (json { { "loudness", -20.5 } }));
    EXPECT_EQ (data.expected_sample_rate, 44100.0);
}

TEST_F (ModelFiles, ModelDataIsReadInOrderWithTheLibrarysTypeErrors)
{
    struct Case
    {
        std::function<void (json&)> change;
        std::string error;
    };
    // Every case starts from a valid model and changes it in one way. The first case also breaks
    // the weights, which shows that the version is checked before the weights are read.
    const Case cases[] = {
        { [] (json& m) { m["version"] = "0.4.9"; m["weights"] = "broken"; }, "Model config is an unsupported version 0.4.9." },
        { [] (json& m) { m["version"] = 7; }, "[json.exception.type_error.302] type must be string, but is number" },
        { [] (json& m) { m["weights"] = { { "a", 1 } }; }, "[json.exception.type_error.302] type must be array, but is object" },
        { [] (json& m) { m["weights"] = { 1, "2" }; }, "[json.exception.type_error.302] type must be number, but is string" },
        { [] (json& m) { m["weights"] = nullptr; }, "[json.exception.type_error.302] type must be array, but is null" },
        { [] (json& m) { m["sample_rate"] = nullptr; }, "[json.exception.type_error.302] type must be number, but is null" },
        { [] (json& m) { m["architecture"] = false; }, "[json.exception.type_error.302] type must be string, but is boolean" },
        { [] (json& m) { m.erase ("weights"); }, "Corrupted model file is missing weights." },
        { [] (json& m) { m.erase ("config"); }, "[json.exception.out_of_range.403] key 'config' not found" },
        { [] (json& m) { m.erase ("version"); }, "[json.exception.out_of_range.403] key 'version' not found" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        json model = fileModel();
        c.change (model);
        nam::ModelFileData data;
        // Both entry points must fail with the identical message, so they share the same reading
        // order and the same error texts.
        EXPECT_EQ (errorOf ([&] { nam::read_model_data (model, data); }), c.error);
        EXPECT_EQ (errorOf ([&] { nam::create_child_model (model); }), c.error);
    }
}

TEST_F (ModelFiles, OptionalFieldsDefaultAndEmptyWeightsAreAccepted)
{
    json model = fileModel ({});
    // Without sample_rate the expected rate becomes -1.0, and metadata left absent reads as null.
    model.erase ("sample_rate");
    model["weights"] = json::array ({ 1, 2.5, -3 });
    nam::ModelFileData data;
    nam::read_model_data (model, data);
    EXPECT_EQ (data.expected_sample_rate, -1.0);
    EXPECT_TRUE (data.metadata.is_null());
    EXPECT_EQ (data.weights, (std::vector<float> { 1.0f, 2.5f, -3.0f }));

    // An empty weight array still builds a model, and the builder receives an empty vector.
    model["weights"] = json::array();
    const auto child = nam::create_child_model (model);
    ASSERT_NE (child, nullptr);
    EXPECT_TRUE (built.weights.empty());
    EXPECT_EQ (child->GetExpectedSampleRate(), -1.0);
    // A null metadata value reads as false (absent), while the integer 3 compares equal to 3.0.
    EXPECT_FALSE (nam::read_metadata_number (json { { "loudness", nullptr } }, "loudness"));
    EXPECT_EQ (nam::read_metadata_number (json { { "loudness", 3 } }, "loudness"), 3.0);
}

TEST_F (ModelFiles, APartlySupportedVersionWarnsOnceForReadingAndOnceForBuilding)
{
    testsupport::writeNamFile (dir.file ("new.nam"), fileModel ({ 1 }, "0.7.5"));
    testing::internal::CaptureStderr();
    EXPECT_NE (nam::load_model_file (dir.file ("new.nam")), nullptr);
    const std::string line = "Model config is a partially-supported version 0.7.5. Continuing with partial support.\n";
    // The warning is expected twice, once from reading the data and once from building the model.
    EXPECT_EQ (testing::internal::GetCapturedStderr(), line + line);
}

TEST_F (ModelFiles, APrewarmOverrideHoldsWhileBuildingAndStaysInTheModel)
{
    testsupport::writeNamFile (dir.file ("m.nam"), fileModel());
    for (bool value : { false, true })
    {
        SCOPED_TRACE (value);
        // The boolean overload sets the prewarm default only for the duration of the build. The
        // model keeps the value, and the global default reads true again afterwards.
        const auto dsp = nam::load_model_file (dir.file ("m.nam"), value);
        EXPECT_EQ (built.defaultPrewarmWhileBuilding, value);
        EXPECT_EQ (dsp->GetPrewarmOnReset(), value);
        EXPECT_TRUE (nam::GetDefaultPrewarmOnReset());

        const auto child = nam::create_child_model (fileModel(), value);
        EXPECT_EQ (child->GetPrewarmOnReset(), value);
        EXPECT_TRUE (nam::GetDefaultPrewarmOnReset());
    }
    // With no override the default, true, is what the model gets.
    EXPECT_TRUE (nam::load_model_file (dir.file ("m.nam"))->GetPrewarmOnReset());

    json unknown = fileModel();
    unknown["architecture"] = "Nope";
    // Even when building throws for an unknown architecture, the default is restored to true.
    EXPECT_THROW (nam::create_child_model (unknown, false), std::runtime_error);
    EXPECT_TRUE (nam::GetDefaultPrewarmOnReset());
}

TEST_F (ModelFiles, WeightsBeyondTheFloatRangeBecomeInfinityInsteadOfUndefinedNarrowing)
{
    constexpr float kMax = std::numeric_limits<float>::max();
    // The float ulp just below FLT_MAX is 2^104, so 2^103 is the rounding midpoint. Subtracting
    // 2^75, the double ulp at that magnitude, gives the largest double below the midpoint: it
    // rounds to kMax. The exact midpoint ties to even and becomes infinity.
    const double halfStep = std::ldexp (1.0, 103); // half of the float grid's last step
    json model = fileModel();
    model["weights"] = { 1e39, -1e39, static_cast<double> (kMax) + halfStep - std::ldexp (1.0, 75), static_cast<double> (kMax) + halfStep,
                         -static_cast<double> (kMax), 0.1, 3 };
    nam::ModelFileData data;
    nam::read_model_data (model, data);
    const float inf = std::numeric_limits<float>::infinity();
    // Values of 1e39 saturate to plus or minus infinity rather than narrowing with undefined
    // behaviour; ordinary values convert normally.
    EXPECT_EQ (data.weights, (std::vector<float> { inf, -inf, kMax, inf, -kMax, 0.1f, 3.0f }));
    model["weights"] = { 1.0, true };
    // A boolean among the weights is a JSON type error, not a number.
    EXPECT_THROW (nam::read_model_data (model, data), json::type_error);
}

// Found by fuzzing: a WaveNet layer array whose integer size is a number far beyond the int range.
TEST_F (ModelFiles, AFuzzedWaveNetFileWithAnOutOfRangeSizeIsRefused)
{
    // condition_size 6.6e57 cannot fit an int; the test requires only that loading throws
    // something.
    json model = testsupport::makeNamModel ("WaveNet",
                                            json::parse (R"({"layers": [{"input_size": 1, "condition_size": 6.6e57, "channels": 2,
                                                "head_size": 1, "head_bias": true, "dilations": [1, 2], "kernel_size": 2,
                                                "activation": "Tanh", "gated": false}], "head": null, "head_scale": 0.5})"),
                                            std::vector<float> (40, 0.01f));
    testsupport::writeNamFile (dir.file ("fuzzed.nam"), model);
    EXPECT_ANY_THROW (nam::load_model_file (dir.file ("fuzzed.nam")));
}
