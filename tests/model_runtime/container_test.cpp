// SlimmableContainer models: construction rules and messages, child selection by size, resets,
// rate rules, and allocation-free processing of the active child.

#include "model_runtime/container.h"
#include "model_runtime/model_file.h"

#include "model_runtime/architecture_test_util.h"
#include "support/alloc_counter.h"
#include "support/nam_file_writer.h"
#include "support/wav_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using archtest::StubModel;
using nam::container::ContainerModel;
using nam::container::ContainerSubmodel;
using json = nlohmann::json;

// A one-tap Linear child without bias, so it outputs its input times gain; its file rate defaults
// to 48 kHz.
json gainChild (float gain, double rate = 48000.0)
{
    return testsupport::makeNamModel ("Linear", { { "receptive_field", 1 }, { "bias", false } }, { gain }, rate);
}

// One submodels entry: the size bound for this child and the child's own model.
json entry (double maxValue, const json& model) { return { { "max_value", maxValue }, { "model", model } }; }

// Builds a container straight from a config through create_model, with version and rate filled in
// as a loaded file would have them.
std::unique_ptr<nam::DSP> buildContainer (const json& config, double rate = 48000.0, std::vector<float> weights = {})
{
    nam::ModelFileData data;
    data.version = "0.7.0";
    data.architecture = "SlimmableContainer";
    data.config = config;
    data.weights = std::move (weights);
    data.expected_sample_rate = rate;
    return nam::create_model (data);
}

// Passes only when fn throws Exception (or a subclass) with exactly this message; a throw of
// another type escapes to gtest as a failure.
template <typename Exception = std::runtime_error>
void expectMessage (const std::function<void()>& fn, const std::string& message)
{
    try
    {
        fn();
        ADD_FAILURE() << "expected: " << message;
    }
    catch (const Exception& e)
    {
        EXPECT_EQ (std::string (e.what()), message);
    }
}

// Stubs of gains 1, 2 and 3 with max_value 0.25, 0.5 and 1.0; the container owns them, and the raw
// pointers stay valid for inspection while it lives.
struct ThreeStubs
{
    StubModel* small = new StubModel (48000.0, 1.0f);
    StubModel* medium = new StubModel (48000.0, 2.0f);
    StubModel* large = new StubModel (48000.0, 3.0f);
    std::unique_ptr<ContainerModel> container;

    ThreeStubs()
    {
        std::vector<ContainerSubmodel> list;
        list.push_back ({ 0.25, std::unique_ptr<nam::DSP> (small) });
        list.push_back ({ 0.5, std::unique_ptr<nam::DSP> (medium) });
        list.push_back ({ 1.0, std::unique_ptr<nam::DSP> (large) });
        container = std::make_unique<ContainerModel> (std::move (list), 48000.0);
    }
};

//==============================================================================
TEST (ContainerSelection, TheLastChildRunsFromTheStartAndSizesSelectTheOthers)
{
    ThreeStubs s;
    // With no size set, the last child is active; the breakpoints are every max_value except the
    // last.
    EXPECT_EQ (s.container->GetActiveIndex(), 2);
    EXPECT_EQ (s.container->GetSizeBreakpoints(), (std::vector<double> { 0.25, 0.5 }));
    s.container->SetPrewarmOnReset (false);
    // Reset reaches only the active child, large.
    s.container->Reset (44100.0, 128);
    EXPECT_EQ (s.large->resets, 1);
    EXPECT_EQ (s.small->resets, 0); // only the active child is reset
    EXPECT_THAT (archtest::runMono (*s.container, { 1.0f }, 128), ::testing::ElementsAre (3.0f));

    // clang-format off
    const std::vector<std::pair<double, int>> cases = { { 0.0, 0 }, { 0.2499, 0 }, { 0.25, 1 }, { 0.49, 1 },
                                                        { 0.5, 2 }, { 1.0, 2 }, { 7.0, 2 }, { 0.1, 0 } };
    // clang-format on
    for (const auto& [size, index] : cases)
    {
        SCOPED_TRACE (size);
        // A size selects the first child whose max_value exceeds it: 0.2499 gives 0, 0.25 gives 1
        // (not below 0.25), and 0.5 or more gives 2, even past 1.0.
        s.container->SetSlimmableSize (size);
        EXPECT_EQ (s.container->GetActiveIndex(), index);
    }
    // The newly selected child was reset with the container's processing rate and block size.
    EXPECT_EQ (s.small->resets, 2);
    EXPECT_EQ (s.small->lastResetRate, 44100.0);
    EXPECT_EQ (s.small->lastResetSize, 128);
    EXPECT_THAT (archtest::runMono (*s.container, { 1.0f }, 128), ::testing::ElementsAre (1.0f));

    // Selecting the active child again does nothing.
    s.container->SetSlimmableSize (0.05);
    // 0.05 still selects child 0, which is already active.
    EXPECT_EQ (s.small->resets, 2);
}

TEST (ContainerSelection, AFailedSwitchKeepsThePreviousChild)
{
    ThreeStubs s;
    s.small->throwOnReset = true;
    // small's Reset throws; the exception passes out of SetSlimmableSize and the selection stays
    // on child 2.
    EXPECT_THROW (s.container->SetSlimmableSize (0.0), std::runtime_error);
    EXPECT_EQ (s.container->GetActiveIndex(), 2);
}

TEST (ContainerSelection, PrewarmAndItsCountConcernTheActiveChild)
{
    ThreeStubs s;
    s.small->prewarmCount = 10;
    s.large->prewarmCount = 30;
    // The count is the active child's, large's 30, not small's 10.
    EXPECT_EQ (s.container->PrewarmSampleCount(), 30);
    // The flag is passed on to every child, inactive ones included.
    s.container->SetPrewarmOnReset (false);
    EXPECT_FALSE (s.small->GetPrewarmOnReset());
    s.container->SetPrewarmOnReset (true);
    EXPECT_TRUE (s.medium->GetPrewarmOnReset());
    s.container->Reset (48000.0, 16); // the child prewarms by its own flag
    EXPECT_EQ (s.large->prewarms, 1);
    EXPECT_EQ (s.small->prewarms, 0);
}

//==============================================================================
TEST (ContainerFiles, ASingleChildContainerLoadsFromAFileAndIgnoresTopLevelWeights)
{
    testsupport::TemporaryFolder dir;
    testsupport::writeNamFile (dir.file ("c.nam"),
                               testsupport::makeNamModel ("SlimmableContainer", { { "submodels", { entry (1.0, gainChild (0.5f)) } } },
                                                          { 1.0f, 2.0f }, 48000.0));
    auto model = nam::load_model_file (dir.file ("c.nam"));
    auto* container = dynamic_cast<ContainerModel*> (model.get());
    ASSERT_NE (container, nullptr);
    EXPECT_TRUE (container->GetSizeBreakpoints().empty());
    model->ResetAndPrewarm (48000.0, 64);
    // The top-level weights {1, 2} play no part: the output comes from the child's 0.5 gain, so 2
    // gives 1 and 4 gives 2.
    EXPECT_THAT (archtest::runMono (*model, { 2.0f, 4.0f }, 64), ::testing::ElementsAre (1.0f, 2.0f));
}

TEST (ContainerFiles, ConstructionRulesHaveTheirOwnMessages)
{
    // Equal max_values count as unsorted, so the order must be strictly ascending.
    expectMessage ([] { buildContainer ({ { "submodels", { entry (0.5, gainChild (1)), entry (0.5, gainChild (1)) } } }); },
                   "ContainerModel: submodels must be sorted by ascending max_value");
    expectMessage ([] { buildContainer ({ { "submodels", { entry (0.6, gainChild (1)), entry (0.5, gainChild (1)) } } }); },
                   "ContainerModel: submodels must be sorted by ascending max_value");
    // The last max_value must be at least 1.0.
    expectMessage ([] { buildContainer ({ { "submodels", { entry (0.99, gainChild (1)) } } }); },
                   "ContainerModel: last submodel max_value must be >= 1.0");
    // A missing, empty or non-array submodels, or a null config, all get this one message.
    for (const json& config : { json { { "other", 1 } }, json { { "submodels", json::array() } }, json { { "submodels", 1 } }, json (nullptr) })
        expectMessage ([&] { buildContainer (config); }, "SlimmableContainer: 'submodels' must be a non-empty array");
    expectMessage ([] { ContainerModel ({}, 48000.0); }, "ContainerModel: no submodels provided");
    expectMessage ([] {
        std::vector<ContainerSubmodel> list;
        list.push_back ({ 1.0, nullptr });
        ContainerModel (std::move (list), 48000.0);
    },
                   "ContainerModel: null model provided");

    // Missing keys in an entry surface the library's out_of_range error, checked by its exact
    // type.
    expectMessage<json::out_of_range> ([] { buildContainer ({ { "submodels", { { { "max_value", 1.0 } } } } }); },
                                       "[json.exception.out_of_range.403] key 'model' not found");
    expectMessage<json::out_of_range> ([] { buildContainer ({ { "submodels", { { { "model", gainChild (1) } } } } }); },
                                       "[json.exception.out_of_range.403] key 'max_value' not found");
    // An entry that is an array instead of an object fails as soon as a key is read from it.
    expectMessage<json::type_error> ([] { buildContainer ({ { "submodels", { json::array ({ 1, 2 }) } } }); },
                                     "[json.exception.type_error.304] cannot use at() with array");
    // max_value must be a JSON number; a numeric string or a boolean is not converted, and the
    // message names the type found.
    for (const json& bad : { json ("1.0"), json (true) })
        expectMessage<json::type_error> (
            [&] { buildContainer ({ { "submodels", { { { "max_value", bad }, { "model", gainChild (1) } } } } }); },
            std::string ("[json.exception.type_error.302] type must be number, but is ") + bad.type_name());

    const json stereo = testsupport::makeNamModel ("Linear", { { "receptive_field", 1 }, { "bias", false }, { "out_channels", 2 } }, { 1, 1 }, 48000.0);
    // A two-output child is refused even though it is the only one.
    expectMessage ([&] { buildContainer ({ { "submodels", { entry (1.0, stereo) } } }); },
                   "ContainerModel: every submodel must have one input and one output channel");
}

TEST (ContainerFiles, ChildRatesMustAgreeWithAKnownContainerRate)
{
    // A child of unknown rate (-1) passes, but a known child rate must equal the container's
    // 48000.
    EXPECT_NO_THROW (buildContainer ({ { "submodels", { entry (0.5, gainChild (1, 48000.0)), entry (1.0, gainChild (1, -1.0)) } } }));
    expectMessage ([] { buildContainer ({ { "submodels", { entry (0.5, gainChild (1, 48000.0)), entry (1.0, gainChild (1, 44100.0)) } } }); },
                   "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");
    // An unknown container rate accepts any child rate and stays unknown.
    auto model = buildContainer ({ { "submodels", { entry (1.0, gainChild (1, 44100.0)) } } }, -1.0);
    EXPECT_EQ (model->GetExpectedSampleRate(), -1.0);
}

TEST (ContainerFiles, ProcessAllocatesNothingAfterReset)
{
    // clang-format off
    auto model = buildContainer ({ { "submodels", { entry (0.5, gainChild (1)),
                                                    entry (1.0, testsupport::makeNamModel ("Linear", { { "receptive_field", 3000 }, { "bias", true } },
                                                                                           std::vector<float> (3001, 0.001f), 48000.0)) } } });
    // clang-format on
    model->ResetAndPrewarm (48000.0, 256);
    // The counter starts after ResetAndPrewarm, which may allocate; the block sizes then fall from
    // 256 to 197, all within the 256 reset for, so a changing frame count alone must not allocate.
    std::vector<float> in (256, 0.3f), out (256);
    float* inPointer = in.data();
    float* outPointer = out.data();
    testsupport::ScopedAllocationCounter counter;
    for (int block = 0; block < 60; ++block)
        model->Process (&inPointer, &outPointer, 256 - block);
    // The large child's 3000-sample receptive field means history buffers are in use, yet they
    // must all have been sized at reset.
    EXPECT_EQ (counter.allocations(), 0);
}
} // namespace
