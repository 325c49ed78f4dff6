/*
 * Checks how BrakTarnProcessor saves and restores its host state block and its preset files. The
 * state block is checked byte by byte: a "VC2!" tag, a four-byte little-endian length, one-line
 * XML and a trailing zero. Saved blocks are restored into fresh instances, and foreign or damaged
 * blocks must change nothing. The PresetsAndState fixture gives each test its own TestLibrary
 * holding the rig files and one capture outside the library. makeConfiguredProcessor gives most
 * tests the same starting point: rig 4, an outside amp and a few hand-set controls. Other tests
 * race a program change against a restore, find files again by their library-relative paths, and
 * save presets against unwritable folders, a full disk and protected files.
 */
#include "AmpTestEnvironment.h"

#include "plugin_kit/StateFormat.h"
#include "support/cut_short_write.h"
#include "support/processor_state.h"
#include "support/protected_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using amptest::plainValue;
using amptest::stateText;
using amptest::TestLibrary;
using testsupport::stateOf;
using Slot = BrakTarnProcessor::Slot;

namespace
{
struct PresetsAndState : ::testing::Test
{
    // The GUI initialiser keeps JUCE's message manager alive for the fixture's lifetime; the
    // settle-time test runs its dispatch loop on it.
    juce::ScopedJuceInitialiser_GUI juceInit;
    TestLibrary lib;
    // A capture outside the library has no library-relative path, so state and presets can only
    // store its full path and leave modelRel empty.
    juce::File outsideAmp;

    // gtest builds a new fixture for each test, so files that one test deletes or overwrites are
    // made again for the next.
    void SetUp() override
    {
        lib.addRigFiles();
        outsideAmp = lib.addCapture ((lib.outside.path() / "My Amp.nam").string(), 0.3f);
    }

    /** Rig 4, then an amp from outside the library and a few hand-set controls. */
    std::unique_ptr<BrakTarnProcessor> makeConfiguredProcessor()
    {
        auto p = std::make_unique<BrakTarnProcessor>();
        // setCurrentProgram only leaves rig 4 pending; applyPendingProgram loads it now, so the
        // edits below land on top of the rig instead of being replaced when it applies later.
        p->setCurrentProgram (4);
        p->applyPendingProgram();
        // Loading the amp after the rig replaces only the amp slot; the pedal and cabinet keep rig
        // 4's files, which the restore and preset tests compare by their relative paths.
        EXPECT_TRUE (p->loadSlotFile (Slot::amp, outsideAmp));
        p->setParameterValue ("input", 6.5f);
        p->setParameterValue ("delayTime", 700.0f);
        // Turning these two switches off gives the fixture switches in both states, which the
        // raw-value restore test relies on.
        p->setParameterValue ("reverbOn", 0.0f);
        p->setParameterValue ("levelMatch", 0.0f);
        // windowWidth is a plain state property, not a parameter: host state keeps it, but preset
        // files leave it out.
        p->parameters.state.setProperty ("windowWidth", 900, nullptr);
        return p;
    }

    // Wraps a hand-built tree in the same binary block a host would hand back, so tests can
    // restore trees they edited or built from scratch.
    static void restore (BrakTarnProcessor& p, const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;
        writeStateBlock (tree, block);
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    static void expectSameParameters (BrakTarnProcessor& a, BrakTarnProcessor& b)
    {
        // Compares plain values for every id in the parameter table; the id is streamed into the
        // message so a failure names the parameter.
        for (const auto& spec : BrakTarnProcessor::parameterTable())
            EXPECT_EQ (plainValue (a, spec.id.toRawUTF8()), plainValue (b, spec.id.toRawUTF8())) << spec.id;
    }

    /** Renders a test tone with the cabinet switched off (the convolution loads in the background). */
    static std::vector<float> render (BrakTarnProcessor& p)
    {
        // With the cabinet on, background loading would make the output depend on timing, and the
        // sample-exact comparison could fail.
        p.setParameterValue ("cabOn", 0.0f);
        // Preparing here gives both processors the same rate and block size before the first
        // block.
        p.prepareToPlay (48000.0, 64);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        // Renders 40 blocks of 64, that is 2560 samples.
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 64; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.3f * std::sin (0.05f * (float) (block * 64 + i)));
            p.processBlock (buffer, midi);
            // Only the left channel is collected.
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 64);
        }
        return out;
    }
};
} // namespace

TEST_F (PresetsAndState, HostStateIsOneLineXmlInTheBinaryWrapper)
{
    auto p = makeConfiguredProcessor();
    const auto block = stateOf (*p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // Bytes 4 to 7 hold the XML length, least significant byte first.
    const uint32_t length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((uint32_t) bytes[7] << 24);
    // The length leaves out the 8 header bytes and the trailing zero, hence block size minus 9.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes) + 8, length);
    // rfind with position 0 only matches at the start, so this is a prefix test.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BrakTarn ", 0), 0u) << text;
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_NE (text.find (" program=\"4\""), std::string::npos);
    EXPECT_NE (text.find (" windowWidth=\"900\""), std::string::npos);
    // Two openings for the declaration and the root, 15 PARAM elements and one end tag, so exactly
    // 15 parameters are stored.
    EXPECT_EQ (std::count (text.begin(), text.end(), '<'), 2 + 15 + 1); // declaration, root, PARAMs, end tag
}

TEST_F (PresetsAndState, StateRestoresIntoAFreshInstanceWithEveryParameterPropertyAndSlot)
{
    auto a = makeConfiguredProcessor();
    const auto saved = stateOf (*a);

    BrakTarnProcessor b; // starts with rig 0
    // Makes sure the restore has to change the amp, or the checks below would pass trivially.
    ASSERT_NE (b.getSlotPath (Slot::amp), a->getSlotPath (Slot::amp));
    b.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (b.getLastError(), "");
    EXPECT_EQ (b.getCurrentProgram(), 4);
    EXPECT_EQ (amptest::slotPathsOf (b), amptest::slotPathsOf (*a));
    EXPECT_EQ (b.getSlotPath (Slot::amp), outsideAmp.getFullPathName());
    // Empty because the amp lies outside the library; the pedal and cabinet still have their
    // relative paths.
    EXPECT_EQ (stateText (b, "modelRel"), "");
    EXPECT_EQ (stateText (b, "pedalRel"), factoryRigs()[4].pedalFile);
    EXPECT_EQ (stateText (b, "cabRel"), factoryRigs()[4].cabFile);
    expectSameParameters (*a, b);
    // The block written after the restore equals the saved one byte for byte, so parameters and
    // properties come back in the same order.
    EXPECT_EQ (stateOf (b), saved); // every parameter and property, in the same order
}

TEST_F (PresetsAndState, EveryParameterTakesExactlyItsStoredValueWhateverRawValueTheHostLeft)
{
    // Hosts send normalised values and a switch keeps the raw one (0.55 counts as on): a
    // restore must still leave every parameter exactly at the stored value, switches at 0 or 1.
    auto p = makeConfiguredProcessor(); // switches on and off
    const auto saved = stateOf (*p);
    std::vector<float> stored;
    for (auto* parameter : p->getParameters())
        stored.push_back (parameter->getValue());

    for (const float raw : { 0.03f, 0.3f, 0.55f, 0.97f })
    {
        SCOPED_TRACE (raw);
        for (auto* parameter : p->getParameters())
            parameter->setValueNotifyingHost (raw);
        p->setStateInformation (saved.getData(), (int) saved.getSize());
        for (auto* parameter : p->getParameters())
            EXPECT_EQ (parameter->getValue(), stored[(size_t) parameter->getParameterIndex()]) << parameter->getName (30);
    }
}

TEST_F (PresetsAndState, AProgramChangeAppliedOnAnotherThreadDuringARestoreNeverOutlivesTheRestoredState)
{
    // A host may restore its state on its own thread while the message thread applies the
    // program change it asked for just before: whichever starts first, the restored state stays.
    auto p = makeConfiguredProcessor();
    const auto saved = stateOf (*p);
    for (int i = 0; i < 40; ++i)
    {
        // Alternating 7 and 9 gives each round a pending change that differs from the saved
        // program 4 and from the previous round.
        p->setCurrentProgram (i % 2 == 0 ? 7 : 9);
        // A spin barrier: each thread increments ready and waits for 2, so the program change and
        // the restore start as close together as the threads allow.
        std::atomic<int> ready { 0 };
        std::thread messageThread ([&] {
            ++ready;
            while (ready < 2) {}
            p->applyPendingProgram();
        });
        ++ready;
        while (ready < 2) {}
        // The restore starts up to 0.9 ms after the rig: at its start, or while it loads files.
        std::this_thread::sleep_for (std::chrono::microseconds (100 * (i % 10)));
        p->setStateInformation (saved.getData(), (int) saved.getSize());
        messageThread.join();
        // Whichever finished last, after the join the processor must still hold exactly the
        // restored state.
        ASSERT_EQ (stateOf (*p), saved) << "round " << i;
    }
}

TEST_F (PresetsAndState, AHostProgramChangeThatARestoreFollowsWithinItsSettleTimeIsNeverApplied)
{
    // A host that restores its state first passes on the program value it holds. Had the rig
    // been applied at once, its parameter edits would reach the host just before the restore,
    // and the host would send them back over the restored values.
    struct EditRecorder : juce::AudioProcessorListener
    {
        juce::StringArray edits;
        // Only the index is recorded; any parameter edit reported to a listener shows up here.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { edits.add (juce::String (index)); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } recorder;

    auto p = makeConfiguredProcessor();
    const auto saved = stateOf (*p);
    p->addListener (&recorder);

    p->setCurrentProgram (8);
    // Starts the settle wait by hand, as the message thread would on taking the change; no edit
    // may be reported yet.
    p->getProgramChange().beginSettlingNow(); // the message thread takes the change: it waits to settle
    EXPECT_EQ (recorder.edits, juce::StringArray());
    p->setStateInformation (saved.getData(), (int) saved.getSize());

    // Ten loops of settleMs each let the settle time pass several times over, so a change that
    // survived the restore would surely have been applied.
    for (int i = 0; i < 10; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (HostProgramChange::settleMs);
    p->removeListener (&recorder);
    EXPECT_EQ (recorder.edits, juce::StringArray()) << "no parameter edit reached the host";
    EXPECT_EQ (stateOf (*p), saved);
    // The program from the saved state, not the 8 the host asked for.
    EXPECT_EQ (p->getCurrentProgram(), 4);
}

TEST_F (PresetsAndState, ALibraryPathIsFoundAgainWhenTheStoredFullPathIsGone)
{
    auto a = makeConfiguredProcessor();
    auto tree = a->parameters.copyState();
    // The stored full path no longer exists, but pedalRel copied from rig 4 is still in the tree,
    // so the pedal is found in the library by it.
    tree.setProperty ("pedalPath", "/old machine/Library/amps/x.nam", nullptr);
    tree.setProperty ("modelPath", "", nullptr);
    // An empty full path with a relative one resolves the amp in the test library to rig 9's file.
    tree.setProperty ("modelRel", factoryRigs()[9].ampFile, nullptr);

    BrakTarnProcessor b;
    restore (b, tree);
    EXPECT_EQ (b.getLastError(), "");
    EXPECT_EQ (b.getSlotPath (Slot::pedal), a->getSlotPath (Slot::pedal));
    EXPECT_EQ (b.getSlotPath (Slot::amp), amptest::rigFilePath (lib, 9, Slot::amp));
}

TEST_F (PresetsAndState, MissingSlotFilesAreReportedInSlotOrderAndTheSlotsKeepTheirFiles)
{
    BrakTarnProcessor p; // rig 0
    const auto before = amptest::slotPathsOf (p);
    auto tree = p.parameters.copyState();
    tree.setProperty ("preset", "Kept name", nullptr);
    // The amp has both a full and a relative path; the cabinet only has a full path, with cabRel
    // empty.
    tree.setProperty ("modelPath", "/gone/amp.nam", nullptr);
    tree.setProperty ("modelRel", "amps/Gone/amp.nam", nullptr);
    tree.setProperty ("cabPath", "/gone/cab.wav", nullptr);
    tree.setProperty ("cabRel", "", nullptr);

    restore (p, tree);
    // Amp before cabinet, each named by its relative path if it has one and by its full path
    // otherwise.
    EXPECT_EQ (p.getLastError(), "amp file is missing: amps/Gone/amp.nam; cabinet file is missing: /gone/cab.wav");
    EXPECT_EQ (amptest::slotPathsOf (p), before);
    EXPECT_EQ (stateText (p, "preset"), "Kept name");
}

TEST_F (PresetsAndState, RestoringTheSameStateTwiceLoadsNothingTheSecondTime)
{
    auto a = makeConfiguredProcessor();
    const auto saved = stateOf (*a);
    BrakTarnProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_EQ (b.getSlotPath (Slot::amp), outsideAmp.getFullPathName());
    const auto paths = amptest::slotPathsOf (b);

    // A second load of any slot would now fail: restoring the same state must not try one.
    for (const auto& path : paths)
    {
        ASSERT_NE (path, "");
        // Overwriting each slot file with text makes any new load of it fail, so an empty error
        // afterwards proves nothing was loaded.
        ASSERT_TRUE (juce::File (path).replaceWithText ("no longer a capture or a response"));
    }
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (b.getLastError(), "");
    EXPECT_EQ (amptest::slotPathsOf (b), paths);
}

TEST_F (PresetsAndState, AStateWithoutSlotKeysEmptiesTheFilledSlots)
{
    BrakTarnProcessor p; // rig 0 fills all three
    juce::ValueTree bare ("BrakTarn");

    restore (p, bare);
    // A tree with no slot keys leaves all three slots empty.
    EXPECT_EQ (amptest::slotPathsOf (p), (std::array<juce::String, 3> {}));
    EXPECT_EQ (plainValue (p, "gate"), -90.0f); // parameters missing from the state return to defaults
    EXPECT_TRUE (p.parameters.state.hasProperty ("preset"));

    // A second restore has nothing to clear, yet changeCount still rises by exactly one.
    const auto changes = p.changeCount.load();
    restore (p, bare); // nothing left to clear
    EXPECT_EQ (p.changeCount.load(), changes + 1);
}

TEST_F (PresetsAndState, TheStoredProgramIsClampedAndARigNameWins)
{
    struct Case
    {
        const char* program;
        const char* preset;
        int expected;
    };
    const Case cases[] = {
        { "40", "", 22 },
        { "-3", "", 0 },
        { "2", "JVM Crunch (TS boost)", 5 },
        { "2", "jvm crunch (ts boost)", 2 }, // names compare with case
        { nullptr, "", 7 },                  // no program stored: the current one stays
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program != nullptr ? c.program : "absent");
        BrakTarnProcessor p;
        // Leaves 7 pending; the restore must drop it, which the applyPendingProgram call below
        // confirms by leaving the preset name unchanged.
        p.setCurrentProgram (7); // pending, and dropped by the restore
        juce::ValueTree tree ("BrakTarn");
        if (c.program != nullptr)
            tree.setProperty ("program", c.program, nullptr);
        tree.setProperty ("preset", c.preset, nullptr);

        restore (p, tree);
        EXPECT_EQ (p.getCurrentProgram(), c.expected);
        p.applyPendingProgram(); // the pending program 7 is not applied any more
        EXPECT_EQ (stateText (p, "preset"), c.preset);
    }
}

TEST_F (PresetsAndState, ForeignOrDamagedBlocksChangeNothing)
{
    auto p = makeConfiguredProcessor();
    const auto saved = stateOf (*p);
    const auto changes = p->changeCount.load();
    const auto paths = amptest::slotPathsOf (*p);

    // Builds a block with any length written into the header, followed by the text and a trailing
    // zero, so length and content can disagree on purpose.
    auto block = [] (const std::string& text, uint32_t length) {
        std::string b = "VC2!";
        for (int i = 0; i < 4; ++i)
            b += (char) ((length >> (8 * i)) & 0xff);
        return b + text + std::string (1, '\0');
    };
    const std::string ok = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BrakTarn preset=\"x\"/>";
    // Empty input, a tag alone, a header promising 5 bytes with no body, a wrong tag, zero and
    // huge lengths, text that is not XML, another root element, and a body cut short of its stated
    // length.
    const std::string cases[] = {
        "",
        "VC2!",
        std::string ("VC2!\x05\x00\x00\x00", 8),
        "VC1!" + block (ok, (uint32_t) ok.size()).substr (4),
        block (ok, 0),
        block (ok, 0x80000000u),
        block ("definitely not xml", 18),
        block ("<?xml version=\"1.0\"?> <BrakTarnGuitar program=\"3\"/>", 51),
        block (ok.substr (0, 30), (uint32_t) ok.size()),
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (c));
        p->setStateInformation (c.data(), (int) c.size());
        // A refused block neither counts as a change nor touches the slots or the state.
        EXPECT_EQ (p->changeCount.load(), changes);
        EXPECT_EQ (amptest::slotPathsOf (*p), paths);
        EXPECT_EQ (stateOf (*p), saved);
    }

    // The root name differs only in case, and the block is accepted.
    const std::string upper = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <BRAKTARN preset=\"Upper\"/>";
    const auto accepted = block (upper, (uint32_t) upper.size());
    p->setStateInformation (accepted.data(), (int) accepted.size());
    EXPECT_EQ (stateText (*p, "preset"), "Upper");
}

TEST_F (PresetsAndState, APresetIsWrittenWithLibraryPathsAndWithoutHostProperties)
{
    auto p = makeConfiguredProcessor();
    // Another host-only property; the preset must leave it out like windowWidth.
    p->parameters.state.setProperty ("uiWidth", 1, nullptr);
    // Neither folder exists yet, so the save must create both.
    const auto file = lib.outside.file ("new folder/deeper/My Rig.btpreset");

    ASSERT_TRUE (p->savePresetToFile (juce::File (file.string())));
    EXPECT_EQ (p->getLastError(), "");
    // The preset takes its name from the file name, without the extension.
    EXPECT_EQ (stateText (*p, "preset"), "My Rig");

    const auto text = juce::File (file.string()).loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BrakTarn ")) << text;
    EXPECT_TRUE (text.endsWith ("</BrakTarn>\r\n"));
    // Once every CR LF pair is removed no lone CR or LF is left, so every line break is CR LF.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1); // every line ends in CR LF

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("preset"), "My Rig");
    for (auto* gone : { "windowWidth", "uiWidth", "program", "pedalPath", "cabPath" })
        EXPECT_FALSE (xml->hasAttribute (gone)) << gone;
    EXPECT_EQ (xml->getStringAttribute ("pedalRel"), factoryRigs()[4].pedalFile);
    EXPECT_EQ (xml->getStringAttribute ("cabRel"), factoryRigs()[4].cabFile);
    // The outside amp keeps its full path; modelRel is written but empty.
    EXPECT_EQ (xml->getStringAttribute ("modelPath"), outsideAmp.getFullPathName());
    EXPECT_TRUE (xml->hasAttribute ("modelRel"));
    EXPECT_EQ (xml->getStringAttribute ("modelRel"), "");
    EXPECT_EQ (xml->getNumChildElements(), 15);
}

TEST_F (PresetsAndState, APresetLoadsTheSameSoundButKeepsWindowAndProgram)
{
    auto a = makeConfiguredProcessor();
    const auto saved = lib.outside.file ("Lead.btpreset");
    ASSERT_TRUE (a->savePresetToFile (juce::File (saved.string())));
    const auto renamed = juce::File (lib.outside.file ("Other Name.btpreset").string());
    // Renaming the file shows the loaded preset takes its name from the file, not from what is
    // stored inside it.
    ASSERT_TRUE (juce::File (saved.string()).moveFileTo (renamed));

    BrakTarnProcessor b;
    // Program 9 and width 700 are set on b so that the load can be shown to keep them.
    b.setCurrentProgram (9);
    b.applyPendingProgram();
    b.parameters.state.setProperty ("windowWidth", 700, nullptr);
    const auto changes = b.changeCount.load();

    ASSERT_TRUE (b.loadPresetFromFile (renamed));
    EXPECT_EQ (b.getLastError(), "");
    EXPECT_EQ (amptest::slotPathsOf (b), amptest::slotPathsOf (*a));
    expectSameParameters (*a, b);
    EXPECT_EQ (b.getCurrentProgram(), 9);
    EXPECT_EQ ((int) b.parameters.state.getProperty ("windowWidth"), 700);
    EXPECT_EQ (stateText (b, "preset"), "Other Name");
    EXPECT_GT (b.changeCount.load(), changes);

    const auto soundA = render (*a);
    const auto soundB = render (b);
    EXPECT_GT (*std::max_element (soundA.begin(), soundA.end()), 0.01f);
    // Same slots and parameters must give sample-identical output for the same input.
    EXPECT_EQ (soundA, soundB);
}

TEST_F (PresetsAndState, APresetOfAnotherKindOrNoPresetAtAllIsRefused)
{
    BrakTarnProcessor p;
    const auto before = p.parameters.copyState().createXml()->toString();
    const auto guitar = juce::File (lib.outside.file ("Lead 2.btpreset").string());
    guitar.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<BrakTarnGuitar presetName=\"Lead 2\"/>\r\n");

    struct Case
    {
        juce::File file;
        juce::String message;
    };
    const Case cases[] = {
        { guitar, "Lead 2.btpreset is not a BrakTarn preset" },
        { guitar.getSiblingFile ("missing.btpreset"), "missing.btpreset is not a BrakTarn preset" },
        { guitar.getParentDirectory(), guitar.getParentDirectory().getFileName() + " is not a BrakTarn preset" },
    };
    for (const auto& c : cases)
    {
        const auto changes = p.changeCount.load();
        EXPECT_FALSE (p.loadPresetFromFile (c.file));
        EXPECT_EQ (p.getLastError(), c.message);
        // A failed load still raises changeCount by exactly one, while the state below stays as it
        // was.
        EXPECT_EQ (p.changeCount.load(), changes + 1);
        EXPECT_EQ (p.parameters.copyState().createXml()->toString(), before);
    }
}

TEST_F (PresetsAndState, APresetNamingAMissingFileLoadsTheRestAndReportsIt)
{
    auto a = makeConfiguredProcessor();
    const auto file = juce::File (lib.outside.file ("Gone.btpreset").string());
    ASSERT_TRUE (a->savePresetToFile (file));
    // Deleting the amp leaves the preset pointing to a missing file; the pedal and the parameters
    // must still load.
    ASSERT_TRUE (outsideAmp.deleteFile());

    BrakTarnProcessor b;
    EXPECT_FALSE (b.loadPresetFromFile (file));
    EXPECT_EQ (b.getLastError(), "amp file is missing: " + outsideAmp.getFullPathName());
    EXPECT_EQ (b.getSlotPath (Slot::pedal), a->getSlotPath (Slot::pedal));
    EXPECT_EQ (stateText (b, "preset"), "Gone");
    expectSameParameters (*a, b);
}

TEST_F (PresetsAndState, APresetThatCannotBeWrittenReportsItsPathAndChangesNothing)
{
    BrakTarnProcessor p;
    // A regular file where a folder is needed makes creating the preset's folder fail.
    const auto blocker = juce::File (lib.outside.file ("a file").string());
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto target = blocker.getChildFile ("sub/My.btpreset");
    const auto presetBefore = stateText (p, "preset");

    EXPECT_FALSE (p.savePresetToFile (target));
    EXPECT_EQ (p.getLastError(), "Could not save the preset to " + target.getFullPathName()
                                     + ": could not be written: its folder " + target.getParentDirectory().getFullPathName()
                                     + " cannot be created");
    EXPECT_EQ (stateText (p, "preset"), presetBefore);
    // The file that blocked the folder keeps its contents.
    EXPECT_EQ (blocker.loadFileAsString(), "x");
}

TEST_F (PresetsAndState, ASaveCutShortByAFullDiskKeepsTheOldPresetWholeAndSaysWhy)
{
    auto p = makeConfiguredProcessor();
    const auto folder = juce::File (lib.outside.file ("presets").string());
    const auto target = folder.getChildFile ("Mine.btpreset");
    ASSERT_TRUE (p->savePresetToFile (target));
    const auto before = cutshort::bytesOf (target);
    const auto entriesBefore = cutshort::namesIn (folder);
    p->setParameterValue ("input", -3.0f);

    // The new save runs under a file size limit of a third of the earlier preset's size, with
    // writes past it failing with an error; the lambda reports whether it saved and the message
    // shown.
    const auto outcome = cutshort::runWithFileSizeLimit (before.getSize() / 3, cutshort::AtTheLimit::failWithAnError, [&] {
        const bool saved = p->savePresetToFile (target);
        return juce::String (saved ? "saved|" : "failed|") + p->getLastError();
    });

    ASSERT_TRUE (outcome.exited);
    EXPECT_EQ (outcome.reported, "failed|Could not save the preset to " + target.getFullPathName()
                                     + ": could not be written in full: file too large");
    // The old preset stays byte for byte as it was, and the folder gains no leftover entries.
    EXPECT_EQ (cutshort::bytesOf (target), before);
    EXPECT_EQ (cutshort::namesIn (folder), entriesBefore);

    BrakTarnProcessor reader;
    EXPECT_TRUE (reader.loadPresetFromFile (target)) << reader.getLastError();
    // The reader sees the value saved before, 6.5, not the -3 of the save that failed.
    EXPECT_EQ (plainValue (reader, "input"), 6.5f);
}

TEST_F (PresetsAndState, APresetTheUserProtectedOrOneThatIsNoRegularFileIsLeftAsItIsAndTheUserIsToldWhy)
{
    BrakTarnProcessor p;
    const auto presetBefore = stateText (p, "preset");
    // Two routes to a save: the processor's own method, and a variable read when a processor is
    // constructed, which reports on standard error with a prefix and a newline.
    struct Way
    {
        const char* what;
        std::string before, after; // around the processor's message
        /** Saves to the file and returns what the user is shown. */
        std::function<std::string (const juce::File&)> save;
    };
    const Way ways[] = {
        { "the processor's save", "", "", [&] (const juce::File& file) {
             EXPECT_FALSE (p.savePresetToFile (file));
             return p.getLastError().toStdString();
         } },
        { "the start-up variable", "BrakTarn preset problem: ", "\n", [] (const juce::File& file) {
             amptest::ScopedEnvironment env;
             env.set ("BRAKTARN_SAVE_PRESET", file.getFullPathName().toStdString());
             amptest::StderrCapture capture;
             // Constructing the processor is what reads the variable and attempts the save.
             const BrakTarnProcessor started;
             return capture.text();
         } },
    };

    const juce::File path (lib.outside.file ("protected/Mine.btpreset").string());
    for (const auto& way : ways)
    {
        for (const auto& target : protectedfiles::protectedTargets())
        {
            SCOPED_TRACE (juce::String (way.what) + ", " + target.what);
            const protectedfiles::MadeTarget made (target, path);
            // A target that could not be made is skipped.
            if (! made.wasMade())
                continue; // a device node needs root

            EXPECT_EQ (way.save (path), way.before + "Could not save the preset to " + path.getFullPathName().toStdString() + ": "
                                            + target.reason.toStdString() + way.after);
            // Whatever the target was, the failed save leaves it exactly as it was made.
            EXPECT_TRUE (made.isAsMade()) << made.asMade();
        }
    }
    EXPECT_EQ (stateText (p, "preset"), presetBefore);
}

TEST_F (PresetsAndState, AReplacedPresetKeepsItsPermissionsOwnerAndGroup)
{
    BrakTarnProcessor p;
    // Each case saves over an existing preset and checks the replaced file kept its access
    // settings.
    for (const auto& c : protectedfiles::keptAccessCases())
        protectedfiles::expectAccessKept (c, juce::File (lib.outside.file ("presets/Mine.btpreset").string()),
                                          [&] (const juce::File& file) { return p.savePresetToFile (file); });
}

TEST_F (PresetsAndState, AValueThatIsNotANumberReturnsThatParameterToItsDefault)
{
    BrakTarnProcessor p;
    juce::ValueTree tree ("BrakTarn");
    // Two values that are not numbers and one ordinary value that must be kept.
    for (auto [id, value] : { std::pair { "output", "nan" }, std::pair { "input", "-nan" }, std::pair { "gate", "-30" } })
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", value, nullptr);
        tree.appendChild (param, nullptr);
    }

    // Moves output away from its default first, so the reset to 0 is visible.
    p.setParameterValue ("output", 5.0f);
    restore (p, tree);
    EXPECT_EQ (plainValue (p, "output"), 0.0f);
    EXPECT_EQ (plainValue (p, "input"), 0.0f);
    EXPECT_EQ (plainValue (p, "gate"), -30.0f);
}
