// The amp editor's window: layout, size, timer, read-outs and its life beside the audio thread.

#include "EditorTestSupport.h"

#include "amp_plugin/AmpEditorLayout.h"
#include "plugin_kit/LevelMeter.h"
#include "support/alloc_counter.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace amptest;
using Slot = BrakTarnProcessor::Slot;

namespace
{
// A component ID with its rectangle in design units, the grid's x and y measured from the window's
// top left corner.
struct DesignRect
{
    const char* id;
    int x, y, w, h;
};

/** Every placed control with its rectangle on the 640 x 400 design grid. */
const DesignRect designGrid[] {
    { "input", 24, 182, 62, 62 },
    { "gate", 102, 182, 62, 62 },
    { "boost", 180, 182, 62, 62 },
    { "output", 258, 182, 62, 62 },
    { "delayTime", 359, 184, 50, 50 },
    { "delayFeedback", 455, 184, 50, 50 },
    { "delayMix", 551, 184, 50, 50 },
    { "reverbDecay", 407, 304, 50, 50 },
    { "reverbMix", 503, 304, 50, 50 },
    { "pedal.power", 23, 58, 110, 20 },
    { "pedal.previous", 156, 58, 20, 20 },
    { "pedal.next", 180, 58, 20, 20 },
    { "pedal.name", 24, 82, 176, 54 },
    { "amp.power", 231, 58, 110, 20 },
    { "amp.previous", 364, 58, 20, 20 },
    { "amp.next", 388, 58, 20, 20 },
    { "amp.name", 232, 82, 176, 54 },
    { "cabinet.power", 439, 58, 110, 20 },
    { "cabinet.previous", 572, 58, 20, 20 },
    { "cabinet.next", 596, 58, 20, 20 },
    { "cabinet.name", 440, 82, 176, 54 },
    { "logo", 2, 0, 222, 60 },
    { "preset.previous", 232, 11, 22, 22 },
    { "preset", 258, 7, 336, 30 },
    { "preset.next", 598, 11, 22, 22 },
    { "delayOn", 343, 157, 110, 20 },
    { "reverbOn", 343, 277, 110, 20 },
    { "meter", 32, 298, 280, 18 },
    { "levelMatch", 32, 350, 92, 20 },
    { "makerLink", 244, 350, 70, 20 },
    { "serviceLink", 400, 385, 228, 13 },
};

/** A design number at a window width, rounded half up. */
int scaledReference (int designUnits, int width)
{
    // Worked example: at width 480, 24 units give 18 + 0.5, floored to 18, and 62 units give 46.5
    // + 0.5 = 47. At width 1056, 24 units give 39.6 + 0.5, floored to 40.
    return (int) std::floor ((double) designUnits * width / 640.0 + 0.5);
}

TEST_F (EditorTest, EveryControlSitsOnTheDesignGridAtTwoScales)
{
    open();
    for (const int width : { 480, 1056 })
    {
        SCOPED_TRACE (width);
        // The height keeps the 640 by 400 ratio: 300 at width 480 and 660 at width 1056.
        editor->setSize (width, width * 400 / 640);
        for (const auto& r : designGrid)
        {
            const juce::Rectangle<int> expected (scaledReference (r.x, width), scaledReference (r.y, width),
                                                 scaledReference (r.w, width), scaledReference (r.h, width));
            EXPECT_EQ (editor->findChildWithID (r.id)->getBounds(), expected) << r.id;
        }

        // The four display buttons carry the same factor as the layout: 0.75 at width 480 and 1.65
        // at width 1056.
        const float s = (float) width / 640.0f;
        for (const char* display : { "preset", "pedal.name", "amp.name", "cabinet.name" })
            EXPECT_FLOAT_EQ (button (display).scale, s) << display;
    }

    // Both flags start true, so the checks pass only if the query writes false into each.
    bool logoTakesClicks = true, logoChildrenTakeClicks = true;
    child<FlameLogo> ("logo").getInterceptsMouseClicks (logoTakesClicks, logoChildrenTakeClicks);
    EXPECT_FALSE (logoTakesClicks);
    EXPECT_FALSE (logoChildrenTakeClicks);
}

/** True when the identifier names a row of the amp's parameter table. */
bool isTableParameter (const juce::String& id)
{
    // A linear search over the table. It is used only to check the sliders' component IDs.
    for (const auto& row : BrakTarnProcessor::parameterTable())
        if (row.id == id)
            return true;
    return false;
}

TEST_F (EditorTest, EveryControlDrivesARowOfTheParameterTable)
{
    open();
    const auto& table = BrakTarnProcessor::parameterTable();

    // Each knob follows its row's parameter from one end of the range to the other.
    for (const auto& spec : knobTable)
    {
        SCOPED_TRACE (spec.caption);
        // The enum value is used as an index into the table, so it must fall within 0 to numParams
        // - 1.
        ASSERT_GE ((int) spec.parameter, 0);
        ASSERT_LT ((int) spec.parameter, (int) BrakTarnProcessor::numParams);
        const auto& row = table[(size_t) spec.parameter];
        EXPECT_EQ (spec.parameterId, row.id);
        auto* parameter = processor->parameters.getParameter (spec.parameterId);
        ASSERT_NE (parameter, nullptr);
        auto& slider = knob (spec.parameterId);
        // A normalised value of 1 must put the slider at the row's end in plain units, and 0 at
        // its start.
        parameter->setValueNotifyingHost (1.0f);
        EXPECT_FLOAT_EQ ((float) slider.getValue(), row.end);
        parameter->setValueNotifyingHost (0.0f);
        EXPECT_FLOAT_EQ ((float) slider.getValue(), row.start);
    }

    // Each switch (the slot switches are "<slot>.power") follows its row's parameter.
    const char* const slotIds[] { "pedal", "amp", "cabinet" };
    std::vector<std::pair<juce::String, SwitchSpec>> switches;
    for (size_t slot = 0; slot < slotSwitchTable.size(); ++slot)
        switches.emplace_back (juce::String (slotIds[slot]) + ".power", slotSwitchTable[slot]);
    for (const auto& spec : switchTable)
        switches.emplace_back (spec.parameterId, spec);

    for (const auto& [controlId, spec] : switches)
    {
        SCOPED_TRACE (controlId);
        ASSERT_GE ((int) spec.parameter, 0);
        ASSERT_LT ((int) spec.parameter, (int) BrakTarnProcessor::numParams);
        EXPECT_EQ (spec.parameterId, table[(size_t) spec.parameter].id);
        auto* parameter = processor->parameters.getParameter (spec.parameterId);
        ASSERT_NE (parameter, nullptr);
        auto& control = button (controlId);
        parameter->setValueNotifyingHost (1.0f);
        EXPECT_TRUE (control.getToggleState());
        parameter->setValueNotifyingHost (0.0f);
        EXPECT_FALSE (control.getToggleState());
    }

    // No slider of the window names a parameter the table lacks.
    int sliders = 0;
    // Only the editor's direct children are counted. Equal counts, plus every ID found in the
    // table, mean the sliders and the knob table match one for one.
    for (auto* c : editor->getChildren())
        if (dynamic_cast<juce::Slider*> (c) != nullptr)
        {
            ++sliders;
            EXPECT_TRUE (isTableParameter (c->getComponentID())) << c->getComponentID();
        }
    EXPECT_EQ (sliders, (int) knobTable.size());
}

TEST_F (EditorTest, TheWidthIsStoredOnceTheOpeningSizeIsSetAndOnEveryResizeAfter)
{
    struct WidthRecorder : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override
        {
            if (property.toString() == "windowWidth")
                widths.push_back ((int) tree.getProperty (property));
        }
        std::vector<int> widths;
    } recorder;

    // The listener is attached before the editor exists, so every write made during construction
    // is recorded.
    processor = std::make_unique<BrakTarnProcessor>();
    processor->parameters.state.addListener (&recorder);
    editor = std::make_unique<BrakTarnEditor> (*processor);

    ASSERT_EQ (recorder.widths.size(), 1u) << "intermediate sizes were stored";
    EXPECT_EQ (recorder.widths[0], editor->getWidth());
    EXPECT_EQ (editor->getHeight(), editor->getWidth() * 400 / 640);
    // With no display to fit, the editor opens at the default width of 1056, and 1056 * 400 / 640
    // gives 660.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1056, 660));

    editor->setSize (800, 500);
    EXPECT_EQ (recorder.widths.back(), 800);
    processor->parameters.state.removeListener (&recorder);

    // A stored width below the minimum opens at the minimum.
    editor.reset();
    processor->parameters.state.setProperty ("windowWidth", 300, nullptr);
    editor = std::make_unique<BrakTarnEditor> (*processor);
    // A stored 300 is raised to the minimum of 480, and the raised value is written back to the
    // state.
    EXPECT_EQ (editor->getWidth(), 480);
    EXPECT_EQ ((int) processor->parameters.state.getProperty ("windowWidth"), 480);
}

TEST_F (EditorTest, HeldPeaksFallByAFactorPerTickAndDriveTheLogo)
{
    open();
    auto& meter = child<LevelMeter> ("meter");
    auto& logo = child<FlameLogo> ("logo");

    processor->peakLeft = 1.0f;
    processor->peakRight = 0.5f;
    // One tick takes the stored peaks as the held values and resets the processor's peaks to zero.
    editor->timerCallback();
    EXPECT_FLOAT_EQ (meter.peaks[0], 1.0f);
    EXPECT_FLOAT_EQ (meter.peaks[1], 0.5f);
    EXPECT_FLOAT_EQ (logo.level, 1.0f);
    EXPECT_EQ (processor->peakLeft.load(), 0.0f) << "the editor takes the peak";

    // Silence: the held peak falls by 0.86 per 33 ms tick; the logo reaches 0 at -48 dB,
    // 20 log10 (0.86^k) = -48 after 36.6 ticks (about 1.2 s).
    for (int tick = 1; tick <= 40; ++tick)
    {
        editor->timerCallback();
        const double held = std::pow (0.86, tick);
        // The logo maps decibels linearly from -48 dB to 0 and from -6 dB to 1, clamped. Tick 1:
        // 20 log10 0.86 is about -1.31 dB, giving (46.69) / 42, about 1.11, clamped to 1. The
        // clamp holds until about tick 4.6.
        const double level = juce::jlimit (0.0, 1.0, (20.0 * std::log10 (held) + 48.0) / 42.0);
        ASSERT_NEAR (meter.peaks[0], held, 1e-5 * held) << tick;
        ASSERT_NEAR (meter.peaks[1], 0.5 * held, 1e-5 * held) << tick;
        ASSERT_NEAR (logo.level, level, 1e-4) << tick;
    }
    // After 40 ticks the held peak is about -52 dB, below -48, so the logo level is exactly zero.
    EXPECT_EQ (logo.level, 0.0f);
}

TEST_F (EditorTest, SlotAndPresetReadOutsFollowTheProcessor)
{
    // Underscores in the file and folder names become spaces, with a double underscore collapsing
    // into one space: "My__Amp_Name" reads as "My Amp Name".
    const auto amp = lib.addCapture ("amps/Big_Pack__Two/My__Amp_Name.nam");
    open();

    auto& pedal = button ("pedal.name");
    EXPECT_EQ (pedal.text, "Click to choose");
    EXPECT_EQ (pedal.caption, "Empty");
    EXPECT_TRUE (pedal.placeholder);

    // Changes made elsewhere (a host, a deferred program change) arrive with the change counter.
    ASSERT_TRUE (processor->loadSlotFile (Slot::amp, amp));
    EXPECT_NE (button ("amp.name").text, "My Amp Name");
    editor->timerCallback();
    EXPECT_EQ (button ("amp.name").text, "My Amp Name");
    EXPECT_EQ (button ("amp.name").caption, "Big Pack Two");
    EXPECT_FALSE (button ("amp.name").placeholder);
    // A slot loaded by hand leaves the rig unnamed, so the preset read-out shows "Custom rig".
    EXPECT_EQ (button ("preset").text, "Custom rig");
    EXPECT_EQ (button ("preset").caption, "Preset");

    processor->loadFactoryRig (3);
    editor->timerCallback();
    EXPECT_EQ (button ("preset").text, factoryRigs()[3].name);

    // A library without packs: empty slots ask for it, a loaded slot still shows its file.
    processor->setLibraryRoot (juce::File (lib.outside.path().string()));
    editor->timerCallback();
    EXPECT_EQ (button ("pedal.name").text, "Library not found - click to locate it");
    EXPECT_EQ (button ("pedal.name").caption, "No library");
    EXPECT_TRUE (button ("pedal.name").placeholder);
    EXPECT_EQ (button ("amp.name").text, "My Amp Name");
}

TEST_F (EditorTest, TheStatusLineShowsTheLastErrorUntilAnOperationSucceeds)
{
    const auto amp = lib.addCapture ("amps/Pack/Good.nam");
    const auto broken = lib.addBroken ("amps/Pack/Broken.nam");
    open();
    // While there is no error, the status line shows the version string.
    EXPECT_EQ (editor->getStatusText(), BRAKTARN_SHOWN_VERSION);

    EXPECT_TRUE (child<juce::HyperlinkButton> ("makerLink").isVisible());

    editor->loadIntoSlot (Slot::amp, broken);
    EXPECT_EQ (editor->getStatusText(), processor->getLastError());
    EXPECT_TRUE (editor->getStatusText().isNotEmpty());
    EXPECT_NE (editor->getStatusText(), BRAKTARN_SHOWN_VERSION);
    EXPECT_FALSE (child<juce::HyperlinkButton> ("makerLink").isVisible()) << "the wide status line covers the link";

    // A successful load clears the error, and the link appears again.
    editor->loadIntoSlot (Slot::amp, amp);
    EXPECT_EQ (editor->getStatusText(), BRAKTARN_SHOWN_VERSION);
    EXPECT_TRUE (child<juce::HyperlinkButton> ("makerLink").isVisible());
}

TEST_F (EditorTest, KnobsShowTheirParametersAndReturnToTheDefaultOnDoubleClick)
{
    open();
    const struct
    {
        const char* id;
        double defaultValue;
    } knobs[] {
        { "input", 0.0 },
        { "gate", -90.0 },
        { "boost", 0.0 },
        { "output", 0.0 },
        { "delayTime", 380.0 },
        { "delayFeedback", 30.0 },
        { "delayMix", 20.0 },
        { "reverbDecay", 2.0 },
        { "reverbMix", 20.0 },
    };
    for (const auto& k : knobs)
    {
        auto& slider = knob (k.id);
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled()) << k.id;
        EXPECT_NEAR (slider.getDoubleClickReturnValue(), k.defaultValue, 1e-6) << k.id;
        // The knob shows the parameter's plain value, not its normalised one.
        EXPECT_NEAR (slider.getValue(), processor->parameters.getRawParameterValue (k.id)->load(), 1e-6) << k.id;
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    }

    // Turning a knob sets its parameter in plain units.
    knob ("delayTime").setValue (437.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("delayTime")->load(), 437.0f);
}

TEST_F (EditorTest, HostAutomationMovesControlsAndRightClicksNeverDo)
{
    open();
    auto& input = knob ("input");
    auto& delayOn = button ("delayOn");
    const bool delayWasOn = delayOn.getToggleState();

    // The host sets parameters from its own thread; the controls follow on the message thread.
    std::thread host ([this, delayWasOn] {
        auto& parameters = processor->parameters;
        parameters.getParameter ("input")->setValueNotifyingHost (parameters.getParameter ("input")->convertTo0to1 (12.0f));
        parameters.getParameter ("delayOn")->setValueNotifyingHost (delayWasOn ? 0.0f : 1.0f);
    });
    host.join();
    // The dispatch loop is polled at most 100 times for 10 ms each, about 1 s, until both controls
    // reflect the host's values.
    for (int i = 0; i < 100 && (input.getValue() != 12.0 || delayOn.getToggleState() == delayWasOn); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_DOUBLE_EQ (input.getValue(), 12.0);
    EXPECT_NE (delayOn.getToggleState(), delayWasOn);

    // Builds a press at the given point with the given buttons. The event time and the press time
    // are the same, and the click count is 1.
    const auto mouse = [] (juce::Component& c, juce::ModifierKeys mods, juce::Point<float> at) {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, now, { 5.0f, 5.0f }, now, 1, false);
    };
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

    // A right-button press and drag moves neither a knob nor a switch.
    input.mouseDown (mouse (input, right, { 5.0f, 5.0f }));
    input.mouseDrag (mouse (input, right, { 5.0f, -60.0f }));
    input.mouseUp (mouse (input, right, { 5.0f, -60.0f }));
    input.mouseDoubleClick (mouse (input, right, { 5.0f, -60.0f }));
    EXPECT_DOUBLE_EQ (input.getValue(), 12.0);

    const bool delayState = delayOn.getToggleState();
    delayOn.mouseDown (mouse (delayOn, right, { 5.0f, 5.0f }));
    delayOn.mouseUp (mouse (delayOn, right, { 5.0f, 5.0f }));
    EXPECT_EQ (delayOn.getToggleState(), delayState);

    // The left button still drags the knob.
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    // The same upward drag with the left button must raise the value above 12.
    input.mouseDown (mouse (input, left, { 5.0f, 5.0f }));
    input.mouseDrag (mouse (input, left, { 5.0f, -60.0f }));
    input.mouseUp (mouse (input, left, { 5.0f, -60.0f }));
    EXPECT_GT (input.getValue(), 12.0);
}

//==============================================================================
TEST_F (EditorTest, OpeningClosingAndResizingWhileAudioRunsNeverAllocatesOnTheAudioThread)
{
    lib.addCabinet ("cabs/Pack/Room.wav");
    processor = std::make_unique<BrakTarnProcessor>();
    processor->prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, allocations { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (7);
        // Four warm-up blocks run before the allocation counter exists, so their work is not
        // counted.
        for (int i = 0; i < 4; ++i)
            processor->processBlock (buffer, midi); // first blocks may take the first hand-offs
        testsupport::ScopedAllocationCounter counter;
        while (! stop)
        {
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 256; ++n)
                    buffer.setSample (c, n, 0.5f * random.nextFloat() - 0.25f);
            processor->processBlock (buffer, midi);
            ++blocks;
        }
        // Allocations and frees are added together, so either kind on the audio loop fails the
        // test.
        allocations = counter.allocations() + counter.frees();
    });

    juce::Image canvas (juce::Image::ARGB, 1600, 1000, false);
    // Twelve rounds each open an editor, resize and paint it at three widths with a timer tick,
    // and then close it. Round 5 also loads a cabinet while audio runs.
    for (int round = 0; round < 12; ++round)
    {
        editor = std::make_unique<BrakTarnEditor> (*processor);
        for (const int width : { 480, 731, 1056 })
        {
            editor->setSize (width, width * 400 / 640);
            // The canvas is 1600 by 1000, larger than the widest size painted here, 1056 by 660.
            juce::Graphics g (canvas);
            editor->paintEntireComponent (g, true);
            editor->timerCallback();
        }
        if (round == 5)
            editor->loadIntoSlot (Slot::cabinet, lib.file ("cabs/Pack/Room.wav"));
        editor.reset();
    }

    // The audio thread must process 20 more blocks after the last editor has closed, so any
    // hand-off the editors caused is taken inside the counted loop.
    const auto before = blocks.load();
    while (blocks.load() < before + 20)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ (allocations.load(), 0);
}

TEST_F (EditorTest, ClosingTheEditorWhileACabinetStillBuildsLeavesTheProcessorPlayingIt)
{
    const auto cabinet = lib.addCabinet ("cabs/Pack/Small_Room.wav", 0.9f);
    processor = std::make_unique<BrakTarnProcessor>();
    makeNeutral (*processor);
    // With every other switch off, only the cabinet's response can spread the impulse past sample
    // 0.
    setParameter (*processor, "cabOn", 1.0f);
    processor->prepareToPlay (48000.0, 64);

    editor = std::make_unique<BrakTarnEditor> (*processor);
    editor->loadIntoSlot (Slot::cabinet, cabinet);
    editor.reset(); // the convolution is still building the response on its own thread

    // An impulse comes back shaped by the cabinet once the response is in place.
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    bool shaped = false;
    // Up to 400 attempts, 5 ms apart, allow the response about 2 s to build.
    for (int attempt = 0; attempt < 400 && ! shaped; ++attempt)
    {
        block.clear();
        block.setSample (0, 0, 1.0f);
        block.setSample (1, 0, 1.0f);
        processor->processBlock (block, midi);
        shaped = std::abs (block.getSample (0, 1)) > 1e-4f;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_TRUE (shaped);

    // A new editor reads the cabinet's name from the processor, which proves the load outlived the
    // editor that started it.
    editor = std::make_unique<BrakTarnEditor> (*processor);
    EXPECT_EQ (button ("cabinet.name").text, "Small Room");
}
} // namespace
