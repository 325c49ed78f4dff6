#include "AmpTestSupport.h"

#include "support/alloc_counter.h"

#include <thread>

using namespace amptest;

namespace
{
struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
    int latencyChanges = 0;
};

double rms (const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) n);
}
} // namespace

TEST (AmpProcessor, ParametersHaveTheirIdsNamesRangesAndDefaultsInHostOrder)
{
    auto p = makeProcessor();
    struct Row { const char* id; const char* name; float start, end, interval, def; const char* unit; };
    const Row rows[] {
        { "input", "Input", -24, 24, 0.1f, 0, "dB" },        { "gate", "Gate", -90, -20, 0.5f, -90, "dB" },
        { "boost", "Boost", -18, 18, 0.1f, 0, "dB" },        { "output", "Output", -24, 24, 0.1f, 0, "dB" },
        { "pedalOn", "Pedal", 0, 1, 1, 1, "" },              { "ampOn", "Amp", 0, 1, 1, 1, "" },
        { "cabOn", "Cab", 0, 1, 1, 1, "" },                  { "levelMatch", "Level Match", 0, 1, 1, 1, "" },
        { "delayOn", "Delay", 0, 1, 1, 0, "" },              { "delayTime", "Delay Time", 40, 1200, 1, 380, "ms" },
        { "delayFeedback", "Delay Repeats", 0, 90, 0.1f, 30, "%" }, { "delayMix", "Delay Mix", 0, 100, 0.1f, 20, "%" },
        { "reverbOn", "Reverb", 0, 1, 1, 0, "" },            { "reverbDecay", "Reverb Decay", 0.3f, 8, 0.01f, 2, "s" },
        { "reverbMix", "Reverb Mix", 0, 100, 0.1f, 20, "%" },
    };
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 15);
    for (int i = 0; i < 15; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), rows[i].id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), rows[i].name);
        EXPECT_EQ (ranged->getLabel(), rows[i].unit);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, rows[i].start);
        EXPECT_FLOAT_EQ (range.end, rows[i].end);
        EXPECT_FLOAT_EQ (range.interval, rows[i].interval);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), rows[i].def);
        EXPECT_FLOAT_EQ (p->parameterValues[(size_t) i]->load(), rows[i].def);
    }

    // A centre sits in the middle of the control's travel.
    EXPECT_NEAR (p->parameters.getParameterRange ("delayTime").convertFrom0to1 (0.5f), 380.0f, 0.01f);
    EXPECT_NEAR (p->parameters.getParameterRange ("reverbDecay").convertFrom0to1 (0.5f), 2.0f, 1e-4f);
    EXPECT_EQ (p->getName(), "BrakTarn");
    EXPECT_EQ (p->parameters.state.getType().toString(), "BrakTarn");
}

TEST (AmpProcessor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto p = makeProcessor();
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    const Case cases[] { { Set::stereo(), Set::stereo(), true }, { Set::mono(), Set::mono(), true },
                         { Set::mono(), Set::stereo(), false }, { Set::stereo(), Set::mono(), false },
                         { Set::disabled(), Set::stereo(), false }, { Set::create5point1(), Set::create5point1(), false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p->isBusesLayoutSupported (layout), c.ok);
    }
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
}

TEST (AmpProcessor, PrepareSizesTheChainAndReportsTheConvertersLatency)
{
    struct Case { double fs; int block; bool resampling; int blockSize, blockSize48, returnSize, latency; };
    const Case cases[] {
        { 48000.0, 512, false, 512, 512, -1, 0 },
        { 48000.3, 512, false, 512, 512, -1, 0 },
        { 44100.0, 512, true, 512, 561, 519, 66 },
        { 96000.0, 256, true, 256, 132, -1, 100 },
        { 48000.0, 8, false, 16, 16, -1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fs) + " Hz / " + juce::String (c.block));
        auto p = makeProcessor();
        LatencyListener listener;
        p->addListener (&listener);
        p->prepareToPlay (c.fs, c.block);
        EXPECT_EQ (p->resampling, c.resampling);
        EXPECT_EQ (p->blockSize, c.blockSize);
        EXPECT_EQ (p->blockSize48, c.blockSize48);
        EXPECT_EQ (p->getLatencySamples(), c.latency);
        EXPECT_EQ ((int) p->monoBuffer.size(), c.blockSize);
        if (c.returnSize > 0)
        {
            EXPECT_EQ ((int) p->returnBuffer.size(), c.returnSize);
            EXPECT_GE ((int) p->outputFifo.capacity(), 1799);
        }
        if (c.resampling)
            EXPECT_EQ ((int) p->outputFifo.size(), c.latency);

        const int changesAfterFirst = listener.latencyChanges;
        EXPECT_EQ (changesAfterFirst, c.latency != 0 ? 1 : 0);
        p->prepareToPlay (c.fs, c.block);
        EXPECT_EQ (listener.latencyChanges, changesAfterFirst);
        p->removeListener (&listener);
    }
}

TEST (AmpProcessor, TailIsTheReverbDecayPlusTheDelayRepeatsCappedAtEightSeconds)
{
    auto p = makeProcessor();
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 0.0);
    setParameter (*p, "reverbOn", 1.0f);
    setParameter (*p, "delayOn", 1.0f);
    EXPECT_NEAR (p->getTailLengthSeconds(), 2.0 + 4.0 * 0.38, 1e-5);
    setParameter (*p, "delayTime", 1200.0f);
    setParameter (*p, "delayFeedback", 90.0f);
    EXPECT_NEAR (p->getTailLengthSeconds(), 2.0 + 8.0, 1e-5);
    setParameter (*p, "reverbOn", 0.0f);
    EXPECT_NEAR (p->getTailLengthSeconds(), 8.0, 1e-9);
}

TEST (AmpProcessor, BeforePrepareOrWithoutInputTheBufferIsUntouched)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, (float) (i + ch * 100));
    const juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}

TEST (AmpProcessor, NeutralChainAt48kHzOutputsTheMonoSumOnBothChannelsInAnyBlockSplit)
{
    auto p = makeProcessor();
    makeNeutral (*p);
    p->prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 200); // longer than the block: three sub-blocks
    juce::Random random (7);
    std::vector<float> expected (200);
    for (int i = 0; i < 200; ++i)
    {
        const float l = random.nextFloat() - 0.5f, r = random.nextFloat() - 0.5f;
        buffer.setSample (0, i, l);
        buffer.setSample (1, i, r);
        expected[(size_t) i] = (l + r) * 0.5f;
    }
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), expected[(size_t) i]) << i;
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), expected[(size_t) i]) << i;
    }
    EXPECT_GT (p->peakLeft.load(), 0.0f);
}

TEST (AmpProcessor, MonoInMonoOutWritesTheDrySignal)
{
    auto p = makeProcessor();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p->setBusesLayout (mono));
    makeNeutral (*p);
    setParameter (*p, "delayOn", 1.0f); // wet echo arrives after 380 ms: not within this block
    p->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (1, 256);
    for (int i = 0; i < 256; ++i)
        buffer.setSample (0, i, std::sin (i * 0.1f));
    juce::MidiBuffer midi;
    p->processBlock (buffer, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), std::sin (i * 0.1f));
}

TEST (AmpProcessor, PassThroughCapturesGiveTheInputDelayedByTheReportedLatency)
{
    for (double fs : { 48000.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        auto p = makeProcessor();
        makeNeutral (*p);
        setParameter (*p, "pedalOn", 1.0f);
        setParameter (*p, "ampOn", 1.0f);
        p->publishCapture (BrakTarnProcessor::pedal, makeCapture (1.0f));
        p->publishCapture (BrakTarnProcessor::amp, makeCapture (1.0f));
        p->prepareToPlay (fs, 512);
        const int latency = p->getLatencySamples();
        EXPECT_EQ (latency, BrakTarnProcessor::latencyForSampleRate (fs));

        const auto input = testTone ((int) fs / 4, fs);
        const auto out = render (*p, input, 480);
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (out.left[(size_t) i], 0.0f);

        // Converted twice, the tones must come back within the passband accuracy.
        const float tolerance = fs == 48000.0 ? 0.0f : 2.0e-3f;
        float worst = 0.0f;
        for (size_t i = 2000; i < input.size(); ++i)
        {
            worst = std::max (worst, std::abs (out.left[i] - input[i - (size_t) latency]));
            ASSERT_EQ (out.left[i], out.right[i]);
        }
        EXPECT_LE (worst, tolerance);
    }
}

TEST (AmpProcessor, BoostActsOnlyWhileAPedalCapturePlays)
{
    auto p = makeProcessor();
    makeNeutral (*p);
    setParameter (*p, "boost", 6.0f);
    setParameter (*p, "ampOn", 1.0f);
    p->prepareToPlay (48000.0, 256);
    const std::vector<float> ones (2048, 0.25f);
    const float boost = std::pow (10.0f, 0.3f);

    auto lastGain = [&] { return render (*p, ones, 256).left.back() / 0.25f; };
    EXPECT_FLOAT_EQ (lastGain(), 1.0f); // empty pedal slot

    p->publishCapture (BrakTarnProcessor::pedal, makeCapture (1.0f));
    EXPECT_FLOAT_EQ (lastGain(), 1.0f); // "pedalOn" off
    setParameter (*p, "pedalOn", 1.0f);
    EXPECT_NEAR (lastGain(), boost, 1e-4f);

    p->publishCapture (BrakTarnProcessor::amp, makeCapture (0.5f));
    EXPECT_NEAR (lastGain(), boost * 0.5f, 1e-4f);
}

TEST (AmpProcessor, LevelMatchFollowsTheAmpElseThePedalCapture)
{
    auto p = makeProcessor();
    makeNeutral (*p);
    setParameter (*p, "levelMatch", 1.0f);
    setParameter (*p, "pedalOn", 1.0f);
    setParameter (*p, "ampOn", 1.0f);
    p->prepareToPlay (48000.0, 256);
    const std::vector<float> ones (4096, 0.1f);
    auto lastGain = [&] { return render (*p, ones, 256).left.back() / 0.1f; };

    p->publishCapture (BrakTarnProcessor::pedal, makeCapture (1.0f, -12.0, true));
    EXPECT_NEAR (lastGain(), std::pow (10.0f, -6.0f / 20.0f), 1e-4f);
    p->publishCapture (BrakTarnProcessor::amp, makeCapture (1.0f, -30.0, true));
    EXPECT_NEAR (lastGain(), std::pow (10.0f, 12.0f / 20.0f), 1e-3f);
    setParameter (*p, "ampOn", 0.0f);
    EXPECT_NEAR (lastGain(), std::pow (10.0f, -6.0f / 20.0f), 1e-4f);
    setParameter (*p, "levelMatch", 0.0f);
    EXPECT_NEAR (lastGain(), 1.0f, 1e-4f);
    setParameter (*p, "levelMatch", 1.0f);
    p->publishCapture (BrakTarnProcessor::pedal, makeCapture (1.0f, 0.0, false));
    EXPECT_NEAR (lastGain(), 1.0f, 1e-4f);
}

TEST (AmpProcessor, TheGateIsSkippedAtItsLowestSettingAndWorksJustAbove)
{
    auto p = makeProcessor();
    makeNeutral (*p);
    p->prepareToPlay (48000.0, 256);
    const auto quiet = testTone (9600, 48000.0);
    std::vector<float> soft (quiet.size());
    for (size_t i = 0; i < quiet.size(); ++i)
        soft[i] = quiet[i] * 0.001f; // about -60 dBFS

    auto out = render (*p, soft, 256);
    EXPECT_NEAR (rms (out.left.data() + 4800, 4800), rms (soft.data() + 4800, 4800), 1e-9);

    setParameter (*p, "gate", -30.0f);
    out = render (*p, soft, 256);
    EXPECT_LT (rms (out.left.data() + 4800, 4800), 0.1 * rms (soft.data() + 4800, 4800));

    setParameter (*p, "gate", -89.5f);
    out = render (*p, quiet, 256); // loud signal passes an open gate
    EXPECT_NEAR (rms (out.left.data() + 4800, 4800), rms (quiet.data() + 4800, 4800), 1e-3);
}

TEST (AmpProcessor, CapturesPublishedBeforePrepareArePlayedResetForTheConvertedBlock)
{
    auto p = makeProcessor();
    makeNeutral (*p);
    setParameter (*p, "ampOn", 1.0f);
    p->publishCapture (BrakTarnProcessor::amp, makeCapture (0.5f));
    p->prepareToPlay (44100.0, 512);
    ASSERT_NE (p->ampHandoff.getCurrent(), nullptr);
    EXPECT_EQ (p->ampHandoff.getCurrent()->model->GetMaxBufferSize(), 561);
    EXPECT_EQ ((int) p->ampHandoff.getCurrent()->output.size(), 561);
    EXPECT_FALSE (p->ampHandoff.hasPending());
}

TEST (AmpProcessor, OfTwoCapturesPublishedBetweenBlocksOnlyTheSecondPlaysAndTheFirstIsFreedByTheSecond)
{
    auto p = makeProcessor();
    makeNeutral (*p);
    setParameter (*p, "ampOn", 1.0f);
    p->prepareToPlay (48000.0, 128);
    const std::vector<float> ones (128, 1.0f);

    const int before = GainModel::destroyed;
    p->publishCapture (BrakTarnProcessor::amp, makeCapture (2.0f));
    p->publishCapture (BrakTarnProcessor::amp, makeCapture (3.0f));
    EXPECT_EQ (GainModel::destroyed - before, 1);
    EXPECT_FLOAT_EQ (render (*p, ones, 128).left.back(), 3.0f);

    // The replaced capture waits in retired until the next publish frees it.
    p->clearSlot (BrakTarnProcessor::amp);
    EXPECT_EQ (GainModel::destroyed - before, 1);
    EXPECT_FLOAT_EQ (render (*p, ones, 128).left.back(), 1.0f);
    EXPECT_EQ (GainModel::destroyed - before, 1);
    p->publishCapture (BrakTarnProcessor::amp, makeCapture (4.0f));
    EXPECT_EQ (GainModel::destroyed - before, 2);
}

TEST (AmpProcessor, ProcessBlockNeitherAllocatesNorFreesWhileAnotherThreadPublishesAndClears)
{
    for (double fs : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (fs);
        auto p = makeProcessor();
        setParameter (*p, "delayOn", 1.0f);
        setParameter (*p, "reverbOn", 1.0f);
        setParameter (*p, "gate", -60.0f);
        p->publishCapture (BrakTarnProcessor::pedal, makeCapture (1.0f, -10.0, true));
        p->prepareToPlay (fs, 256);

        // Cabinet responses are swapped too, while the convolution's own thread builds them.
        TempFolder temp;
        std::vector<juce::File> cabinets;
        for (int c = 0; c < 2; ++c)
        {
            std::vector<float> ir (512 + 256 * c, 0.0f);
            ir[0] = 1.0f;
            ir[(size_t) (100 + c)] = 0.5f;
            cabinets.push_back (temp.folder.getChildFile ("cab" + juce::String (c) + ".wav"));
            writeWav (cabinets.back(), ir, 48000.0);
        }
        ASSERT_TRUE (p->loadSlotFile (BrakTarnProcessor::cabinet, cabinets[0]));

        std::atomic<bool> stop { false };
        std::thread loader ([&] {
            for (int i = 0; ! stop; ++i)
            {
                p->publishCapture ((i & 1) ? BrakTarnProcessor::amp : BrakTarnProcessor::pedal, (i % 3) == 0 ? nullptr : makeCapture (0.5f + 0.01f * (float) (i % 7)));
                if (i % 50 == 0)
                    p->loadSlotFile (BrakTarnProcessor::cabinet, cabinets[(size_t) (i / 50) % 2]);
                std::this_thread::yield();
            }
        });

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        const auto tone = testTone (256, fs);
        watchCurrentThreadForFrees();
        const int freedBefore = GainModel::destroyedOnWatchedThread;
        long allocations = 0, frees = 0;
        for (int block = 0; block < 3000; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, tone.data(), 256);
            testsupport::ScopedAllocationCounter counter;
            p->processBlock (buffer, midi);
            allocations += counter.allocations();
            frees += counter.frees();
        }
        stop = true;
        loader.join();
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (frees, 0);
        EXPECT_EQ (GainModel::destroyedOnWatchedThread - freedBefore, 0);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    }
}

TEST (AmpProcessor, CabinetSlotLoadsWavFilesRecordsPathsAndReportsUnreadableOnes)
{
    TempFolder temp;
    auto p = makeProcessor();
    p->library.scan (temp.folder);
    makeNeutral (*p);
    setParameter (*p, "cabOn", 1.0f);
    p->parameters.state.setProperty ("preset", "Some rig", nullptr);

    // Unreadable, too short: the message, nothing else changes.
    const auto text = temp.folder.getChildFile ("cabs/Pack/notes.wav");
    text.create();
    text.replaceWithText ("not audio");
    const auto shortIr = temp.folder.getChildFile ("short.wav");
    writeWav (shortIr, std::vector<float> (7, 0.5f), 48000.0);
    for (const auto& bad : { text, shortIr, temp.folder.getChildFile ("missing.wav") })
    {
        EXPECT_FALSE (p->loadSlotFile (BrakTarnProcessor::cabinet, bad));
        EXPECT_EQ (p->lastError, "Could not read cabinet IR: " + bad.getFileName());
    }
    EXPECT_EQ (p->changeCount.load(), 0);
    EXPECT_FALSE (p->irLoaded.load());
    EXPECT_EQ (p->parameters.state["preset"].toString(), "Some rig");

    // A response of 0.5 at sample 0 and 0.5 at sample 3: normalised by JUCE, so test the shape.
    std::vector<float> ir (64, 0.0f);
    ir[0] = 0.5f;
    ir[3] = 0.5f;
    const auto inside = temp.folder.getChildFile ("cabs/Pack/x.wav");
    writeWav (inside, ir, 48000.0);
    EXPECT_TRUE (p->loadSlotFile (BrakTarnProcessor::cabinet, inside));
    EXPECT_TRUE (p->lastError.isEmpty());
    EXPECT_EQ (p->changeCount.load(), 1);
    EXPECT_TRUE (p->irLoaded.load());
    EXPECT_EQ (p->slotPaths[BrakTarnProcessor::cabinet], inside.getFullPathName());
    EXPECT_EQ (p->parameters.state["preset"].toString(), "");
    EXPECT_EQ (p->parameters.state["cabPath"].toString(), inside.getFullPathName());
    EXPECT_EQ (p->parameters.state["cabRel"].toString(), "cabs/Pack/x.wav");

    // Offline, the first block re-prepares the convolution, so the response is heard at once.
    p->setNonRealtime (true);
    p->prepareToPlay (48000.0, 256);
    EXPECT_TRUE (p->reprepareConvolution.exchange (true) == false);
    std::vector<float> impulse (4096, 0.0f);
    impulse[0] = 1.0f;
    auto out = render (*p, impulse, 256);
    EXPECT_GT (std::abs (out.left[0]), 0.01f);
    EXPECT_NEAR (out.left[3], out.left[0], 1e-3f);
    EXPECT_NEAR (out.left[1], 0.0f, 1e-3f);

    // While playing in real time the response waits for the audio thread, which passes it to
    // the convolution at its next block (JUCE's convolution must not be loaded while it runs).
    p->setNonRealtime (false);
    ir[3] = 0.0f;
    ir[5] = 0.5f;
    const auto second = temp.folder.getChildFile ("cabs/Pack/y.wav");
    writeWav (second, ir, 48000.0);
    EXPECT_TRUE (p->loadSlotFile (BrakTarnProcessor::cabinet, second));
    EXPECT_TRUE (p->cabinetHandoff.hasPending());
    render (*p, impulse, 256);
    EXPECT_FALSE (p->cabinetHandoff.hasPending());
    bool switched = false;
    for (int attempt = 0; attempt < 200 && ! switched; ++attempt)
    {
        out = render (*p, impulse, 256);
        switched = std::abs (out.left[5]) > 0.01f && std::abs (out.left[3]) < 1e-3f;
        juce::Thread::sleep (5);
    }
    EXPECT_TRUE (switched);

    // Clearing skips the convolution from the next block on.
    p->clearSlot (BrakTarnProcessor::cabinet);
    EXPECT_FALSE (p->irLoaded.load());
    EXPECT_TRUE (p->slotPaths[BrakTarnProcessor::cabinet].isEmpty());
    EXPECT_EQ (p->parameters.state["cabRel"].toString(), "");
    out = render (*p, impulse, 256);
    EXPECT_FLOAT_EQ (out.left[0], 1.0f);
    EXPECT_FLOAT_EQ (out.left[3], 0.0f);

    // Outside the library root: no relative path.
    const auto outside = juce::File::createTempFile (".wav");
    writeWav (outside, ir, 48000.0);
    EXPECT_TRUE (p->loadSlotFile (BrakTarnProcessor::cabinet, outside));
    EXPECT_EQ (p->parameters.state["cabRel"].toString(), "");
    outside.deleteFile();
}
