// The actions behind the editor's buttons: the preset and slot menus, the arrows and the four
// file choosers. Each calls the processor's own operations and then refreshes the labels; the
// processor reports failures in its last error, which the status line shows.

#include "amp_plugin/AmpEditorStepping.h"
#include "amp_plugin/AmpEditorTexts.h"
#include "amp_plugin/BrakTarnEditor.h"
#include "amp_plugin/FactoryRigs.h"
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/StateKeys.h"

namespace
{
const char* const presetKind = "Effect";
const juce::String presetPattern = juce::String ("*") + StateKeys::presetFileExtension;

/** A menu or chooser action: runs only while the editor still exists. */
template <typename Action>
std::function<void()> whileOpen (BrakTarnEditor& editor, Action action)
{
    return [safe = juce::Component::SafePointer<BrakTarnEditor> (&editor), action] {
        if (auto* e = safe.getComponent())
            action (*e);
    };
}

juce::String slotTitleWord (BrakTarnProcessor::Slot slot)
{
    return slot == BrakTarnProcessor::pedal ? "pedal" : (slot == BrakTarnProcessor::amp ? "amp" : "cabinet");
}
} // namespace

//==============================================================================
juce::PopupMenu BrakTarnEditor::buildPresetMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    const auto current = currentPresetName (processor);

    menu.addSectionHeader ("Factory rigs");
    const auto& rigs = factoryRigs();
    for (int i = 0; i < (int) rigs.size(); ++i)
    {
        const auto& name = rigs[(size_t) i].name;
        menu.addItem (name, true, name == current, whileOpen (*this, [i] (BrakTarnEditor& e) {
                          e.processor.loadFactoryRig (i);
                          e.refreshLabels();
                      }));
    }

    const auto presets = listUserPresets (presetKind);
    if (! presets.isEmpty())
    {
        menu.addSectionHeader ("Your presets");
        for (const auto& file : presets)
        {
            const auto name = file.getFileNameWithoutExtension();
            menu.addItem (name, true, name == current, whileOpen (*this, [file] (BrakTarnEditor& e) {
                              e.processor.loadPresetFromFile (file);
                              e.refreshLabels();
                          }));
        }
    }

    menu.addSeparator();
    menu.addItem ("Save preset as...", whileOpen (*this, [] (BrakTarnEditor& e) { e.savePresetAs(); }));
    menu.addItem ("Load preset file...", whileOpen (*this, [] (BrakTarnEditor& e) { e.loadPresetFile(); }));
    menu.addItem ("Open presets folder", whileOpen (*this, [] (BrakTarnEditor& e) { e.openPresetsFolder(); }));
    menu.addSeparator();
    menu.addItem ("Set library folder...", whileOpen (*this, [] (BrakTarnEditor& e) { e.chooseLibraryFolder(); }));
    return menu;
}

void BrakTarnEditor::showPresetMenu()
{
    buildPresetMenu().showMenuAsync (juce::PopupMenu::Options()
                                         .withTargetComponent (&presetButton)
                                         .withMinimumWidth (presetButton.getWidth()));
}

void BrakTarnEditor::openPresetsFolder()
{
    const auto folder = presetsFolder (presetKind);
    folder.createDirectory();
    if (folder.getFullPathName().isNotEmpty() && folder.exists())
        folder.startAsProcess();
}

//==============================================================================
juce::PopupMenu BrakTarnEditor::buildSlotMenu (Slot slot)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    const auto& library = processor.getLibrary();

    menu.addItem ("None", true, processor.getSlotPath (slot).isEmpty(), whileOpen (*this, [slot] (BrakTarnEditor& e) {
                      e.processor.clearSlot (slot);
                      e.refreshLabels();
                  }));
    menu.addSeparator();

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
    const auto current = processor.getSlotPath (slot);

    for (const auto& pack : packs)
    {
        juce::PopupMenu files;
        bool holdsCurrent = false;

        for (const auto& path : pack.files)
        {
            const juce::File file (path);
            const bool ticked = path.equalsIgnoreCase (current);
            holdsCurrent = holdsCurrent || ticked;
            files.addItem (truncateWithEllipsis (file.getFileNameWithoutExtension(), 90), true, ticked,
                           whileOpen (*this, [slot, file] (BrakTarnEditor& e) { e.loadIntoSlot (slot, file); }));
        }

        menu.addSubMenu (truncateWithEllipsis (pack.name, 60) + "  (" + juce::String (pack.files.size()) + ")",
                         files, true, nullptr, holdsCurrent);
    }
}

void BrakTarnEditor::showSlotMenu (Slot slot)
{
    const auto& library = processor.getLibrary();
    if (library.ampPacks.empty() && library.pedalPacks.empty() && library.cabPacks.empty())
    {
        chooseLibraryFolder();
        return;
    }

    auto& name = slots[(size_t) slot].name;
    buildSlotMenu (slot).showMenuAsync (juce::PopupMenu::Options()
                                            .withTargetComponent (&name)
                                            .withMinimumWidth (name.getWidth())
                                            .withMaximumNumColumns (1));
}

//==============================================================================
void BrakTarnEditor::launchChooser (const juce::String& title, const juce::File& start, const juce::String& patterns,
                                    int flags, std::function<void (BrakTarnEditor&, const juce::File&)> completion)
{
    activeChooser.reset(); // one dialog at a time: a new one closes the last
    activeChooser = std::make_unique<juce::FileChooser> (title, start, patterns, true, false, nullptr);

    activeChooser->launchAsync (flags, [safe = juce::Component::SafePointer<BrakTarnEditor> (this),
                                        completion = std::move (completion)] (const juce::FileChooser& chooser) {
        if (auto* editor = safe.getComponent())
            completion (*editor, chooser.getResult());
    });
}

void BrakTarnEditor::browseForFile (Slot slot)
{
    const auto current = processor.getSlotPath (slot);
    const auto start = current.isNotEmpty() ? juce::File (current).getParentDirectory() : processor.getLibrary().root;
    const auto patterns = slot == BrakTarnProcessor::cabinet ? "*.wav;*.aif;*.aiff;*.flac" : "*.nam";

    launchChooser ("Load " + slotTitleWord (slot), start, patterns,
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [slot] (BrakTarnEditor& e, const juce::File& result) { e.onSlotFileChosen (slot, result); });
}

void BrakTarnEditor::onSlotFileChosen (Slot slot, const juce::File& result)
{
    if (result.getFullPathName().isNotEmpty())
        loadIntoSlot (slot, result);
}

void BrakTarnEditor::chooseLibraryFolder()
{
    launchChooser ("Choose the BrakTarn library folder (it contains \"amps\" and \"cabs\")",
                   processor.getLibrary().root, {},
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                   [] (BrakTarnEditor& e, const juce::File& result) { e.onLibraryFolderChosen (result); });
}

void BrakTarnEditor::onLibraryFolderChosen (const juce::File& result)
{
    if (! result.isDirectory())
        return;

    // Written at once, so the other plug-in and the next instance find the folder.
    juce::String problem;
    const bool stored = storeLibraryRoot (result, &problem);

    processor.setLibraryRoot (result);
    if (! stored)
        processor.reportProblem (libraryRootStoreMessage (problem));
    refreshLabels();
}

void BrakTarnEditor::savePresetAs()
{
    const auto folder = presetsFolder (presetKind);
    folder.createDirectory();
    const auto start = folder.getChildFile (presetSaveName (currentPresetName (processor)) + StateKeys::presetFileExtension);

    launchChooser ("Save this rig as a preset", start, presetPattern,
                   juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                       | juce::FileBrowserComponent::warnAboutOverwriting,
                   [] (BrakTarnEditor& e, const juce::File& result) { e.onPresetSaveChosen (result); });
}

void BrakTarnEditor::onPresetSaveChosen (const juce::File& result)
{
    if (result.getFullPathName().isEmpty())
        return;

    processor.savePresetToFile (withPresetExtension (result));
    refreshLabels();
}

void BrakTarnEditor::loadPresetFile()
{
    launchChooser ("Load a BrakTarn preset", presetsFolder (presetKind), presetPattern,
                   juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                   [] (BrakTarnEditor& e, const juce::File& result) { e.onPresetFileChosen (result); });
}

void BrakTarnEditor::onPresetFileChosen (const juce::File& result)
{
    if (result.getFullPathName().isEmpty())
        return;

    processor.loadPresetFromFile (result);
    refreshLabels();
}

//==============================================================================
void BrakTarnEditor::stepPreset (int direction)
{
    juce::StringArray rigNames;
    for (const auto& rig : factoryRigs())
        rigNames.add (rig.name);

    const auto presets = listUserPresets (presetKind);
    juce::StringArray presetNames;
    for (const auto& file : presets)
        presetNames.add (file.getFileNameWithoutExtension());

    const auto index = steppedPresetIndex (currentPresetName (processor), rigNames, presetNames, direction);
    if (index < 0)
        return;

    if (index < rigNames.size())
        processor.loadFactoryRig (index);
    else
        processor.loadPresetFromFile (presets[index - rigNames.size()]);
    refreshLabels();
}

void BrakTarnEditor::stepSlotFile (Slot slot, int direction)
{
    const auto next = steppedSlotFile (processor.getSlotPath (slot), direction);
    if (next != juce::File())
        loadIntoSlot (slot, next);
}

void BrakTarnEditor::loadIntoSlot (Slot slot, const juce::File& file)
{
    if (file.getFullPathName().isNotEmpty())
        processor.loadSlotFile (slot, file);
    else
        processor.clearSlot (slot);
    refreshLabels();
}
