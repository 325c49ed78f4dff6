/*
 * Checks how sample banks move from the background loader to the audio thread. A new bank must
 * reach the audio thread, and its load status must be reported, when the pickup changes, a state
 * is restored, a preset is loaded or the library folder is reloaded. Failed loads must leave the
 * old bank playing, and offline rendering must wait for the bank it needs. Every test calls
 * libraryRoot() before building a GuitarProcessor. The tests then drive the processor with the
 * support helpers setParameter, renderUntilBank, currentBankCount and waitUntil. Allocations and
 * frees on the audio thread are counted only around the processBlock loops.
 */
#include "GuitarTestSupport.h"
#include "plugin_kit/StateFormat.h"
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace guitarsupport;

namespace
{
// Captures getStateInformation from a fresh processor whose pickup is set to the given index, so
// that a test can later switch pickups through setStateInformation alone.
juce::MemoryBlock stateWithPickup (int pickup)
{
    GuitarProcessor source;
    setParameter (source, "pickup", (float) pickup);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

// One way of asking for a new bank: make issues the request, expectedCount is the bank count the
// audio thread must end on, and name labels the instance and also selects the library-folder case.
struct Request
{
    const char* name;
    std::function<void (GuitarProcessor&, synthlib::TemporaryFolder&)> make;
    int expectedCount;
};

class BankHandOff : public ::testing::TestWithParam<Request>
{};
} // namespace

// The default Bridge bank is made current first, so the count only changes once the request's bank
// is adopted.
TEST_P (BankHandOff, ANewBankReachesTheAudioThreadWithoutItAllocatingOrFreeing)
{
    const auto& request = GetParam();
    libraryRoot();
    synthlib::TemporaryFolder tmp;
    GuitarProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (renderUntilBank (processor, bridgeCount));

    std::unique_ptr<synthlib::ScopedLibraryRoot> otherRoot;
    // Only the library folder case swaps the root, and otherRoot stays alive to the end of the
    // test so the reload reads the other folder.
    if (juce::String (request.name) == "library folder")
        otherRoot = std::make_unique<synthlib::ScopedLibraryRoot> (otherLibraryRoot());

    // Runs after the root swap, so reloadSamples in the library folder case sees the other
    // library.
    request.make (processor, tmp);

    // Blocks keep playing notes while the loader works; the audio thread's share is a flag
    // test, one lock try and pointer moves.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // A note on at sample 17 and off at 200 keeps voices sounding while the bank changes hands.
    midi.addEvent (juce::MidiMessage::noteOn (1, 52, (juce::uint8) 90), 17);
    midi.addEvent (juce::MidiMessage::noteOff (1, 52), 200);
    long allocations = 0, frees = 0;
    bool adopted = false;

    {
        testsupport::ScopedAllocationCounter counter;
        // Up to 20000 blocks with a 1 ms pause after each unsuccessful one bounds the wait at
        // roughly twenty seconds, and the loop stops on the first block that reports the expected
        // count.
        for (int i = 0; i < 20000 && ! adopted; ++i)
        {
            processor.processBlock (buffer, midi);
            adopted = currentBankCount (processor) == request.expectedCount;
            if (! adopted)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        // Counts are read while the counter is still in scope, so they cover only the processing
        // loop.
        allocations = counter.allocations();
        frees = counter.frees();
    }

    EXPECT_TRUE (adopted);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
    // Adoption by the audio thread and the loaded status are checked separately, with waitUntil
    // polling for the status.
    EXPECT_TRUE (waitUntil ([&] { return processor.getLoadStatus() == sampleLoadLoaded; }));
}

namespace
{
void changePickup (GuitarProcessor& p, synthlib::TemporaryFolder&) { setParameter (p, "pickup", 0.0f); }

// Pickup 1 is "Neck + Middle" in the choice list, hence neckMiddleCount for this request.
void restoreState (GuitarProcessor& p, synthlib::TemporaryFolder&)
{
    const auto block = stateWithPickup (1);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Writes a preset whose parameter tree has pickup 0 into the temporary folder and loads it. A
// failing ASSERT here returns only from this helper, not from the test.
void loadPreset (GuitarProcessor& p, synthlib::TemporaryFolder& tmp)
{
    GuitarProcessor source;
    setParameter (source, "pickup", 0.0f);
    const auto file = tmp.get().getChildFile ("Neck Lead.btpreset");
    ASSERT_TRUE (writePresetFile (makePresetTree (source.parameters.copyState(), "presetName", "Neck Lead"), file));
    ASSERT_TRUE (p.loadPresetFile (file));
}

// The pickup stays at its default 4 ("Bridge"), so reloading from the swapped root yields
// otherBridgeCount.
void reloadLibrary (GuitarProcessor& p, synthlib::TemporaryFolder&) { p.reloadSamples(); }
} // namespace

// gtest allows only letters, digits and underscores in parameter names, so the spaces become
// underscores, as in "pickup_change".
INSTANTIATE_TEST_SUITE_P (Requests, BankHandOff,
                          ::testing::Values (Request { "pickup change", changePickup, neckCount },
                                             Request { "restored state", restoreState, neckMiddleCount },
                                             Request { "preset", loadPreset, neckCount },
                                             Request { "library folder", reloadLibrary, otherBridgeCount }),
                          [] (const auto& info) { return juce::String (info.param.name).replaceCharacter (' ', '_').toStdString(); });

TEST (GuitarLoader, StatusIsLoadingUntilTheFirstLoadEndsThenLoaded)
{
    libraryRoot();
    GuitarProcessor processor;
    // The first load may already be over when the status is read, so Loading is only required
    // while loadedPickup is still -1.
    const int status = processor.getLoadStatus();
    if (processor.getLoaderState().loadedPickup == -1)
        EXPECT_EQ (status, sampleLoadLoading);

    ASSERT_TRUE (waitUntil ([&] { return processor.getLoadStatus() == sampleLoadLoaded; }));
    EXPECT_EQ (processor.getLoaderState().loadedPickup, 4);
    // busy is waited for on its own, because the loaded status alone does not show the loader is
    // idle.
    EXPECT_TRUE (waitUntil ([&] { return ! processor.getLoaderState().busy; }));
    // The sample folder resolves to guitar/egfxset under the library root.
    EXPECT_EQ (processor.getSampleFolder(), libraryRoot().getChildFile ("guitar").getChildFile ("egfxset"));
}

TEST (GuitarLoader, AFailedLoadReportsStatusTwoAndLeavesThePreviousBankPlaying)
{
    libraryRoot();
    GuitarProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (renderUntilBank (processor, bridgeCount));

    // Both pickups fail to load; the loop checks each failure leaves the Bridge bank in place.
    for (int pickup : { 2, 3 }) // "Middle" is missing; "Bridge-Middle" holds only short files
    {
        SCOPED_TRACE (pickup);
        setParameter (processor, "pickup", (float) pickup);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        // loadedPickup takes the new pickup even though its load fails, so it records the last
        // pickup attempted rather than the bank in use.
        ASSERT_TRUE (waitUntil ([&] { return processor.getLoaderState().loadedPickup == pickup; }));
        EXPECT_EQ (processor.getLoadStatus(), sampleLoadFailed);

        processor.processBlock (buffer, midi);
        // A further block still reports bridgeCount, so the failed load never replaced the playing
        // bank.
        EXPECT_EQ (currentBankCount (processor), bridgeCount);
    }

    // Back to a loadable pickup: 0 -> 1 again.
    setParameter (processor, "pickup", 1.0f);
    ASSERT_TRUE (renderUntilBank (processor, neckMiddleCount));
    EXPECT_EQ (processor.getLoadStatus(), sampleLoadLoaded);
}

TEST (GuitarLoader, TwoQuickPickupChangesEndWithTheLaterPickup)
{
    libraryRoot();
    GuitarProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // Each change is followed by one block, and the second change comes before the first load is
    // known to be done, so the later pickup must win.
    setParameter (processor, "pickup", 0.0f);
    processor.processBlock (buffer, midi);
    setParameter (processor, "pickup", 1.0f);
    processor.processBlock (buffer, midi);

    ASSERT_TRUE (renderUntilBank (processor, neckMiddleCount));
    EXPECT_TRUE (waitUntil ([&] { return ! processor.getLoaderState().busy; }));
    EXPECT_EQ (processor.getLoaderState().loadedPickup, 1);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (currentBankCount (processor), neckMiddleCount);
}

TEST (GuitarLoader, OfflineRenderingWaitsForTheRequestedPickupBeforeItsFirstBlock)
{
    libraryRoot();
    GuitarProcessor processor;
    // In non-realtime mode processBlock is expected to wait for the requested bank, so no
    // renderUntilBank is needed before checking counts.
    processor.setNonRealtime (true);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    processor.processBlock (buffer, midi);
    EXPECT_EQ (currentBankCount (processor), bridgeCount);

    setParameter (processor, "pickup", 0.0f);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (currentBankCount (processor), neckCount);

    {
        // Pickup 4 under the other root gives otherBridgeCount, so the load reads the root that is
        // current when the change is made.
        synthlib::ScopedLibraryRoot other (otherLibraryRoot());
        setParameter (processor, "pickup", 4.0f);
        processor.processBlock (buffer, midi);
        EXPECT_EQ (currentBankCount (processor), otherBridgeCount);

        // A new library folder reloads the same pickup before the next block.
        synthlib::ScopedLibraryRoot back (libraryRoot());
        // The pickup is unchanged, so only reloadSamples brings the original library's Bridge bank
        // back.
        processor.reloadSamples();
        processor.processBlock (buffer, midi);
        EXPECT_EQ (currentBankCount (processor), bridgeCount);
    }
}

TEST (GuitarLoader, AnInstanceDestroyedWhileLoadingStopsItsLoader)
{
    libraryRoot();
    for (int i = 0; i < 3; ++i)
    {
        GuitarProcessor processor; // starts loading the full "Bridge" pickup at once
        // Sleeps of 0, 5 and 10 ms let destruction land at different stages of the first load. The
        // test passes if each destructor returns.
        std::this_thread::sleep_for (std::chrono::milliseconds (i * 5));
    }
    SUCCEED();
}

TEST (GuitarLoader, TheAudioThreadKeepsRenderingWithoutAllocatingWhileAnotherThreadKeepsRequestingBanks)
{
    libraryRoot();
    GuitarProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    ASSERT_TRUE (renderUntilBank (processor, bridgeCount));

    // Built before the counter scope, because stateWithPickup constructs a whole processor.
    const auto neckMiddleState = stateWithPickup (1);
    std::atomic<bool> hostDone { false };

    // The host's thread: pickup changes and state restores, as fast as it can, ending on "Neck".
    std::thread host ([&] {
        // For i % 3 == 2 (i = 2, 5, 8, 11) the Neck + Middle state is restored. Other even i
        // choose pickup 0 and odd i choose 4, so i = 0 gives 0 and i = 1 gives 4.
        for (int i = 0; i < 12; ++i)
        {
            if (i % 3 == 2)
                processor.setStateInformation (neckMiddleState.getData(), (int) neckMiddleState.getSize());
            else
                setParameter (processor, "pickup", (float) (i % 2 == 0 ? 0 : 4));

            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }

        setParameter (processor, "pickup", 0.0f);
        hostDone = true;
    });

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 60);
    long allocations = 0, frees = 0;
    bool done = false;

    {
        testsupport::ScopedAllocationCounter counter;
        for (int i = 0; i < 40000 && ! done; ++i)
        {
            processor.processBlock (buffer, midi);
            // The loader must also be idle on pickup 0, otherwise a request still pending from the
            // host's burst could yet replace the Neck bank.
            done = hostDone.load() && currentBankCount (processor) == neckCount
                   && processor.getLoaderState().loadedPickup == 0 && ! processor.getLoaderState().busy;
            // The pause runs on every block, so 40000 blocks bound the wait at about twenty
            // seconds.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        allocations = counter.allocations();
        frees = counter.frees();
    }

    // Joined after the counter scope, so the host thread is never joined while counting.
    host.join();
    EXPECT_TRUE (done);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (frees, 0);
}
