/*
 * Builds the guitar plugin's window on the shared editor base: knobs from the layout table, two
 * stepping choosers, lead and chords pills tied to the mode parameter, the fretboard, the logo and
 * the preset controls. The constructor attaches each control to its parameter; a parameter that
 * cannot be found leaves its controls without actions. Each timer tick carries the published frets
 * and bend to the fretboard, steps its sparks, drives the logo from the sounding string count, and
 * polls the load status and, under a try-lock, the error text and preset name. paint draws a
 * cached background, rebuilt only when the size changes, then readouts and the status line.
 */
#include "guitar_plugin/GuitarEditor.h"

#include "guitar_plugin/FactoryStyle.h"
#include "guitar_plugin/GuitarEditorLayout.h"
#include "plugin_kit/ArtBackground.h"
#include "plugin_kit/SectionPanel.h"

namespace Grid = GuitarEditorGrid;

namespace
{
/** The identifier of a row of the processor's parameter table. */
const juce::String& parameterId (GuitarProcessor::Param parameter)
{
    // The enum value indexes the table directly, so it must be a valid row.
    return GuitarProcessor::parameterTable()[(size_t) parameter].id;
}

/** The sparks of every guitar editor in this module draw from one generator. */
juce::Random& sparkGenerator()
{
    // A function-local static, built on first use with a fixed seed, so each process draws the
    // same sequence.
    static juce::Random generator (11);
    return generator;
}
} // namespace

//==============================================================================
juce::String GuitarEditor::knobReadout (int index, float value)
{
    return knobValueText (Grid::knobTable[(size_t) index].kind, value);
}

//==============================================================================
GuitarEditor::GuitarEditor (GuitarProcessor& processorToEdit)
    : TarnEditor (processorToEdit, PixelRounding::singlePrecisionHalfToEven,
                  { "Guitar", "Save these settings as a preset", "Load a BrakTarn Guitar preset", "My guitar" }),
      processor (processorToEdit)
{
    for (int i = 0; i < numKnobs; ++i)
        addKnob (Grid::knobTable[(size_t) i], KnobPlaces::under (Grid::knobBounds (i), 16.0f, 20.0f));

    setupChooser (pickupChooser, parameterId (pickupParameter), "Pickup");
    setupChooser (legatoChooser, parameterId (legatoParameter), "When keys overlap");

    leadButton.setTexts ("LEAD", {});
    chordsButton.setTexts ("CHORDS", {});
    leadButton.setComponentID ("lead");
    chordsButton.setComponentID ("chords");
    addAndMakeVisible (leadButton);
    addAndMakeVisible (chordsButton);

    // Without a mode parameter the pills are shown but do nothing when clicked.
    if (auto* mode = processor.parameters.getParameter (parameterId (modeParameter)))
    {
        const auto showMode = [this] (float value) {
            // Exactly one pill is lit: values below 0.5 mean lead, 0.5 and above mean chords.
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

    addMakerLink ("link", "Ostrel's web site");
    // The status is read before statusChanged so the first tone and message match the processor's
    // state.
    lastLoadStatus = processor.getLoadStatus();
    refreshLabels();
    statusChanged();
    openWindow();
}

GuitarEditor::~GuitarEditor() = default;

GuitarProcessor::Param GuitarEditor::knobParameter (int index)
{
    return Grid::knobTable[(size_t) index].parameter;
}

void GuitarEditor::setupChooser (Chooser& c, const juce::String& parameterId, const juce::String& title)
{
    c.title = title;
    // A missing parameter leaves the chooser with its three buttons disabled and no attachment.
    c.parameter = processor.parameters.getParameter (parameterId);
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

    // The callback ignores the value it is given and reads the parameter's current text; it holds
    // c by reference, so the chooser must outlive its attachment.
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

    // jmax keeps the modulo from dividing by zero when the parameter reports no steps.
    const int n = juce::jmax (1, c.parameter->getNumSteps());
    const int i = juce::roundToInt (c.parameter->convertFrom0to1 (c.parameter->getValue()));
    // The index wraps both ways: with 3 steps, stepping -1 from 0 gives ((-1 % 3) + 3) % 3 = 2,
    // and stepping +1 from 2 gives 0.
    c.attachment->setValueAsCompleteGesture ((float) (((i + step) % n + n) % n));
}

//==============================================================================
void GuitarEditor::resized()
{
    const float s = designScale (getWidth());

    place (fretboard, Grid::fretboard);
    place (logo, Grid::logo);
    place (stylePrevious, Grid::stylePrevious);
    place (styleDisplay, Grid::style);
    place (styleNext, Grid::styleNext);
    placeMakerLink (Grid::link);
    place (pickupChooser.previous, Grid::pickupPrevious);
    place (pickupChooser.main, Grid::pickup);
    place (pickupChooser.next, Grid::pickupNext);
    place (leadButton, Grid::lead);
    place (chordsButton, Grid::chords);
    place (legatoChooser.previous, Grid::legatoPrevious);
    place (legatoChooser.main, Grid::legato);
    place (legatoChooser.next, Grid::legatoNext);
    placeKnobs();

    // The read-out displays scale their text with the same factor as the layout.
    for (auto* display : { &pickupChooser.main, &legatoChooser.main, &styleDisplay })
        display->scale = s;

    // The logo lets clicks pass through to what lies beneath it.
    logo.setInterceptsMouseClicks (false, false);
    storeWindowWidth();
}

//==============================================================================
void GuitarEditor::renderBackground (int width, int height)
{
    const float W = (float) width, s = designScale (width);
    // An opaque image at least 1 x 1 pixel, which paint compares against to decide whether to
    // redraw it.
    background = juce::Image (juce::Image::RGB, juce::jmax (1, width), juce::jmax (1, height), false);
    juce::Graphics g (background);

    drawArtBackground (g, { 0.0f, 0.0f, W, (float) height }, s, "guitar");

    drawHeaderBand (g, scaledDesign (Grid::header, s), s);

    for (const auto& panel : Grid::panels)
        drawSectionPanel (g, scaledDesign (panel.area, s), s, AccentFade::alongStrip);

    g.setColour (Palette::dimText);
    g.setFont (uiFont (11.0f * s, juce::Font::bold, 0.14f));
    // Panels without a caption get only their frame.
    for (const auto& panel : Grid::panels)
        if (panel.caption != nullptr)
            g.drawText (panel.caption, scaledDesign (Grid::panelCaption (panel), s), juce::Justification::centredLeft);

    drawKnobCaptions (g, s);

    addGrain (background);
}

void GuitarEditor::statusChanged()
{
    // An error takes the status line's wide form, which reaches over the link's place. (The
    // short loading text never reaches it.)
    setStatusTone (shownError.isNotEmpty() || lastLoadStatus == sampleLoadFailed ? StatusTone::error
                   : lastLoadStatus == sampleLoadLoading                         ? StatusTone::notice
                                                                                 : StatusTone::version);
    repaint();
}

juce::String GuitarEditor::getStatusMessage() const
{
    // A processor error takes precedence over any load status message.
    if (shownError.isNotEmpty())
        return shownError;

    switch (lastLoadStatus)
    {
        case sampleLoadLoading: return "Loading guitar samples...";
        case sampleLoadFailed:
            // The failure message names the folder that was searched.
            return "Guitar samples not found in " + processor.getSampleFolder().getFullPathName()
                   + "  -  click the pickup read-out to set the library folder";
        case sampleLoadLoaded:
        default: return {};
    }
}

void GuitarEditor::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();

    // The comparison uses jmax (1, ...) because renderBackground makes an image of at least one
    // pixel each way; without it, a zero size would rebuild on every paint.
    if (background.getWidth() != juce::jmax (1, width) || background.getHeight() != juce::jmax (1, height))
        renderBackground (width, height);
    g.drawImageAt (background, 0, 0);

    paintKnobReadouts (g);
    paintStatusLine (g, Grid::statusLine);
}

//==============================================================================
void GuitarEditor::timerCallback()
{
    // The frets and bend are read value by value, so they may come from different publishes; show
    // decides whether a repaint is needed.
    const auto shown = processor.getPublishedFretState().load();
    if (fretboard.show (shown.frets, shown.bend))
        fretboard.repaint();

    // The sparks ask for their own repaint, so they keep animating while the frets stay the same.
    if (fretboard.animateSparks (sparkGenerator()))
        fretboard.repaint();

    // The logo's level grows by 0.45 per sounding string, capped at 1: one string gives 0.45, two
    // 0.9, three or more 1.
    logo.level = juce::jmin (0.45f * (float) fretboard.soundingCount(), 1.0f);
    logo.tick();

    refreshLabels();
    storeWindowWidthIfPending();

    // The load status is polled every tick, and the status line is updated only when it changes.
    const int status = processor.getLoadStatus();
    if (status != lastLoadStatus)
    {
        lastLoadStatus = status;
        statusChanged();
    }
}

void GuitarEditor::refreshLabels()
{
    // A restore running on a host's thread holds the lock: the labels wait for the next tick
    // rather than the window for the restore.
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
        return;

    const auto error = processor.getLastError();
    // statusChanged runs only when the error text actually changes, not on every tick.
    if (error != shownError)
    {
        shownError = error;
        statusChanged();
    }

    const auto name = processor.currentPresetName();
    const int program = processor.getCurrentProgram();
    // With the same program and name as last time the style display is left alone.
    if (program == lastProgram && name == lastPresetName)
        return;

    lastProgram = program;
    lastPresetName = name;
    // A user preset's name wins; otherwise the factory style for the current program, or empty
    // text when the program lies outside the factory list.
    if (name.isNotEmpty())
        styleDisplay.setTexts (name, "Your preset");
    else
        styleDisplay.setTexts (juce::isPositiveAndBelow (program, (int) factoryStyles.size())
                                   ? juce::String (factoryStyles[(size_t) program].name)
                                   : juce::String(),
                               "Playing style");
}
