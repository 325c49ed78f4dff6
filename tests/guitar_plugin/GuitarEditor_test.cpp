/*
 * Tests the guitar plug-in's editor window: knob read-out texts, window width limits and the
 * stored width, the placement of every control on a 640 x 400 design grid, the style and chooser
 * selectors with their menus, preset saving and loading with their failure reports, the
 * fretboard's link to the voice engine, and the status line. A fixture builds a GuitarProcessor
 * under a scratch HOME and creates the editor lazily on first use, so a test can set state before
 * the window exists. Controls are found by component ID and driven by calling their click handlers
 * or menu actions directly. Where a display only updates on the editor's poll, the test calls
 * timerCallback by hand. Save failures are provoked with file size limits, blocking files and
 * protected targets from shared test support.
 */
#include "GuitarTestSupport.h"
#include "guitar_plugin/FactoryStyle.h"
#include "guitar_plugin/GuitarEditor.h"
#include "plugin_kit/LibrarySettings.h"
#include "support/cut_short_write.h"
#include "support/preset_file_name.h"
#include "support/protected_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

using namespace guitarsupport;

namespace
{
/** HOME (and so the documents folder that holds the user presets, and the settings file)
    moved into a scratch folder for the test's lifetime. */
class ScratchHome
{
public:
    // saved is declared before home, so the old HOME is read in the initialiser list. The
    // Documents folder is created before HOME points at it. The last setenv argument of 1 makes it
    // overwrite the current value.
    ScratchHome() : saved (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        home.get().getChildFile ("Documents").createDirectory();
        ::setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
    }

    // Puts back the HOME that was read on construction.
    ~ScratchHome() { ::setenv ("HOME", saved.toRawUTF8(), 1); }

    // Only builds the path to the guitar presets folder under the scratch Documents folder and
    // does not create it, which is why some tests call createDirectory on it first.
    juce::File guitarPresets() const
    {
        return home.get().getChildFile ("Documents").getChildFile (StateKeys::documentsFolderName).getChildFile ("Presets/Guitar");
    }

private:
    // HOME as it was before the test, for the destructor to restore.
    juce::String saved;
    synthlib::TemporaryFolder home;
};

// Members are constructed in declaration order: the library root, then the scratch HOME, then the
// processor. The editor holds the processor by reference; it is declared last, so it is destroyed
// first.
class GuitarEditorTest : public ::testing::Test
{
protected:
    // Finds a direct child of the editor by component ID and casts it to Type. A missing child, or
    // one of another type, records a failure that names the ID.
    template <typename Type = juce::Component>
    Type& child (const juce::String& id)
    {
        auto* found = dynamic_cast<Type*> (editor().findChildWithID (id));
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    // Creates the editor on the first call only, so a test can prepare processor state or files
    // before the window reads them. Every later call returns the same window.
    GuitarEditor& editor()
    {
        if (editorInstance == nullptr)
            editorInstance = std::make_unique<GuitarEditor> (processor);
        return *editorInstance;
    }

    /** The processor applies a chosen style on the message thread: do it now. */
    void applyPendingStyle() { processor.applyPendingProgram(); }

    // Calls the button's onClick handler directly, with no mouse event and no toggle change from
    // the button itself, so the result is what the handler alone does.
    void click (const juce::String& id) { child<juce::Button> (id).onClick(); }

    // Saves the current settings under the given name in the guitar presets folder through the
    // editor's save handler, which also makes that preset current. Returns the file that was asked
    // for; this does not prove it was written.
    juce::File writePreset (const juce::String& name)
    {
        auto file = home.guitarPresets().getChildFile (testsupport::presetFileName (name));
        editor().onPresetSaveChosen (file);
        return file;
    }

    const juce::File& library = libraryRoot(); // before the processor looks for its samples
    ScratchHome home;
    GuitarProcessor processor;
    std::unique_ptr<GuitarEditor> editorInstance;
};

// One control's component ID and its rectangle in design units; each of the four numbers is scaled
// separately with scaledReference.
struct DesignRect
{
    const char* id;
    int x, y, w, h;
};

/** Every placed control with its rectangle on the 640 x 400 design grid. */
const DesignRect designGrid[] {
    { "bendTime", 28, 258, 54, 54 },
    { "strum", 106, 258, 54, 54 },
    { "release", 184, 258, 54, 54 },
    { "mute", 262, 258, 54, 54 },
    { "vibDepth", 359, 178, 50, 50 },
    { "vibRate", 455, 178, 50, 50 },
    { "vibDelay", 551, 178, 50, 50 },
    { "tone", 359, 300, 50, 50 },
    { "volume", 455, 300, 50, 50 },
    { "wheelRange", 551, 300, 50, 50 },
    { "fretboard", 26, 56, 588, 76 },
    { "logo", 2, 0, 306, 60 },
    { "style.previous", 352, 11, 22, 22 },
    { "style", 378, 7, 216, 30 },
    { "style.next", 598, 11, 22, 22 },
    { "link", 244, 351, 70, 20 },
    { "pickup.previous", 28, 177, 20, 20 },
    { "pickup", 52, 172, 240, 30 },
    { "pickup.next", 296, 177, 20, 20 },
    { "lead", 28, 213, 56, 22 },
    { "chords", 88, 213, 66, 22 },
    { "legato.previous", 162, 214, 20, 20 },
    { "legato", 186, 209, 106, 30 },
    { "legato.next", 296, 214, 20, 20 },
};

/** A design number at a window width: times width / 640 in single precision, rounded to the
    nearest integer with halves to even (at 480, 22 x 0.75 = 16.5 gives 16). */
int scaledReference (int designUnits, int width)
{
    // Both factors are floats. At 1056 the scale is 1.65f, so x = 28 gives 46.2 and rounds to 46.
    // At 1600 the scale is 2.5, so 54 gives exactly 135. nearbyint in the default rounding mode
    // gives the halves-to-even result the expected rectangles rely on.
    return (int) std::nearbyint ((float) designUnits * ((float) width / 640.0f));
}

/** Texts of a menu's entries: headers as "[text]", separators as "---", ticked items with "*". */
juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    // Walks the menu's top-level items in order, one string per item, so the array's size counts
    // headers and separators too.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // A separator is checked first, then a section header. A plain item gets " *" appended
        // only when ticked, which is how the tests find the current style or preset.
        texts.add (item.isSeparator       ? juce::String ("---")
                   : item.isSectionHeader ? "[" + item.text + "]"
                                          : item.text + (item.isTicked ? " *" : ""));
    }
    return texts;
}

/** Runs the action of the menu entry with the text. */
void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    // The first entry whose text matches and that has an action is run, and the search stops
    // there. Entries without an action are passed over.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text && it.getItem().action != nullptr)
            return it.getItem().action();
    // Reached only when no entry matched, so a renamed or missing entry fails the test instead of
    // doing nothing.
    ADD_FAILURE() << "no entry " << text;
}
} // namespace

//==============================================================================
TEST (GuitarEditorTexts, KnobReadoutsFollowTheirUnitsAndThresholds)
{
    // knob is the index passed to GuitarEditor::knobReadout, value is the value in the parameter's
    // own units, and text is the exact expected read-out.
    struct Case
    {
        int knob;
        float value;
        const char* text;
    };
    // Cases at the edges of each format. Knob 1 reads OFF at 0 and shows one decimal above it.
    // -0.04 dB prints as 0.0 dB with no minus sign, while positive gains get a plus. 1 semitone is
    // singular. 160.5 ms rounds to 160 but 161.5 rounds to 162. Knob 3 still reads OFF at 0.4.
    const Case cases[] = {
        { 1, 0.0f, "OFF" },
        { 1, 0.5f, "0.5 ms" },
        { 1, 10.0f, "10.0 ms" },
        { 8, -0.04f, "0.0 dB" },
        { 8, 6.0f, "+6.0 dB" },
        { 8, -12.0f, "-12.0 dB" },
        { 9, 1.0f, "1 semitone" },
        { 9, 2.0f, "2 semitones" },
        { 0, 160.5f, "160 ms" },
        { 0, 161.5f, "162 ms" },
        { 3, 0.4f, "OFF" },
        { 3, 50.0f, "50 %" },
        { 4, 0.0f, "OFF" },
        { 4, 35.0f, "35 cents" },
        { 5, 5.4f, "5.4 Hz" },
        { 6, 350.0f, "350 ms" },
        { 7, 100.0f, "100 %" },
        { 2, 80.0f, "80 ms" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (GuitarEditor::knobReadout (c.knob, c.value), c.text) << "knob " << c.knob << " at " << c.value;
}

TEST (GuitarEditorWindow, WidthLimitsFollowTheDisplay)
{
    struct Case
    {
        // display is the display's user area, or none when there is no display; smallest and
        // largest are the expected minimum and maximum window widths.
        std::optional<juce::Rectangle<int>> display;
        int smallest, largest;
    };
    // With a display, the largest width is the least of 1600, 0.85 times the display width, and
    // 0.85 times its height times 1.6. For 1280 x 1024 that is 1088 against 1392.6, so 1088. The
    // smallest is 480 unless the largest falls below it.
    const Case cases[] = {
        { std::nullopt, 480, 1600 },
        { juce::Rectangle<int> (0, 0, 2560, 1440), 480, 1600 }, // 2176 and 1958 allowed: capped
        { juce::Rectangle<int> (0, 0, 1920, 1080), 480, 1468 }, // 0.85 x 1080 x 1.6
        { juce::Rectangle<int> (0, 0, 1280, 1024), 480, 1088 }, // 0.85 x 1280
        { juce::Rectangle<int> (0, 0, 500, 400), 425, 425 },    // the smallest follows the largest
    };
    for (const auto& c : cases)
    {
        const auto limits = windowWidthLimits (c.display);
        EXPECT_EQ (limits.minimum, c.smallest);
        EXPECT_EQ (limits.maximum, c.largest);
    }
}

TEST_F (GuitarEditorTest, EveryControlSitsOnTheDesignGridAtThreeScales)
{
    // Each width is set with height width * 400 / 640, giving 300, 660 and 1000. Every rectangle
    // in designGrid must then match its scaled design rectangle exactly.
    auto& window = editor();
    for (const int width : { 480, 1056, 1600 })
    {
        SCOPED_TRACE (width);
        window.setSize (width, width * 400 / 640);
        for (const auto& r : designGrid)
        {
            const juce::Rectangle<int> expected (scaledReference (r.x, width), scaledReference (r.y, width),
                                                 scaledReference (r.w, width), scaledReference (r.h, width));
            EXPECT_EQ (child (r.id).getBounds(), expected) << r.id;
        }

        // The three TarnButton read-outs carry the scale width / 640 (0.75, 1.65 and 2.5 here),
        // compared as floats.
        const float s = (float) width / 640.0f;
        for (const char* display : { "style", "pickup", "legato" })
            EXPECT_FLOAT_EQ (child<TarnButton> (display).scale, s) << display;
    }

    // Both flags start true, so the test fails unless getInterceptsMouseClicks clears them.
    // Neither the logo nor its children take clicks.
    bool logoTakesClicks = true, logoChildrenTakeClicks = true;
    child ("logo").getInterceptsMouseClicks (logoTakesClicks, logoChildrenTakeClicks);
    EXPECT_FALSE (logoTakesClicks);
    EXPECT_FALSE (logoChildrenTakeClicks);
}

TEST_F (GuitarEditorTest, TheWindowOpensAtTheStoredWidthWithinItsLimitsAndStoresItsWidth)
{
    // The largest width this machine's display allows (1600 without a display).
    int largest = 1600;
    // Recomputes the largest allowed width with the same rule as the WidthLimitsFollowTheDisplay
    // cases, so the expectations hold on any display. For a 1080-high user area, 0.85 x 1080 x 1.6
    // = 1468.8, which truncates to 1468.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        largest = std::min ({ 1600, (int) (0.85 * display->userArea.getWidth()),
                              (int) (0.85 * display->userArea.getHeight() * 1.6) });
    // Below 480 the minimum would follow the largest, and the case expecting 480 for a stored 300
    // would no longer apply.
    ASSERT_GE (largest, 480) << "a display this small is not covered here";

    struct Case
    {
        juce::var stored;
        int width;
    };
    // With no stored width the window opens at 1056, or at the largest if that is smaller. A
    // stored 300 is raised to the 480 minimum, 5000 is cut to the largest, and 800 lies within the
    // limits and is kept.
    const Case cases[] = { { juce::var(), std::min (1056, largest) }, { 300, 480 }, { 5000, largest }, { 800, 800 } };
    for (const auto& c : cases)
    {
        // Setting a void var and then removing the property leaves no windowWidth at all, so the
        // first case tests the default width rather than a stored empty value.
        processor.parameters.state.setProperty ("windowWidth", c.stored, nullptr);
        if (c.stored.isVoid())
            processor.parameters.state.removeProperty ("windowWidth", nullptr);
        // A new editor for each case, built after the stored width is in place. The state check
        // below shows it writes its clamped width back on construction.
        GuitarEditor window (processor);
        EXPECT_EQ (window.getWidth(), c.width);
        EXPECT_EQ (window.getHeight(), c.width * 400 / 640);
        EXPECT_EQ ((int) processor.parameters.state["windowWidth"], c.width);
    }

    // Resizing an open window stores the new width too, not only opening one.
    GuitarEditor window (processor);
    window.setSize (640, 400);
    EXPECT_EQ ((int) processor.parameters.state["windowWidth"], 640);
}

TEST_F (GuitarEditorTest, TheStyleSelectorStepsThroughFactoryStylesThenUserPresetsAndWraps)
{
    // ScratchHome does not create the presets folder, so it is made here before two presets are
    // written; writing each also makes it current.
    ASSERT_TRUE (home.guitarPresets().createDirectory().wasOk());
    writePreset ("Alpha");
    writePreset ("Beta");

    // Style 15 is the last of the 16 factory styles, so the first next step leaves the factory
    // list for the user presets.
    processor.chooseStyle (15);
    applyPendingStyle();

    struct Step
    {
        const char* button;
        const char* presetName;
        int program;
    };
    // Next goes from the last factory style through the presets in order, then wraps to style 0.
    // Previous from style 0 wraps to the last preset, then goes back past the first preset to
    // style 15. program is checked only on factory steps, marked by an empty presetName.
    const Step steps[] = {
        { "style.next", "Alpha", 15 },
        { "style.next", "Beta", 15 },
        { "style.next", "", 0 },
        { "style.previous", "Beta", 0 },
        { "style.previous", "Alpha", 0 },
        { "style.previous", "", 15 },
    };
    for (const auto& step : steps)
    {
        click (step.button);
        applyPendingStyle();
        SCOPED_TRACE (step.presetName);
        EXPECT_EQ (processor.currentPresetName(), step.presetName);
        // Tests for an empty presetName, the marker of a factory style step.
        if (*step.presetName == 0)
            EXPECT_EQ (processor.getCurrentProgram(), step.program);

        // The style read-out updates on the editor's poll, so the timer callback runs by hand
        // before its text and caption are read.
        editor().timerCallback();
        const auto& display = child<TarnButton> ("style");
        if (*step.presetName != 0)
        {
            EXPECT_EQ (display.text, step.presetName);
            EXPECT_EQ (display.caption, "Your preset");
        }
        else
        {
            EXPECT_EQ (display.text, factoryStyles[(size_t) step.program].name);
            EXPECT_EQ (display.caption, "Playing style");
        }
    }
}

TEST_F (GuitarEditorTest, ChooserArrowsWrapAroundAndTheDisplayShowsTheChoice)
{
    struct Step
    {
        const char* button;
        const char* parameter;
        float expected;
        const char* text;
    };
    // Starting from Bridge (choice 4) and Bend (choice 1). Next from the last pickup wraps to 0,
    // and previous from 0 wraps back to 4. Legato goes from 1 to 2, wraps to 0, then goes back to
    // 2.
    const Step steps[] = {
        { "pickup.next", "pickup", 0.0f, "Neck" }, // from the last choice (Bridge) to the first
        { "pickup.previous", "pickup", 4.0f, "Bridge" },
        { "legato.next", "legato", 2.0f, "Slide" },
        { "legato.next", "legato", 0.0f, "Hammer-on" },
        { "legato.previous", "legato", 2.0f, "Slide" },
    };
    // The starting choices the steps assume; with other defaults the steps would no longer test
    // wrapping.
    ASSERT_EQ (parameterValue (processor, "pickup"), 4.0f);
    ASSERT_EQ (parameterValue (processor, "legato"), 1.0f);

    for (const auto& step : steps)
    {
        click (step.button);
        EXPECT_EQ (parameterValue (processor, step.parameter), step.expected) << step.button;
        EXPECT_EQ (child<TarnButton> (step.parameter).text, step.text);
    }
    EXPECT_EQ (child<TarnButton> ("legato").caption, "When keys overlap");
    EXPECT_EQ (child<TarnButton> ("pickup").caption, "Pickup");
}

TEST_F (GuitarEditorTest, EveryControlDrivesARowOfTheParameterTable)
{
    const auto& table = GuitarProcessor::parameterTable();
    // Reports an out-of-range Param as a failure, yet still returns a row clamped into the table,
    // so the rest of the test can go on reading a valid entry.
    const auto rowOf = [&table] (GuitarProcessor::Param p) -> const ParameterSpec& {
        EXPECT_GE ((int) p, 0);
        EXPECT_LT ((int) p, (int) GuitarProcessor::numParams);
        return table[(size_t) juce::jlimit (0, (int) GuitarProcessor::numParams - 1, (int) p)];
    };

    // Each knob follows its row's parameter from one end of the range to the other.
    std::set<juce::String> knobIds;
    // Each knob's parameter is driven through the host-facing setter to normalised 1 and then 0.
    // The slider with the row's id must show the row's end and start values in real units.
    for (int i = 0; i < GuitarEditor::numKnobs; ++i)
    {
        SCOPED_TRACE (i);
        const auto& row = rowOf (GuitarEditor::knobParameter (i));
        // Collecting the ids in a set catches two knobs bound to one parameter: the set would then
        // hold fewer ids than there are knobs.
        knobIds.insert (row.id);
        auto* parameter = processor.parameters.getParameter (row.id);
        ASSERT_NE (parameter, nullptr);
        auto* slider = dynamic_cast<juce::Slider*> (editor().findChildWithID (row.id));
        ASSERT_NE (slider, nullptr) << row.id;
        parameter->setValueNotifyingHost (1.0f);
        EXPECT_FLOAT_EQ ((float) slider->getValue(), row.end);
        parameter->setValueNotifyingHost (0.0f);
        EXPECT_FLOAT_EQ ((float) slider->getValue(), row.start);
    }
    EXPECT_EQ ((int) knobIds.size(), GuitarEditor::numKnobs); // no parameter on two knobs

    // The choosers show their row's choice texts; the pills follow the mode.
    for (auto p : { GuitarEditor::pickupParameter, GuitarEditor::legatoParameter })
    {
        const auto& row = rowOf (p);
        SCOPED_TRACE (row.id);
        ASSERT_EQ (row.kind, ParameterSpec::Kind::choice);
        // Selects the last choice, index size - 1, and checks that the read-out shows its text.
        // The pickup menu has two entries beyond its choices: a separator and the library folder
        // entry.
        setParameter (processor, row.id.toRawUTF8(), (float) (row.choices.size() - 1));
        EXPECT_EQ (child<TarnButton> (row.id).text, row.choices[row.choices.size() - 1]);
        EXPECT_EQ (menuTexts (editor().buildChooserMenu (row.id)).size(), row.choices.size()
                                                                              + (p == GuitarEditor::pickupParameter ? 2 : 0));
    }
    // Mode 1 lights the chords pill and mode 0 the lead pill. Both are set through the parameter,
    // not by clicking.
    const auto& mode = rowOf (GuitarEditor::modeParameter);
    setParameter (processor, mode.id.toRawUTF8(), 1.0f);
    EXPECT_TRUE (child<TarnButton> ("chords").getToggleState());
    setParameter (processor, mode.id.toRawUTF8(), 0.0f);
    EXPECT_TRUE (child<TarnButton> ("lead").getToggleState());

    // No slider of the window names a parameter the table lacks.
    for (auto* c : editor().getChildren())
        if (dynamic_cast<juce::Slider*> (c) != nullptr)
            EXPECT_EQ (knobIds.count (c->getComponentID()), 1u) << c->getComponentID();
}

TEST_F (GuitarEditorTest, ModeButtonsSetTheModeAndFollowIt)
{
    auto& lead = child<TarnButton> ("lead");
    auto& chords = child<TarnButton> ("chords");
    // The lead pill is lit as constructed, so mode starts at 0.
    EXPECT_TRUE (lead.getToggleState());

    chords.triggerClick();
    // The parameter and the pills are checked only after the message loop has run for 50 ms, so
    // updates delivered asynchronously have time to arrive.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (parameterValue (processor, "mode"), 1.0f);
    EXPECT_TRUE (chords.getToggleState());
    EXPECT_FALSE (lead.getToggleState());

    chords.triggerClick(); // already chosen: stays lit
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (parameterValue (processor, "mode"), 1.0f);
    EXPECT_TRUE (chords.getToggleState());

    setParameter (processor, "mode", 0.0f); // as host automation does
    EXPECT_TRUE (lead.getToggleState());
    EXPECT_FALSE (chords.getToggleState());
}

//==============================================================================
TEST_F (GuitarEditorTest, TheStyleMenuListsStylesAndPresetsAndTicksTheCurrentOne)
{
    // Style 3 is Slide Lead, which the menu must tick.
    processor.chooseStyle (3);
    applyPendingStyle();

    auto texts = menuTexts (editor().buildStyleMenu());
    // One header, the 16 factory styles, then four entries: a separator and three actions. There
    // is no presets header, because the folder holds no preset yet.
    ASSERT_EQ (texts.size(), 1 + 16 + 4);
    EXPECT_EQ (texts[0], "[Playing styles]");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (texts[1 + i], juce::String (factoryStyles[(size_t) i].name) + (i == 3 ? " *" : ""));
    EXPECT_EQ (texts[4], "Slide Lead *");
    EXPECT_FALSE (texts.contains ("[Your presets]"));
    EXPECT_EQ (texts.joinIntoString ("|").fromFirstOccurrenceOf ("---", true, false),
               "---|Save preset as...|Load preset file...|Open presets folder");

    // Two presets: one written by the editor, and one file with the preset extension but no preset
    // in it. Both are listed by file name, Blues before Lead 2. Only Lead 2 is ticked, because
    // saving it made it current.
    writePreset ("Lead 2");
    home.guitarPresets().getChildFile (testsupport::presetFileName ("Blues")).replaceWithText ("not a preset");
    texts = menuTexts (editor().buildStyleMenu());
    EXPECT_EQ (texts[17], "[Your presets]");
    EXPECT_EQ (texts[18], "Blues");
    EXPECT_EQ (texts[19], "Lead 2 *");
    EXPECT_EQ (texts[4], "Slide Lead") << "a preset is current: no style ticked";

    // The current style chosen again from the menu is applied again.
    setParameter (processor, "vibRate", 7.0f);
    // vibRate was changed first, so this shows that choosing the current style again re-applies
    // it: vibRate returns to the style's value and the preset name is cleared.
    choose (editor().buildStyleMenu(), "Slide Lead");
    applyPendingStyle();
    EXPECT_FLOAT_EQ (parameterValue (processor, "vibRate"), factoryStyles[3].vibRate);
    EXPECT_EQ (processor.currentPresetName(), "");
}

TEST_F (GuitarEditorTest, ChooserMenusOfferTheChoicesAndThePickupOneTheLibraryFolder)
{
    // Pickup starts at Bridge and legato at Bend, so those are ticked. Only the pickup menu adds a
    // separator and the library folder entry.
    EXPECT_EQ (menuTexts (editor().buildChooserMenu ("pickup")).joinIntoString ("|"),
               "Neck|Neck + Middle|Middle|Middle + Bridge|Bridge *|---|Set library folder...");
    EXPECT_EQ (menuTexts (editor().buildChooserMenu ("legato")).joinIntoString ("|"), "Hammer-on|Bend *|Slide");

    // Choosing from the menu sets legato to index 2 and updates the read-out at once, without a
    // timer callback.
    choose (editor().buildChooserMenu ("legato"), "Slide");
    EXPECT_EQ (parameterValue (processor, "legato"), 2.0f);
    EXPECT_EQ (child<TarnButton> ("legato").text, "Slide");
}

//==============================================================================
TEST_F (GuitarEditorTest, TheSaveChooserProposesALegalNameInTheGuitarPresetsFolder)
{
    // presetName is the state's current name; proposed is the base name expected for the suggested
    // file.
    struct Case
    {
        const char* presetName;
        const char* proposed;
    };
    // clang-format off
    const Case cases[] = { { "", "My guitar" }, { "Lead 2", "Lead 2" }, { "a/b:c", "abc" }, { " <>|?* ", "My preset" } };
    // clang-format on
    for (const auto& c : cases)
    {
        // An empty name gets "My guitar". Characters not allowed in file names are dropped, so
        // "a/b:c" becomes "abc". A name left with nothing but spaces after that falls back to "My
        // preset".
        processor.parameters.state.setProperty ("presetName", c.presetName, nullptr);
        EXPECT_EQ (editor().proposedPresetFile(), home.guitarPresets().getChildFile (testsupport::presetFileName (c.proposed))) << c.presetName;
    }
}

TEST_F (GuitarEditorTest, AWrittenPresetHasTheExtensionNoWindowOrProgramKeysAndLoadsBackTheSameSettings)
{
    // Three parameters get non-default values and a windowWidth is set. The state is copied into
    // written so the loaded preset can be compared parameter by parameter.
    setParameter (processor, "vibRate", 6.6f);
    setParameter (processor, "volume", -7.5f);
    setParameter (processor, "pickup", 1.0f);
    processor.parameters.state.setProperty ("windowWidth", 900, nullptr);
    const auto written = processor.parameters.copyState();

    // The name is given without an extension; the save adds it, so the file is checked under
    // presetFileName ("Crunch").
    editor().onPresetSaveChosen (home.guitarPresets().getChildFile ("Crunch")); // typed without extension
    const auto file = home.guitarPresets().getChildFile (testsupport::presetFileName ("Crunch"));
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (processor.currentPresetName(), "Crunch");

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Crunch");
    // Window width and program belong to the session and must not be stored in a preset file.
    for (auto* key : { "windowWidth", "uiWidth", "program" })
        EXPECT_FALSE (xml->hasAttribute (key)) << key;

    // Every saved value is changed and the preset name cleared, so the load has something to
    // restore.
    setParameter (processor, "vibRate", 3.0f);
    setParameter (processor, "volume", 0.0f);
    setParameter (processor, "pickup", 4.0f);
    processor.parameters.state.setProperty ("presetName", "", nullptr);

    choose (editor().buildStyleMenu(), "Crunch");
    // Each parameter's loaded value is compared with the value of the child with the same id in
    // the state copied before saving.
    for (const auto& spec : GuitarProcessor::parameterTable())
        EXPECT_FLOAT_EQ (parameterValue (processor, spec.id.toRawUTF8()),
                         (float) written.getChildWithProperty ("id", spec.id)["value"])
            << spec.id;
    EXPECT_EQ (processor.currentPresetName(), "Crunch");
    EXPECT_EQ (editor().getStatusText().contains ("Could not"), false);
}

TEST_F (GuitarEditorTest, AFailedWriteOrReadShowsTheReasonAndChangesNothing)
{
    // The editor is created before the snapshot, so whatever it writes into the state on
    // construction, such as the window width, is already in before.
    editor();
    processor.parameters.state.setProperty ("presetName", "Before", nullptr);
    const auto before = processor.parameters.copyState().toXmlString();

    // A plain file where the folder should be.
    const auto blocker = home.guitarPresets().getChildFile ("blocker");
    // A plain file named blocker stands where the save expects a folder, so writing blocker/New
    // cannot succeed.
    ASSERT_TRUE (home.guitarPresets().createDirectory().wasOk());
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    editor().onPresetSaveChosen (blocker.getChildFile ("New"));
    // The reason after the colon comes from the failure itself, so only the prefix with the file
    // name is fixed here.
    EXPECT_TRUE (editor().getStatusText().startsWith ("Could not save " + testsupport::presetFileName ("New") + ": ")) << editor().getStatusText();
    EXPECT_EQ (processor.currentPresetName(), "Before");

    // A preset file that is not one of ours.
    home.guitarPresets().getChildFile (testsupport::presetFileName ("Broken")).replaceWithText ("<BrakTarn/>");
    // The file has the preset extension, so it is listed. Its root element is not this plug-in's,
    // so choosing it fails with the fixed reason.
    choose (editor().buildStyleMenu(), "Broken");
    EXPECT_EQ (editor().getStatusText(), "Could not load " + testsupport::presetFileName ("Broken") + ": is not a preset of this plug-in");
    // After the failed save and the failed load, the whole state, compared as XML, is unchanged
    // and the blocking file keeps its content.
    EXPECT_EQ (processor.parameters.copyState().toXmlString(), before);
    EXPECT_EQ (blocker.loadFileAsString(), "x");

    // The next thing that works clears the reason.
    writePreset ("Fine");
    EXPECT_FALSE (editor().getStatusText().startsWith ("Could not"));
}

TEST_F (GuitarEditorTest, ASaveCutShortByAFullDiskKeepsTheOldPresetAndShowsWhy)
{
    // A first save makes the file that the cut-short save then tries to replace.
    const auto file = writePreset ("Lead");
    const auto before = cutshort::bytesOf (file);
    const auto entriesBefore = cutshort::namesIn (file.getParentDirectory());
    processor.parameters.state.setProperty ("presetName", "Before", nullptr);

    // The save runs under a file size limit of half the existing preset, set to fail writes with
    // an error at the limit. The lambda's string, the status and preset name joined by a bar,
    // comes back as outcome.reported.
    const auto outcome = cutshort::runWithFileSizeLimit (before.getSize() / 2, cutshort::AtTheLimit::failWithAnError, [&] {
        editor().onPresetSaveChosen (file);
        return editor().getStatusText() + "|" + processor.currentPresetName();
    });

    ASSERT_TRUE (outcome.exited);
    EXPECT_EQ (outcome.reported, "Could not save " + testsupport::presetFileName ("Lead") + ": could not be written in full: file too large|Before");
    // The old preset's bytes and the folder listing are both unchanged, so the failed replacement
    // left neither a half-written preset nor an extra entry.
    EXPECT_EQ (cutshort::bytesOf (file), before);
    EXPECT_EQ (cutshort::namesIn (file.getParentDirectory()), entriesBefore);
}

TEST_F (GuitarEditorTest, APresetTheUserProtectedOrOneThatIsNoRegularFileIsLeftAsItIsAndTheStatusSaysWhy)
{
    // Each kind of protected or non-regular target is made in turn at this fixed path inside a
    // nested folder.
    const auto path = home.guitarPresets().getChildFile ("protected/Mine.btpreset");
    for (const auto& target : protectedfiles::protectedTargets())
    {
        SCOPED_TRACE (target.what);
        processor.parameters.state.setProperty ("presetName", "Before", nullptr);
        const protectedfiles::MadeTarget made (target, path);
        if (! made.wasMade())
            continue; // a device node needs root

        // Each save must fail with the target's own reason after the file name, keep the current
        // preset name, and leave the target as it was made.
        editor().onPresetSaveChosen (path);
        EXPECT_EQ (editor().getStatusText(), "Could not save Mine.btpreset: " + target.reason);
        EXPECT_EQ (processor.currentPresetName(), "Before");
        EXPECT_TRUE (made.isAsMade()) << made.asMade();
    }
}

TEST_F (GuitarEditorTest, AReplacedPresetKeepsItsPermissionsOwnerAndGroup)
{
    // For each access case, expectAccessKept replaces Mine.btpreset through the lambda. The lambda
    // reports success only when no failure is shown and Mine became current.
    for (const auto& c : protectedfiles::keptAccessCases())
        protectedfiles::expectAccessKept (c, home.guitarPresets().getChildFile ("Mine.btpreset"), [&] (const juce::File& file) {
            editor().onPresetSaveChosen (file);
            return ! editor().getStatusText().startsWith ("Could not") && processor.currentPresetName() == "Mine";
        });
}

TEST_F (GuitarEditorTest, ASaveKilledMidwayLeavesNoEntryInTheStyleMenu)
{
    writePreset ("Kept");
    // A 40000-character notes property makes the new preset far larger than the 4096-byte limit,
    // so the write is sure to reach it.
    processor.parameters.state.setProperty ("notes", juce::String::repeatedString ("x", 40000), nullptr);

    // At the limit the process is killed, so the test requires the signal rather than the lambda's
    // "finished".
    const auto outcome = cutshort::runWithFileSizeLimit (4096, cutshort::AtTheLimit::killTheProcess, [&] {
        editor().onPresetSaveChosen (home.guitarPresets().getChildFile ("mine"));
        return juce::String ("finished");
    });

    ASSERT_EQ (outcome.signal, SIGXFSZ) << outcome.reported;
    // The folder holds two entries after the kill, yet the menu lists only Kept before the
    // separator, so whatever the interrupted save left is not offered as a preset.
    ASSERT_EQ (cutshort::namesIn (home.guitarPresets()).size(), 2) << "the killed save left its temporary file";
    const auto texts = menuTexts (editor().buildStyleMenu());
    const auto presets = texts.indexOf ("[Your presets]");
    ASSERT_GE (presets, 0);
    // startsWith allows a tick after Kept; the next entry must be the separator, so no second
    // preset is listed.
    EXPECT_TRUE (texts[presets + 1].startsWith ("Kept"));
    EXPECT_EQ (texts[presets + 2], "---");
}

//==============================================================================
TEST_F (GuitarEditorTest, TheFretboardShowsTheNotesTheVoiceEngineChoseAndCoolsAfterwards)
{
    // The processor is prepared and its samples loaded first. Mode 1 with no strum starts all six
    // notes in the same block.
    processor.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (renderUntilBank (processor, bridgeCount));
    setParameter (processor, "mode", 1.0f);
    setParameter (processor, "strum", 0.0f);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Six note-ons at sample 0 in one block, followed by one empty block, before the published
    // fret state is read.
    for (int note : { 40, 47, 52, 55, 59, 64 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    midi.clear();
    processor.processBlock (buffer, midi);

    // The published state is read before the timer callback copies it into the fretboard. The
    // frets must match, all six strings must sound, and the sparks must be lit.
    const auto published = processor.getPublishedFretState().load();
    editor().timerCallback();
    auto& fretboard = child<Fretboard> ("fretboard");
    EXPECT_EQ (fretboard.frets, published.frets);
    EXPECT_EQ (fretboard.soundingCount(), 6);
    EXPECT_FALSE (fretboard.sparks.cold);

    // After the note-offs, 200 blocks of 256 samples (about 1.07 s at 48 kHz) let the notes die
    // out. Timer callbacks then run until the sparks are cold, at most 1000 times.
    for (int note : { 40, 47, 52, 55, 59, 64 })
        midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    for (int block = 0; block < 200; ++block)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
    }
    int ticks = 0;
    do
        editor().timerCallback();
    while (! fretboard.sparks.cold && ++ticks < 1000);
    EXPECT_EQ (fretboard.soundingCount(), 0);
    EXPECT_TRUE (fretboard.sparks.cold);
}

TEST_F (GuitarEditorTest, TheStatusLineFollowsTheLoadStatus)
{
    // Waits for the first sample load to finish; with samples found, the status line shows only
    // the version text.
    ASSERT_TRUE (waitUntil ([this] { return processor.getLoadStatus() == sampleLoadLoaded; }));
    EXPECT_EQ (editor().getStatusText(), BRAKTARN_SHOWN_VERSION);

    const auto empty = home.guitarPresets().getSiblingFile ("empty library");
    ASSERT_TRUE (empty.createDirectory().wasOk());
    ::setenv ("BRAKTARN_LIBRARY", empty.getFullPathName().toRawUTF8(), 1);
    // The library variable now points at an empty folder, so this reload fails.
    processor.reloadSamples();
    const bool failed = waitUntil ([this] { return processor.getLoadStatus() == sampleLoadFailed; });
    editor().timerCallback(); // the status line takes the load status at the next poll
    const auto status = editor().getStatusText();
    const auto folder = processor.getSampleFolder().getFullPathName();
    ::setenv ("BRAKTARN_LIBRARY", libraryRoot().getFullPathName().toRawUTF8(), 1);
    // The library variable was restored just above, before this ASSERT: a failing ASSERT returns
    // from the test and would otherwise leave it pointing at the empty folder.
    ASSERT_TRUE (failed);
    // The message holds two spaces on each side of the dash, the folder the processor searched,
    // and a hint toward the pickup read-out, whose menu holds the library folder entry.
    EXPECT_EQ (status, "Guitar samples not found in " + folder + "  -  click the pickup read-out to set the library folder");
}

TEST_F (GuitarEditorTest, TheEditorHasATooltipWindowSoTheLinksTooltipCanShow)
{
    // Exactly one TooltipWindow among the editor's direct children is required, and the link's
    // tooltip must not be empty.
    int tooltipWindows = 0;
    for (auto* c : editor().getChildren())
        tooltipWindows += dynamic_cast<juce::TooltipWindow*> (c) != nullptr ? 1 : 0;
    EXPECT_EQ (tooltipWindows, 1);
    EXPECT_TRUE (child<juce::HyperlinkButton> ("link").getTooltip().isNotEmpty());
}

TEST_F (GuitarEditorTest, TheStatusLineAndTheLinkAreNeverDrawnInTheSamePlace)
{
    // The link's place as drawn while nothing but the version shows: whenever the link shows, that
    // place must look the same (no status text over it).
    ASSERT_TRUE (waitUntil ([this] { return processor.getLoadStatus() == sampleLoadLoaded; }));
    // At 1056 x 660, with only the version on the status line, the link's area is captured as the
    // reference image.
    editor().setSize (1056, 660);
    editor().timerCallback();
    auto& link = child<juce::HyperlinkButton> ("link");
    const auto place = link.getBounds();
    const auto idle = editor().createComponentSnapshot (place, true, 1.0f);
    ASSERT_TRUE (link.isVisible());

    // While the link is visible, its area must match the reference pixel for pixel. When the link
    // is hidden there is nothing to overdraw, so the check is skipped.
    const auto expectNoOverlap = [&] (const char* what) {
        SCOPED_TRACE (what);
        SCOPED_TRACE (editor().getStatusText());
        if (! link.isVisible())
            return;
        const auto now = editor().createComponentSnapshot (place, true, 1.0f);
        int differing = 0;
        for (int y = 0; y < now.getHeight(); ++y)
            for (int x = 0; x < now.getWidth(); ++x)
                differing += now.getPixelAt (x, y) != idle.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "status text drawn over the link";
    };

    // Samples missing from a library with a long path: three lines across the whole panel.
    {
        // clang-format off
        const auto far = home.guitarPresets().getSiblingFile ("a library folder with a long name")
                             .getChildFile ("in another folder with a long name");
        // clang-format on
        ASSERT_TRUE (far.createDirectory().wasOk());
        // Restores the library variable on leaving the scope, also when an ASSERT inside returns
        // early.
        struct LibraryMoved
        {
            explicit LibraryMoved (const juce::File& f) { ::setenv ("BRAKTARN_LIBRARY", f.getFullPathName().toRawUTF8(), 1); }
            ~LibraryMoved() { ::setenv ("BRAKTARN_LIBRARY", libraryRoot().getFullPathName().toRawUTF8(), 1); }
        } moved (far);

        processor.reloadSamples();
        ASSERT_TRUE (waitUntil ([this] { return processor.getLoadStatus() == sampleLoadFailed; }));
        editor().timerCallback();
        // The long path fills the status line, so the link must be hidden.
        ASSERT_TRUE (editor().getStatusText().contains (far.getFullPathName()));
        expectNoOverlap ("samples missing");
        EXPECT_FALSE (link.isVisible()) << "an error fills the status line: the link steps aside";
    }

    // Found again: the link is back.
    processor.reloadSamples();
    ASSERT_TRUE (waitUntil ([this] { return processor.getLoadStatus() == sampleLoadLoaded; }));
    editor().timerCallback();
    expectNoOverlap ("samples loaded again");
    EXPECT_TRUE (link.isVisible());

    // A preset that could not be written, until the next thing that works.
    const auto blocker = home.guitarPresets().getChildFile ("blocker");
    ASSERT_TRUE (home.guitarPresets().createDirectory().wasOk());
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // A save into the blocker fails with a long name and so leaves a long status. The link stays
    // hidden until a later save works and clears it.
    editor().onPresetSaveChosen (blocker.getChildFile ("A preset with a name long enough to fill the line"));
    ASSERT_TRUE (editor().getStatusText().startsWith ("Could not save"));
    expectNoOverlap ("a failed save");
    EXPECT_FALSE (link.isVisible());

    writePreset ("Fine");
    expectNoOverlap ("a save that worked");
    EXPECT_TRUE (link.isVisible());
}

namespace
{
/** The fretboard with every string silent drawn straight onto black, from its description:
    board, inlays, 22 frets, nut and six strings. */
juce::Image straightFretboard (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);

    // u is 1/76 of the height: at window width 480 the fretboard is 57 high, so u = 0.75. The
    // board starts at (16 u, 22 u) and is 18 u narrower and 24 u lower than the image.
    const float W = (float) width, H = (float) height, u = H / 76.0f;
    const float x0 = 16.0f * u, y0 = 22.0f * u, bw = W - 18.0f * u, bh = H - 24.0f * u;
    // Equal-tempered fret positions scaled so that fret 22 lands at 1. pos(12) = 0.5 / (1 -
    // 2^(-22/12)), about 0.695, so fret 12 sits about 70 % along the board.
    const auto pos = [] (int k) { return (1.0f - std::pow (2.0f, -(float) k / 12.0f)) / (1.0f - std::pow (2.0f, -22.0f / 12.0f)); };
    const auto fretX = [&] (int k) { return x0 + bw * pos (k); };

    // A vertical gradient over the board's height, with a corner radius of 2 u.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a2219), 0.0f, y0, juce::Colour (0xff1d110c), 0.0f, y0 + bh, false));
    g.fillRoundedRectangle (x0, y0, bw, bh, 2.0f * u);

    // The inlay colour at alpha 140, drawn as 5 u circles midway between a fret and the one before
    // it. The twelfth gets two, at 0.28 and 0.72 of the board height; the others get one at the
    // middle.
    g.setColour (juce::Colour (0xd9cdbbu).withAlpha ((juce::uint8) 140));
    const float dot = 5.0f * u;
    for (int f : { 3, 5, 7, 9, 12, 15, 17, 19, 21 })
    {
        const float cx = 0.5f * (fretX (f - 1) + fretX (f));
        for (float y : f == 12 ? std::vector<float> { 0.28f, 0.72f } : std::vector<float> { 0.5f })
            g.fillEllipse (cx - 0.5f * dot, y0 + y * bh - 0.5f * dot, dot, dot);
    }

    // Frets 1 to 22, each 1.6 u wide and centred on its position, with a horizontal gradient from
    // 1 u left to 1 u right. Fret 22 is centred on the board's right edge, so its right half lies
    // outside the board.
    for (int k = 1; k <= 22; ++k)
    {
        const float xk = fretX (k);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffe6e2dc), xk - u, 0.0f, juce::Colour (0xff77726c), xk + u, 0.0f, false));
        g.fillRect (xk - 0.8f * u, y0, 1.6f * u, bh);
    }

    // The nut is 3 u wide and starts 2.5 u left of the board, so it overlaps the board by 0.5 u.
    // It is drawn after the inlays and frets, before the strings.
    g.setColour (juce::Colour (0xffece4d2));
    g.fillRect (x0 - 2.5f * u, y0, 3.0f * u, bh);

    // Strings run across the full width, from 0.7 u thick for string 0 to 2.1 u for string 5. Each
    // gets a shadow strip at alpha 115 from its lower edge, then the string itself; the first
    // three share one colour. jmax keeps both at least one pixel tall: at u = 0.75, string 0 alone
    // would be 0.525 px.
    for (int i = 0; i < 6; ++i)
    {
        const float y = y0 + ((float) i + 0.5f) * bh / 6.0f, t = (0.7f + 0.28f * (float) i) * u;
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 115));
        g.fillRect (0.0f, y + 0.5f * t, W, juce::jmax (0.8f * u, 1.0f));
        g.setColour (juce::Colour (i < 3 ? 0xffd4d2ce : 0xffb99b6a));
        g.fillRect (0.0f, y - 0.5f * t, W, juce::jmax (t, 1.0f));
    }
    return image;
}
} // namespace

TEST_F (GuitarEditorTest, TheFretboardDrawsTheSameAsItsStraightDrawingLastFretIncluded)
{
    for (const int width : { 480, 640, 1056, 1600 })
    {
        SCOPED_TRACE (width);
        editor().setSize (width, width * 400 / 640);
        auto& fretboard = child<Fretboard> ("fretboard");
        // The fretboard's width is 588 design units scaled with roundToInt: 441 at 480 and 970 at
        // 1056 (from 970.2).
        ASSERT_EQ (fretboard.getWidth(), juce::roundToInt (588.0f * (float) width / 640.0f));

        juce::Image drawn (juce::Image::RGB, fretboard.getWidth(), fretboard.getHeight(), true);
        {
            juce::Graphics g (drawn);
            g.fillAll (juce::Colours::black);
            fretboard.paintEntireComponent (g, true);
        }
        // Both images are drawn on black at the fretboard's own size, so they can be compared
        // pixel for pixel.
        const auto expected = straightFretboard (fretboard.getWidth(), fretboard.getHeight());

        // Every pixel, the last fret (which ends 0.8 u right of the board) included.
        int worst = 0, worstX = -1, worstY = -1;
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
            {
                const auto a = drawn.getPixelAt (x, y), e = expected.getPixelAt (x, y);
                const int d = juce::jmax (std::abs (a.getRed() - e.getRed()), std::abs (a.getGreen() - e.getGreen()),
                                          std::abs (a.getBlue() - e.getBlue()));
                // Keeps the first pixel with the largest channel difference, so a failure points
                // at it.
                if (d > worst)
                    std::tie (worst, worstX, worstY) = std::tie (d, x, y);
            }
        // The difference must be 0: the component has to draw exactly what the straight drawing
        // draws.
        EXPECT_EQ (worst, 0) << "largest channel difference, at (" << worstX << ", " << worstY << ")";
    }
}
