// The amp editor in real windows: hosted from the built module while audio runs, and its file
// choosers, both JUCE's own browser window and a native dialog program. Each test runs in a
// process of its own (JUCE decides once per process whether a native dialog exists).

#include "../EditorTestSupport.h"
#include "support/window_grab.h"
#include "support/preset_file_name.h"
#include "support/window_test_support.h"

#include "amp_plugin/AmpEditorLayout.h"

#include "plugin_kit/LibrarySettings.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace amptest;
using namespace windowtest;
using Slot = BrakTarnProcessor::Slot;

namespace
{
class JuceGui : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

[[maybe_unused]] auto* const juceGui = ::testing::AddGlobalTestEnvironment (new JuceGui);

//==============================================================================
TEST (AmpEditorWindow, TheHostedEditorOpensResizesAndClosesWhileAudioRuns)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display: run under xvfb-run -a";

    testsupport::TemporaryFolder home, library;
    ScopedEnvironment env;
    env.set ("HOME", home.path().string()).set ("BRAKTARN_LIBRARY", library.path().string());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, BRAKTARN_VST3);
    ASSERT_EQ (types.size(), 1);
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false }, finite { true };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (3);
        while (! stop)
        {
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 256; ++n)
                    buffer.setSample (c, n, 0.4f * random.nextFloat() - 0.2f);
            plugin->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 256; ++n)
                    if (! std::isfinite (buffer.getSample (c, n)))
                        finite = false;
            ++blocks;
        }
    });

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const bool fullHd = display != nullptr && display->userArea.getWidth() == 1920 && display->userArea.getHeight() == 1080;

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (300);

        // The first opening has no stored width; later ones open at the width left before.
        if (round == 0 && fullHd)
            EXPECT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 1056, 660));
        if (round > 0)
            EXPECT_EQ (editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 800, 500));

        const auto before = blocks.load();
        editor->setSize (round % 2 == 0 ? 640 : 960, round % 2 == 0 ? 400 : 600);
        pump (150);
        editor->setSize (800, 500);
        EXPECT_TRUE (pumpUntil ([&] { return blocks.load() > before + 4; }))
            << "the audio thread stalled while the editor was open";
        EXPECT_EQ (editor->getWidth(), 800);

        // JUCE's host side (the embedding window) answers the plug-in window's configure
        // events with a call that it posts with a raw pointer to itself: let those run before
        // the host window goes, as a host's user would.
        pump (300);
        editor->setVisible (false);
        pump (100);
        editor.reset();
        pump (100);
    }

    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
    plugin->releaseResources();
}

//==============================================================================
/** An editor of an in-process processor with a small library and a home folder of its own. */
class ChooserTest : public EditorTest
{
protected:
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display: run under xvfb-run -a";
        env.unset ("KDE_FULL_SESSION");
        amp = lib.addCapture ("amps/Pack/Plexi.nam");
        other = lib.addCapture ("amps/Pack/Vox.nam");
    }

    juce::File amp, other;
};

/** Where JUCE looks for zenity and kdialog: a folder with nothing but `which` in it, or one
    with a stand-in zenity before the system's folders. */
juce::File toolFolder (const testsupport::TemporaryFolder& temp)
{
    const juce::File folder (temp.path().string());
    folder.getChildFile ("bin").createDirectory();
    return folder.getChildFile ("bin");
}

TEST_F (ChooserTest, JucesOwnBrowserWindowServesEveryChooserWhenNoDialogProgramExists)
{
    testsupport::TemporaryFolder tools;
    const auto bin = toolFolder (tools);
    ASSERT_TRUE (juce::File ("/usr/bin/which").createSymbolicLink (bin.getChildFile ("which"), true));
    env.set ("PATH", bin.getFullPathName().toStdString());
    ASSERT_FALSE (juce::FileChooser::isPlatformDialogAvailable());
    env.set ("PATH", "/usr/bin:/bin");

    open();

    // A slot chooser, then a second chooser: the first window closes.
    editor->browseForFile (Slot::amp);
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1; }));
    EXPECT_EQ (openBrowserWindows()[0]->getName(), "Load amp");
    editor->loadPresetFile();
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1 && openBrowserWindows()[0]->getName() == "Load a BrakTarn preset"; }));

    // Cancel changes nothing.
    const auto count = processor->changeCount.load();
    press (*openBrowserWindows()[0], "Cancel");
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().empty(); }));
    EXPECT_EQ (processor->changeCount.load(), count);

    // A chosen file loads into the slot.
    editor->browseForFile (Slot::amp);
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1; }));
    auto* browser = findInside<juce::FileBrowserComponent> (*openBrowserWindows()[0]);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), lib.root()) << "an empty slot starts in the library";
    browser->setRoot (amp.getParentDirectory());
    browser->setFileName (amp.getFileName());
    press (*openBrowserWindows()[0], "Open");
    ASSERT_TRUE (pumpUntil ([&] { return processor->getSlotPath (Slot::amp) == amp.getFullPathName(); }));
    EXPECT_EQ (button ("amp.name").text, "Plexi");

    // Saving starts with the offered name in the user presets folder, which it creates.
    processor->parameters.state.setProperty ("preset", "", nullptr);
    editor->savePresetAs();
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1; }));
    browser = findInside<juce::FileBrowserComponent> (*openBrowserWindows()[0]);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), presetsFolder());
    EXPECT_EQ (browser->getSelectedFile (0), presetsFolder().getChildFile (testsupport::presetFileName ("My rig")));
    press (*openBrowserWindows()[0], "Save");
    ASSERT_TRUE (pumpUntil ([&] { return presetsFolder().getChildFile (testsupport::presetFileName ("My rig")).existsAsFile(); }));
    EXPECT_TRUE (pumpUntil ([&] { return button ("preset").text == "My rig"; }));

    // A library without packs: the slot's read-out opens the folder chooser instead of a menu.
    processor->setLibraryRoot (juce::File (lib.outside.path().string()));
    editor->showSlotMenu (Slot::pedal);
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1; }));
    EXPECT_EQ (openBrowserWindows()[0]->getName(), "Choose the BrakTarn library folder (it contains \"amps\" and \"cabs\")");
    browser = findInside<juce::FileBrowserComponent> (*openBrowserWindows()[0]);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (lib.root());
    browser->setFileName ({});
    press (*openBrowserWindows()[0], "Open");
    ASSERT_TRUE (pumpUntil ([&] { return processor->getLibrary().root == lib.root(); }));
    EXPECT_EQ (juce::PropertiesFile (settingsOptions()).getValue ("libraryRoot"), lib.root().getFullPathName());

    // Closing the editor closes its chooser; the completion never runs.
    editor->browseForFile (Slot::pedal);
    ASSERT_TRUE (pumpUntil ([] { return openBrowserWindows().size() == 1; }));
    editor.reset();
    EXPECT_TRUE (openBrowserWindows().empty());
    pump (100);
}

TEST_F (ChooserTest, ANativeDialogProgramServesTheChoosersWhenOneExists)
{
    testsupport::TemporaryFolder tools;
    const auto bin = toolFolder (tools);
    const auto answers = juce::File (tools.path().string());

    // A stand-in for zenity: records its arguments (written aside and renamed, so the file is
    // whole once it exists), waits while told to, then prints the answer (the chosen path; a
    // save dialog has its own) or, without one, exits as a cancelled dialog does.
    const auto dir = answers.getFullPathName();
    const auto zenity = bin.getChildFile ("zenity");
    const juce::String script = R"(#!/bin/sh
printf '%s\n' "$@" > 'DIR/args.part' && mv 'DIR/args.part' 'DIR/args'
while [ -f 'DIR/hold' ]; do sleep 0.02; done
case " $* " in *" --save "*) answer='DIR/answer.save' ;; *) answer='DIR/answer' ;; esac
[ -f "$answer" ] || exit 1
cat "$answer"
)";
    ASSERT_TRUE (zenity.replaceWithText (script.replace ("DIR", dir), false, false, "\n"));
    ASSERT_TRUE (zenity.setExecutePermission (true));
    env.set ("PATH", bin.getFullPathName().toStdString() + ":/usr/bin:/bin");
    ASSERT_TRUE (juce::FileChooser::isPlatformDialogAvailable());

    open();
    const auto answerFile = answers.getChildFile ("answer");
    const auto holdFile = answers.getChildFile ("hold");
    const auto argsFile = answers.getChildFile ("args");

    // Chosen: the file loads.
    answerFile.replaceWithText (amp.getFullPathName());
    editor->browseForFile (Slot::amp);
    ASSERT_TRUE (pumpUntil ([&] { return processor->getSlotPath (Slot::amp) == amp.getFullPathName(); }));
    const auto arguments = juce::StringArray::fromLines (argsFile.loadFileAsString());
    EXPECT_TRUE (arguments.contains ("--title=Load amp"));
    EXPECT_TRUE (arguments.contains ("--file-filter=*.nam"));

    // Cancelled: nothing changes.
    answerFile.deleteFile();
    argsFile.deleteFile();
    const auto count = processor->changeCount.load();
    editor->chooseLibraryFolder();
    ASSERT_TRUE (pumpUntil ([&] { return editor->getActiveChooser() != nullptr && argsFile.existsAsFile(); }));
    pump (400);
    EXPECT_EQ (processor->changeCount.load(), count);
    EXPECT_TRUE (juce::StringArray::fromLines (argsFile.loadFileAsString()).contains ("--directory"));

    // A second chooser closes the first: the first dialog's answer never arrives.
    holdFile.create();
    answerFile.replaceWithText (other.getFullPathName());
    argsFile.deleteFile();
    editor->browseForFile (Slot::pedal);
    ASSERT_TRUE (pumpUntil ([&] { return argsFile.existsAsFile(); }));
    argsFile.deleteFile();
    editor->savePresetAs();
    ASSERT_TRUE (pumpUntil ([&] { return argsFile.existsAsFile(); }));
    const auto saveArguments = juce::StringArray::fromLines (argsFile.loadFileAsString());
    EXPECT_TRUE (saveArguments.contains ("--save"));
    EXPECT_TRUE (saveArguments.contains ("--confirm-overwrite"));
    EXPECT_TRUE (saveArguments.contains ("--filename=" + testsupport::presetFileName ("My rig"))) << saveArguments.joinIntoString (" ");

    answers.getChildFile ("answer.save").replaceWithText (presetsFolder().getChildFile ("Chosen.txt").getFullPathName());
    holdFile.deleteFile();
    ASSERT_TRUE (pumpUntil ([&] { return presetsFolder().getChildFile (testsupport::presetFileName ("Chosen")).existsAsFile(); }));
    pump (300);
    EXPECT_TRUE (processor->getSlotPath (Slot::pedal).isEmpty()) << "the closed chooser's completion ran";
}
} // namespace

//==============================================================================
/** The editor of an in-process processor on the display. */
class OnScreenEditorTest : public EditorTest
{
protected:
    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs a display: run under xvfb-run -a";
        open();
        editor->addToDesktop (0);
        editor->setVisible (true);
        pump (100);
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }
};

TEST_F (OnScreenEditorTest, AKnobsReadOutLightsOnScreenWhileTheMouseIsOverTheKnobOrDragsIt)
{
    // Knobs of the three rows; the read-out lies under the knob's caption, outside the knob.
    const float s = (float) editor->getWidth() / 640.0f;
    const auto elsewhere = juce::Point<float> (330.0f * s, 148.0f * s).roundToInt(); // between the panels
    for (const int index : { 0, 4, 8 })
    {
        SCOPED_TRACE (knobTable[(size_t) index].parameterId);
        const auto k = knobBounds (index);
        const auto readout = juce::Rectangle<float> ((k.getX() - 14.0f) * s, (k.getBottom() + 12.0f) * s,
                                                     (k.getWidth() + 28.0f) * s, 12.0f * s)
                                 .getSmallestIntegerContainer();
        expectReadoutFollowsHoverAndDrag (*editor, knob (knobTable[(size_t) index].parameterId), readout, elsewhere,
                                          palette[6], palette[11]);
    }
}

TEST_F (OnScreenEditorTest, TheMakersLinkShowsItsTooltip)
{
    expectTooltipShownOver (*editor, child<juce::HyperlinkButton> ("makerLink"));
}
