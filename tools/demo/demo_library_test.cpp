/*
 * Checks the demo library writer end to end. Each fixture writes the library into a fresh
 * temporary folder named with a random Uuid, and deletes it afterwards. Each test then reads it
 * back through the plug-in's own library scan, capture loader, an audio file reader or processor
 * start-up.
 */
#include "tools/demo/demo_library.h"

#include "amp_plugin/BrakTarnProcessor.h"
#include "amp_plugin/Library.h"
#include "amp_plugin/LoadedCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
struct DemoLibrary : ::testing::Test
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("braktarn_demo_library_" + juce::Uuid().toString());
    juce::File capture = folder.getChildFile (demo::captureRelativePath);
    juce::File cabinet = folder.getChildFile (demo::cabinetRelativePath);

    // An ASSERT failure in SetUp skips the test body, so no test runs against a half-written
    // folder.
    void SetUp() override { ASSERT_EQ (demo::writeDemoLibrary (folder), ""); }
    void TearDown() override { folder.deleteRecursively(); }
};
} // namespace

TEST_F (DemoLibrary, HoldsOneAmpPackAndOneCabinetPack)
{
    Library library;
    library.scan (folder);
    ASSERT_EQ (library.ampPacks.size(), 1u);
    EXPECT_EQ (library.ampPacks[0].name, "BrakTarn Demo");
    // The scan reports files by full path, so the expected list holds the absolute path of the one
    // capture.
    EXPECT_EQ (library.ampPacks[0].files, juce::StringArray { capture.getFullPathName() });
    EXPECT_TRUE (library.pedalPacks.empty());
    ASSERT_EQ (library.cabPacks.size(), 1u);
    EXPECT_EQ (library.cabPacks[0].files, juce::StringArray { cabinet.getFullPathName() });
}

TEST_F (DemoLibrary, CaptureIsTheSoftClippingCurveItDescribes)
{
    juce::String error;
    auto loaded = loadCapture (capture, error);
    ASSERT_NE (loaded, nullptr) << error;
    EXPECT_TRUE (loaded->levelValid);
    prepareCapture (*loaded, 256);

    for (float amplitude : { 0.01f, 0.3f, 1.0f })
    {
        SCOPED_TRACE (amplitude);
        prepareCapture (*loaded, 256);
        std::vector<float> block (256);
        for (size_t n = 0; n < block.size(); ++n)
            block[n] = amplitude * std::sin (2.0f * 3.14159265f * 220.0f * (float) n / 48000.0f);
        const auto input = block;
        processCapture (*loaded, block.data(), (int) block.size());

        double previous = 0.0, peak = 0.0;
        for (size_t n = 0; n < block.size(); ++n)
        {
            // The model must equal a two-tap sum of this and the previous input, run through a
            // fixed curve. At silence the sum is 0, giving 0.25 * tanh(0.05) - 0.0125, about
            // -0.00001, so the offset cancels the curve's bias.
            const double sum = input[n] + previous;
            const double expected = 0.25 * std::tanh (3.0 * sum + 0.05) + 0.6 * std::tanh (0.6 * sum) - 0.0125;
            previous = input[n];
            EXPECT_NEAR (block[n], expected, 2e-5) << "sample " << n;
            peak = std::max (peak, std::abs ((double) block[n]));
        }
        // At amplitude 1 the sum reaches about 2. There the curve gives about 0.25 + 0.6 *
        // tanh(1.2) - 0.0125, about 0.74, under the 0.87 bound.
        if (amplitude == 1.0f)
            EXPECT_LT (peak, 0.87); // played hard it saturates
    }
}

TEST_F (DemoLibrary, CabinetIsAFortyEightKilohertzMonoResponse)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (cabinet));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 24u);

    const auto expected = demo::makeDemoCabinetResponse();
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) expected.size());
    juce::AudioBuffer<float> read (1, (int) expected.size());
    reader->read (&read, 0, read.getNumSamples(), 0, true, false);
    float peak = 0.0f;
    for (int n = 0; n < read.getNumSamples(); ++n)
    {
        // 1 / 2^23 is one step of a 24-bit sample, the most the file's quantisation may move a
        // value.
        EXPECT_NEAR (read.getSample (0, n), expected[(size_t) n], 1.0f / (1 << 23));
        peak = std::max (peak, std::abs (expected[(size_t) n]));
    }
    EXPECT_NEAR (peak, 0.9f, 1e-6f);
    EXPECT_NEAR (expected.back(), 0.0f, 1e-6f); // faded out
}

TEST_F (DemoLibrary, IsTheSameOnEveryRun)
{
    // A sibling rather than a child, so the second write lands outside the library under test.
    // TearDown removes only the fixture folder, hence the explicit delete at the end.
    const auto other = folder.getSiblingFile (folder.getFileName() + "_again");
    ASSERT_EQ (demo::writeDemoLibrary (other), "");
    for (auto* rel : { demo::captureRelativePath, demo::cabinetRelativePath })
    {
        juce::MemoryBlock a, b;
        ASSERT_TRUE (folder.getChildFile (rel).loadFileAsData (a));
        ASSERT_TRUE (other.getChildFile (rel).loadFileAsData (b));
        EXPECT_EQ (a, b) << rel;
    }
    other.deleteRecursively();
}

TEST_F (DemoLibrary, IsChosenByTheStartUpVariables)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const std::pair<const char*, juce::String> variables[] {
        { "BRAKTARN_LIBRARY", folder.getFullPathName() },
        { "BRAKTARN_MODEL", capture.getFullPathName() },
        { "BRAKTARN_CAB", cabinet.getFullPathName() },
    };
    // The variables are removed before any check, so these expectations hold only if the processor
    // reads them while it is constructed.
    for (const auto& [name, value] : variables)
        ::setenv (name, value.toRawUTF8(), 1);

    BrakTarnProcessor processor;

    for (const auto& [name, value] : variables)
        ::unsetenv (name);

    EXPECT_EQ (processor.getLastError(), "");
    EXPECT_EQ (processor.getSlotPath (BrakTarnProcessor::amp), capture.getFullPathName());
    EXPECT_EQ (processor.getSlotPath (BrakTarnProcessor::cabinet), cabinet.getFullPathName());
    // The model is also stored relative to the library folder that BRAKTARN_LIBRARY names.
    EXPECT_EQ (processor.parameters.state.getProperty ("modelRel").toString(), demo::captureRelativePath);
}

TEST (DemoLibraryTool, ReportsAFolderItCannotCreate)
{
    const auto blocker = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("braktarn_demo_blocker_" + juce::Uuid().toString());
    // A plain file where the folder should be makes folder creation fail, and the writer must
    // report that in its returned text.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_TRUE (demo::writeDemoLibrary (blocker).startsWith ("Could not create the folder "));
    blocker.deleteFile();
}
