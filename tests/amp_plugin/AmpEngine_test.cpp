#include "AmpTestSupport.h"

#include "support/alloc_counter.h"

using namespace amptest;
using Slot = AmpEngine::CaptureSlot;

namespace
{
double rms (const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) n);
}

/** The gain the chain settles on for a constant input. */
float settledGain (AmpEngine& engine, float level = 0.25f)
{
    return render (engine, std::vector<float> (4096, level), 256).left.back() / level;
}
} // namespace

TEST (AmpEngine, ANeutralChainOutputsTheMonoSumOnBothSidesInAnyBlockSplitAndReportsItsPeaks)
{
    auto engine = makeEngine (48000.0, 64, neutralSettings());
    juce::AudioBuffer<float> buffer (2, 200); // longer than the block: three sub-blocks
    juce::Random random (7);
    std::vector<float> expected (200);
    float peak = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        const float l = random.nextFloat() - 0.5f, r = random.nextFloat() - 0.5f;
        buffer.setSample (0, i, l);
        buffer.setSample (1, i, r);
        expected[(size_t) i] = (l + r) * 0.5f;
        peak = std::max (peak, std::abs (expected[(size_t) i]));
    }
    const auto peaks = engine->process (buffer, 2, 2, AmpEngine::Rendering::realtime);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), expected[(size_t) i]) << i;
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), expected[(size_t) i]) << i;
    }
    EXPECT_FLOAT_EQ (peaks.left, peak);
    EXPECT_FLOAT_EQ (peaks.right, peak);
}

TEST (AmpEngine, BeforePreparationWithoutInputsOrWithoutSamplesTheBufferIsUntouched)
{
    AmpEngine unprepared;
    auto prepared = makeEngine (48000.0, 64, neutralSettings());
    struct Case
    {
        AmpEngine* engine;
        int inputs, samples;
    };
    for (const auto& c : { Case { &unprepared, 2, 64 }, Case { prepared.get(), 0, 64 }, Case { prepared.get(), 2, 0 } })
    {
        juce::AudioBuffer<float> buffer (2, c.samples);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.samples; ++i)
                buffer.setSample (ch, i, (float) (i + ch * 100));
        const juce::AudioBuffer<float> original (buffer);
        const auto peaks = c.engine->process (buffer, c.inputs, 2, AmpEngine::Rendering::realtime);
        EXPECT_EQ (peaks.left, 0.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.samples; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
    }
}

TEST (AmpEngine, AMonoOutputGetsHalfTheSumOfBothSides)
{
    auto settings = neutralSettings();
    settings.reverbOn = true; // makes the two sides differ
    settings.reverbMixPercent = 80.0f;
    auto stereo = makeEngine (48000.0, 256, settings);
    auto mono = makeEngine (48000.0, 256, settings);

    juce::AudioBuffer<float> two (2, 256), one (1, 256);
    juce::Random random (3);
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 256; ++i)
        {
            const float x = block < 2 ? random.nextFloat() - 0.5f : 0.0f;
            two.setSample (0, i, x);
            two.setSample (1, i, x);
            one.setSample (0, i, x);
        }
        stereo->process (two, 2, 2, AmpEngine::Rendering::realtime);
        mono->process (one, 1, 1, AmpEngine::Rendering::realtime);
        for (int i = 0; i < 256; ++i)
            ASSERT_FLOAT_EQ (one.getSample (0, i), 0.5f * (two.getSample (0, i) + two.getSample (1, i))) << block << "/" << i;
    }
}

TEST (AmpEngine, PassThroughCapturesGiveTheInputDelayedByTheLatencyInAnyBlockSplit)
{
    // Latency ceil (fs * 32 / 48000) + 36 at rates other than 48 kHz; the captures run on
    // blocks of at most the host block converted to 48 kHz plus 4 (561 for 512 at 44.1 kHz).
    struct Case
    {
        double fs;
        int latency, fixedRateBlock;
    };
    for (const auto& c : { Case { 48000.0, 0, 512 }, Case { 48000.3, 0, 512 }, Case { 44100.0, 66, 561 },
                           Case { 96000.0, 100, 260 } })
    {
        SCOPED_TRACE (c.fs);
        auto settings = neutralSettings();
        settings.pedalOn = settings.ampOn = true;
        auto engine = makeEngine (c.fs, 512, settings);
        engine->publishCapture (Slot::pedal, makeCapture (1.0f));
        engine->publishCapture (Slot::amp, makeCapture (1.0f));
        EXPECT_EQ (engine->getLatencyInSamples(), c.latency);
        EXPECT_EQ (GainModel::lastResetBlock.load(), c.fixedRateBlock);

        // Blocks of changing sizes up to the prepared one keep the converters and FIFO in step.
        const auto input = testTone ((int) c.fs / 4, c.fs);
        std::vector<float> out;
        const int sizes[] { 512, 1, 37, 300, 511, 64, 2 };
        juce::AudioBuffer<float> buffer;
        for (size_t start = 0, b = 0; start < input.size(); ++b)
        {
            const int n = (int) std::min ((size_t) sizes[b % 7], input.size() - start);
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                std::copy (input.begin() + (long) start, input.begin() + (long) start + n, buffer.getWritePointer (ch));
            engine->process (buffer, 2, 2, AmpEngine::Rendering::realtime);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            start += (size_t) n;
        }
        EXPECT_LE (GainModel::largestBlock.load(), c.fixedRateBlock);

        for (int i = 0; i < c.latency; ++i)
            ASSERT_EQ (out[(size_t) i], 0.0f);
        // Converted twice, the tones must come back within the passband accuracy.
        const float tolerance = c.latency == 0 ? 0.0f : 2.0e-3f;
        float worst = 0.0f;
        for (size_t i = 2000; i < input.size(); ++i)
            worst = std::max (worst, std::abs (out[i] - input[i - (size_t) c.latency]));
        EXPECT_LE (worst, tolerance);
    }
}

TEST (AmpEngine, CapturesPublishedBeforePreparationPlayResetForTheConvertedBlock)
{
    AmpEngine engine;
    auto settings = neutralSettings();
    settings.ampOn = true;
    engine.setSettings (settings);
    engine.publishCapture (Slot::amp, makeCapture (0.5f));
    EXPECT_EQ (GainModel::lastResetBlock.load(), 512); // as the loader left it

    engine.prepare ({ 44100.0, 512, 2 });
    EXPECT_EQ (GainModel::lastResetBlock.load(), 561);
    EXPECT_NEAR (settledGain (engine), 0.5f, 1e-3f);
}

TEST (AmpEngine, OfTwoCapturesPublishedBetweenBlocksOnlyTheSecondPlaysAndTheFirstIsFreedByTheSecond)
{
    auto settings = neutralSettings();
    settings.ampOn = true;
    auto engine = makeEngine (48000.0, 128, settings);
    const std::vector<float> ones (128, 1.0f);

    const int before = GainModel::destroyed;
    engine->publishCapture (Slot::amp, makeCapture (2.0f));
    engine->publishCapture (Slot::amp, makeCapture (3.0f));
    EXPECT_EQ (GainModel::destroyed - before, 1);
    EXPECT_FLOAT_EQ (render (*engine, ones, 128).left.back(), 3.0f);

    // The replaced capture waits off the audio thread's hands until the next publish frees it.
    engine->publishCapture (Slot::amp, nullptr);
    EXPECT_EQ (GainModel::destroyed - before, 1);
    EXPECT_FLOAT_EQ (render (*engine, ones, 128).left.back(), 1.0f);
    EXPECT_EQ (GainModel::destroyed - before, 1);
    engine->publishCapture (Slot::amp, makeCapture (4.0f));
    EXPECT_EQ (GainModel::destroyed - before, 2);
}

TEST (AmpEngine, BoostActsOnlyWhileAPedalCapturePlays)
{
    auto settings = neutralSettings();
    settings.boostDb = 6.0f;
    settings.ampOn = true;
    auto engine = makeEngine (48000.0, 256, settings);
    const float boost = std::pow (10.0f, 0.3f);

    EXPECT_FLOAT_EQ (settledGain (*engine), 1.0f); // empty pedal slot
    engine->publishCapture (Slot::pedal, makeCapture (1.0f));
    EXPECT_FLOAT_EQ (settledGain (*engine), 1.0f); // pedal switched off
    settings.pedalOn = true;
    engine->setSettings (settings);
    EXPECT_NEAR (settledGain (*engine), boost, 1e-4f);
    engine->publishCapture (Slot::amp, makeCapture (0.5f));
    EXPECT_NEAR (settledGain (*engine), boost * 0.5f, 1e-4f);
}

TEST (AmpEngine, LevelMatchFollowsTheAmpElseThePedalCapture)
{
    auto settings = neutralSettings();
    settings.levelMatch = settings.pedalOn = settings.ampOn = true;
    auto engine = makeEngine (48000.0, 256, settings);
    auto gainOfDb = [] (float dB) { return std::pow (10.0f, dB / 20.0f); };

    engine->publishCapture (Slot::pedal, makeCapture (1.0f, -12.0, true));
    EXPECT_NEAR (settledGain (*engine), gainOfDb (-6.0f), 1e-4f);
    engine->publishCapture (Slot::amp, makeCapture (1.0f, -30.0, true));
    EXPECT_NEAR (settledGain (*engine), gainOfDb (12.0f), 1e-3f);
    settings.ampOn = false;
    engine->setSettings (settings);
    EXPECT_NEAR (settledGain (*engine), gainOfDb (-6.0f), 1e-4f);
    settings.levelMatch = false;
    engine->setSettings (settings);
    EXPECT_NEAR (settledGain (*engine), 1.0f, 1e-4f);
    settings.levelMatch = true;
    engine->setSettings (settings);
    engine->publishCapture (Slot::pedal, makeCapture (1.0f, 0.0, false)); // no valid level
    EXPECT_NEAR (settledGain (*engine), 1.0f, 1e-4f);
}

TEST (AmpEngine, TheGateIsSkippedAtItsLowestSettingAndWorksJustAbove)
{
    auto settings = neutralSettings();
    auto engine = makeEngine (48000.0, 256, settings);
    const auto loud = testTone (9600, 48000.0);
    std::vector<float> soft (loud.size());
    for (size_t i = 0; i < loud.size(); ++i)
        soft[i] = loud[i] * 0.001f; // about -60 dBFS

    auto out = render (*engine, soft, 256);
    EXPECT_NEAR (rms (out.left.data() + 4800, 4800), rms (soft.data() + 4800, 4800), 1e-9);

    settings.gateDb = -30.0f;
    engine->setSettings (settings);
    out = render (*engine, soft, 256);
    EXPECT_LT (rms (out.left.data() + 4800, 4800), 0.1 * rms (soft.data() + 4800, 4800));

    settings.gateDb = -89.5f;
    engine->setSettings (settings);
    out = render (*engine, loud, 256); // a loud signal passes an open gate
    EXPECT_NEAR (rms (out.left.data() + 4800, 4800), rms (loud.data() + 4800, 4800), 1e-3);
}

TEST (AmpEngine, ARenderStartsTheSameAfterAPreparationAndAfterAReset)
{
    // A host bounces once after preparing the plug-in and again after stopping it (a reset):
    // the two bounces must be the same, from the first sample. Input and output gains away from
    // 0 dB and a level-matched capture make every gain's starting level show.
    TempFolder temp;
    const auto captureFile = writeLinearCapture (temp.folder.getChildFile ("quiet.nam"), { 0.25f, 0.05f });

    for (const double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        auto settings = neutralSettings();
        settings.ampOn = settings.levelMatch = true;
        settings.inputDb = 6.0f;
        settings.outputDb = -4.0f;

        AmpEngine engine;
        engine.setSettings (settings);
        juce::String error;
        auto capture = loadCapture (captureFile, error);
        ASSERT_NE (capture, nullptr) << error;
        ASSERT_TRUE (capture->levelValid);
        engine.publishCapture (Slot::amp, std::move (capture));
        engine.prepare ({ rate, 256u, 2 });

        const auto tone = testTone (9000, rate);
        const auto first = render (engine, tone, 256, AmpEngine::Rendering::offline);
        engine.reset();
        const auto again = render (engine, tone, 256, AmpEngine::Rendering::offline);

        ASSERT_EQ (first.left.size(), again.left.size());
        float worst = 0.0f;
        for (size_t i = 0; i < first.left.size(); ++i)
            worst = std::max (worst, std::abs (first.left[i] - again.left[i]));
        EXPECT_LE (worst, 1e-7f) << "worst " << worst;
        EXPECT_GT (rms (first.left.data(), 2000), 1e-3); // and something was heard
    }
}

TEST (AmpEngine, AfterAResetTheOutputDependsOnlyOnWhatCameAfterIt)
{
    // Two engines with every stage that remembers (captures with a 1500-sample memory,
    // conversion at 44.1 kHz, gate, cabinet, delay, reverb) hear different pasts; after a
    // reset the same input must give the same output, without allocating. The captures forget
    // by running silence: their FFT partitions keep round-off near 1e-10, so they are compared
    // to 1e-7 (the past, without the reset, reaches 0.1).
    TempFolder temp;
    std::vector<float> taps (1500, 0.0f);
    taps[0] = 0.7f;
    taps[1499] = 0.3f; // an echo 1499 samples late
    const auto captureFile = writeLinearCapture (temp.folder.getChildFile ("echo.nam"), taps);

    auto settings = neutralSettings();
    settings.pedalOn = settings.ampOn = settings.cabOn = settings.delayOn = settings.reverbOn = true;
    settings.gateDb = -70.0f;
    settings.delayTimeMs = 200.0f;
    settings.delayFeedbackPercent = 60.0f;

    std::vector<float> response (2000);
    juce::Random random (11);
    for (size_t i = 0; i < response.size(); ++i)
        response[i] = (random.nextFloat() - 0.5f) * std::exp (-(float) i / 300.0f);

    const auto loudPast = testTone (44100, 44100.0);
    const std::vector<float> quietPast (loudPast.size(), 0.0f);
    // What follows starts below the gate's threshold, so a gate left open by the past shows.
    std::vector<float> after = testTone (22050, 44100.0);
    for (size_t i = 0; i < after.size(); ++i)
        after[i] *= i < 2000 ? 1.0e-4f : 0.5f;

    std::vector<StereoOut> outputs;
    long allocations = 0, frees = 0;
    for (const auto* past : { &loudPast, &quietPast })
    {
        auto engine = makeEngine (44100.0, 256, settings);
        for (auto slot : { Slot::pedal, Slot::amp })
        {
            juce::String error;
            auto capture = loadCapture (captureFile, error);
            ASSERT_NE (capture, nullptr) << error;
            engine->publishCapture (slot, std::move (capture));
        }
        juce::AudioBuffer<float> ir (1, (int) response.size());
        ir.copyFrom (0, 0, response.data(), (int) response.size());
        engine->publishCabinet (std::move (ir), 44100.0);

        const auto heard = render (*engine, *past, 256, AmpEngine::Rendering::offline);
        if (past == &loudPast)
            EXPECT_GT (rms (heard.left.data() + 40000, 4000), 1e-3); // a tail rings on

        {
            testsupport::ScopedAllocationCounter counter;
            engine->reset();
            allocations += counter.allocations();
            frees += counter.frees();
        }
        outputs.push_back (render (*engine, after, 256, AmpEngine::Rendering::offline));
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    ASSERT_EQ (outputs[0].left.size(), outputs[1].left.size());
    float worst = 0.0f;
    for (size_t i = 0; i < outputs[0].left.size(); ++i)
        worst = std::max ({ worst, std::abs (outputs[0].left[i] - outputs[1].left[i]),
                            std::abs (outputs[0].right[i] - outputs[1].right[i]) });
    EXPECT_LE (worst, 1e-7f) << "worst " << worst;
    EXPECT_GT (rms (outputs[0].left.data() + 5000, 5000), 1e-3); // and the chain still plays
}

TEST (AmpEngine, CabinetResponsesPublishedBeforeEveryBlockNeverMakeTheAudioThreadFreeAndTheLastOnePlays)
{
    // Every response passed on to the convolution is built on the convolution's loader thread.
    // Published before every block, far faster than that thread builds them, they must still
    // never make the audio thread free what the convolution could not queue.
    auto settings = neutralSettings();
    settings.cabOn = true;
    const int blockSize = 256;
    auto engine = makeEngine (48000.0, blockSize, settings);

    const int length = 24000;
    juce::Random random (5);
    juce::AudioBuffer<float> noise (1, length);
    for (int i = 0; i < length; ++i)
        noise.setSample (0, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 4000.0f));

    juce::AudioBuffer<float> buffer (1, blockSize);
    long allocations = 0, frees = 0;
    std::string firstEvent;
    for (int block = 0; block < 1500; ++block) // the convolution's queue holds 1000 commands
    {
        engine->publishCabinet (juce::AudioBuffer<float> (noise), 44100.0);
        buffer.clear();
        testsupport::ScopedAllocationCounter counter;
        engine->process (buffer, 1, 1, AmpEngine::Rendering::realtime);
        allocations += counter.allocations();
        frees += counter.frees();
        if (firstEvent.empty() && counter.allocations() + counter.frees() > 0)
            firstEvent = "block " + std::to_string (block) + ": " + counter.firstEvent();
    }
    EXPECT_EQ (allocations, 0) << firstEvent;
    EXPECT_EQ (frees, 0) << firstEvent;

    // The last response published is the one that plays once the convolution has built it:
    // taps at 0 and 100 (the first keeps the trim from moving the second), normalised to an
    // energy of 0.125^2.
    juce::AudioBuffer<float> twoTaps (1, 200);
    twoTaps.clear();
    twoTaps.setSample (0, 0, 0.01f);
    twoTaps.setSample (0, 100, 1.0f);
    engine->publishCabinet (std::move (twoTaps), 48000.0);
    const float scale = 0.125f / std::sqrt (0.01f * 0.01f + 1.0f);
    auto playsTwoTaps = [&] {
        for (int i = 0; i < blockSize; ++i)
        {
            const float expected = i == 0 ? 0.01f * scale : (i == 100 ? scale : 0.0f);
            if (std::abs (buffer.getSample (0, i) - expected) > 1.0e-5f)
                return false;
        }
        return true;
    };
    // The last response is built on the convolution's own thread, which a loaded machine may keep
    // waiting for long: the bound only catches one that never plays.
    bool played = false;
    for (const auto start = juce::Time::getMillisecondCounter(); ! played && juce::Time::getMillisecondCounter() - start < 300000;)
    {
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        engine->process (buffer, 1, 1, AmpEngine::Rendering::realtime);
        played = playsTwoTaps();
        juce::Thread::sleep (1);
    }
    EXPECT_TRUE (played);
}

TEST (AmpEngine, TheCabinetPlaysAtMostOneSecondOfItsResponseFromItsFirstAudibleSample)
{
    // A cabinet response is played for at most one second from its first sample above -80 dB,
    // at any session rate; a response cut there fades out over its last 10 ms. Heard through
    // the chain with only the cabinet on, an impulse in gives the response out (after the
    // latency of the conversion to and from 48 kHz at other rates), each tap as a fraction of
    // the first one (the level is the normalisation's); nothing comes after one second (and
    // 5 ms for the converters' ringing).
    struct Tap
    {
        int at;
        float size;
    };
    struct Case
    {
        const char* what;
        double sessionRate;
        int leadingSilence;     ///< samples at 1e-5 (below -80 dB) before the first tap
        std::vector<Tap> taps;  ///< at the file's rate of 48 kHz, counted from the first tap
        std::vector<Tap> heard; ///< at the session rate, as a fraction of the first tap
    };
    const Case cases[] {
        // clang-format off
        { "echoes at 0.5 s and 1.5 s: the second is cut", 48000.0, 0, { { 0, 1.0f }, { 24000, 0.5f }, { 72000, 0.5f } },
          { { 24000, 0.5f }, { 72000, 0.0f } } },
        { "the second counted from the first audible sample", 48000.0, 72000,
          { { 0, 1.0f }, { 24000, 0.5f }, { 72000, 0.5f } }, { { 24000, 0.5f }, { 72000, 0.0f } } },
        { "a response of exactly one second plays whole", 48000.0, 0, { { 0, 1.0f }, { 47999, 0.5f } },
          { { 47999, 0.5f } } },
        { "a cut response fades over its last 10 ms", 48000.0, 0, { { 0, 1.0f }, { 47760, 0.5f }, { 54000, 0.5f } },
          { { 47760, 0.25f }, { 54000, 0.0f } } },
        // clang-format on
        { "one second at another session rate too", 96000.0, 0, { { 0, 1.0f }, { 72000, 0.5f } }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int length = 144000 + c.leadingSilence;
        juce::AudioBuffer<float> response (1, length);
        response.clear();
        for (int i = 0; i < c.leadingSilence; ++i)
            response.setSample (0, i, 1.0e-5f);
        for (const auto& tap : c.taps)
            response.setSample (0, c.leadingSilence + tap.at, tap.size);

        auto settings = neutralSettings();
        settings.cabOn = true;
        auto engine = makeEngine (c.sessionRate, 256, settings);
        engine->publishCabinet (std::move (response), 48000.0);
        std::vector<float> impulse ((size_t) (2.0 * c.sessionRate), 0.0f);
        impulse[0] = 1.0f;
        auto out = render (*engine, impulse, 256, AmpEngine::Rendering::offline).left;
        out.erase (out.begin(), out.begin() + engine->getLatencyInSamples());

        ASSERT_GT (*std::max_element (out.begin(), out.begin() + 64), 0.01f); // the cabinet plays
        for (const auto& tap : c.heard)
            EXPECT_NEAR (out[(size_t) tap.at] / out[0], tap.size, 1e-4f) << "at sample " << tap.at;
        const auto quietFrom = (size_t) (1.005 * c.sessionRate);
        EXPECT_LT (rms (out.data() + quietFrom, out.size() - quietFrom), 1e-7);
    }
}
