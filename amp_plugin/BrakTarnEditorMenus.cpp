// The actions behind the editor's buttons: the preset and slot menus, the arrows and the slot and
// library file choosers (the preset choosers are the kit's). Each calls the processor's own
// operations and then refreshes the labels; the processor reports failures in its last error,
// which the status line shows.

#include "amp_plugin/AmpEditorStepping.h"
#include "amp_plugin/AmpEditorTexts.h"
#include "amp_plugin/BrakTarnEditor.h"
#include "amp_plugin/FactoryRigs.h"
#include "plugin_kit/LibrarySettings.h"

namespace
{
juce::String slotTitleWord (BrakTarnProcessor::Slot slot)
{
    // Any slot that is neither pedal nor amp reads "cabinet"; the word goes into the file
    // chooser's title, e.g. "Load amp".
    return slot == BrakTarnProcessor::pedal ? "pedal" : (slot == BrakTarnProcessor::amp ? "amp" : "cabinet");
}
} // namespace

//==============================================================================
juce::PopupMenu BrakTarnEditor::buildPresetMenu()
{
    juce::PopupMenu menu;
    // Read once, so every item compares against the same name; the rig whose name equals it is
    // ticked.
    const auto current = currentPresetName();

    menu.addSectionHeader ("Factory rigs");
    const auto& rigs = factoryRigs();
    for (int i = 0; i < (int) rigs.size(); ++i)
    {
        const auto& name = rigs[(size_t) i].name;
        // The rig index is captured by value; choosing the item loads that rig and refreshes the
        // read-outs.
        menu.addItem (name, true, name == current, whileOpen (*this, [i] (BrakTarnEditor& e) {
                          e.processor.loadFactoryRig (i);
                          e.refreshLabels();
                      }));
    }

    addUserPresetItems (menu, current);
    menu.addSeparator();
    menu.addItem ("Set library folder...", whileOpen (*this, [] (BrakTarnEditor& e) { e.chooseLibraryFolder(); }));
    return menu;
}

void BrakTarnEditor::showPresetMenu()
{
    showMenu (buildPresetMenu(), presetButton);
}

//==============================================================================
juce::PopupMenu BrakTarnEditor::buildSlotMenu (Slot slot)
{
    juce::PopupMenu menu;
    const auto& library = processor.getLibrary();

    // "None" is ticked when the slot holds no file, and choosing it empties the slot.
    menu.addItem ("None", true, processor.getSlotPath (slot).isEmpty(), whileOpen (*this, [slot] (BrakTarnEditor& e) {
                      e.processor.clearSlot (slot);
                      e.refreshLabels();
                  }));
    menu.addSeparator();

    // The cabinet lists only cab packs. The pedal and amp slots list their own kind first and the
    // other capture kind in a submenu, e.g. the pedal slot shows pedal packs, then "Amp captures".
    if (slot == BrakTarnProcessor::cabinet)
    {
        addPacks (menu, library.cabPacks, slot);
    }
    else
    {
        // A capture of the other kind may go into this slot too.
        const bool pedal = slot == BrakTarnProcessor::pedal;
        addPacks (menu, pedal ? library.pedalPacks : library.ampPacks, slot);
        menu.addSeparator();
        juce::PopupMenu others;
        addPacks (others, pedal ? library.ampPacks : library.pedalPacks, slot);
        menu.addSubMenu (pedal ? "Amp captures" : "Pedal captures", others);
    }

    menu.addSeparator();
    menu.addItem ("Browse for a file...", whileOpen (*this, [slot] (BrakTarnEditor& e) { e.browseForFile (slot); }));
    menu.addItem ("Set library folder...", whileOpen (*this, [] (BrakTarnEditor& e) { e.chooseLibraryFolder(); }));
    // Opens the sharing site in the system browser; unlike the other action items, it is not
    // wrapped in whileOpen.
    menu.addItem (juce::String ("Find more captures on ") + serviceName,
                  [] { juce::URL (serviceAddress).launchInDefaultBrowser(); });
    menu.addItem ("Rescan library", whileOpen (*this, [] (BrakTarnEditor& e) {
                      e.processor.rescanLibrary();
                      e.refreshLabels();
                  }));
    return menu;
}

void BrakTarnEditor::addPacks (juce::PopupMenu& menu, const std::vector<Library::Pack>& packs, Slot slot)
{
    // Read once per call, so every file in every pack compares against the same path.
    const auto current = processor.getSlotPath (slot);

    for (const auto& pack : packs)
    {
        juce::PopupMenu files;
        bool holdsCurrent = false;

        for (const auto& path : pack.files)
        {
            const juce::File file (path);
            // Compared ignoring case; a match ticks the file and, through holdsCurrent, the pack's
            // submenu too.
            const bool ticked = path.equalsIgnoreCase (current);
            holdsCurrent = holdsCurrent || ticked;
            files.addItem (truncateWithEllipsis (file.getFileNameWithoutExtension(), 90), true, ticked,
                           whileOpen (*this, [slot, file] (BrakTarnEditor& e) { e.loadIntoSlot (slot, file); }));
        }

        // Pack names are cut at 60 characters and file names at 90; the pack label ends with its
        // file count, e.g. "Clean  (12)" for twelve files.
        menu.addSubMenu (truncateWithEllipsis (pack.name, 60) + "  (" + juce::String (pack.files.size()) + ")",
                         files, true, nullptr, holdsCurrent);
    }
}

void BrakTarnEditor::showSlotMenu (Slot slot)
{
    const auto& library = processor.getLibrary();
    // With no pack of any kind the menu would hold nothing to load, so the library folder chooser
    // opens instead.
    if (library.ampPacks.empty() && library.pedalPacks.empty() && library.cabPacks.empty())
    {
        chooseLibraryFolder();
        return;
    }

    showMenu (buildSlotMenu (slot), slots[(size_t) slot].name, 1);
}

//==============================================================================
void BrakTarnEditor::browseForFile (Slot slot)
{
    const auto current = processor.getSlotPath (slot);
    // The chooser starts in the folder of the slot's current file, or in the library root when the
    // slot is empty.
    const auto start = current.isNotEmpty() ? juce::File (current).getParentDirectory() : processor.getLibrary().root;
    // Cabinets take WAV, AIFF and FLAC audio files; the pedal and amp slots take .nam files.
    const auto patterns = slot == BrakTarnProcessor::cabinet ? "*.wav;*.aif;*.aiff;*.flac" : "*.nam";

    launchChooser ("Load " + slotTitleWord (slot), start, patterns, openFile,
                   [this, slot] (const juce::File& result) { onSlotFileChosen (slot, result); });
}

void BrakTarnEditor::onSlotFileChosen (Slot slot, const juce::File& result)
{
    // A cancelled chooser returns a file with an empty path, which loads nothing.
    if (result.getFullPathName().isNotEmpty())
        loadIntoSlot (slot, result);
}

void BrakTarnEditor::chooseLibraryFolder()
{
    launchChooser ("Choose the BrakTarn library folder (it contains \"amps\" and \"cabs\")",
                   processor.getLibrary().root, {}, openFolder,
                   [this] (const juce::File& result) { onLibraryFolderChosen (result); });
}

void BrakTarnEditor::onLibraryFolderChosen (const juce::File& result)
{
    // Rejects a cancelled choice and anything that is not an existing folder.
    if (! result.isDirectory())
        return;

    // Written at once, so the other plug-in and the next instance find the folder.
    juce::String problem;
    const bool stored = storeLibraryRoot (result, &problem);

    // The folder is scanned and used even when storing it failed; the failure then becomes the
    // processor's error, which the refresh below shows in the status line.
    processor.setLibraryRoot (result);
    if (! stored)
        processor.reportProblem (libraryRootStoreMessage (problem));
    refreshLabels();
}

juce::String BrakTarnEditor::currentPresetName() const
{
    return ::currentPresetName (processor);
}

void BrakTarnEditor::savePreset (const juce::File& file)
{
    processor.savePresetToFile (file);
    refreshLabels();
}

void BrakTarnEditor::loadPreset (const juce::File& file)
{
    processor.loadPresetFromFile (file);
    refreshLabels();
}

//==============================================================================
void BrakTarnEditor::stepPreset (int direction)
{
    // Steps through a single list, by name: the factory rigs first, followed by the user's
    // presets.
    juce::StringArray rigNames;
    for (const auto& rig : factoryRigs())
        rigNames.add (rig.name);

    const auto presets = getUserPresets();
    juce::StringArray presetNames;
    for (const auto& file : presets)
        presetNames.add (file.getFileNameWithoutExtension());

    const auto index = steppedPresetIndex (currentPresetName(), rigNames, presetNames, direction);
    // A negative index loads nothing.
    if (index < 0)
        return;

    // Indices below the rig count are factory rigs, and the rest map into the user presets: with 4
    // rigs, index 5 loads presets[1].
    if (index < rigNames.size())
    {
        processor.loadFactoryRig (index);
        refreshLabels();
    }
    else
    {
        // loadPreset refreshes the labels itself.
        loadPreset (presets[index - rigNames.size()]);
    }
}

void BrakTarnEditor::stepSlotFile (Slot slot, int direction)
{
    const auto next = steppedSlotFile (processor.getSlotPath (slot), direction);
    // A default File from steppedSlotFile leaves the slot as it is.
    if (next != juce::File())
        loadIntoSlot (slot, next);
}

void BrakTarnEditor::loadIntoSlot (Slot slot, const juce::File& file)
{
    // An empty path clears the slot; any other file is loaded, and a failed load leaves its
    // message in the processor's last error.
    if (file.getFullPathName().isNotEmpty())
        processor.loadSlotFile (slot, file);
    else
        processor.clearSlot (slot);
    refreshLabels();
}
