/*
 * Base of both editors. It sizes the window at a fixed aspect ratio and keeps its width in the
 * state tree, taking the shared state lock only when it is free. It builds knobs with parameter
 * attachments and value read-outs, shows popup menus and one file chooser at a time, fills the
 * user-preset part of a menu, and paints the status line beside the maker link. openWindow must
 * run once the subclass is set up: until then storeWindowWidth does nothing. When the lock is
 * busy, the width is marked pending, and storeWindowWidthIfPending retries the store when it is
 * next called.
 */
#include "plugin_kit/TarnEditor.h"

#include "plugin_kit/BuildVersion.h"
#include "plugin_kit/LibrarySettings.h"
#include "plugin_kit/StateKeys.h"

namespace
{
// 33 ms gives about 30 timer callbacks per second.
constexpr int timerIntervalMs = 33;

// The maker's site, under a top-level domain that is reserved and never registered (".example"
// would not fit the link's place at its font).
constexpr const char* makerAddress = "https://ostrel.test";

// The chooser's file filter: "*" followed by the preset extension.
const juce::String presetPattern = juce::String ("*") + StateKeys::presetFileExtension;
} // namespace

// The parameters and the lock are held by reference, so they must outlive the editor.
TarnEditor::TarnEditor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parametersToUse,
                        juce::CriticalSection& lock, PixelRounding roundingToUse, const UserPresetTexts& presets)
    : juce::AudioProcessorEditor (processor),
      parameters (parametersToUse),
      stateLock (lock),
      rounding (roundingToUse),
      userPresets (presets)
{
    // The destructor clears this before the member look-and-feel is destroyed, because JUCE
    // asserts when a component still points at a deleted LookAndFeel.
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
}

TarnEditor::~TarnEditor()
{
    // The timer is stopped first, so no callback runs while the editor is torn down.
    stopTimer();
    setLookAndFeel (nullptr);
    activeChooser.reset(); // closes a dialog that is still open; its completion never runs
}

//==============================================================================
void TarnEditor::openWindow()
{
    const auto limits = currentWindowWidthLimits();
    setResizable (true, true);
    // The heights come from the widths through windowHeightFor, so the smallest and largest window
    // sizes agree with the fixed aspect ratio set next.
    setResizeLimits (limits.minimum, windowHeightFor (limits.minimum), limits.maximum, windowHeightFor (limits.maximum));
    getConstrainer()->setFixedAspectRatio ((double) DesignGrid::width / DesignGrid::height);

    juce::var storedWidth;
    {
        // Tried only: while a host restores on its own thread the window opens at the usual size.
        const juce::ScopedTryLock lock (stateLock);
        if (lock.isLocked())
            storedWidth = parameters.state.getProperty (StateKeys::windowWidth);
    }
    // When the lock was busy or the tree has no width, storedWidth is void and openingWindowWidth
    // gets only the limits to go by.
    const int width = openingWindowWidth (storedWidth, limits);
    setSize (width, windowHeightFor (width));

    // storeWindowWidth does nothing before this point, so a width produced while the limits were
    // being applied is never written into the state.
    sizeRestored = true;
    // The opening width is written at once, so the state holds a width even if the user never
    // resizes the window.
    storeWindowWidth();
    startTimer (timerIntervalMs);
}

void TarnEditor::storeWindowWidth()
{
    if (! sizeRestored)
        return;

    // Tried, never waited for: a restore holding the lock on a host's thread may take a while.
    const juce::ScopedTryLock lock (stateLock);
    // The flag is set when the lock is busy and cleared when it is taken, so one later call to
    // storeWindowWidthIfPending retries the store.
    widthStorePending = ! lock.isLocked();

    // A missing property reads as -1, which never equals a width, so it is always written. An
    // unchanged width is not written again.
    if (lock.isLocked() && (int) parameters.state.getProperty (StateKeys::windowWidth, -1) != getWidth())
        parameters.state.setProperty (StateKeys::windowWidth, getWidth(), nullptr);
}

void TarnEditor::storeWindowWidthIfPending()
{
    if (widthStorePending)
        storeWindowWidth();
}

juce::Rectangle<int> TarnEditor::placed (juce::Rectangle<float> design) const
{
    return scaledBounds (design, getWidth(), rounding);
}

//==============================================================================
KnobSlider& TarnEditor::addKnob (const juce::String& parameterId, const char* caption, KnobValueKind kind, KnobPlaces places)
{
    // Each knob is held through a unique_ptr, so the reference stays valid when the vector grows.
    // The read-out lambda below captures that reference.
    auto& knob = *knobs.emplace_back (std::make_unique<Knob>());
    knob.caption = caption;
    knob.kind = kind;
    knob.places = places;

    auto& slider = knob.slider;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The knob turns from 1.2π to 2.8π, a 288° sweep with the gap centred at the bottom, and it
    // stops at both ends.
    slider.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    slider.setComponentID (parameterId);
    addAndMakeVisible (slider);

    auto* parameter = parameters.getParameter (parameterId);
    // When the id names no parameter, the knob gets no attachment and no double-click value, and
    // the automation menu is attached with nullptr.
    if (parameter != nullptr)
    {
        knob.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, parameterId, slider);
        // The default is stored normalised; the attachment runs the slider in the parameter's
        // plain range, so the default is converted to that range.
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
    }

    // Only the read-out under the knob changes with its value, a drag or the mouse over it (it
    // lies outside the knob, which repaints itself).
    const auto repaintReadout = [this, &knob] { repaint (readoutArea (knob).getSmallestIntegerContainer()); };
    slider.onValueChange = repaintReadout;
    slider.onHoverOrDragChange = repaintReadout;
    automationMenu.attach (slider, parameter);
    return slider;
}

void TarnEditor::placeKnobs()
{
    for (auto& knob : knobs)
        place (knob->slider, knob->places.knob);
}

void TarnEditor::drawKnobCaptions (juce::Graphics& g, float s) const
{
    g.setColour (Palette::lightText.withAlpha ((juce::uint8) 217));
    g.setFont (uiFont (9.5f * s, juce::Font::bold, 0.12f));
    for (const auto& knob : knobs)
        g.drawText (knob->caption, scaledDesign (knob->places.caption, s), juce::Justification::centred, true);
}

juce::Rectangle<float> TarnEditor::readoutArea (const Knob& knob) const
{
    return scaledDesign (knob.places.readout, designScale (getWidth()));
}

void TarnEditor::paintKnobReadouts (juce::Graphics& g) const
{
    g.setFont (uiFont (10.0f * designScale (getWidth()), juce::Font::plain, 0.0f));

    for (const auto& knob : knobs)
    {
        const auto area = readoutArea (*knob);
        // Read-outs outside the clip are skipped, so repainting one knob's read-out does not
        // redraw the text of the others.
        if (! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
            continue;
        g.setColour (knob->slider.isMouseOverOrDragging() ? Palette::highlight : Palette::dimText);
        g.drawText (knobValueText (knob->kind, knob->slider.getValue()), area, juce::Justification::centred, true);
    }
}

//==============================================================================
void TarnEditor::showMenu (juce::PopupMenu menu, juce::Component& target, int maximumColumns)
{
    menu.setLookAndFeel (&lookAndFeel);
    // The menu is shown asynchronously, anchored to the target and at least as wide as it.
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (&target)
                            .withMinimumWidth (target.getWidth())
                            .withMaximumNumColumns (maximumColumns));
}

void TarnEditor::launchChooser (const juce::String& title, const juce::File& start, const juce::String& patterns,
                                int flags, std::function<void (const juce::File&)> completion)
{
    // The old chooser is destroyed before the new one is made, which closes its dialog; that
    // dialog's completion then never runs.
    activeChooser.reset(); // one dialog at a time: a new one closes the last
    activeChooser = std::make_unique<juce::FileChooser> (title, start, patterns, true, false, nullptr);

    // The SafePointer stops the completion from running after the editor is gone. The completions
    // capture this, so they rely on that check.
    activeChooser->launchAsync (flags, [safe = juce::Component::SafePointer<TarnEditor> (this),
                                        completion = std::move (completion)] (const juce::FileChooser& chooser) {
        if (safe != nullptr)
            completion (chooser.getResult());
    });
}

void TarnEditor::addUserPresetItems (juce::PopupMenu& menu, const juce::String& current)
{
    const auto presets = getUserPresets();
    if (! presets.isEmpty())
    {
        menu.addSectionHeader ("Your presets");
        for (const auto& file : presets)
        {
            const auto name = file.getFileNameWithoutExtension();
            // Each item is named after its file without the extension, and it is ticked when that
            // name equals the current preset's name.
            menu.addItem (name, true, name == current, whileOpen (*this, [file] (TarnEditor& e) { e.loadPreset (file); }));
        }
    }

    menu.addSeparator();
    menu.addItem ("Save preset as...", whileOpen (*this, [] (TarnEditor& e) { e.savePresetAs(); }));
    menu.addItem ("Load preset file...", whileOpen (*this, [] (TarnEditor& e) { e.loadPresetFile(); }));
    menu.addItem ("Open presets folder", whileOpen (*this, [] (TarnEditor& e) { e.openPresetsFolder(); }));
}

void TarnEditor::openPresetsFolder()
{
    const auto folder = getPresetsFolder();
    // The folder is created first so it can be opened even before any preset is saved. It is
    // opened only when it exists afterwards, because creating it may fail.
    folder.createDirectory();
    if (folder.isDirectory())
        folder.startAsProcess();
}

juce::File TarnEditor::getPresetsFolder() const
{
    return presetsFolder (userPresets.kind);
}

juce::Array<juce::File> TarnEditor::getUserPresets() const
{
    return listUserPresets (userPresets.kind);
}

void TarnEditor::savePresetAs()
{
    // The folder is created so the save dialog can start inside it.
    getPresetsFolder().createDirectory();
    launchChooser (userPresets.saveTitle, proposedPresetFile(), presetPattern, saveFile,
                   [this] (const juce::File& result) { onPresetSaveChosen (result); });
}

void TarnEditor::loadPresetFile()
{
    launchChooser (userPresets.loadTitle, getPresetsFolder(), presetPattern, openFile,
                   [this] (const juce::File& result) { onPresetFileChosen (result); });
}

juce::File TarnEditor::proposedPresetFile() const
{
    return getPresetsFolder().getChildFile (presetSaveName (currentPresetName(), userPresets.unnamed) + StateKeys::presetFileExtension);
}

void TarnEditor::onPresetSaveChosen (const juce::File& chosen)
{
    // An empty path means the dialog was cancelled, so nothing is saved.
    if (chosen.getFullPathName().isNotEmpty())
        savePreset (withPresetExtension (chosen));
}

void TarnEditor::onPresetFileChosen (const juce::File& chosen)
{
    // An empty path means the dialog was cancelled, so nothing is loaded.
    if (chosen.getFullPathName().isNotEmpty())
        loadPreset (chosen);
}

//==============================================================================
juce::String TarnEditor::getStatusText() const
{
    return statusTone == StatusTone::version ? shownVersion() : getStatusMessage();
}

void TarnEditor::setStatusTone (StatusTone tone)
{
    statusTone = tone;
    // The maker link is shown for the version and notice tones and hidden only for an error.
    makerLink.setVisible (tone != StatusTone::error);
}

void TarnEditor::paintStatusLine (juce::Graphics& g, const StatusLineLayout& layout) const
{
    const bool version = statusTone == StatusTone::version;
    const auto area = placed (version ? layout.version : layout.message);
    // The version and the message occupy different areas. Painting stops when the chosen area lies
    // outside the clip.
    if (! g.clipRegionIntersects (area))
        return;

    const float s = designScale (getWidth());
    g.setColour (version ? Palette::muted : statusTone == StatusTone::notice ? Palette::highlight
                                                                             : Palette::errorText);
    g.setFont (uiFont ((version ? 9.5f : layout.messageFontSize) * s, juce::Font::plain, 0.0f));
    // The text may take up to 3 lines and may be squeezed to 90 % of its width.
    g.drawFittedText (getStatusText(), area, version ? juce::Justification::centredRight : juce::Justification::centredLeft, 3, 0.9f);
}

void TarnEditor::addMakerLink (const juce::String& componentId, const juce::String& tooltip)
{
    makerLink.setComponentID (componentId);
    makerLink.setButtonText (makerAddressText);
    makerLink.setURL (juce::URL (makerAddress));
    makerLink.setColour (juce::HyperlinkButton::textColourId, Palette::dimText);
    makerLink.setTooltip (tooltip);
    addAndMakeVisible (makerLink);
}

void TarnEditor::placeMakerLink (juce::Rectangle<float> design)
{
    place (makerLink, design);
    // The font is set after placing because its size follows the current window width.
    makerLink.setFont (uiFont (10.5f * designScale (getWidth()), juce::Font::bold, 0.0f), false, juce::Justification::centredRight);
}
