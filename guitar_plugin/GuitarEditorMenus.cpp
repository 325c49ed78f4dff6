// The guitar editor's menus, file choosers and preset saving.

#include "guitar_plugin/GuitarEditor.h"

#include "guitar_plugin/FactoryStyle.h"
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/StateFormat.h"
#include "plugin_kit/StateKeys.h"

namespace
{
const juce::String presetKind { "Guitar" };
const juce::String presetPattern = juce::String ("*") + StateKeys::presetFileExtension;
const juce::Identifier presetNameProperty { StateKeys::presetName };
constexpr int numStyles = (int) std::tuple_size_v<decltype (factoryStyles)>;
} // namespace

//==============================================================================
void GuitarEditor::stepPreset (int step)
{
    const auto files = listUserPresets (presetKind);
    const auto name = guitar.currentPresetName();
    const int total = numStyles + files.size();

    int current = guitar.getCurrentProgram();
    if (name.isNotEmpty())
        for (int i = 0; i < files.size(); ++i)
            if (files[i].getFileNameWithoutExtension() == name)
                current = numStyles + i;

    const int next = ((current + step) % total + total) % total;
    if (next >= numStyles)
        loadPreset (files[next - numStyles]);
    else
        chooseStyle (next);
}

void GuitarEditor::chooseStyle (int index)
{
    setProblem ({});
    guitar.chooseStyle (index);
}

void GuitarEditor::loadPreset (const juce::File& file)
{
    juce::String reason;
    if (guitar.loadPresetFile (file, &reason))
        setProblem ({});
    else
        setProblem ("Could not load " + file.getFileName() + ": " + reason);
}

void GuitarEditor::setProblem (const juce::String& text)
{
    if (text == problem)
        return;
    problem = text;
    statusChanged();
}

//==============================================================================
juce::PopupMenu GuitarEditor::buildStyleMenu()
{
    juce::PopupMenu menu;
    const juce::Component::SafePointer<GuitarEditor> safe (this);
    const auto presetName = guitar.currentPresetName();
    const int program = guitar.getCurrentProgram();

    menu.addSectionHeader ("Playing styles");
    for (int i = 0; i < numStyles; ++i)
        menu.addItem (factoryStyles[(size_t) i].name, true, presetName.isEmpty() && i == program, [safe, i] {
            if (safe != nullptr)
                safe->chooseStyle (i);
        });

    const auto files = listUserPresets (presetKind);
    if (! files.isEmpty())
    {
        menu.addSectionHeader ("Your presets");
        for (const auto& file : files)
            menu.addItem (file.getFileNameWithoutExtension(), true, file.getFileNameWithoutExtension() == presetName, [safe, file] {
                if (safe != nullptr)
                    safe->loadPreset (file);
            });
    }

    menu.addSeparator();
    menu.addItem ("Save preset as...", [safe] { if (safe != nullptr) safe->launchSaveChooser(); });
    menu.addItem ("Load preset file...", [safe] { if (safe != nullptr) safe->launchLoadChooser(); });
    menu.addItem ("Open presets folder", [safe] { if (safe != nullptr) safe->openPresetsFolder(); });
    return menu;
}

juce::PopupMenu GuitarEditor::buildChooserMenu (const juce::String& parameterId)
{
    juce::PopupMenu menu;
    const auto& table = GuitarProcessor::parameterTable();
    const bool isPickup = parameterId == table[pickupParameter].id;
    auto& c = isPickup ? pickupChooser : legatoChooser;
    if (c.parameter == nullptr || (! isPickup && parameterId != table[legatoParameter].id))
        return menu;

    const juce::Component::SafePointer<GuitarEditor> safe (this);
    const int current = juce::roundToInt (c.parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, c.parameter->getValue())));
    const auto choices = c.parameter->getAllValueStrings();
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem (choices[i], true, i == current, [safe, &c, i] {
            if (safe != nullptr)
                c.attachment->setValueAsCompleteGesture ((float) i);
        });

    if (&c == &pickupChooser)
    {
        menu.addSeparator();
        menu.addItem ("Set library folder...", [safe] { if (safe != nullptr) safe->chooseLibraryFolder(); });
    }
    return menu;
}

void GuitarEditor::showStyleMenu()
{
    showMenu (buildStyleMenu(), styleDisplay);
}

void GuitarEditor::showChooserMenu (Chooser& c)
{
    showMenu (buildChooserMenu (c.parameter != nullptr ? c.parameter->getParameterID() : juce::String()), c.main);
}

void GuitarEditor::showMenu (juce::PopupMenu menu, juce::Component& target)
{
    menu.setLookAndFeel (&lookAndFeel);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target).withMinimumWidth (target.getWidth()));
}

//==============================================================================
juce::File GuitarEditor::proposedPresetFile() const
{
    const auto presetName = guitar.currentPresetName();
    auto name = juce::File::createLegalFileName (presetName.isNotEmpty() ? presetName : juce::String ("My guitar")).trim();
    if (name.isEmpty())
        name = "My preset";
    return presetsFolder (presetKind).getChildFile (name + StateKeys::presetFileExtension);
}

void GuitarEditor::launchSaveChooser()
{
    presetsFolder (presetKind).createDirectory();

    // Replacing the chooser closes one that is still open.
    fileChooser = std::make_unique<juce::FileChooser> ("Save these settings as a preset", proposedPresetFile(), presetPattern);
    const juce::Component::SafePointer<GuitarEditor> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [safe] (const juce::FileChooser& chooser) {
                                  if (safe != nullptr)
                                      safe->writePresetFile (chooser.getResult());
                              });
}

void GuitarEditor::writePresetFile (const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty())
        return;

    const auto file = chosen.withFileExtension (StateKeys::presetFileExtension);
    const auto name = file.getFileNameWithoutExtension();
    const auto presetTree = makePresetTree (guitar.parameters.copyState(), presetNameProperty, name);

    juce::String reason;
    if (! ::writePresetFile (presetTree, file, &reason))
    {
        setProblem ("Could not save " + file.getFileName() + ": " + reason);
        return;
    }

    {
        const juce::ScopedLock lock (guitar.getStateLock());
        guitar.parameters.state.setProperty (presetNameProperty, name, nullptr);
    }
    setProblem ({});
}

void GuitarEditor::launchLoadChooser()
{
    fileChooser = std::make_unique<juce::FileChooser> ("Load a BrakTarn Guitar preset", presetsFolder (presetKind), presetPattern);
    const juce::Component::SafePointer<GuitarEditor> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [safe] (const juce::FileChooser& chooser) {
                                  const auto result = chooser.getResult();
                                  if (safe != nullptr && result.getFullPathName().isNotEmpty())
                                      safe->loadPreset (result);
                              });
}

void GuitarEditor::openPresetsFolder()
{
    const auto folder = presetsFolder (presetKind);
    folder.createDirectory();
    if (folder.isDirectory())
        folder.startAsProcess();
}

//==============================================================================
void GuitarEditor::chooseLibraryFolder()
{
    fileChooser = std::make_unique<juce::FileChooser> (
        "Choose the BrakTarn library folder (it contains \"guitar\", \"amps\" and \"cabs\")", findLibraryRoot(), juce::String());
    const juce::Component::SafePointer<GuitarEditor> safe (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [safe] (const juce::FileChooser& chooser) {
                                  const auto result = chooser.getResult();
                                  if (safe != nullptr && result.isDirectory())
                                      safe->useLibraryFolder (result);
                              });
}

void GuitarEditor::useLibraryFolder (const juce::File& folder)
{
    juce::String reason;
    if (! storeLibraryRoot (folder, &reason))
        setProblem (libraryRootStoreMessage (reason));
    guitar.reloadSamples();
}
