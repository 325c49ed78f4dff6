/*
 * Exercises the amp processor the way a host would: parameter layout, accepted bus layouts,
 * latency reporting, tail length, the dry and bypassed signal paths, cabinet loading, cabinet
 * level across sample rates, and the peak meters. Most tests build a fresh processor with
 * makeProcessor, set parameters with setParameter, and call prepareToPlay before processBlock,
 * because latency and an audible cabinet only exist after preparation. Two tests run a second
 * thread that swaps slot files while the audio path runs, and they count heap events around each
 * processed block with ScopedAllocationCounter. Audio and capture files are written into a
 * TempFolder owned by each test.
 */
#include "AmpTestSupport.h"

#include "support/alloc_counter.h"

#include <string>
#include <thread>

using namespace amptest;

namespace
{
// Counts only the notifications that report a latency change, so a test can tell whether a prepare
// told the host again. Parameter changes are ignored.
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
} // namespace

TEST (AmpProcessor, ParametersHaveTheirIdsNamesRangesAndDefaultsInHostOrder)
{
    auto p = makeProcessor();
    struct Row
    {
        const char* id;
        const char* name;
        float start, end, interval, def;
        const char* unit;
    };
    // Expected values per parameter, in the order the processor registers them. Row i is compared
    // with getParameters()[i], so a parameter inserted anywhere but the end shifts every later
    // row.
    const Row rows[] {
        { "input", "Input", -24, 24, 0.1f, 0, "dB" },
        { "gate", "Gate", -90, -20, 0.5f, -90, "dB" },
        { "boost", "Boost", -18, 18, 0.1f, 0, "dB" },
        { "output", "Output", -24, 24, 0.1f, 0, "dB" },
        { "pedalOn", "Pedal", 0, 1, 1, 1, "" },
        { "ampOn", "Amp", 0, 1, 1, 1, "" },
        { "cabOn", "Cab", 0, 1, 1, 1, "" },
        { "levelMatch", "Level Match", 0, 1, 1, 1, "" },
        { "delayOn", "Delay", 0, 1, 1, 0, "" },
        { "delayTime", "Delay Time", 40, 1200, 1, 380, "ms" },
        { "delayFeedback", "Delay Repeats", 0, 90, 0.1f, 30, "%" },
        { "delayMix", "Delay Mix", 0, 100, 0.1f, 20, "%" },
        { "reverbOn", "Reverb", 0, 1, 1, 0, "" },
        { "reverbDecay", "Reverb Decay", 0.3f, 8, 0.01f, 2, "s" },
        { "reverbMix", "Reverb Mix", 0, 100, 0.1f, 20, "%" },
    };
    const auto& params = p->getParameters();
    ASSERT_EQ (params.size(), 15);
    for (int i = 0; i < 15; ++i)
    {
        SCOPED_TRACE (rows[i].id);
        // Every parameter must be a ranged one. ASSERT ends the test here instead of going on to
        // dereference a null pointer.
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
        // The default is checked twice: as the normalised default mapped back into the plain
        // range, and as the live value the state holds before anything is set. A mismatch between
        // the two shows up in one of the checks.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), rows[i].def);
        EXPECT_FLOAT_EQ (p->parameters.getRawParameterValue (rows[i].id)->load(), rows[i].def);
    }

    // A centre sits in the middle of the control's travel.
    EXPECT_NEAR (p->parameters.getParameterRange ("delayTime").convertFrom0to1 (0.5f), 380.0f, 0.01f);
    // The decay range runs from 0.3 to 8 s, so a linear midpoint would be 4.15 s. A centre of 2 s
    // therefore needs a skewed range.
    EXPECT_NEAR (p->parameters.getParameterRange ("reverbDecay").convertFrom0to1 (0.5f), 2.0f, 1e-4f);
    EXPECT_EQ (p->getName(), "BrakTarn");
    // The processor's display name and the root type of its saved state tree are expected to be
    // the same string.
    EXPECT_EQ (p->parameters.state.getType().toString(), "BrakTarn");
}

TEST (AmpProcessor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto p = makeProcessor();
    using Set = juce::AudioChannelSet;
    // clang-format off
    struct Case { Set in, out; bool ok; };
    // Only matching pairs pass: mono to mono or stereo to stereo. Mismatched widths, a disabled
    // input and even a matched 5.1 pair are refused.
    const Case cases[] { { Set::stereo(), Set::stereo(), true }, { Set::mono(), Set::mono(), true },
                         { Set::mono(), Set::stereo(), false }, { Set::stereo(), Set::mono(), false },
                         { Set::disabled(), Set::stereo(), false }, { Set::create5point1(), Set::create5point1(), false } };
    // clang-format on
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

TEST (AmpProcessor, PreparationReportsTheConvertersLatencyToTheHostOnlyWhenItChanges)
{
    // ceil (fs * 32 / 48000) + 36 away from 48 kHz (0.5 Hz tolerance), 0 at it.
    struct Case
    {
        double fs;
        int block, latency;
    };
    // Traced through the formula: at 44100 Hz, 44100 × 32 / 48000 = 29.4, ceiling 30, plus 36
    // gives 66. At 96000 Hz it is 64 + 36 = 100. 48000.3 Hz lies within the 0.5 Hz tolerance, so
    // it counts as 48 kHz and reports 0.
    const Case cases[] { { 48000.0, 512, 0 }, { 48000.3, 512, 0 }, { 44100.0, 512, 66 }, { 96000.0, 256, 100 }, { 48000.0, 8, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fs) + " Hz / " + juce::String (c.block));
        // Each case gets a fresh processor, so the first prepare starts from zero latency. The
        // listener then sees exactly one change when the case's latency is nonzero, and none
        // otherwise.
        auto p = makeProcessor();
        LatencyListener listener;
        p->addListener (&listener);
        p->prepareToPlay (c.fs, c.block);
        EXPECT_EQ (p->getLatencySamples(), c.latency);
        const int changesAfterFirst = listener.latencyChanges;
        EXPECT_EQ (changesAfterFirst, c.latency != 0 ? 1 : 0);
        // Preparing again with the same rate and block size must not notify the host a second
        // time.
        p->prepareToPlay (c.fs, c.block);
        EXPECT_EQ (listener.latencyChanges, changesAfterFirst);
        p->removeListener (&listener);
    }
}

TEST (AmpProcessor, TailIsTheReverbDecayPlusTheDelayRepeatsCappedAtEightSeconds)
{
    auto p = makeProcessor();
    // Delay and reverb are both off by default, so there is no tail.
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 0.0);
    setParameter (*p, "reverbOn", 1.0f);
    setParameter (*p, "delayOn", 1.0f);
    // Both are on at their defaults: 2 s of reverb decay plus four repeats of the 380 ms delay (4
    // × 0.38 = 1.52 s), giving 3.52 s.
    EXPECT_NEAR (p->getTailLengthSeconds(), 2.0 + 4.0 * 0.38, 1e-5);
    setParameter (*p, "delayTime", 1200.0f);
    setParameter (*p, "delayFeedback", 90.0f);
    // At 1200 ms and 90 % repeats, the delay's share is held at the 8 s cap. Adding the 2 s reverb
    // gives 10 s, so the cap applies to the delay part alone, not to the total.
    EXPECT_NEAR (p->getTailLengthSeconds(), 2.0 + 8.0, 1e-5);
    setParameter (*p, "reverbOn", 0.0f);
    // With the reverb off, only the capped delay share remains.
    EXPECT_NEAR (p->getTailLengthSeconds(), 8.0, 1e-9);
}

TEST (AmpProcessor, BeforePrepareOrWithoutInputTheBufferIsUntouched)
{
    auto p = makeProcessor();
    juce::AudioBuffer<float> buffer (2, 64);
    // Every sample gets a distinct value, and channel 1 is offset by 100. Any copy, swap or
    // scaling would therefore change at least one sample.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, (float) (i + ch * 100));
    const juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    // No prepareToPlay has been called, so processBlock must leave the buffer exactly as it was.
    p->processBlock (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}

TEST (AmpProcessor, MonoInMonoOutWritesTheDrySignal)
{
    auto p = makeProcessor();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    // The layout is set before prepareToPlay so the processor prepares for a single channel.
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

TEST (AmpProcessor, ProcessBlockNeitherAllocatesNorFreesWhileAnotherThreadPublishesAndClears)
{
    TempFolder temp;
    std::vector<juce::File> captures, cabinets;
    // Three capture files that differ only in their first value (0.5, 0.6 and 0.7), so each swap
    // loads something different.
    for (int c = 0; c < 3; ++c)
        captures.push_back (writeLinearCapture (temp.folder.getChildFile ("c" + juce::String (c) + ".nam"),
                                                { 0.5f + 0.1f * (float) c, 0.1f }));
    for (int c = 0; c < 2; ++c)
    {
        // Two responses of 512 and 768 samples. Each has a unit spike at sample 0 and 0.5 at
        // sample 100 or 101, so the two files differ in both length and shape.
        std::vector<float> ir (512 + 256 * c, 0.0f);
        ir[0] = 1.0f;
        ir[(size_t) (100 + c)] = 0.5f;
        cabinets.push_back (temp.folder.getChildFile ("cab" + juce::String (c) + ".wav"));
        writeWav (cabinets.back(), ir, 48000.0);
    }

    for (double fs : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (fs);
        auto p = makeProcessor();
        setParameter (*p, "delayOn", 1.0f);
        setParameter (*p, "reverbOn", 1.0f);
        setParameter (*p, "gate", -60.0f);
        // The pedal is filled before preparing, so preparation already sees a loaded capture.
        ASSERT_TRUE (p->loadSlotFile (BrakTarnProcessor::pedal, captures[0]));
        p->prepareToPlay (fs, 256);
        // Cabinet responses are swapped too, while the convolution's own thread builds them.
        ASSERT_TRUE (p->loadSlotFile (BrakTarnProcessor::cabinet, cabinets[0]));

        std::atomic<bool> stop { false };
        std::atomic<int> cabinetLoads { 0 };
        // Odd iterations target the amp slot and even ones the pedal. Every third iteration clears
        // the slot; the others load captures[1] or captures[2], since i % 3 is then 1 or 2. Every
        // tenth iteration also loads a cabinet, alternating between the two files, and counts the
        // loads that succeed.
        std::thread loader ([&] {
            for (int i = 0; ! stop; ++i)
            {
                const auto slot = (i & 1) ? BrakTarnProcessor::amp : BrakTarnProcessor::pedal;
                if ((i % 3) == 0)
                    p->clearSlot (slot);
                else
                    p->loadSlotFile (slot, captures[(size_t) (i % 3)]);
                if (i % 10 == 0 && p->loadSlotFile (BrakTarnProcessor::cabinet, cabinets[(size_t) (i / 10) % 2]))
                    ++cabinetLoads;
                std::this_thread::yield();
            }
        });

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        // processBlock works in place, so the same tone is copied into both channels before every
        // block.
        const auto tone = testTone (256, fs);
        long allocations = 0, frees = 0;
        std::string firstEvent;
        // On a busy machine the loader may start late: the blocks go on until it has swapped
        // enough cabinets (and ten times as many captures) while they ran.
        for (int block = 0; block < 3000 || (cabinetLoads < 50 && block < 100000); ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, tone.data(), 256);
            // The counter exists only around the processBlock call, so the buffer refill above
            // falls outside it.
            testsupport::ScopedAllocationCounter counter;
            p->processBlock (buffer, midi);
            allocations += counter.allocations();
            frees += counter.frees();
            // Keeps the first heap event and its block number, to be printed if the totals below
            // are not zero.
            if (firstEvent.empty() && counter.allocations() + counter.frees() > 0)
                firstEvent = "block " + std::to_string (block) + ": " + counter.firstEvent();
        }
        stop = true;
        loader.join();
        // With fewer than 50 cabinet loads, the swaps would barely have overlapped the processing,
        // and the zero counts would prove little.
        EXPECT_GE (cabinetLoads.load(), 50);
        EXPECT_EQ (allocations, 0) << firstEvent;
        EXPECT_EQ (frees, 0) << firstEvent; // no capture or response is freed here either
        // After all the swapping, the last block must still hold only finite samples.
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    }
}

TEST (AmpProcessor, TheHostsBypassAllocatesNothingAndPassesEachChannelDelayedInBlocksOfAnySize)
{
    // The host's bypass switched on and off every tenth of a second over a full chain, in blocks
    // up to four times the prepared size: no block allocates or frees, and once a switch on is
    // over, every output channel is its own input delayed by the reported latency.
    TempFolder temp;
    const auto capture = writeLinearCapture (temp.folder.getChildFile ("c.nam"), { 0.6f, 0.2f });
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (channels) + " channel(s)");
        auto p = makeProcessor();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (p->setBusesLayout (layout));
        for (const auto* id : { "delayOn", "reverbOn" })
            setParameter (*p, id, 1.0f);
        setParameter (*p, "gate", -60.0f);
        ASSERT_TRUE (p->loadSlotFile (BrakTarnProcessor::pedal, capture));
        // At 44.1 kHz the converter adds latency: 66 samples, as in the latency test.
        constexpr double rate = 44100.0;
        p->prepareToPlay (rate, 256);
        const int latency = p->getLatencySamples();
        ASSERT_EQ (latency, 66);

        const int length = (int) rate;
        std::vector<std::vector<float>> input ((size_t) channels, testTone (length, rate));
        // The right channel is scaled by −0.5 on every third sample and by 0.7 otherwise. A
        // channel copied from the other would then fail the comparison.
        if (channels == 2)
            for (int i = 0; i < length; ++i)
                input[1][(size_t) i] *= (i % 3 == 0 ? -0.5f : 0.7f); // unlike the left

        // tenth is 4410 samples, the length of each bypass period. crossfade is 441 samples, the
        // start of each bypassed period that is left uncompared. bypassedAt marks the odd tenths
        // as bypassed: samples 4410 to 8819, 13230 to 17639, and so on.
        const int tenth = (int) (0.1 * rate), crossfade = (int) (0.01 * rate);
        auto bypassedAt = [&] (int i) { return (i / tenth) % 2 == 1; };
        const int sizes[] = { 256, 1000, 1, 255, 64, 1024 };
        juce::AudioBuffer<float> buffer (channels, 1024);
        juce::MidiBuffer midi;
        long allocations = 0, frees = 0;
        int checked = 0;
        for (int done = 0, next = 0; done < length; ++next)
        {
            // A block lies on one side of a switch: the host switches between blocks.
            int n = std::min (sizes[next % 6], length - done);
            // Block sizes cycle through the six sizes and are cut so that no block crosses a tenth
            // boundary. For example, at done = 4400 a 1000-sample block is cut to 10.
            n = std::min (n, tenth - done % tenth);
            // A view onto the first n samples of the 1024-sample buffer. This lets blocks up to
            // four times the prepared 256 be processed without the test itself allocating.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);
            for (int c = 0; c < channels; ++c)
                std::copy_n (input[(size_t) c].begin() + done, n, block.getWritePointer (c));
            const bool bypassed = bypassedAt (done);
            {
                testsupport::ScopedAllocationCounter counter;
                if (bypassed)
                    p->processBlockBypassed (block, midi);
                else
                    p->processBlock (block, midi);
                allocations += counter.allocations();
                frees += counter.frees();
            }
            for (int c = 0; bypassed && c < channels; ++c)
                for (int i = std::max (0, crossfade - done % tenth); i < n; ++i, ++checked)
                    ASSERT_EQ (block.getSample (c, i), input[(size_t) c][(size_t) (done + i - latency)]) << "sample " << done + i;
            done += n;
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (frees, 0);
        // Five bypassed tenths each compare 4410 − 441 = 3969 samples per channel, 19845 in all,
        // which is above the 4 × 4410 = 17640 floor. A smaller count would mean comparisons were
        // skipped.
        EXPECT_GT (checked, channels * 4 * tenth);
    }
}

TEST (AmpProcessor, CabinetSlotLoadsWavFilesRecordsPathsAndReportsUnreadableOnes)
{
    TempFolder temp;
    auto p = makeProcessor();
    // The library root decides the relative path stored for a cabinet below.
    p->setLibraryRoot (temp.folder);
    makeNeutral (*p);
    setParameter (*p, "cabOn", 1.0f);
    // A preset name is set so the test can see that failed loads keep it and a successful load
    // empties it.
    p->parameters.state.setProperty ("preset", "Some rig", nullptr);
    const int changes = p->changeCount;

    std::vector<float> impulse (4096, 0.0f);
    impulse[0] = 1.0f;
    // Judges by the left output's samples 0 and 3 for a unit impulse. Without a cabinet, the
    // impulse passes as 1 and then 0. A response that is heard changes sample 0 or puts energy at
    // sample 3.
    auto cabinetHeard = [&] (const StereoOut& out) { return std::abs (out.left[0] - 1.0f) > 1e-6f || out.left[3] != 0.0f; };

    // Unreadable, too short: the message, nothing else changes.
    const auto text = temp.folder.getChildFile ("cabs/Pack/notes.wav");
    text.create();
    text.replaceWithText ("not audio");
    const auto shortIr = temp.folder.getChildFile ("short.wav");
    writeWav (shortIr, std::vector<float> (7, 0.5f), 48000.0);
    // A text file named .wav, a 7-sample response and a file that does not exist all fail with the
    // same message, which names only the file.
    for (const auto& bad : { text, shortIr, temp.folder.getChildFile ("missing.wav") })
    {
        EXPECT_FALSE (p->loadSlotFile (BrakTarnProcessor::cabinet, bad));
        EXPECT_EQ (p->getLastError(), "Could not read cabinet IR: " + bad.getFileName());
    }
    // Failed loads leave the change count and the preset name untouched.
    EXPECT_EQ (p->changeCount.load(), changes);
    EXPECT_EQ (p->parameters.state["preset"].toString(), "Some rig");
    // In offline mode the convolution builds its response within the next block, so a single
    // render is enough to check.
    p->setNonRealtime (true);
    p->prepareToPlay (48000.0, 256);
    // The cabinet is switched on but nothing is loaded, so the impulse passes unchanged.
    EXPECT_FALSE (cabinetHeard (render (*p, impulse, 256)));

    // A response of 0.5 at sample 0 and 0.5 at sample 3: normalised by JUCE, so test the shape.
    std::vector<float> ir (64, 0.0f);
    ir[0] = 0.5f;
    ir[3] = 0.5f;
    const auto inside = temp.folder.getChildFile ("cabs/Pack/x.wav");
    writeWav (inside, ir, 48000.0);
    EXPECT_TRUE (p->loadSlotFile (BrakTarnProcessor::cabinet, inside));
    EXPECT_TRUE (p->getLastError().isEmpty());
    // A successful load bumps the change count once, empties the preset name, and stores both the
    // full path and the path relative to the library root.
    EXPECT_EQ (p->changeCount.load(), changes + 1);
    EXPECT_EQ (p->getSlotPath (BrakTarnProcessor::cabinet), inside.getFullPathName());
    EXPECT_EQ (p->parameters.state["preset"].toString(), "");
    EXPECT_EQ (p->parameters.state["cabPath"].toString(), inside.getFullPathName());
    EXPECT_EQ (p->parameters.state["cabRel"].toString(), "cabs/Pack/x.wav");

    // Offline, the next block builds the response at once, so it is heard at once.
    auto out = render (*p, impulse, 256);
    // The two taps come out equal while sample 1 stays near zero. This checks the shape whatever
    // gain the normalisation applies.
    EXPECT_GT (std::abs (out.left[0]), 0.01f);
    EXPECT_NEAR (out.left[3], out.left[0], 1e-3f);
    EXPECT_NEAR (out.left[1], 0.0f, 1e-3f);

    // While playing in real time the response waits for the audio thread, which passes it to
    // the convolution at its next block; the convolution's thread then builds it.
    p->setNonRealtime (false);
    // The second tap moves from sample 3 to sample 5, so the new response can be told apart from
    // the old one.
    ir[3] = 0.0f;
    ir[5] = 0.5f;
    const auto second = temp.folder.getChildFile ("cabs/Pack/y.wav");
    writeWav (second, ir, 48000.0);
    EXPECT_TRUE (p->loadSlotFile (BrakTarnProcessor::cabinet, second));
    bool switched = false;
    // The switch happens on other threads at an unknown time. The loop polls up to 200 renders, 5
    // ms apart, for the sample-5 tap to appear and the sample-3 tap to vanish.
    for (int attempt = 0; attempt < 200 && ! switched; ++attempt)
    {
        out = render (*p, impulse, 256);
        switched = std::abs (out.left[5]) > 0.01f && std::abs (out.left[3]) < 1e-3f;
        juce::Thread::sleep (5);
    }
    EXPECT_TRUE (switched);

    // Clearing skips the convolution from the next block on.
    p->clearSlot (BrakTarnProcessor::cabinet);
    EXPECT_TRUE (p->getSlotPath (BrakTarnProcessor::cabinet).isEmpty());
    EXPECT_EQ (p->parameters.state["cabRel"].toString(), "");
    out = render (*p, impulse, 256);
    // After clearing, the impulse passes exactly as in the unloaded case.
    EXPECT_FLOAT_EQ (out.left[0], 1.0f);
    EXPECT_FLOAT_EQ (out.left[3], 0.0f);

    // Outside the library root: no relative path.
    const auto outside = juce::File::createTempFile (".wav");
    writeWav (outside, ir, 48000.0);
    EXPECT_TRUE (p->loadSlotFile (BrakTarnProcessor::cabinet, outside));
    EXPECT_EQ (p->parameters.state["cabRel"].toString(), "");
    outside.deleteFile();
}

TEST (AmpProcessor, TheCabinetSoundsAsLoudAtEverySessionRateAsAt48kHz)
{
    // A preset sounds the same in any session: one cabinet file (a decaying, darkened noise of
    // 100 ms, like a cabinet, at 48 kHz), a guitar-band tone mix (200 Hz to 2 kHz) through the
    // chain with only the cabinet on. Its level at every rate is within 0.3 dB of its level at
    // 48 kHz, whether the cabinet was loaded into a prepared processor or the processor was
    // prepared again for the rate after the cabinet was loaded.
    TempFolder temp;
    // 4800 samples is 100 ms at 48 kHz. Each sample averages the previous value with new noise in
    // equal parts, which darkens it. The exp(−i/800) factor makes it decay to about e^−6 of its
    // start by the end.
    std::vector<float> response (4800);
    // A fixed seed keeps the response identical on every run.
    juce::Random random (21);
    float smoothed = 0.0f;
    for (size_t i = 0; i < response.size(); ++i)
    {
        smoothed = 0.5f * smoothed + 0.5f * (random.nextFloat() - 0.5f);
        response[i] = smoothed * std::exp (-(float) i / 800.0f);
    }
    const auto cabinet = temp.folder.getChildFile ("cab.wav");
    writeWav (cabinet, response, 48000.0);

    // Sums seven tones of amplitude 0.05 for 0.6 s and renders them in 512-sample blocks. Returns
    // the output-to-input energy ratio in dB over the part after 0.2 s. For example, equal energy
    // gives 0 dB and half the energy about −3 dB.
    auto levelDb = [] (BrakTarnProcessor& p, double rate) {
        const double tones[] { 200.0, 310.0, 470.0, 720.0, 1100.0, 1600.0, 2000.0 };
        std::vector<float> input ((size_t) (0.6 * rate));
        for (size_t i = 0; i < input.size(); ++i)
            for (double f : tones)
                input[i] += (float) (0.05 * std::sin (2.0 * M_PI * f * (double) i / rate));
        const auto out = render (p, input, 512);
        const size_t from = (size_t) (0.2 * rate); // past the response's length
        double in2 = 0.0, out2 = 0.0;
        for (size_t i = from; i < input.size(); ++i)
        {
            in2 += (double) input[i] * input[i];
            out2 += (double) out.left[i] * out.left[i];
        }
        return 10.0 * std::log10 (out2 / in2);
    };
    // Builds a processor with every stage neutral except the cabinet. It runs offline, so the
    // response is built on the first render.
    auto cabinetOnly = [] {
        auto p = makeProcessor();
        makeNeutral (*p);
        setParameter (*p, "cabOn", 1.0f);
        p->setNonRealtime (true); // the convolution builds a response at once
        return p;
    };

    const double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
    // This processor loads the cabinet before any prepare and is then prepared again for every
    // rate. It covers the second way a session can reach a rate.
    auto reprepared = cabinetOnly();
    ASSERT_TRUE (reprepared->loadSlotFile (BrakTarnProcessor::cabinet, cabinet));
    std::vector<double> loadedLevels, repreparedLevels;
    for (double rate : rates)
    {
        auto loaded = cabinetOnly();
        loaded->prepareToPlay (rate, 512);
        ASSERT_TRUE (loaded->loadSlotFile (BrakTarnProcessor::cabinet, cabinet));
        loadedLevels.push_back (levelDb (*loaded, rate));

        reprepared->prepareToPlay (rate, 512);
        repreparedLevels.push_back (levelDb (*reprepared, rate));
    }

    // Index 3 of rates is 48000 Hz. At that rate, the processor prepared again must match the
    // reference almost exactly.
    const double reference = loadedLevels[3];
    EXPECT_NEAR (repreparedLevels[3], reference, 1e-6);
    for (size_t r = 0; r < std::size (rates); ++r)
    {
        EXPECT_NEAR (loadedLevels[r], reference, 0.3) << "loaded at " << rates[r] << " Hz";
        EXPECT_NEAR (repreparedLevels[r], reference, 0.3) << "prepared again at " << rates[r] << " Hz";
        // Prints each rate's offset for reading in the test log. Only the two EXPECTs decide the
        // result.
        std::printf ("cabinet level at %6.0f Hz: %+.2f dB against 48 kHz (prepared again: %+.2f dB)\n", rates[r],
                     loadedLevels[r] - reference, repreparedLevels[r] - reference);
    }
}

TEST (AmpProcessor, PeakMetersKeepTheLargestOutputUntilTheEditorTakesThem)
{
    auto p = makeProcessor();
    makeNeutral (*p);
    p->prepareToPlay (48000.0, 64);
    // The first block peaks at |−0.6| and the second only reaches 0.2. The meters stay at 0.6
    // because they keep the largest absolute output until read.
    render (*p, { 0.1f, -0.6f, 0.3f }, 64);
    render (*p, { 0.2f }, 64);
    EXPECT_FLOAT_EQ (p->peakLeft.exchange (0.0f), 0.6f);
    EXPECT_FLOAT_EQ (p->peakRight.exchange (0.0f), 0.6f);
    // exchange reset the meters to 0, so this block's 0.25 becomes the new peak even though it is
    // below 0.6.
    render (*p, { -0.25f }, 64);
    EXPECT_FLOAT_EQ (p->peakLeft.exchange (0.0f), 0.25f);
}
