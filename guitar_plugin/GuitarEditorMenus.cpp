// The guitar editor's menus, file choosers and preset saving.

#include "guitar_plugin/GuitarEditor.h"

#include "guitar_plugin/FactoryStyle.h"
#include "plugin_kit/LibrarySettings.h"

namespace
{
constexpr int numStyles = (int) std::tuple_size_v<decltype (factoryStyles)>;
} // namespace

//==============================================================================
void GuitarEditor::stepPreset (int step)
{
    // The preset list is one ring: factory styles take indices 0 to numStyles - 1, and the user
    // preset files follow in the order getUserPresets returns them.
    const auto files = getUserPresets();
    const auto name = currentPresetName();
    const int total = numStyles + files.size();

    int current = processor.getCurrentProgram();
    // A non-empty preset name that matches a file overrides the program index. With duplicate
    // names the last match wins, because the loop does not stop; a name matching no file keeps the
    // program index.
    if (name.isNotEmpty())
        for (int i = 0; i < files.size(); ++i)
            if (files[i].getFileNameWithoutExtension() == name)
                current = numStyles + i;

    // The double modulo wraps negative steps. For example, with 16 styles and 2 presets the total
    // is 18, and from 0 a step of -1 gives ((-1) % 18 + 18) % 18 = 17, which is the second file.
    const int next = ((current + step) % total + total) % total;
    if (next >= numStyles)
        loadPreset (files[next - numStyles]);
    else
        chooseStyle (next);
}

void GuitarEditor::chooseStyle (int index)
{
    processor.chooseStyle (index);
    // The labels are refreshed at once rather than at the next timer tick. If the state lock is
    // busy, they are left for the tick.
    refreshLabels();
}

void GuitarEditor::loadPreset (const juce::File& file)
{
    processor.loadPresetFile (file);
    refreshLabels();
}

//==============================================================================
juce::PopupMenu GuitarEditor::buildStyleMenu()
{
    juce::PopupMenu menu;
    const auto presetName = currentPresetName();
    const int program = processor.getCurrentProgram();

    menu.addSectionHeader ("Playing styles");
    for (int i = 0; i < numStyles; ++i)
        menu.addItem (factoryStyles[(size_t) i].name, true, presetName.isEmpty() && i == program,
                      whileOpen (*this, [i] (GuitarEditor& e) { e.chooseStyle (i); }));

    addUserPresetItems (menu, presetName);
    return menu;
}

juce::PopupMenu GuitarEditor::buildChooserMenu (const juce::String& parameterId)
{
    juce::PopupMenu menu;
    const auto& table = GuitarProcessor::parameterTable();
    const bool isPickup = parameterId == table[pickupParameter].id;
    auto& c = isPickup ? pickupChooser : legatoChooser;
    // Any identifier other than the pickup's or the legato's, and a chooser without a parameter,
    // yields an empty menu.
    if (c.parameter == nullptr || (! isPickup && parameterId != table[legatoParameter].id))
        return menu;

    // The normalised value is clamped, converted to the plain choice index and rounded. For three
    // legato choices, 0.5 gives 1.0, which is index 1, "Bend".
    const int current = juce::roundToInt (c.parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, c.parameter->getValue())));
    const auto choices = c.parameter->getAllValueStrings();
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem (choices[i], true, i == current,
                      whileOpen (*this, [&c, i] (GuitarEditor&) { c.attachment->setValueAsCompleteGesture ((float) i); }));

    // Only the pickup menu offers the library folder, since that folder holds the pickup
    // recordings.
    if (&c == &pickupChooser)
    {
        menu.addSeparator();
        menu.addItem ("Set library folder...", whileOpen (*this, [] (GuitarEditor& e) { e.chooseLibraryFolder(); }));
    }
    return menu;
}

void GuitarEditor::showStyleMenu()
{
    showMenu (buildStyleMenu(), styleDisplay);
}

void GuitarEditor::showChooserMenu (Chooser& c)
{
    // A chooser with no parameter passes an empty identifier, which produces an empty menu.
    showMenu (buildChooserMenu (c.parameter != nullptr ? c.parameter->getParameterID() : juce::String()), c.main);
}

//==============================================================================
juce::String GuitarEditor::currentPresetName() const
{
    return processor.currentPresetName();
}

void GuitarEditor::savePreset (const juce::File& file)
{
    processor.savePresetToFile (file);
    refreshLabels();
}

//==============================================================================
void GuitarEditor::chooseLibraryFolder()
{
    launchChooser ("Choose the BrakTarn library folder (it contains \"guitar\", \"amps\" and \"cabs\")", findLibraryRoot(), {}, openFolder,
                   [this] (const juce::File& result) {
                       // Only a directory is taken; any other result leaves the library root
                       // unchanged.
                       if (result.isDirectory())
                           useLibraryFolder (result);
                   });
}

void GuitarEditor::useLibraryFolder (const juce::File& folder)
{
    juce::String reason;
    // A failure to store the root goes to the processor's last error so the status line can show
    // it, but the reload still runs against whatever root is then found.
    if (! storeLibraryRoot (folder, &reason))
        processor.reportProblem (libraryRootStoreMessage (reason));
    processor.reloadSamples();
    refreshLabels();
}
