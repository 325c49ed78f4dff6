/*
 * Tests HostAutomationMenu, which handles right-clicks on controls attached to parameters and
 * either opens the host's context menu for that parameter or falls back to a pop-up menu of its
 * own. FakeHostContext and FakeHostMenu record which parameter the menu asked about and where the
 * native menu was placed, and RecordingMenu overrides showPopup so the fallback pop-up is stored
 * rather than opened. The fixture puts a knob and a TarnButton into a stub editor; each test
 * attaches controls, feeds mouseDown events straight to the menu and then inspects Shown. The
 * static buildPopup and automationHint are also checked for per-host hint text and for trimming
 * long parameter names.
 */
#include "plugin_kit/HostAutomationMenu.h"

#include "plugin_kit/TarnButton.h"

#include "KitDrawing.h"
#include "StubProcessor.h"

using namespace kittest;

namespace
{
struct StubEditor : juce::AudioProcessorEditor
{
    // A fixed size gives the child bounds set in the fixture a parent to sit in.
    explicit StubEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (300, 200); }
};

/** What a host's menu and the fallback pop-up were asked to do. */
struct Shown
{
    // Native menu positions, in editor coordinates.
    std::vector<juce::Point<int>> nativeMenus;
    // Parameters asked for, in the order the presses arrive.
    std::vector<const juce::AudioProcessorParameter*> askedFor;
    std::vector<juce::PopupMenu> popups;
    // Matched by index with popups: the component each fallback pop-up was placed against.
    std::vector<juce::Component*> popupTargets;
};

struct FakeHostMenu : juce::HostProvidedContextMenu
{
    explicit FakeHostMenu (Shown& s) : shown (s) {}
    juce::PopupMenu getEquivalentPopupMenu() const override { return {}; }
    // Only records the position, so no native window opens during tests.
    void showNativeMenu (juce::Point<int> position) const override { shown.nativeMenus.push_back (position); }
    Shown& shown;
};

struct FakeHostContext : juce::AudioProcessorEditorHostContext
{
    explicit FakeHostContext (Shown& s, bool give) : shown (s), givesMenu (give) {}
    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* p) const override
    {
        shown.askedFor.push_back (p);
        // Returning nullptr stands for a host that has no menu for this parameter, which must send
        // the menu to its fallback pop-up.
        return givesMenu ? std::make_unique<FakeHostMenu> (shown) : nullptr;
    }
    Shown& shown;
    bool givesMenu;
};

/** Records the fallback pop-up instead of opening a window. */
struct RecordingMenu : HostAutomationMenu
{
    RecordingMenu (juce::AudioProcessorEditor& e, Shown& s) : HostAutomationMenu (e), shown (s) {}
    void showPopup (juce::PopupMenu menu, const juce::PopupMenu::Options& options) override
    {
        // The menu is stored by value, so its items can still be read after the menu object is
        // gone.
        shown.popups.push_back (menu);
        shown.popupTargets.push_back (options.getTargetComponent());
    }
    Shown& shown;
};

struct Item
{
    juce::String text;
    bool header, enabled;
};

std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back ({ it.getItem().text, it.getItem().isSectionHeader, it.getItem().isEnabled });
    return items;
}

// The hint for hosts without their own steps, Reaper and unknown hosts included.
const juce::String generalHint = "Use your host's automation for this parameter";
} // namespace

class HostAutomationMenuTest : public GuiTest
{
protected:
    HostAutomationMenuTest()
    {
        editor.addAndMakeVisible (knob);
        editor.addAndMakeVisible (button);
        // These offsets are what turn click positions inside a control into the editor coordinates
        // checked later.
        knob.setBounds (30, 40, 60, 60);
        button.setBounds (100, 40, 80, 20);
    }

    StubProcessor processor;
    StubEditor editor { processor };
    juce::Slider knob;
    TarnButton button { TarnButton::toggle };
    juce::AudioParameterFloat gain { "gain", "Gain", -12.0f, 12.0f, 0.0f };
    // Parameters are compared by address, so each test passes pointers to these members.
    juce::AudioParameterBool delay { "delayOn", "Delay", false };
    Shown shown;
};

TEST_F (HostAutomationMenuTest, WithoutAHostMenuTheKitPopupNamesTheParameterNextToTheControl)
{
    RecordingMenu menu (editor, shown);
    menu.attach (knob, &gain);
    menu.mouseDown (mouseEvent (knob, rightButton));

    ASSERT_EQ (shown.popups.size(), 1u);
    // Targeting the knob places the pop-up next to the clicked control.
    EXPECT_EQ (shown.popupTargets[0], &knob);
    const auto items = itemsOf (shown.popups[0]);
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].text, "Gain");
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[1].text, "This control can be automated and recorded.");
    EXPECT_EQ (items[2].text, generalHint);
    EXPECT_FALSE (items[1].enabled);
    EXPECT_FALSE (items[2].enabled);
}

TEST_F (HostAutomationMenuTest, ParameterNamesAreCutToSixtyFourCharactersInTheHeader)
{
    // Seventy characters, so the header must keep only the first 64.
    const juce::String longName = juce::String::repeatedString ("0123456789", 7); // 70 characters
    juce::AudioParameterFloat longParameter { "long", longName, 0.0f, 1.0f, 0.5f };
    const auto items = itemsOf (HostAutomationMenu::buildPopup (longParameter, juce::PluginHostType::UnknownHost));
    EXPECT_EQ (items[0].text, longName.substring (0, 64));
}

TEST_F (HostAutomationMenuTest, TheHintNamesTheStepsOfTheDetectedHost)
{
    using Host = juce::PluginHostType;
    // All three Ableton Live host types share one hint, while Reaper and unknown hosts get the
    // general one.
    const std::pair<Host::HostType, juce::String> cases[] = {
        { Host::FruityLoops, "FL Studio: move it, then Tools > Last tweaked > Create automation clip" },
        { Host::AbletonLive10, "Ableton Live: unfold the device (triangle in its title bar) and automate the control there" },
        { Host::AbletonLive6, "Ableton Live: unfold the device (triangle in its title bar) and automate the control there" },
        { Host::AbletonLiveGeneric, "Ableton Live: unfold the device (triangle in its title bar) and automate the control there" },
        { Host::Reaper, generalHint },
        { Host::UnknownHost, generalHint },
    };
    for (const auto& [host, hint] : cases)
    {
        EXPECT_EQ (HostAutomationMenu::automationHint (host), hint);
        // Item 2 of the built pop-up is the hint line, after the header and the automation line.
        EXPECT_EQ (itemsOf (HostAutomationMenu::buildPopup (gain, host))[2].text, hint);
    }
}

TEST_F (HostAutomationMenuTest, AHostMenuIsShownAloneAtTheClickInEditorCoordinates)
{
    FakeHostContext context (shown, true);
    editor.setHostContext (&context);
    RecordingMenu menu (editor, shown);
    menu.attach (knob, &gain);
    menu.attach (button, &delay);

    menu.mouseDown (mouseEvent (knob, rightButton, { 5.0f, 7.0f }));
    menu.mouseDown (mouseEvent (button, rightButton, { 2.6f, 3.2f }));

    ASSERT_EQ (shown.askedFor.size(), 2u);
    EXPECT_EQ (shown.askedFor[0], &gain);
    EXPECT_EQ (shown.askedFor[1], &delay);
    ASSERT_EQ (shown.nativeMenus.size(), 2u);
    // Knob at (30, 40) plus click (5, 7) gives (35, 47); button at (100, 40) plus the rounded
    // click gives (103, 43).
    EXPECT_EQ (shown.nativeMenus[0], juce::Point<int> (35, 47));
    EXPECT_EQ (shown.nativeMenus[1], juce::Point<int> (103, 43)); // (2.6, 3.2) rounds to (3, 3)
    EXPECT_TRUE (shown.popups.empty());
    // The context is a local, so the editor must not keep pointing to it after the test.
    editor.setHostContext (nullptr);
}

TEST_F (HostAutomationMenuTest, AHostContextWithoutAMenuForTheParameterFallsBackToThePopup)
{
    FakeHostContext context (shown, false);
    editor.setHostContext (&context);
    RecordingMenu menu (editor, shown);
    menu.attach (knob, &gain);
    menu.mouseDown (mouseEvent (knob, rightButton));
    // The host is asked exactly once, and the fallback pop-up still opens when it gives no menu.
    EXPECT_EQ (shown.askedFor.size(), 1u);
    EXPECT_EQ (shown.popups.size(), 1u);
    editor.setHostContext (nullptr);
}

TEST_F (HostAutomationMenuTest, OnlyRightClicksOnAttachedControlsOpenAMenu)
{
    juce::Slider unattached, nullAttached;
    editor.addAndMakeVisible (unattached);
    editor.addAndMakeVisible (nullAttached);
    RecordingMenu menu (editor, shown);
    menu.attach (knob, &gain);
    // Attaching with a null parameter is treated like not attaching at all.
    menu.attach (nullAttached, nullptr);

    // Left and middle presses are ignored, even on an attached control.
    menu.mouseDown (mouseEvent (knob, leftButton));
    menu.mouseDown (mouseEvent (knob, middleButton));
    menu.mouseDown (mouseEvent (unattached, rightButton));
    menu.mouseDown (mouseEvent (nullAttached, rightButton));
    EXPECT_TRUE (shown.popups.empty());
}

TEST_F (HostAutomationMenuTest, ARightClickOnATarnButtonLeavesTheButtonAloneAndOpensTheMenu)
{
    RecordingMenu menu (editor, shown);
    menu.attach (button, &delay);
    int clicks = 0;
    button.onClick = [&clicks] { ++clicks; };

    // JUCE hands a press to the component first, then to its mouse listeners.
    const auto press = mouseEvent (button, rightButton);
    // The button sees the right press first, as it would from JUCE, so the test proves the press
    // neither clicks nor toggles it.
    button.mouseDown (press);
    menu.mouseDown (press);
    button.mouseUp (press);

    EXPECT_EQ (shown.popups.size(), 1u);
    EXPECT_EQ (clicks, 0);
    EXPECT_FALSE (button.getToggleState());
    // The button must not be left looking pressed after the menu has taken the right-click.
    EXPECT_NE (button.getState(), juce::Button::buttonDown);
}

TEST_F (HostAutomationMenuTest, ControlsDeletedBeforeTheMenuAreSkipped)
{
    auto doomed = std::make_unique<juce::Slider>();
    editor.addAndMakeVisible (*doomed);
    {
        RecordingMenu menu (editor, shown);
        menu.attach (*doomed, &gain);
        menu.attach (knob, &gain);
        // The slider is destroyed while still attached, so the menu must skip it rather than touch
        // freed memory.
        doomed.reset();
        menu.mouseDown (mouseEvent (knob, rightButton));
        EXPECT_EQ (shown.popups.size(), 1u);
    }
    // The menu is gone and unregistered: a later press on the surviving control is harmless.
    knob.mouseDown (mouseEvent (knob, rightButton));
}
