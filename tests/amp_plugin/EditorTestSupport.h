#pragma once

// Fixtures for the amp editor's tests: a processor with a generated library, a home folder of
// its own (settings file and user presets) and the editor, found by its children's IDs.

#include "AmpTestEnvironment.h"

#include "amp_plugin/BrakTarnEditor.h"
#include "support/preset_file_name.h"

namespace juce
{
/** Menu descriptions print as their lines in a failed comparison. */
inline void PrintTo (const StringArray& lines, std::ostream* out)
{
    *out << "{ \"" << lines.joinIntoString ("\", \"") << "\" }";
}
} // namespace juce

namespace amptest
{
class EditorTest : public ::testing::Test
{
protected:
    EditorTest()
    {
        env.set ("HOME", home.path().string());
    }

    ~EditorTest() override
    {
        editor.reset();
        processor.reset();
    }

    /** The processor (construction reads the library as it is now) and its editor. */
    void open()
    {
        processor = std::make_unique<BrakTarnProcessor>();
        editor = std::make_unique<BrakTarnEditor> (*processor);
    }

    template <typename ComponentType>
    ComponentType& child (const juce::String& id)
    {
        auto* found = dynamic_cast<ComponentType*> (editor->findChildWithID (id));
        if (found == nullptr)
            throw std::runtime_error ("no child " + id.toStdString());
        return *found;
    }

    TarnButton& button (const juce::String& id) { return child<TarnButton> (id); }
    juce::Slider& knob (const juce::String& id) { return child<juce::Slider> (id); }

    /** The user presets folder of the amp plug-in below this test's home folder. */
    juce::File presetsFolder() const
    {
        return juce::File (home.path().string()).getChildFile ("Documents").getChildFile (StateKeys::documentsFolderName).getChildFile ("Presets/Effect");
    }

    /** Writes a preset of this plug-in, made from the given processor's state, at a path
        relative to the presets folder given without the extension. */
    juce::File writePreset (const juce::String& relativePath)
    {
        const auto file = presetsFolder().getChildFile (testsupport::presetFileName (relativePath));
        EXPECT_TRUE (processor->savePresetToFile (file));
        return file;
    }

    testsupport::TemporaryFolder home;
    TestLibrary lib;
    ScopedEnvironment env;
    std::unique_ptr<BrakTarnProcessor> processor;
    std::unique_ptr<BrakTarnEditor> editor;
};

/** What a menu shows, one line per item: "[x] " for a ticked item, "# " for a section header,
    "---" for a separator, "> " before a submenu's name. */
inline juce::StringArray describeMenu (const juce::PopupMenu& menu)
{
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.add ("---");
        else if (item.isSectionHeader)
            lines.add ("# " + item.text);
        else
            lines.add (juce::String (item.isTicked ? "[x] " : "") + (item.subMenu != nullptr ? "> " : "") + item.text);
    }
    return lines;
}

/** The item with this text (searching submenus too); throws when there is none. */
inline const juce::PopupMenu::Item& findMenuItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return it.getItem();
    throw std::runtime_error ("no menu item " + text.toStdString());
}

/** The submenu of the item with this text. */
inline const juce::PopupMenu& subMenuOf (const juce::PopupMenu& menu, const juce::String& text)
{
    const auto& item = findMenuItem (menu, text);
    if (item.subMenu == nullptr)
        throw std::runtime_error ("no submenu " + text.toStdString());
    return *item.subMenu;
}
} // namespace amptest
