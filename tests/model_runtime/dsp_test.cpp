/*
 * Tests the model base classes: channel-count checks, the base pass-through Process, prewarm on
 * Reset, metadata, the per-thread prewarm default, and how the input history grows, rewinds and
 * allocates. Three small models drive them. CountingModel records each block size and whether any
 * non-zero input arrived. FailingModel throws during ResetAndPrewarm. DelayModel reads its output
 * back from the history, so a misplaced rewind or a wrong index shows up as a wrong sample rather
 * than a crash.
 */
#include "model_runtime/dsp.h"

#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// Records every Process call; prewarms a configurable number of samples.
class CountingModel : public nam::DSP
{
public:
    // The prewarm sample count is fixed at construction, so each case chooses how much silence
    // Reset should feed through Process.
    CountingModel (int prewarmSamples, int ins = 1, int outs = 1) : nam::DSP (ins, outs, 48000.0), samples (prewarmSamples) {}

    void Process (float** input, float** output, int num_frames) override
    {
        blocks.push_back (num_frames);
        for (int i = 0; i < num_frames; ++i)
            if (input[0][i] != 0.0f)
                sawNonZeroInput = true;
        // Forwarding to the base keeps its pass-through copy, so outputs hold defined values
        // during prewarm.
        nam::DSP::Process (input, output, num_frames);
    }
    int PrewarmSampleCount() const override { return samples; }

    int samples;
    std::vector<int> blocks;
    // Stays false while only silence is processed, which the prewarm test relies on.
    bool sawNonZeroInput = false;
};

class FailingModel : public CountingModel
{
public:
    FailingModel() : CountingModel (100) {}
    // ResetAndPrewarm lets this exception escape, which lets the test check that the prewarm flag
    // is restored on the throwing path.
    void SetMaxBufferSize (int) override { throw std::invalid_argument ("bad block size"); }
};

// Output = input delayed by the receptive field, read from the history: exercises growth and rewinds.
class DelayModel : public nam::Buffer
{
public:
    // The delay is the receptive field: the history starts at 32 times it, and the index starts at
    // it, leaving that many zeros to look back on.
    explicit DelayModel (int delay) : nam::Buffer (1, 1, delay, 48000.0) {}

    void Process (float** input, float** output, int num_frames) override
    {
        UpdateBuffers (input, num_frames);
        for (int i = 0; i < num_frames; ++i)
            output[0][i] = input_buffers[0][static_cast<size_t> (input_buffer_index - receptive_field + i)];
        // Advancing only after the reads makes the next block land right after this one.
        AdvanceInputBufferIndex (num_frames);
    }
    void RewindBuffers() override
    {
        // Counting rewinds lets tests prove one happened, or did not, without inspecting the
        // buffer.
        ++rewinds;
        nam::Buffer::RewindBuffers();
    }

    int rewinds = 0;
};
} // namespace

// Each pair has at least one count below one. FAIL is reached only if a constructor returns
// normally.
TEST (ModelInterface, ChannelCountsBelowOneAreRefusedByBothConstructors)
{
    for (auto [ins, outs] : { std::pair { 0, 1 }, { 1, 0 }, { -1, 2 } })
    {
        SCOPED_TRACE (std::to_string (ins) + " x " + std::to_string (outs));
        try
        {
            nam::DSP model (ins, outs, 48000.0);
            FAIL() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Channel counts must be positive");
        }
        try
        {
            nam::Buffer model (ins, outs, 10, 48000.0);
            FAIL() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Channel counts must be positive");
        }
    }
}

TEST (ModelInterface, BaseProcessCopiesMatchingChannelsAndZeroesTheRest)
{
    // A negative expected rate means no rate is known, so HaveSampleRate reports false.
    nam::DSP model (1, 2, -1.0);
    EXPECT_EQ (model.GetExpectedSampleRate(), -1.0);
    EXPECT_FALSE (model.HaveSampleRate());
    std::vector<float> in { 0.5f, -1.0f, 2.0f }, out0 (3, 9.0f), out1 (3, 9.0f);
    float* inputs[] = { in.data() };
    float* outputs[] = { out0.data(), out1.data() };
    // Input 0 is copied to output 0, and output 1 has no matching input so it is zeroed. The 9.0
    // prefill shows both were overwritten.
    model.Process (inputs, outputs, 3);
    EXPECT_EQ (out0, in);
    EXPECT_EQ (out1, std::vector<float> (3, 0.0f));
}

TEST (ModelInterface, PrewarmRunsWholeBlocksOfSilenceUntilTheCountIsReached)
{
    struct Case
    {
        int maxBuffer, prewarmSamples, expectedBlocks, expectedBlockSize, expectedMaxBuffer;
    };
    // Prewarm rounds up to whole blocks: 10000 / 512 = 19.5 becomes 20 blocks. With no block size
    // set, 4096 is used, so 5000 samples take 2 blocks. Zero or negative counts run nothing but
    // still store the block size.
    const Case cases[] = {
        { 0, 5000, 2, 4096, 4096 },   // no block size yet: the prewarm sets 4096
        { 512, 10000, 20, 512, 512 }, // 10240 samples
        { 512, 512, 1, 512, 512 },
        { 512, 0, 0, 0, 512 },
        { 512, -7, 0, 0, 512 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("max " + std::to_string (c.maxBuffer) + " prewarm " + std::to_string (c.prewarmSamples));
        CountingModel model (c.prewarmSamples);
        model.Reset (48000.0, c.maxBuffer);
        EXPECT_EQ (model.GetMaxBufferSize(), c.expectedMaxBuffer);
        EXPECT_EQ (model.GetSampleRate(), 48000.0);
        EXPECT_EQ (static_cast<int> (model.blocks.size()), c.expectedBlocks);
        for (int b : model.blocks)
            EXPECT_EQ (b, c.expectedBlockSize);
        EXPECT_FALSE (model.sawNonZeroInput);
    }
}

TEST (ModelInterface, ResetWithoutThePrewarmFlagProcessesNothing)
{
    CountingModel model (1000);
    model.SetPrewarmOnReset (false);
    model.Reset (44100.0, 64);
    EXPECT_TRUE (model.blocks.empty());
    EXPECT_EQ (model.GetMaxBufferSize(), 64);
    EXPECT_TRUE (model.HaveSampleRate());
}

TEST (ModelInterface, ResetAndPrewarmForcesAPrewarmAndRestoresTheFlagEvenWhenResetThrows)
{
    CountingModel model (1000);
    model.SetPrewarmOnReset (false);
    model.ResetAndPrewarm (48000.0, 256);
    // 1000 samples in blocks of 256 round up to 4 blocks. Afterwards the flag returns to the false
    // it held before the call.
    EXPECT_EQ (model.blocks.size(), 4u);
    EXPECT_FALSE (model.GetPrewarmOnReset());

    FailingModel failing;
    failing.SetPrewarmOnReset (false);
    EXPECT_THROW (failing.ResetAndPrewarm (48000.0, 256), std::invalid_argument);
    EXPECT_FALSE (failing.GetPrewarmOnReset());
}

TEST (ModelInterface, MetadataSettersStoreValuesAndFlags)
{
    nam::DSP model (1, 1, 48000.0);
    EXPECT_FALSE (model.HasLoudness() || model.HasInputLevel() || model.HasOutputLevel());
    model.SetLoudness (-18.2);
    model.SetInputLevel (12.25);
    model.SetOutputLevel (-3.5);
    EXPECT_TRUE (model.HasLoudness() && model.HasInputLevel() && model.HasOutputLevel());
    EXPECT_EQ (model.GetLoudness(), -18.2);
    EXPECT_EQ (model.GetInputLevel(), 12.25f);
    EXPECT_EQ (model.GetOutputLevel(), -3.5f);
}

TEST (ModelInterface, TheThreadDefaultPrewarmFlagIsPerThreadAndScoped)
{
    // A model created outside any scope takes the thread default, which is true.
    EXPECT_TRUE (nam::DSP (1, 1, 48000.0).GetPrewarmOnReset());
    {
        nam::ScopedDefaultPrewarm scope (false);
        nam::DSP here (1, 1, 48000.0);
        EXPECT_FALSE (here.GetPrewarmOnReset());
        bool otherThreadFlag = false;
        // The other thread still sees true while this thread's scope says false, so the default is
        // per-thread.
        std::thread other ([&] { otherThreadFlag = nam::DSP (1, 1, 48000.0).GetPrewarmOnReset(); });
        other.join();
        EXPECT_TRUE (otherThreadFlag);
    }
    EXPECT_TRUE (nam::GetDefaultPrewarmOnReset());

    // The scope's destructor restores the default even when unwinding from an exception.
    try
    {
        nam::ScopedDefaultPrewarm scope (false);
        throw std::runtime_error ("x");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_TRUE (nam::GetDefaultPrewarmOnReset());
}

//==============================================================================
TEST (BufferedModel, HistoriesStartAt32TimesTheReceptiveFieldAndGrowToPowersOfTwo)
{
    DelayModel model (100);
    ASSERT_EQ (model.GetInputBuffers().size(), 1u);
    // 32 × 100 = 3200 samples.
    EXPECT_EQ (model.GetInputBuffers()[0].size(), 3200u);
    EXPECT_EQ (model.GetInputBufferIndex(), 100);

    std::vector<float> in (128, 1.0f), out (128);
    float* inputs[] = { in.data() };
    float* outputs[] = { out.data() };
    model.Process (inputs, outputs, 128); // needs 32 * 128 + 100 = 4196
    // The 4196 samples needed round up to the next power of two, 8192.
    EXPECT_EQ (model.GetInputBuffers()[0].size(), 8192u);
    EXPECT_EQ (model.GetOutputs()[0].size(), 128u);
    // 100 + 128: the start index plus one block.
    EXPECT_EQ (model.GetInputBufferIndex(), 228);

    model.Process (inputs, outputs, 100); // needs 3300: no growth
    EXPECT_EQ (model.GetInputBuffers()[0].size(), 8192u);
    EXPECT_EQ (model.GetOutputs()[0].size(), 100u);
    EXPECT_EQ (model.rewinds, 0);
}

TEST (BufferedModel, ABlockPastTheHistoryEndRewindsOnceAndIsWrittenAfterTheLookBack)
{
    DelayModel model (3); // history 96
    std::vector<float> in (40), out (40);
    float* inputs[] = { in.data() };
    float* outputs[] = { out.data() };
    // Needed 32 * 1 + 3 = 35 <= 96: no growth. Fill up to index 93.
    for (int i = 0; i < 90; ++i)
    {
        in[0] = static_cast<float> (i + 1);
        model.Process (inputs, outputs, 1);
    }
    // The index started at 3 and gained 90 single-sample blocks.
    EXPECT_EQ (model.GetInputBufferIndex(), 93);
    EXPECT_EQ (model.rewinds, 0);
    in[0] = 91.0f, in[1] = 92.0f;
    model.Process (inputs, outputs, 2); // 93 + 2 <= 96: no rewind
    EXPECT_EQ (model.rewinds, 0);
    in[0] = 93.0f, in[1] = 94.0f;
    model.Process (inputs, outputs, 2); // 95 + 2 > 96: one rewind
    EXPECT_EQ (model.rewinds, 1);
    // The rewind moved the last 3 samples (90, 91, 92) to the front as look-back. The block was
    // written at slots 3 and 4, then the index advanced to 5.
    EXPECT_EQ (model.GetInputBufferIndex(), 3 + 2);
    const auto& h = model.GetInputBuffers()[0];
    EXPECT_EQ ((std::vector<float> (h.begin(), h.begin() + 5)), (std::vector<float> { 90, 91, 92, 93, 94 }));
    EXPECT_EQ (out[0], 90.0f); // delayed by 3
    EXPECT_EQ (out[1], 91.0f);
}

TEST (BufferedModel, HistoryReadsStayExactAcrossGrowthAndManyRewinds)
{
    // Delay 0 checks the case with no look-back at all.
    for (int delay : { 0, 1, 7, 100 })
    {
        SCOPED_TRACE ("delay " + std::to_string (delay));
        DelayModel model (delay);
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> value (-1.0f, 1.0f);
        std::uniform_int_distribution<int> size (1, 64);
        std::vector<float> all;
        std::vector<float> in (64), out (64);
        float* inputs[] = { in.data() };
        float* outputs[] = { out.data() };
        // First a largest block, so the history has reached its final size before checking.
        int firstBlock = 64;
        for (int i = 0; i < firstBlock; ++i)
            in[static_cast<size_t> (i)] = 0.0f;
        model.Process (inputs, outputs, firstBlock);
        all.assign (static_cast<size_t> (firstBlock), 0.0f);
        for (int block = 0; block < 400; ++block)
        {
            const int n = size (rng);
            for (int i = 0; i < n; ++i)
                all.push_back (in[static_cast<size_t> (i)] = value (rng));
            model.Process (inputs, outputs, n);
            for (int i = 0; i < n; ++i)
            {
                // t is the stream position of the sample that should come out now: this frame's
                // position minus the delay. A negative t lies before the stream began, so 0 is
                // expected.
                const long t = static_cast<long> (all.size()) - n + i - delay;
                ASSERT_EQ (out[static_cast<size_t> (i)], t >= 0 ? all[static_cast<size_t> (t)] : 0.0f) << "block " << block;
            }
        }
        // 400 blocks averaging about 32 samples total about 13000 samples, more than a history of
        // a few thousand, so rewinds must have happened.
        EXPECT_GT (model.rewinds, 0);
    }
}

TEST (BufferedModel, ReceptiveFieldZeroRewindsToIndexZero)
{
    DelayModel model (0);
    // With receptive field 0, a rewind copies no look-back, and the index should return to exactly
    // 0.
    model.SetReceptiveField (0, 4);
    std::vector<float> in { 1, 2, 3 }, out (3);
    float* inputs[] = { in.data() };
    float* outputs[] = { out.data() };
    // needed = 32 * 3 = 96: grows to 128 first, so push the index to the end by hand.
    model.Process (inputs, outputs, 3);
    // Moving the index to 126 makes the next 3-sample block overrun 128 and force a rewind.
    model.AdvanceInputBufferIndex (126 - model.GetInputBufferIndex());
    model.Process (inputs, outputs, 3);
    EXPECT_EQ (model.rewinds, 1);
    // Rewound to 0, then advanced by the 3 new samples.
    EXPECT_EQ (model.GetInputBufferIndex(), 3);
    EXPECT_EQ (out, in);
}

TEST (BufferedModel, BlocksUpToTheLargestSizeAllocateNothingAfterTheFirst)
{
    DelayModel model (50);
    std::vector<float> in (512, 0.25f), out (512);
    float* inputs[] = { in.data() };
    float* outputs[] = { out.data() };
    // The first block has the largest size, so the history reaches its final size here.
    model.Process (inputs, outputs, 512);
    testsupport::ScopedAllocationCounter counter;
    for (int i = 0; i < 200; ++i)
        model.Process (inputs, outputs, 1 + (i * 37) % 512);
    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_GT (model.rewinds, 0);
}

TEST (BufferedModel, BlocksNeedingHistoriesBeyondTwoToTheThirtyAreRefused)
{
    DelayModel model (1);
    // 32 × 2^26 = 2^31 exceeds 2^30. The throw comes before the null input is read.
    EXPECT_THROW (model.UpdateBuffers (nullptr, 1 << 26), std::length_error);
    EXPECT_THROW (DelayModel (1 << 26), std::length_error);
    // A negative receptive field is rejected as invalid rather than too long.
    EXPECT_THROW (DelayModel (-1), std::invalid_argument);
}
