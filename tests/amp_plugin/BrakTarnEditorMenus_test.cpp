// The amp editor's menus, arrows and chooser completions.

#include "EditorTestSupport.h"

#include "plugin_kit/LibrarySettings.h"
#include "support/cut_short_write.h"
#include "support/preset_file_name.h"

using namespace amptest;
using Slot = BrakTarnProcessor::Slot;

namespace
{
juce::StringArray rigNames()
{
    juce::StringArray names;
    for (const auto& rig : factoryRigs())
        names.add (rig.name);
    return names;
}

juce::StringArray fileActions()
{
    return { "---", "Save preset as...", "Load preset file...", "Open presets folder", "---", "Set library folder..." };
}

// With the "preset" property cleared no entry can match the current preset, so no item carries the
// "[x]" tick. No preset file has been written yet, so the "Your presets" heading and its section
// are left out entirely.
TEST_F (EditorTest, PresetMenuWithoutUserPresetsListsTheRigsAndTheFileActions)
{
    open();
    processor->parameters.state.setProperty ("preset", "", nullptr);

    juce::StringArray expected { "# Factory rigs" };
    expected.addArray (rigNames());
    expected.addArray (fileActions());
    EXPECT_EQ (describeMenu (editor->buildPresetMenu()), expected);
}

TEST_F (EditorTest, PresetMenuListsUserPresetsAndTicksEveryEntryNamedAsTheCurrentPreset)
{
    open();
    const auto rig2 = factoryRigs()[2].name;
    writePreset ("b");
    writePreset ("A");
    // The preset in subfolder "a" is listed by its file name "x" but sorted by its path "a/x",
    // which places it between "A" and "b".
    writePreset ("a/x");
    writePreset (rig2);
    // Rig 2 becomes the current preset, so both the factory entry and the user preset that shares
    // its name are ticked, because the tick compares names only.
    processor->loadFactoryRig (2);

    // Guards the user-preset section below, which spells this rig's name out in full.
    ASSERT_EQ (rig2, "Solid Clean (L5 style)");
    juce::StringArray expected { "# Factory rigs" };
    for (const auto& name : rigNames())
        expected.add (name == rig2 ? "[x] " + name : name);
    // Sorted by full path, letters compared in upper case: "." before "/" before letters.
    expected.addArray (juce::StringArray { "# Your presets", "A", "x", "b", "[x] Solid Clean (L5 style)" });
    expected.addArray (fileActions());
    EXPECT_EQ (describeMenu (editor->buildPresetMenu()), expected);

    // Choosing an item loads it and refreshes the read-out at once.
    const auto menu = editor->buildPresetMenu();
    findMenuItem (menu, "b").action();
    EXPECT_EQ (button ("preset").text, "b");
    findMenuItem (menu, factoryRigs()[5].name).action();
    EXPECT_EQ (button ("preset").text, factoryRigs()[5].name);
}

// The presets folder's path is taken by an executable shell script whose only effect is to create
// a marker file. Opening the folder must neither run the script nor remove it.
TEST_F (EditorTest, OpeningThePresetsFolderNeverStartsAProgramThatStandsInItsPlace)
{
    open();
    const auto marker = juce::File (home.path().string()).getChildFile ("started");
    const auto standIn = presetsFolder();
    ASSERT_TRUE (standIn.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (standIn.replaceWithText ("#!/bin/sh\ntouch '" + marker.getFullPathName() + "'\n", false, false, "\n"));
    ASSERT_TRUE (standIn.setExecutePermission (true));

    // The menu item is run directly, so its action is exercised without a click.
    findMenuItem (editor->buildPresetMenu(), "Open presets folder").action();

    // A started program runs in a process of its own: it would have left its mark by now.
    juce::Thread::sleep (1000);
    EXPECT_FALSE (marker.exists());
    // The file standing in the folder's place is left where it was.
    EXPECT_TRUE (standIn.existsAsFile());
}

// With no user presets the entries are just the rigs. Going back from rig 0 wraps to the last rig,
// which is the last entry.
TEST_F (EditorTest, PresetArrowsStepFromTheCurrentEntry)
{
    open();
    const auto& rigs = factoryRigs();
    const auto last = (int) rigs.size() - 1;

    // A rig changed by hand has no name: next loads rig 0, previous the last entry.
    processor->parameters.state.setProperty ("preset", "", nullptr);
    editor->stepPreset (+1);
    EXPECT_EQ (button ("preset").text, rigs[0].name);
    editor->stepPreset (-1);
    EXPECT_EQ (button ("preset").text, rigs[(size_t) last].name);

    writePreset ("Mine");
    writePreset ("Yours");
    // From the last rig, stepping forward runs on into the user presets in order, "Mine" then
    // "Yours", and then wraps back to rig 0.
    processor->loadFactoryRig (last);
    editor->stepPreset (+1);
    EXPECT_EQ (button ("preset").text, "Mine");
    editor->stepPreset (+1);
    EXPECT_EQ (button ("preset").text, "Yours");
    editor->stepPreset (+1);
    EXPECT_EQ (button ("preset").text, rigs[0].name);
}

TEST_F (EditorTest, SlotMenusListTheirPacksAndTheOtherKindOfCaptureInASubmenu)
{
    // The folder name is longer than a menu label may be, so the amp menu shortens it.
    const juce::String longPack ("A pack whose folder name runs on well past sixty characters in all");
    lib.addCapture ("amps/Amp Pack/Clean.nam");
    lib.addCapture ("amps/Amp Pack/Drive.nam");
    lib.addCapture ("amps/" + longPack.toStdString() + "/Lead.nam");
    // Unlike the three amp files above, the menus list this pack as pedal captures: in the pedal
    // slot's own list and in the amp slot's "Pedal captures" submenu.
    lib.addCapture ("amps/Pedals/Boost.nam", 0.5f, true);
    lib.addCabinet ("cabs/Cabs/Room.wav");
    open();
    editor->loadIntoSlot (Slot::amp, lib.file ("amps/Amp Pack/Drive.nam"));

    // Worked example: the first 57 characters plus "..." make 60, followed by two spaces and the
    // file count in brackets.
    const auto longName = longPack.substring (0, 57) + "...  (1)";
    // The pedal slot is empty, so "None" is ticked. Its own kind of capture is listed at the top
    // level, and the amp captures sit in one submenu below a separator.
    EXPECT_EQ (describeMenu (editor->buildSlotMenu (Slot::pedal)),
               (juce::StringArray { "[x] None", "---", "> Pedals  (1)", "---", "> Amp captures", "---",
                                    "Browse for a file...", "Set library folder...", "Find more captures on Tarn Exchange",
                                    "Rescan library" }));

    const auto ampMenu = editor->buildSlotMenu (Slot::amp);
    // The loaded file lies in "Amp Pack", so that pack is ticked, and inside its submenu the file
    // itself is ticked. Entries show file names without their extension.
    EXPECT_EQ (describeMenu (ampMenu),
               (juce::StringArray { "None", "---", "> " + longName, "[x] > Amp Pack  (2)", "---", "> Pedal captures", "---",
                                    "Browse for a file...", "Set library folder...", "Find more captures on Tarn Exchange",
                                    "Rescan library" }));
    EXPECT_EQ (describeMenu (subMenuOf (ampMenu, "Amp Pack  (2)")), (juce::StringArray { "Clean", "[x] Drive" }));
    EXPECT_EQ (describeMenu (subMenuOf (ampMenu, "Pedal captures")), (juce::StringArray { "> Pedals  (1)" }));

    // The cabinet menu has no submenu for another kind, so a single separator precedes the file
    // actions.
    EXPECT_EQ (describeMenu (editor->buildSlotMenu (Slot::cabinet)),
               (juce::StringArray { "[x] None", "---", "> Cabs  (1)", "---", "Browse for a file...", "Set library folder...",
                                    "Find more captures on Tarn Exchange", "Rescan library" }));

    // An amp capture chosen in the pedal slot's menu loads into the pedal slot.
    const auto pedalMenu = editor->buildSlotMenu (Slot::pedal);
    // The file is reached through two submenus: the other kind's group, then the pack.
    findMenuItem (subMenuOf (subMenuOf (pedalMenu, "Amp captures"), "Amp Pack  (2)"), "Clean").action();
    EXPECT_EQ (processor->getSlotPath (Slot::pedal), lib.file ("amps/Amp Pack/Clean.nam").getFullPathName());
    EXPECT_EQ (button ("pedal.name").text, "Clean");

    // Choosing "None" empties the slot, and its read-out goes back to the placeholder text.
    findMenuItem (editor->buildSlotMenu (Slot::pedal), "None").action();
    EXPECT_TRUE (processor->getSlotPath (Slot::pedal).isEmpty());
    EXPECT_EQ (button ("pedal.name").text, "Click to choose");

    // A rescan finds files added since.
    lib.addCabinet ("cabs/Cabs/Hall.wav");
    findMenuItem (editor->buildSlotMenu (Slot::cabinet), "Rescan library").action();
    // Index 2 is the first pack entry, after "None" and the separator.
    EXPECT_EQ (describeMenu (editor->buildSlotMenu (Slot::cabinet))[2], "> Cabs  (2)");
}

TEST_F (EditorTest, SlotArrowsLoadTheNeighbouringFileOfTheSameFolder)
{
    lib.addCapture ("amps/Pack/a.nam");
    lib.addCapture ("amps/Pack/b.nam");
    lib.addCapture ("amps/Other/only.nam");
    open();

    editor->loadIntoSlot (Slot::amp, lib.file ("amps/Pack/b.nam"));
    // "b" is the last of the two files in "Pack", so stepping forward wraps to "a", and stepping
    // back returns to "b".
    editor->stepSlotFile (Slot::amp, +1);
    EXPECT_EQ (button ("amp.name").text, "a");
    editor->stepSlotFile (Slot::amp, -1);
    EXPECT_EQ (button ("amp.name").text, "b");

    editor->loadIntoSlot (Slot::amp, lib.file ("amps/Other/only.nam"));
    // In a folder holding a single file, the step finds no neighbour: the change counter must not
    // move and the slot keeps its file.
    const auto count = processor->changeCount.load();
    editor->stepSlotFile (Slot::amp, +1);
    EXPECT_EQ (processor->changeCount.load(), count);
    EXPECT_EQ (button ("amp.name").text, "only");
}

TEST_F (EditorTest, ChooserCompletionsActOnAChosenFileAndIgnoreAnEmptyResult)
{
    const auto amp = lib.addCapture ("amps/Pack/Plexi_Lead.nam");
    open();

    // Cancelled: nothing changes.
    const auto count = processor->changeCount.load();
    // An empty File is how a cancelled chooser reports, and every completion must ignore it.
    editor->onSlotFileChosen (Slot::amp, {});
    editor->onLibraryFolderChosen ({});
    editor->onPresetSaveChosen ({});
    editor->onPresetFileChosen ({});
    EXPECT_EQ (processor->changeCount.load(), count);
    // A cancelled library chooser must not even create the "libraryRoot" key.
    EXPECT_FALSE (juce::PropertiesFile (settingsOptions()).containsKey ("libraryRoot"));

    editor->onSlotFileChosen (Slot::amp, amp);
    EXPECT_EQ (processor->getSlotPath (Slot::amp), amp.getFullPathName());
    EXPECT_EQ (button ("amp.name").text, "Plexi Lead");

    // Saving replaces another extension; the read-out takes the preset's name.
    const auto folder = presetsFolder();
    ASSERT_TRUE (folder.createDirectory());
    // The ".txt" extension is swapped for the preset extension, and no file is left under the name
    // that was typed.
    editor->onPresetSaveChosen (folder.getChildFile ("Heavy.txt"));
    EXPECT_TRUE (folder.getChildFile (testsupport::presetFileName ("Heavy")).existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Heavy.txt").exists());
    EXPECT_EQ (button ("preset").text, "Heavy");

    // The amp slot is emptied first, so the path that comes back can only have come from the
    // preset file.
    editor->loadIntoSlot (Slot::amp, {});
    editor->onPresetFileChosen (folder.getChildFile (testsupport::presetFileName ("Heavy")));
    EXPECT_EQ (processor->getSlotPath (Slot::amp), amp.getFullPathName());

    // This file carries the preset extension but not a valid preset, and the status line names the
    // file.
    const auto notAPreset = lib.addBroken ((lib.outside.path() / "Junk.btpreset").string());
    editor->onPresetFileChosen (notAPreset);
    EXPECT_EQ (editor->getStatusText(), "Junk.btpreset is not a BrakTarn preset");

    // A library folder is stored in the settings file at once and scanned; a folder that does
    // not exist is ignored.
    const juce::File other (lib.outside.path().string());
    lib.addCabinet ((lib.outside.path() / "cabs/New/Box.wav").string());
    // A folder that does not exist leaves the library root where it was.
    editor->onLibraryFolderChosen (other.getChildFile ("missing"));
    EXPECT_NE (processor->getLibrary().root, other.getChildFile ("missing"));

    const auto beforeFolder = processor->changeCount.load();
    editor->onLibraryFolderChosen (other);
    EXPECT_EQ (juce::PropertiesFile (settingsOptions()).getValue ("libraryRoot"), other.getFullPathName());
    EXPECT_EQ (processor->getLibrary().root, other);
    ASSERT_EQ (processor->getLibrary().cabPacks.size(), 1u);
    EXPECT_GT (processor->changeCount.load(), beforeFolder);
    EXPECT_EQ (processor->getSlotPath (Slot::amp), amp.getFullPathName()) << "captures stay loaded";
}

} // namespace

// The settings file is written once with a short path, then rewritten under a file-size limit of
// half its current size, so the second write cannot complete. The editor must still switch
// libraries, report why the store failed, and leave the old settings file intact.
TEST_F (EditorTest, ALibraryFolderThatCannotBeStoredIsStillUsedAndTheStatusLineSaysWhy)
{
    open();
    const juce::File first (lib.outside.path().string());
    editor->onLibraryFolderChosen (first);
    const auto settings = settingsOptions().getDefaultFile();
    const auto before = cutshort::bytesOf (settings);
    ASSERT_GT (before.getSize(), 0u);

    const auto second = first.getChildFile ("a second library with a longer name");
    lib.addCabinet ((lib.outside.path() / "a second library with a longer name/cabs/New/Box.wav").string());
    // The lambda joins the status text and the library root with "|", so both outcomes are checked
    // in one string.
    const auto outcome = cutshort::runWithFileSizeLimit (before.getSize() / 2, cutshort::AtTheLimit::failWithAnError, [&] {
        editor->onLibraryFolderChosen (second);
        return editor->getStatusText() + "|" + processor->getLibrary().root.getFullPathName();
    });

    ASSERT_TRUE (outcome.exited);
    EXPECT_EQ (outcome.reported, "Could not store the library folder in " + settings.getFullPathName()
                                     + ": could not be written in full: file too large|" + second.getFullPathName());
    EXPECT_EQ (cutshort::bytesOf (settings), before);
    // Only the settings file remains in its folder, so a failed write leaves nothing beside it.
    EXPECT_EQ (cutshort::namesIn (settings.getParentDirectory()), juce::StringArray { settings.getFileName() });
}

TEST_F (EditorTest, ASaveKilledMidwayLeavesNoEntryInThePresetMenu)
{
    open();
    writePreset ("Kept");
    // 40000 characters of notes make the preset far larger than the 4096-byte limit below, so the
    // save is killed by SIGXFSZ partway through writing.
    processor->parameters.state.setProperty ("notes", juce::String::repeatedString ("x", 40000), nullptr);

    const auto outcome = cutshort::runWithFileSizeLimit (4096, cutshort::AtTheLimit::killTheProcess, [&] {
        processor->savePresetToFile (presetsFolder().getChildFile (testsupport::presetFileName ("mine")));
        return juce::String ("finished");
    });

    ASSERT_EQ (outcome.signal, SIGXFSZ) << outcome.reported;
    ASSERT_EQ (cutshort::namesIn (presetsFolder()).size(), 2) << "the killed save left its temporary file";
    // Clearing the current preset keeps any "[x]" out of the expected listing. The leftover
    // temporary file must not appear as an entry, only "Kept" does.
    processor->parameters.state.setProperty ("preset", "", nullptr);
    juce::StringArray expected { "# Factory rigs" };
    expected.addArray (rigNames());
    expected.addArray (juce::StringArray { "# Your presets", "Kept" });
    expected.addArray (fileActions());
    EXPECT_EQ (describeMenu (editor->buildPresetMenu()), expected);
}
