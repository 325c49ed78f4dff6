#include "guitar_plugin/GuitarEditor.h"

#include "guitar_plugin/FactoryStyle.h"
#include "guitar_plugin/GuitarEditorLayout.h"
#include "plugin_kit/ArtBackground.h"
#include "plugin_kit/BuildVersion.h"
#include "plugin_kit/SectionPanel.h"
#include "plugin_kit/StateKeys.h"

#include <cmath>

namespace Grid = GuitarEditorGrid;

namespace
{
constexpr int timerIntervalMs = 33;
const juce::Identifier windowWidthProperty { StateKeys::windowWidth };

/** The identifier of a row of the processor's parameter table. */
const juce::String& parameterId (GuitarProcessor::Param parameter)
{
    return GuitarProcessor::parameterTable()[(size_t) parameter].id;
}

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

/** A design rectangle at the window's width, with this editor's rounding. */
juce::Rectangle<int> placed (juce::Rectangle<float> design, int windowWidth)
{
    return scaledBounds (design, windowWidth, PixelRounding::singlePrecisionHalfToEven);
}

/** Where the read-out of a knob is drawn, under its caption, at scale s. */
juce::Rectangle<float> readoutArea (int index, float s)
{
    return scaledDesign (Grid::knobReadout (index), s);
}
} // namespace

//==============================================================================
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
    link.setColour (juce::HyperlinkButton::textColourId, Palette::dimText);
    link.setComponentID ("link");
    addAndMakeVisible (link);
    lastLoadStatus = guitar.getLoadStatus();
    statusChanged();

    const auto limits = currentWindowWidthLimits();
    setResizable (true, true);
    setResizeLimits (limits.minimum, windowHeightFor (limits.minimum), limits.maximum, windowHeightFor (limits.maximum));
    getConstrainer()->setFixedAspectRatio ((double) DesignGrid::width / DesignGrid::height);

    juce::var storedWidth;
    {
        // Tried only: while a host restores on its own thread the window opens at the usual size.
        const juce::ScopedTryLock lock (guitar.getStateLock());
        if (lock.isLocked())
            storedWidth = guitar.parameters.state.getProperty (windowWidthProperty);
    }
    const int width = openingWindowWidth (storedWidth, limits);
    setSize (width, windowHeightFor (width));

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
    return Grid::knobTable[(size_t) index].parameter;
}

void GuitarEditor::setupKnob (int index)
{
    auto& knob = knobs[(size_t) index];
    auto& slider = knob.slider;
    const juce::String id (parameterId (Grid::knobTable[(size_t) index].parameter));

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
    repaint (readoutArea (index, designScale (getWidth())).getSmallestIntegerContainer());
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
    const int width = getWidth();
    const float s = designScale (width);
    const auto place = [width] (juce::Component& c, juce::Rectangle<float> design) { c.setBounds (placed (design, width)); };

    place (fretboard, Grid::fretboard);
    place (logo, Grid::logo);
    place (stylePrevious, Grid::stylePrevious);
    place (styleDisplay, Grid::style);
    place (styleNext, Grid::styleNext);
    place (link, Grid::link);
    place (pickupChooser.previous, Grid::pickupPrevious);
    place (pickupChooser.main, Grid::pickup);
    place (pickupChooser.next, Grid::pickupNext);
    place (leadButton, Grid::lead);
    place (chordsButton, Grid::chords);
    place (legatoChooser.previous, Grid::legatoPrevious);
    place (legatoChooser.main, Grid::legato);
    place (legatoChooser.next, Grid::legatoNext);

    for (int i = 0; i < numKnobs; ++i)
        place (knobs[(size_t) i].slider, Grid::knobBounds (i));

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
    const float W = (float) width, s = designScale (width);
    background = juce::Image (juce::Image::RGB, juce::jmax (1, width), juce::jmax (1, height), false);
    juce::Graphics g (background);

    drawArtBackground (g, { 0.0f, 0.0f, W, (float) height }, s, "guitar");

    drawHeaderBand (g, scaledDesign (Grid::header, s), s);

    for (const auto& panel : Grid::panels)
        drawSectionPanel (g, scaledDesign (panel.area, s), s, AccentFade::alongStrip);

    g.setColour (Palette::dimText);
    g.setFont (uiFont (11.0f * s, juce::Font::bold, 0.14f));
    for (const auto& panel : Grid::panels)
        if (panel.caption != nullptr)
            g.drawText (panel.caption, scaledDesign (Grid::panelCaption (panel), s), juce::Justification::centredLeft);

    g.setColour (Palette::lightText.withAlpha ((juce::uint8) 217));
    g.setFont (uiFont (9.5f * s, juce::Font::bold, 0.12f));
    for (int i = 0; i < numKnobs; ++i)
        g.drawText (Grid::knobTable[(size_t) i].caption, scaledDesign (Grid::knobCaption (i), s), juce::Justification::centred);

    addGrain (background);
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
    const float s = designScale (width);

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
        g.setColour (slider.isMouseOverOrDragging() ? Palette::highlight : Palette::dimText);
        g.drawText (knobReadout (i, (float) slider.getValue()), area, juce::Justification::centred);
    }

    const auto text = getStatusText();
    const bool idle = problem.isEmpty() && lastLoadStatus == sampleLoadLoaded;
    const auto statusArea = placed (Grid::statusLine (idle), width);
    if (! g.clipRegionIntersects (statusArea))
        return;

    const auto colour = problem.isNotEmpty()                  ? Palette::errorText
                        : lastLoadStatus == sampleLoadLoading ? Palette::highlight
                        : lastLoadStatus == sampleLoadFailed  ? Palette::errorText
                                                              : Palette::muted;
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
                                   ? juce::String (factoryStyles[(size_t) program].name)
                                   : juce::String(),
                               "Playing style");
}
