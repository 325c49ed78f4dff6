/*
 * Builds and runs the amp plug-in's window: the constructor creates the knobs, the three slot
 * rows, the switches, the preset controls, the meter, the logo and the links, and wires their
 * clicks to the menu actions. resized places them on the design grid, scaled to the window. paint
 * draws a cached background image, which renderBackground rebuilds only when the size changes,
 * then draws the knob read-outs and the status line on top. timerCallback polls the processor's
 * atomic peaks and its change counter. refreshLabels runs from the timer, the constructor and
 * every action, and copies slot paths, the preset name and the last error into the read-outs while
 * it holds a non-blocking try of the processor's state lock.
 */
#include "amp_plugin/BrakTarnEditor.h"

#include "amp_plugin/AmpEditorLayout.h"
#include "amp_plugin/AmpEditorTexts.h"
#include "plugin_kit/ArtBackground.h"
#include "plugin_kit/SectionPanel.h"

#include <cmath>

namespace Grid = AmpEditorGrid;

namespace
{
// Indexed by slot value, so the order must follow pedal, amp, cabinet; each entry prefixes its
// slot's component IDs, e.g. "amp.power".
const char* const slotIds[] { "pedal", "amp", "cabinet" };

// Factor applied to the held peak on each timer tick: with silent input a held 1.0 reads 0.86,
// then about 0.74, and about 0.47 after five ticks, so the meter falls smoothly rather than
// dropping at once.
constexpr float heldPeakFallPerTick = 0.86f;
} // namespace

//==============================================================================
BrakTarnEditor::BrakTarnEditor (BrakTarnProcessor& p)
    : TarnEditor (p, PixelRounding::exactHalfAwayFromZero,
                  { "Effect", "Save this rig as a preset", "Load a BrakTarn preset", "My rig" }),
      processor (p)
{
    // Knob i takes its spec from knobTable and its place from knobBounds (i), so the table order
    // decides the layout.
    for (int i = 0; i < (int) knobTable.size(); ++i)
        addKnob (knobTable[(size_t) i], KnobPlaces::under (knobBounds (i), 14.0f, 14.0f))
            .setBufferedToImage (true); // redrawn only when its value or hover state changes

    // Sets up the rows in signal order; each row's click handlers capture their slot by value.
    for (auto slot : { BrakTarnProcessor::pedal, BrakTarnProcessor::amp, BrakTarnProcessor::cabinet })
        setUpSlot (slot);

    // Entries 0, 1 and 2 of switchTable are taken as level match, delay and reverb, matching the
    // button each one is given.
    setUpSwitch (levelMatchButton, switchTable[0], levelMatchAttachment);
    setUpSwitch (delayButton, switchTable[1], delayAttachment);
    setUpSwitch (reverbButton, switchTable[2], reverbAttachment);

    presetButton.setComponentID ("preset");
    presetPrevButton.setComponentID ("preset.previous");
    presetNextButton.setComponentID ("preset.next");
    for (auto* b : { &presetButton, &presetPrevButton, &presetNextButton })
        addAndMakeVisible (*b);
    // The arrows step one preset back or forward through the preset list; the centre button opens
    // the full menu.
    presetButton.onClick = [this] { showPresetMenu(); };
    presetPrevButton.onClick = [this] { stepPreset (-1); };
    presetNextButton.onClick = [this] { stepPreset (+1); };

    // Buttons keep their drawing too: they repaint themselves whenever their look changes.
    for (auto* b : getChildren())
        if (dynamic_cast<TarnButton*> (b) != nullptr)
            b->setBufferedToImage (true);

    meter.setComponentID ("meter");
    logo.setComponentID ("logo");
    addAndMakeVisible (meter);
    addAndMakeVisible (logo);

    addMakerLink ("makerLink", juce::String ("BrakTarn is free. More from its maker at ") + makerAddressText);
    setUpServiceLink();
    // Fills the read-outs and records the change counter before the window opens, so the first
    // tick refreshes only if something changed since then or the lock was busy.
    refreshLabels();
    openWindow();
}

BrakTarnEditor::~BrakTarnEditor() = default;

void BrakTarnEditor::setUpSlot (Slot slot)
{
    // The slot value indexes slots, slotIds and slotSwitchTable alike.
    auto& controls = slots[(size_t) slot];
    const juce::String id (slotIds[slot]);

    const auto& powerSwitch = slotSwitchTable[(size_t) slot];
    controls.power.text = powerSwitch.text;
    controls.power.caption.clear();
    controls.previous.setTooltip ("Previous file in this pack");
    controls.next.setTooltip ("Next file in this pack");

    controls.power.setComponentID (id + ".power");
    controls.name.setComponentID (id + ".name");
    controls.previous.setComponentID (id + ".previous");
    controls.next.setComponentID (id + ".next");
    for (auto* b : { &controls.power, &controls.name, &controls.previous, &controls.next })
        addAndMakeVisible (*b);

    auto* parameter = processor.parameters.getParameter (powerSwitch.parameterId);
    // A switch whose parameter ID is not in the tree gets no attachment, so its state is tied to
    // no parameter.
    if (parameter != nullptr)
        controls.attachment = std::make_unique<ButtonAttachment> (processor.parameters, powerSwitch.parameterId,
                                                                  controls.power);
    automationMenu.attach (controls.power, parameter);

    controls.name.onClick = [this, slot] { showSlotMenu (slot); };
    controls.previous.onClick = [this, slot] { stepSlotFile (slot, -1); };
    controls.next.onClick = [this, slot] { stepSlotFile (slot, +1); };
}

void BrakTarnEditor::setUpSwitch (TarnButton& button, const SwitchSpec& spec,
                                  std::unique_ptr<ButtonAttachment>& attachment)
{
    button.text = spec.text;
    button.caption.clear();
    button.setComponentID (spec.parameterId);
    addAndMakeVisible (button);

    auto* parameter = processor.parameters.getParameter (spec.parameterId);
    if (parameter != nullptr)
        attachment = std::make_unique<ButtonAttachment> (processor.parameters, spec.parameterId, button);
    automationMenu.attach (button, parameter);
}

void BrakTarnEditor::setUpServiceLink()
{
    serviceLink.setComponentID ("serviceLink");
    serviceLink.setButtonText (juce::String ("Amp & cab sounds: ") + serviceName + " creators");
    serviceLink.setURL (juce::URL (serviceAddress));
    // White at 199 of 255 alpha, about 78 % opacity.
    serviceLink.setColour (juce::HyperlinkButton::textColourId, juce::Colours::white.withAlpha ((juce::uint8) 199));
    serviceLink.setTooltip (juce::String ("The captures and impulse responses are made and shared by their creators on ")
                            + serviceName);
    addAndMakeVisible (serviceLink);
}

//==============================================================================
void BrakTarnEditor::resized()
{
    // One scale factor, taken from the width, sizes every placed child, the text of the slot and
    // preset read-outs, and the link font.
    const float s = designScale (getWidth());
    placeKnobs();

    for (int i = 0; i < (int) slots.size(); ++i)
    {
        auto& controls = slots[(size_t) i];
        place (controls.power, Grid::slotPower (i));
        place (controls.previous, Grid::slotPrevious (i));
        place (controls.next, Grid::slotNext (i));
        place (controls.name, Grid::slotName (i));
        controls.name.scale = s;
    }

    place (logo, Grid::logo);
    place (presetPrevButton, Grid::presetPrevious);
    place (presetButton, Grid::preset);
    place (presetNextButton, Grid::presetNext);
    place (delayButton, Grid::delaySwitch);
    place (reverbButton, Grid::reverbSwitch);
    place (meter, Grid::meter);
    place (levelMatchButton, Grid::levelMatch);
    placeMakerLink (Grid::makerLink);
    place (serviceLink, Grid::serviceLink);
    presetButton.scale = s;

    // Clicks pass through the logo to whatever lies beneath it.
    logo.setInterceptsMouseClicks (false, false);
    serviceLink.setFont (uiFont (9.5f * s, juce::Font::bold, 0.0f), false, juce::Justification::centredRight);

    storeWindowWidth();
}

//==============================================================================
void BrakTarnEditor::renderBackground()
{
    const int W = getWidth(), H = getHeight();
    const float s = designScale (W);

    // At least 1 x 1 pixels, so a window with zero width or height still gets a usable image.
    background = juce::Image (juce::Image::RGB, juce::jmax (1, W), juce::jmax (1, H), false);
    juce::Graphics g (background);

    drawArtBackground (g, { 0.0f, 0.0f, (float) W, (float) H }, s, "effect");

    drawHeaderBand (g, scaledDesign (Grid::header, s), s);

    // Slot panels with chevrons between them (the signal flows left to right).
    for (int i = 0; i < 3; ++i)
        drawSectionPanel (g, scaledDesign (Grid::slotPanel (i), s), s);

    // Each of the two gaps between the three panels gets one chevron. It runs from (x - 2.5, y -
    // 5) to (x + 2.5, y) and back to (x - 2.5, y + 5), an arrowhead 5 by 10 design units that
    // points right.
    for (int gap = 0; gap < 2; ++gap)
    {
        const auto c = Grid::slotChevron (gap);
        juce::Path chevron;
        chevron.startNewSubPath ((c.x - 2.5f) * s, (c.y - 5.0f) * s);
        chevron.lineTo ((c.x + 2.5f) * s, c.y * s);
        chevron.lineTo ((c.x - 2.5f) * s, (c.y + 5.0f) * s);
        g.setColour (Palette::accent.withAlpha ((juce::uint8) 204));
        g.strokePath (chevron, juce::PathStrokeType (1.6f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    for (const auto& panel : { Grid::levelsPanel, Grid::delayPanel, Grid::reverbPanel })
        drawSectionPanel (g, scaledDesign (panel, s), s);

    g.setColour (Palette::dimText);
    g.setFont (uiFont (11.0f * s, juce::Font::bold, 0.14f));
    g.drawText ("LEVELS", scaledDesign (Grid::levelsCaption, s), juce::Justification::centredLeft, true);

    drawKnobCaptions (g, s);

    g.setColour (Palette::dimText);
    g.setFont (uiFont (8.5f * s, juce::Font::bold, 0.14f));
    g.drawText ("OUTPUT LEVEL", scaledDesign (Grid::outputLevelCaption, s), juce::Justification::centredLeft, true);

    // The meter's scale, -54 dB at its left edge to 0 dB at its right.
    g.setColour (Palette::muted.brighter (0.2f));
    g.setFont (uiFont (8.0f * s, juce::Font::plain, 0.0f));
    // The 0 dB figure sits at the meter's right end, so it is aligned right there rather than
    // centred on its mark like the others.
    for (const int v : Grid::meterScaleDb)
        g.drawText (juce::String (v), scaledDesign (Grid::meterScaleFigure (v), s),
                    v == 0 ? juce::Justification::centredRight : juce::Justification::centred, true);

    addGrain (background);
}

void BrakTarnEditor::paint (juce::Graphics& g)
{
    // The cache is rebuilt only when it is missing or when its size differs from the window's; a
    // resize triggers nothing until the next paint.
    if (background.isNull() || background.getWidth() != getWidth() || background.getHeight() != getHeight())
        renderBackground();

    g.drawImageAt (background, 0, 0);

    // Most paints cover only the logo or the meter (each timer tick): the texts lay out only
    // where the paint reaches them.
    paintKnobReadouts (g);
    paintStatusLine (g, Grid::statusLine);
}

//==============================================================================
void BrakTarnEditor::timerCallback()
{
    // The exchange reads the largest peak the audio thread has raised since the last tick and
    // resets it to zero, so each tick sees only new audio.
    const float left = processor.peakLeft.exchange (0.0f);
    const float right = processor.peakRight.exchange (0.0f);
    heldPeakLeft = juce::jmax (heldPeakLeft * heldPeakFallPerTick, left);
    heldPeakRight = juce::jmax (heldPeakRight * heldPeakFallPerTick, right);

    // Compares with the values last drawn, so a slow decay repaints once the accumulated change
    // passes 0.0001: from a drawn 0.0005, the first tick (0.00043) is skipped and the second
    // (about 0.00037) repaints.
    if (std::abs (heldPeakLeft - meter.peaks[0]) > 0.0001f || std::abs (heldPeakRight - meter.peaks[1]) > 0.0001f)
    {
        meter.peaks = { heldPeakLeft, heldPeakRight };
        meter.repaint();
    }

    const float peak = juce::jmax (heldPeakLeft, heldPeakRight);
    // Converts to decibels with a floor of -60 dB, which also covers silence, where log10 cannot
    // be taken.
    const float db = peak > 0.0f ? juce::jmax (-60.0f, 20.0f * std::log10 (peak)) : -60.0f;
    // Maps -48 dB to 0 and -6 dB to 1, clamped: a peak of 0.1 (-20 dB) gives 28 / 42, about 0.67.
    logo.level = juce::jlimit (0.0f, 1.0f, (db + 48.0f) / 42.0f);
    logo.tick();

    // Labels are rewritten only when the processor's counter has moved or a busy lock has left
    // lastChangeCount at -1.
    if (processor.changeCount.load() != lastChangeCount)
        refreshLabels();

    storeWindowWidthIfPending();
}

void BrakTarnEditor::refreshLabels()
{
    // A restore running on a host's thread holds the lock while it reads files: the labels
    // wait for the next tick rather than the window for the restore.
    const juce::ScopedTryLock lock (processor.getStateLock());
    if (! lock.isLocked())
    {
        // -1 marks the labels stale so that the next tick calls refreshLabels again.
        lastChangeCount = -1;
        return;
    }

    // Read under the lock before the labels, so a change counted after this point shows up at the
    // next tick.
    lastChangeCount = processor.changeCount.load();

    const auto& library = processor.getLibrary();
    // With no pack of any kind, empty slots ask for the library folder rather than for a file.
    const bool noLibrary = library.ampPacks.empty() && library.pedalPacks.empty() && library.cabPacks.empty();

    for (auto slot : { BrakTarnProcessor::pedal, BrakTarnProcessor::amp, BrakTarnProcessor::cabinet })
    {
        auto& name = slots[(size_t) slot].name;
        const auto path = processor.getSlotPath (slot);

        if (path.isNotEmpty())
        {
            // A relative stored path resolves against the working directory; an absolute path is
            // used as it stands.
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
            name.text = tidyCaptureName (file.getFileNameWithoutExtension());
            // The caption is the name of the folder that holds the file, tidied like the file
            // name.
            name.caption = tidyCaptureName (file.getParentDirectory().getFileName());
            name.placeholder = false;
        }
        else
        {
            name.text = noLibrary ? "Library not found - click to locate it" : "Click to choose";
            name.caption = noLibrary ? "No library" : "Empty";
            name.placeholder = true;
        }
        name.repaint();
    }

    const auto preset = currentPresetName();
    presetButton.placeholder = false;
    // An empty preset name reads "Custom rig".
    presetButton.setTexts (preset.isNotEmpty() ? preset : juce::String ("Custom rig"), "Preset");

    // A shown error takes the status line's wide form, which covers the maker's link.
    shownError = processor.getLastError();
    // The error is kept in shownError, which getStatusMessage returns.
    setStatusTone (shownError.isEmpty() ? StatusTone::version : StatusTone::error);
    repaint();
}
