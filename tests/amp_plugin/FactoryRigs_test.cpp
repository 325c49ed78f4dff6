// What the factory rigs must be for the plug-in to use them as written: files where a sound
// library keeps them, names a host and a saved state tell apart, values the parameters take
// unchanged, and every rig a host program that a saved state recalls.

#include "AmpTestEnvironment.h"

#include "amp_plugin/Library.h"

#include <set>

using amptest::stateText;
using amptest::TestLibrary;
using Slot = BrakTarnProcessor::Slot;

namespace
{
struct FactoryRigs : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit; // a message queue for the host's program change
    TestLibrary lib;

    static const juce::String& fileOf (const FactoryRig& rig, Slot slot)
    {
        return slot == Slot::pedal ? rig.pedalFile : (slot == Slot::amp ? rig.ampFile : rig.cabFile);
    }

    /** The name of the pack that lists the file, or empty when none does. */
    static juce::String packListing (const std::vector<Library::Pack>& packs, const juce::File& file)
    {
        for (const auto& pack : packs)
            if (pack.files.contains (file.getFullPathName()))
                return pack.name;
        return {};
    }
};
} // namespace

TEST_F (FactoryRigs, EveryFileIsAPackFileOfItsKindInTheLibraryLayout)
{
    // Captures, pedals as well as amps, lie in "amps/<pack>/", cabinet responses in
    // "cabs/<pack>/". A library holding the rigs' files lists each in its pack.
    lib.addRigFiles();
    Library library;
    library.scan (lib.root());

    for (const auto& rig : factoryRigs())
        for (const auto slot : { Slot::pedal, Slot::amp, Slot::cabinet })
        {
            const auto& path = fileOf (rig, slot);
            if (path.isEmpty())
                continue;
            SCOPED_TRACE (rig.name + ": " + path);
            const auto parts = juce::StringArray::fromTokens (path, "/", "");
            ASSERT_EQ (parts.size(), 3) << "a kind folder, a pack folder and a file name";
            const bool cabinet = slot == Slot::cabinet;
            EXPECT_EQ (parts[0], juce::String (cabinet ? "cabs" : "amps"));

            const auto file = library.resolve (path);
            EXPECT_EQ (file, lib.file (path.toStdString()));
            const auto pack = cabinet ? packListing (library.cabPacks, file)
                                      : packListing (library.ampPacks, file) + packListing (library.pedalPacks, file);
            EXPECT_EQ (pack, parts[1]);
        }
}

TEST_F (FactoryRigs, NamesAreGivenAndUniqueSoHostsAndSavedStatesTellTheRigsApart)
{
    std::set<juce::String> names;
    for (const auto& rig : factoryRigs())
    {
        EXPECT_TRUE (rig.name.trim().isNotEmpty());
        EXPECT_TRUE (names.insert (rig.name).second) << rig.name << " names two rigs";
    }
}

TEST_F (FactoryRigs, EveryValueARigSetsIsOneItsParameterTakesUnchanged)
{
    // A parameter holds a value inside its range and on its steps; any other value would be
    // moved, and the rig would not sound as written. Delay and reverb settings count only
    // where the rig switches the effect on (a mix above 0).
    BrakTarnProcessor p;
    for (const auto& rig : factoryRigs())
    {
        const bool delay = rig.delayMixPercent > 0.0f, reverb = rig.reverbMixPercent > 0.0f;
        const struct
        {
            const char* id;
            float value;
            bool set;
        } settings[] = {
            { "input", rig.inputDb, true },
            { "gate", rig.gateDb, true },
            { "boost", rig.boostDb, true },
            { "output", rig.outputDb, true },
            { "delayTime", rig.delayTimeMs, delay },
            { "delayFeedback", rig.delayFeedbackPercent, delay },
            { "delayMix", rig.delayMixPercent, delay },
            { "reverbDecay", rig.reverbDecaySeconds, reverb },
            { "reverbMix", rig.reverbMixPercent, reverb },
        };
        for (const auto& s : settings)
        {
            if (! s.set)
                continue;
            SCOPED_TRACE (rig.name + ": " + s.id);
            auto* parameter = p.parameters.getParameter (s.id);
            ASSERT_NE (parameter, nullptr);
            const auto& range = parameter->getNormalisableRange();
            EXPECT_GE (s.value, range.start);
            EXPECT_LE (s.value, range.end);
            EXPECT_NEAR (parameter->convertFrom0to1 (parameter->convertTo0to1 (s.value)), s.value,
                         1e-5f * juce::jmax (1.0f, std::abs (s.value)));
        }
    }
}

TEST_F (FactoryRigs, EachRigIsAHostProgramThatASavedStateRecalls)
{
    lib.addRigFiles();
    BrakTarnProcessor host, restored;
    const int count = host.getNumPrograms();
    ASSERT_EQ (count, (int) factoryRigs().size());

    for (int program = 0; program < count; ++program)
    {
        SCOPED_TRACE ("program " + std::to_string (program));
        const int other = (program + 1) % count;

        // Chosen by the host while another rig plays.
        host.loadFactoryRig (other);
        host.setCurrentProgram (program);
        host.applyPendingProgram();
        EXPECT_EQ (host.getCurrentProgram(), program);
        EXPECT_EQ (stateText (host, "preset"), host.getProgramName (program));
        for (const auto slot : { Slot::pedal, Slot::amp, Slot::cabinet })
            EXPECT_EQ (host.getSlotPath (slot), amptest::rigFilePath (lib, program, slot)) << "slot " << slot;
        EXPECT_EQ (host.getLastError(), "");

        // Saved, and restored into an instance playing another rig.
        juce::MemoryBlock saved, recalled;
        host.getStateInformation (saved);
        restored.loadFactoryRig (other);
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (restored.getCurrentProgram(), program);
        EXPECT_EQ (restored.getLastError(), "");
        restored.getStateInformation (recalled);
        EXPECT_EQ (recalled, saved); // every parameter, the rig's name and its files
    }
}
