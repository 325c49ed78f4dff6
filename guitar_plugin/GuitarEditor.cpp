#include "guitar_plugin/GuitarEditor.h"

#include "guitar_plugin/FactoryStyle.h"
#include "plugin_kit/ArtBackground.h"
#include "plugin_kit/BuildVersion.h"
#include "plugin_kit/SectionPanel.h"
#include "plugin_kit/StateKeys.h"

#include <cmath>

namespace
{
constexpr int timerIntervalMs = 33;
const juce::Identifier windowWidthProperty { StateKeys::windowWidth };

struct KnobRow
{
    GuitarProcessor::Param parameter;
    const char* caption;
};

using P = GuitarProcessor;
constexpr KnobRow knobRows[GuitarEditor::numKnobs] = {
    { P::pBendTime, "BEND TIME" }, { P::pStrum, "STRUM" },     { P::pRelease, "RELEASE" }, { P::pMute, "PALM MUTE" },
    { P::pVibDepth, "DEPTH" },     { P::pVibRate, "RATE" },    { P::pVibDelay, "DELAY" },  { P::pTone, "TONE" },
    { P::pVolume, "VOLUME" },      { P::pWheelRange, "WHEEL" },
};

/** The identifier of a row of the processor's parameter table. */
const juce::String& parameterId (GuitarProcessor::Param parameter)
{
    return GuitarProcessor::parameterTable()[(size_t) parameter].id;
}

struct Panel
{
    juce::Rectangle<float> area;
    const char* caption; ///< none for the fretboard's panel
};

const Panel panels[] = {
    { { 16.0f, 52.0f, 608.0f, 88.0f }, nullptr },
    { { 16.0f, 148.0f, 312.0f, 236.0f }, "PLAYING" },
    { { 336.0f, 148.0f, 288.0f, 114.0f }, "VIBRATO" },
    { { 336.0f, 270.0f, 288.0f, 114.0f }, "GUITAR" },
};

/** The sparks of every guitar editor in this module draw from one generator. */
juce::Random& sparkGenerator()
{
    static juce::Random generator (11);
    return generator;
}

/** Nearest whole number, halves to even. */
int roundHalfEven (float v)
{
    return (int) std::nearbyint (v);
}

juce::Rectangle<int> scaled (float x, float y, float w, float h, float s)
{
    return { juce::roundToInt (x * s), juce::roundToInt (y * s), juce::roundToInt (w * s), juce::roundToInt (h * s) };
}

/** Where the read-out of a knob is drawn, under its caption. */
juce::Rectangle<float> readoutArea (int index, float s)
{
    const auto k = GuitarEditor::knobBounds (index);
    return { (k.getX() - 20.0f) * s, (k.getBottom() + 12.0f) * s, (k.getWidth() + 40.0f) * s, 12.0f * s };
}
} // namespace

//==============================================================================
juce::Rectangle<float> GuitarEditor::knobBounds (int index)
{
    if (index < 4)
        return { 28.0f + 78.0f * (float) index, 258.0f, 54.0f, 54.0f };
    if (index < 7)
        return { 359.0f + 96.0f * (float) (index - 4), 178.0f, 50.0f, 50.0f };
    return { 359.0f + 96.0f * (float) (index - 7), 300.0f, 50.0f, 50.0f };
}

juce::String GuitarEditor::knobReadout (int index, float v)
{
    const auto whole = [v] (const char* unit) { return juce::String (roundHalfEven (v)) + unit; };
    const auto oneDecimal = [] (float value, const char* unit) { return juce::String (value, 1) + unit; };

    switch (index)
    {
        case 0: return whole (" ms");
        case 1: return v < 0.25f ? juce::String ("OFF") : oneDecimal (v, " ms");
        case 2: return whole (" ms");
        case 3: return v < 0.5f ? juce::String ("OFF") : whole (" %");
        case 4: return v < 0.5f ? juce::String ("OFF") : whole (" cents");
        case 5: return oneDecimal (v, " Hz");
        case 6: return whole (" ms");
        case 7: return whole (" %");
        case 8: return juce::String (v > 0.04f ? "+" : "") + oneDecimal (std::abs (v) < 0.05f ? 0.0f : v, " dB");
        case 9: return whole (roundHalfEven (v) == 1 ? " semitone" : " semitones");
        default: return {};
    }
}

GuitarEditor::WidthLimits GuitarEditor::windowWidthLimits (std::optional<juce::Rectangle<int>> displayArea)
{
    int largest = 1600;
    if (displayArea.has_value())
        largest = juce::jmin (largest, (int) (0.85 * displayArea->getWidth()),
                              (int) (0.85 * displayArea->getHeight() * designWidth / designHeight));
    return { juce::jmin (480, largest), largest };
}

//==============================================================================
GuitarEditor::GuitarEditor (GuitarProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), guitar (processorToEdit)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);

    for (int i = 0; i < numKnobs; ++i)
        setupKnob (i);

    setupChooser (pickupChooser, parameterId (pickupParameter), "Pickup");
    setupChooser (legatoChooser, parameterId (legatoParameter), "When keys overlap");

    leadButton.setTexts ("LEAD", {});
    chordsButton.setTexts ("CHORDS", {});
    leadButton.setComponentID ("lead");
    chordsButton.setComponentID ("chords");
    addAndMakeVisible (leadButton);
    addAndMakeVisible (chordsButton);

    if (auto* mode = guitar.parameters.getParameter (parameterId (modeParameter)))
    {
        const auto showMode = [this] (float value) {
            leadButton.setToggleState (value < 0.5f, juce::dontSendNotification);
            chordsButton.setToggleState (value >= 0.5f, juce::dontSendNotification);
        };
        modeAttachment = std::make_unique<juce::ParameterAttachment> (*mode, showMode);
        modeAttachment->sendInitialUpdate();

        // A click toggles the pill; choosing the mode already set changes no parameter, so the
        // pills are shown from the parameter again either way.
        const auto chooseMode = [this, mode, showMode] (float value) {
            modeAttachment->setValueAsCompleteGesture (value);
            showMode (mode->convertFrom0to1 (mode->getValue()));
        };
        leadButton.onClick = [chooseMode] { chooseMode (0.0f); };
        chordsButton.onClick = [chooseMode] { chooseMode (1.0f); };
        automationMenu.attach (leadButton, mode);
        automationMenu.attach (chordsButton, mode);
    }

    fretboard.setComponentID ("fretboard");
    addAndMakeVisible (fretboard);
    logo.badge = "GUITAR";
    logo.setComponentID ("logo");
    addAndMakeVisible (logo);

    styleDisplay.setComponentID ("style");
    stylePrevious.setComponentID ("style.previous");
    styleNext.setComponentID ("style.next");
    styleDisplay.onClick = [this] { showStyleMenu(); };
    stylePrevious.onClick = [this] { stepPreset (-1); };
    styleNext.onClick = [this] { stepPreset (+1); };
    addAndMakeVisible (stylePrevious);
    addAndMakeVisible (styleDisplay);
    addAndMakeVisible (styleNext);

    // The maker's site, under a top-level domain that is reserved and never registered
    // (".example" would not fit the link's place at its font).
    link.setButtonText ("ostrel.test");
    link.setURL (juce::URL ("https://ostrel.test/"));
    link.setTooltip ("Ostrel's web site");
    link.setColour (juce::HyperlinkButton::textColourId, palette[11]);
    link.setComponentID ("link");
    addAndMakeVisible (link);
    lastLoadStatus = guitar.getLoadStatus();
    statusChanged();

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto limits = windowWidthLimits (display != nullptr ? std::optional (display->userArea) : std::nullopt);
    setResizable (true, true);
    setResizeLimits (limits.smallest, limits.smallest * designHeight / designWidth,
                     limits.largest, limits.largest * designHeight / designWidth);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / designHeight);

    int storedWidth = defaultWidth;
    {
        // Tried only: while a host restores on its own thread the window opens at the usual size.
        const juce::ScopedTryLock lock (guitar.getStateLock());
        if (lock.isLocked())
            storedWidth = (int) guitar.parameters.state.getProperty (windowWidthProperty, defaultWidth);
    }
    const int width = juce::jlimit (limits.smallest, limits.largest, storedWidth);
    setSize (width, width * designHeight / designWidth);

    sizeRestored = true;
    storeWindowWidth();

    startTimer (timerIntervalMs);
}

GuitarEditor::~GuitarEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
    fileChooser.reset();
}

GuitarProcessor::Param GuitarEditor::knobParameter (int index)
{
    return knobRows[index].parameter;
}

void GuitarEditor::setupKnob (int index)
{
    auto& knob = knobs[(size_t) index];
    auto& slider = knob.slider;
    const juce::String id (parameterId (knobRows[index].parameter));

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    slider.setComponentID (id);
    addAndMakeVisible (slider);

    auto* parameter = guitar.parameters.getParameter (id);
    if (parameter != nullptr)
    {
        knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (guitar.parameters, id, slider);
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
    }

    // Only the read-out under the knob changes with its value, a drag or the mouse over it.
    slider.onValueChange = [this, index] { repaintReadout (index); };
    slider.onHoverOrDragChange = [this, index] { repaintReadout (index); };
    automationMenu.attach (slider, parameter);
}

void GuitarEditor::repaintReadout (int index)
{
    repaint (readoutArea (index, (float) getWidth() / designWidth).getSmallestIntegerContainer());
}

void GuitarEditor::setupChooser (Chooser& c, const juce::String& parameterId, const juce::String& title)
{
    c.title = title;
    c.parameter = guitar.parameters.getParameter (parameterId);
    c.main.setComponentID (parameterId);
    c.previous.setComponentID (parameterId + ".previous");
    c.next.setComponentID (parameterId + ".next");
    addAndMakeVisible (c.previous);
    addAndMakeVisible (c.main);
    addAndMakeVisible (c.next);

    if (c.parameter == nullptr)
    {
        for (auto* button : { &c.previous, &c.main, &c.next })
            button->setEnabled (false);
        return;
    }

    c.attachment = std::make_unique<juce::ParameterAttachment> (*c.parameter, [&c] (float) {
        c.main.setTexts (c.parameter->getCurrentValueAsText(), c.title);
    });
    c.attachment->sendInitialUpdate();
    c.previous.onClick = [this, &c] { stepChooser (c, -1); };
    c.next.onClick = [this, &c] { stepChooser (c, +1); };
    c.main.onClick = [this, &c] { showChooserMenu (c); };
    automationMenu.attach (c.main, c.parameter);
}

void GuitarEditor::stepChooser (Chooser& c, int step)
{
    if (c.parameter == nullptr || c.attachment == nullptr)
        return;

    const int n = juce::jmax (1, c.parameter->getNumSteps());
    const int i = juce::roundToInt (c.parameter->convertFrom0to1 (c.parameter->getValue()));
    c.attachment->setValueAsCompleteGesture ((float) (((i + step) % n + n) % n));
}

//==============================================================================
void GuitarEditor::resized()
{
    const float s = (float) getWidth() / designWidth;
    const auto place = [s] (juce::Component& c, float x, float y, float w, float h) { c.setBounds (scaled (x, y, w, h, s)); };

    place (fretboard, 26, 56, 588, 76);
    place (logo, 2, 0, 306, 60);
    place (stylePrevious, 352, 11, 22, 22);
    place (styleDisplay, 378, 7, 216, 30);
    place (styleNext, 598, 11, 22, 22);
    place (link, 244, 351, 70, 20);
    place (pickupChooser.previous, 28, 177, 20, 20);
    place (pickupChooser.main, 52, 172, 240, 30);
    place (pickupChooser.next, 296, 177, 20, 20);
    place (leadButton, 28, 213, 56, 22);
    place (chordsButton, 88, 213, 66, 22);
    place (legatoChooser.previous, 162, 214, 20, 20);
    place (legatoChooser.main, 186, 209, 106, 30);
    place (legatoChooser.next, 296, 214, 20, 20);

    for (int i = 0; i < numKnobs; ++i)
    {
        const auto k = knobBounds (i);
        place (knobs[(size_t) i].slider, k.getX(), k.getY(), k.getWidth(), k.getHeight());
    }

    for (auto* display : { &pickupChooser.main, &legatoChooser.main, &styleDisplay })
        display->scale = s;

    link.setFont (uiFont (10.5f * s, juce::Font::bold, 0.0f), false, juce::Justification::centredRight);
    logo.setInterceptsMouseClicks (false, false);

    if (sizeRestored)
        storeWindowWidth();
}

void GuitarEditor::storeWindowWidth()
{
    // Tried, never waited for: a restore holding the lock on a host's thread may take a while.
    const juce::ScopedTryLock lock (guitar.getStateLock());
    widthStorePending = ! lock.isLocked();

    if (lock.isLocked() && (int) guitar.parameters.state.getProperty (windowWidthProperty, -1) != getWidth())
        guitar.parameters.state.setProperty (windowWidthProperty, getWidth(), nullptr);
}

//==============================================================================
void GuitarEditor::renderBackground (int width, int height)
{
    const float W = (float) width, s = W / designWidth;
    background = juce::Image (juce::Image::RGB, juce::jmax (1, width), juce::jmax (1, height), false);
    juce::Graphics g (background);

    drawArtBackground (g, { 0.0f, 0.0f, W, (float) height }, s, "guitar");

    // Header band and its orange rule
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a1716).withAlpha ((juce::uint8) 230), 0.0f, 0.0f,
                                             juce::Colour (0xff0d0c0c).withAlpha ((juce::uint8) 204), 0.0f, 44.0f * s, false));
    g.fillRect (0.0f, 0.0f, W, 44.0f * s);
    const float line = juce::jmax (1.2f * s, 1.0f);
    g.setGradientFill (juce::ColourGradient (palette[5].withAlpha ((juce::uint8) 230), 0.0f, 0.0f,
                                             palette[5].withAlpha ((juce::uint8) 13), W, 0.0f, false));
    g.fillRect (0.0f, 44.0f * s - line, W, line);

    for (const auto& panel : panels)
        drawSectionPanel (g, panel.area * s, s, AccentFade::alongStrip);

    g.setColour (palette[11]);
    g.setFont (uiFont (11.0f * s, juce::Font::bold, 0.14f));
    for (const auto& panel : panels)
        if (panel.caption != nullptr)
            g.drawText (panel.caption, juce::Rectangle<float> ((panel.area.getX() + 14.0f) * s, (panel.area.getY() + 5.0f) * s, 120.0f * s, 20.0f * s),
                        juce::Justification::centredLeft);

    g.setColour (palette[0].withAlpha ((juce::uint8) 217));
    g.setFont (uiFont (9.5f * s, juce::Font::bold, 0.12f));
    for (int i = 0; i < numKnobs; ++i)
    {
        const auto k = knobBounds (i);
        g.drawText (knobRows[i].caption, juce::Rectangle<float> ((k.getX() - 16.0f) * s, (k.getBottom() + 1.0f) * s, (k.getWidth() + 32.0f) * s, 12.0f * s),
                    juce::Justification::centred);
    }

    // Grain: the same every time (a generator seeded afresh for each rebuild).
    juce::Random grain (99);
    const juce::Image::BitmapData pixels (background, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height; ++y)
    {
        auto* bytes = pixels.getLinePointer (y);
        for (int x = 0; x < pixels.width * pixels.pixelStride; ++x)
            bytes[x] = (juce::uint8) juce::jlimit (0, 255, (int) bytes[x] + grain.nextInt (7) - 3);
    }
}

void GuitarEditor::statusChanged()
{
    // An error takes the status line's wide form, which reaches over the link's place: the
    // link steps aside while it shows. (The short loading text never reaches it.)
    link.setVisible (problem.isEmpty() && lastLoadStatus != sampleLoadFailed);
    repaint();
}

juce::String GuitarEditor::getStatusText() const
{
    if (problem.isNotEmpty())
        return problem;

    switch (lastLoadStatus)
    {
        case sampleLoadLoading: return "Loading guitar samples...";
        case sampleLoadFailed:
            return "Guitar samples not found in " + guitar.getSampleFolder().getFullPathName()
                   + "  -  click the pickup read-out to set the library folder";
        case sampleLoadLoaded:
        default: return shownVersion();
    }
}

void GuitarEditor::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    const float s = (float) width / designWidth;

    if (background.getWidth() != juce::jmax (1, width) || background.getHeight() != juce::jmax (1, height))
        renderBackground (width, height);
    g.drawImageAt (background, 0, 0);

    g.setFont (uiFont (10.0f * s, juce::Font::plain, 0.0f));
    for (int i = 0; i < numKnobs; ++i)
    {
        const auto area = readoutArea (i, s);
        if (! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
            continue;
        const auto& slider = knobs[(size_t) i].slider;
        g.setColour (slider.isMouseOverOrDragging() ? palette[6] : palette[11]);
        g.drawText (knobReadout (i, (float) slider.getValue()), area, juce::Justification::centred);
    }

    const auto text = getStatusText();
    const bool idle = problem.isEmpty() && lastLoadStatus == sampleLoadLoaded;
    const juce::Rectangle<int> statusArea (juce::roundToInt (30.0f * s), juce::roundToInt (344.0f * s),
                                           juce::roundToInt ((idle ? 202.0f : 284.0f) * s), juce::roundToInt (34.0f * s));
    if (! g.clipRegionIntersects (statusArea))
        return;

    const auto colour = problem.isNotEmpty() ? palette[4]
                      : lastLoadStatus == sampleLoadLoading ? palette[6]
                      : lastLoadStatus == sampleLoadFailed ? palette[4]
                      : palette[7];
    g.setColour (colour);
    g.setFont (uiFont (9.5f * s, juce::Font::plain, 0.0f));
    g.drawFittedText (text, statusArea, idle ? juce::Justification::centredRight : juce::Justification::centredLeft, 3, 0.9f);
}

//==============================================================================
void GuitarEditor::timerCallback()
{
    const auto shown = guitar.getPublishedFretState().load();
    if (fretboard.show (shown.frets, shown.bend))
        fretboard.repaint();

    if (fretboard.animateSparks (sparkGenerator()))
        fretboard.repaint();

    logo.level = juce::jmin (0.45f * (float) fretboard.soundingCount(), 1.0f);
    logo.tick();

    updateStyleDisplay();

    if (widthStorePending)
        storeWindowWidth();

    const int status = guitar.getLoadStatus();
    if (status != lastLoadStatus)
    {
        lastLoadStatus = status;
        statusChanged();
    }
}

void GuitarEditor::updateStyleDisplay()
{
    // A restore running on a host's thread holds the lock: the display waits for the next tick
    // rather than the window for the restore.
    const juce::ScopedTryLock lock (guitar.getStateLock());
    if (! lock.isLocked())
        return;

    const auto name = guitar.currentPresetName();
    const int program = guitar.getCurrentProgram();
    if (program == lastProgram && name == lastPresetName)
        return;

    lastProgram = program;
    lastPresetName = name;
    if (name.isNotEmpty())
        styleDisplay.setTexts (name, "Your preset");
    else
        styleDisplay.setTexts (juce::isPositiveAndBelow (program, (int) factoryStyles.size())
                                   ? juce::String (factoryStyles[(size_t) program].name) : juce::String(),
                               "Playing style");
}
