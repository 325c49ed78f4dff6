// The guitar editor in real windows: these tests need an X display (ctest runs each under
// xvfb-run) and are skipped without one. Each runs in a process of its own (JUCE decides once
// per process whether a native dialog program exists).

#include "GuitarTestSupport.h"
#include "guitar_plugin/GuitarEditor.h"
#include "plugin_kit/LibrarySettings.h"
#include "support/window_grab.h"
#include "support/preset_file_name.h"
#include "support/window_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace guitarsupport;
using namespace windowtest;

namespace
{
/** Records what the automation menu asks of the host. */
struct RecordingHostContext : juce::AudioProcessorEditorHostContext
{
    struct Menu : juce::HostProvidedContextMenu
    {
        explicit Menu (RecordingHostContext& c) : context (c) {}
        juce::PopupMenu getEquivalentPopupMenu() const override { return {}; }
        void showNativeMenu (juce::Point<int>) const override { ++context.menusShown; }
        RecordingHostContext& context;
    };

    std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* p) const override
    {
        asked.add (dynamic_cast<const juce::RangedAudioParameter*> (p)->getParameterID());
        return std::make_unique<Menu> (const_cast<RecordingHostContext&> (*this));
    }

    mutable juce::StringArray asked;
    mutable int menusShown = 0;
};

/** Sends a press, a drag of 60 px upwards and a release with the button through the window,
    as the operating system would deliver them. */
void pressAndDrag (juce::Component& window, juce::Component& target, juce::ModifierKeys button)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = window.getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    const auto none = juce::ModifierKeys();
    auto time = juce::Time::getMillisecondCounter();
    peer->handleMouseEvent (source, at, none, juce::MouseInputSource::defaultPressure, 0.0f, time++);
    peer->handleMouseEvent (source, at, button, juce::MouseInputSource::defaultPressure, 0.0f, time++);
    for (int dy = 10; dy <= 60; dy += 10)
        peer->handleMouseEvent (source, at.translated (0.0f, (float) -dy), button, juce::MouseInputSource::defaultPressure, 0.0f, time++);
    peer->handleMouseEvent (source, at.translated (0.0f, -60.0f), none, juce::MouseInputSource::defaultPressure, 0.0f, time++);
}

/** A processor with the test library and its editor shown in a window of its own. */
class OnScreenGuitarEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display (run under xvfb-run)";

        libraryRoot();
        processor = std::make_unique<GuitarProcessor>();
        editor = std::make_unique<GuitarEditor> (*processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (100);
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    std::unique_ptr<GuitarProcessor> processor;
    std::unique_ptr<GuitarEditor> editor;
};
} // namespace

TEST_F (OnScreenGuitarEditor, ARightClickOnAKnobOrAChooserOpensTheAutomationMenuAndMovesNothing)
{
    auto& editor = *this->editor;
    auto& processor = *this->processor;
    RecordingHostContext host;
    editor.setHostContext (&host);

    auto& knob = *editor.findChildWithID ("vibDepth");
    auto& pickup = *editor.findChildWithID ("pickup");
    const float depth = parameterValue (processor, "vibDepth"), pick = parameterValue (processor, "pickup");

    pressAndDrag (editor, knob, juce::ModifierKeys::rightButtonModifier);
    pressAndDrag (editor, pickup, juce::ModifierKeys::rightButtonModifier);
    pump (50);
    EXPECT_EQ (host.asked, juce::StringArray ("vibDepth", "pickup"));
    EXPECT_EQ (host.menusShown, 2);
    EXPECT_EQ (parameterValue (processor, "vibDepth"), depth);
    EXPECT_EQ (parameterValue (processor, "pickup"), pick);

    // The same drag with the left button turns the knob and opens no menu.
    pressAndDrag (editor, knob, juce::ModifierKeys::leftButtonModifier);
    pump (50);
    EXPECT_GT (parameterValue (processor, "vibDepth"), depth);
    EXPECT_EQ (host.menusShown, 2);

    editor.setHostContext (nullptr);
}

#ifdef BRAKTARN_GUITAR_VST3
TEST (GuitarEditorWindow, TheHostedEditorOpensClosesAndResizesWhileNotesPlayAndThePickupChanges)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    libraryRoot();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, BRAKTARN_GUITAR_VST3);
    ASSERT_EQ (found.size(), 1);
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
    ASSERT_NE (instance, nullptr) << error;
    instance->prepareToPlay (48000.0, 256);

    juce::AudioProcessorParameter* pickup = nullptr;
    for (auto* p : instance->getParameters())
        if (p->getName (100) == "Pickup")
            pickup = p;
    ASSERT_NE (pickup, nullptr);

    // The host's audio thread: chords on and off, block after block, until told to stop.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            const int n = blocks.load();
            for (int note : { 43, 47, 50, 55, 59, 67 })
            {
                if (n % 40 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                else if (n % 40 == 30)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            }
            instance->processBlock (buffer, midi);
            midi.clear();
            blocks.store (n + 1);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    for (int round = 0; round < 4; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (150);
        // The plug-in's own window: first at its default width, then at the width it was left at.
        const int width = round == 0 ? 1056 : 1000;
        EXPECT_EQ (editor->getWidth(), width);
        EXPECT_EQ (editor->getHeight(), width * 400 / 640);

        const int before = blocks.load();
        pickup->setValueNotifyingHost ((float) ((round + 1) % 5) / 4.0f); // the loader starts over
        editor->setSize (800, 500);
        pump (150);
        editor->setSize (1000, 625);
        pump (150);
        EXPECT_GT (blocks.load(), before) << "the audio thread went on while the editor worked";

        // JUCE's embedding window answers the plug-in window's last configure events through
        // calls it posts with a raw pointer to itself: let those run before the window goes.
        pump (300);
        editor->setVisible (false);
        pump (100);
        editor.reset();
        pump (100);
    }

    stop.store (true);
    audio.join();

    instance->releaseResources();
}
#endif

/** Runs the action of the menu entry with the text. */
void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text && it.getItem().action != nullptr)
            return it.getItem().action();
    ADD_FAILURE() << "no entry " << text;
}

TEST (GuitarEditorWindow, ChoosersOpenOneAtATimeSaveAPresetAndCloseWithTheEditor)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    // JUCE's own browser window: no dialog program on the PATH when JUCE looks for one.
    synthlib::TemporaryFolder tools, home;
    const auto savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    const auto savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ASSERT_TRUE (juce::File ("/usr/bin/which").createSymbolicLink (tools.get().getChildFile ("which"), true));
    ::setenv ("PATH", tools.get().getFullPathName().toRawUTF8(), 1);
    const bool nativeDialog = juce::FileChooser::isPlatformDialogAvailable();
    ::setenv ("PATH", savedPath.toRawUTF8(), 1);
    ASSERT_FALSE (nativeDialog);
    ::setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);

    libraryRoot();
    GuitarProcessor processor;
    auto editor = std::make_unique<GuitarEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);
    pump (50);
    const auto presets = presetsFolder ("Guitar");

    // A second chooser closes the first.
    choose (editor->buildStyleMenu(), "Save preset as...");
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1; }));
    EXPECT_EQ (openBrowserWindows()[0]->getName(), "Save these settings as a preset");
    choose (editor->buildStyleMenu(), "Load preset file...");
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1
                                        && openBrowserWindows()[0]->getName() == "Load a BrakTarn Guitar preset"; }));
    press (*openBrowserWindows()[0], "Cancel");
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().empty(); }));
    EXPECT_EQ (processor.currentPresetName(), "");

    // Saving starts in the presets folder with the offered name; a name typed without the
    // extension gets it, and the preset becomes the current one.
    choose (editor->buildStyleMenu(), "Save preset as...");
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1; }));
    auto* browser = findInside<juce::FileBrowserComponent> (*openBrowserWindows()[0]);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getSelectedFile (0), presets.getChildFile (testsupport::presetFileName ("My guitar")));
    browser->setFileName ("Crunch");
    press (*openBrowserWindows()[0], "Save");
    ASSERT_TRUE (pumpUntil ([&] { return presets.getChildFile (testsupport::presetFileName ("Crunch")).existsAsFile(); }));
    EXPECT_EQ (processor.currentPresetName(), "Crunch");

    // Closing the editor closes its chooser; the completion never runs.
    choose (editor->buildChooserMenu ("pickup"), "Set library folder...");
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1; }));
    EXPECT_EQ (openBrowserWindows()[0]->getName(),
               "Choose the BrakTarn library folder (it contains \"guitar\", \"amps\" and \"cabs\")");
    editor.reset();
    EXPECT_TRUE (openBrowserWindows().empty());
    pump (100);

    ::setenv ("HOME", savedHome.toRawUTF8(), 1);
}

TEST_F (OnScreenGuitarEditor, AKnobsReadOutLightsOnScreenWhileTheMouseIsOverTheKnobOrDragsIt)
{
    auto& editor = *this->editor;
    // A knob of each row; the read-out lies under the knob's caption, outside the knob.
    const float s = (float) editor.getWidth() / 640.0f;
    const auto elsewhere = juce::Point<float> (332.0f * s, 200.0f * s).roundToInt(); // between the panels
    for (const int index : { 0, 5, 9 })
    {
        SCOPED_TRACE (index);
        const auto k = GuitarEditorGrid::knobBounds (index);
        const auto readout = juce::Rectangle<float> ((k.getX() - 20.0f) * s, (k.getBottom() + 12.0f) * s,
                                                     (k.getWidth() + 40.0f) * s, 12.0f * s)
                                 .getSmallestIntegerContainer();
        const char* const ids[] = { "bendTime", "strum", "release", "mute", "vibDepth", "vibRate", "vibDelay", "tone", "volume", "wheelRange" };
        expectReadoutFollowsHoverAndDrag (editor, *editor.findChildWithID (ids[index]), readout, elsewhere, palette[6], palette[11]);
    }
}

TEST_F (OnScreenGuitarEditor, TheMakersLinkShowsItsTooltip)
{
    expectTooltipShownOver (*editor, *editor->findChildWithID ("link"));
}
