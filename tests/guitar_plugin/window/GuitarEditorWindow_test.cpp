// The guitar editor in real windows: these tests need an X display (ctest runs each under
// xvfb-run) and are skipped without one.

#include "GuitarTestSupport.h"
#include "guitar_plugin/GuitarEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace guitarsupport;

namespace
{
bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

void runMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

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
} // namespace

TEST (GuitarEditorWindow, ARightClickOnAKnobOrAChooserOpensTheAutomationMenuAndMovesNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    libraryRoot();
    GuitarProcessor processor;
    GuitarEditor editor (processor);
    RecordingHostContext host;
    editor.setHostContext (&host);
    editor.addToDesktop (0);
    editor.setVisible (true);
    runMessages (50);

    auto& knob = *editor.findChildWithID ("vibDepth");
    auto& pickup = *editor.findChildWithID ("pickup");
    const float depth = parameterValue (processor, "vibDepth"), pick = parameterValue (processor, "pickup");

    pressAndDrag (editor, knob, juce::ModifierKeys::rightButtonModifier);
    pressAndDrag (editor, pickup, juce::ModifierKeys::rightButtonModifier);
    runMessages (50);
    EXPECT_EQ (host.asked, juce::StringArray ("vibDepth", "pickup"));
    EXPECT_EQ (host.menusShown, 2);
    EXPECT_EQ (parameterValue (processor, "vibDepth"), depth);
    EXPECT_EQ (parameterValue (processor, "pickup"), pick);

    // The same drag with the left button turns the knob and opens no menu.
    pressAndDrag (editor, knob, juce::ModifierKeys::leftButtonModifier);
    runMessages (50);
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
        runMessages (150);
        // The plug-in's own window: first at its default width, then at the width it was left at.
        const int width = round == 0 ? 1056 : 1000;
        EXPECT_EQ (editor->getWidth(), width);
        EXPECT_EQ (editor->getHeight(), width * 400 / 640);

        const int before = blocks.load();
        pickup->setValueNotifyingHost ((float) ((round + 1) % 5) / 4.0f); // the loader starts over
        editor->setSize (800, 500);
        runMessages (150);
        editor->setSize (1000, 625);
        runMessages (150);
        EXPECT_GT (blocks.load(), before) << "the audio thread went on while the editor worked";

        // JUCE's embedding window answers the plug-in window's last configure events through
        // calls it posts with a raw pointer to itself: let those run before the window goes.
        runMessages (300);
        editor->setVisible (false);
        runMessages (100);
        editor.reset();
        runMessages (100);
    }

    stop.store (true);
    audio.join();

    instance->releaseResources();
}
#endif
