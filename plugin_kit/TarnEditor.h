#pragma once

#include "plugin_kit/DesignGrid.h"
#include "plugin_kit/EditorKnobs.h"
#include "plugin_kit/HostAutomationMenu.h"
#include "plugin_kit/KnobSlider.h"
#include "plugin_kit/TarnLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

/** Where an editor's status line goes on its design grid. With nothing to say it shows the
    version, right-aligned in the short area beside the maker's link; a message is left-aligned
    in the wide area, which reaches over the link's place. */
struct StatusLineLayout
{
    juce::Rectangle<float> version;
    juce::Rectangle<float> message;
    float messageFontSize; ///< in design units; the version is always 9.5
};

/**
    The frame both plug-ins' editors share around their own layout table and controls: the
    look-and-feel, the window's size rules and stored width, the knobs with their captions and
    read-outs, pop-up menus and file choosers, the preset menu's user-preset part, the status
    line and the maker's link, the automation menu and the tooltip window.

    Threading: message thread only. The processor's state lock guards its state tree, which a
    host may restore on its own thread: the stored width is read and written only while holding
    it, and only ever tried (a busy lock is tried again at the next timer tick), so the window
    never waits for a restore.
*/
class TarnEditor : public juce::AudioProcessorEditor,
                   public juce::Timer
{
public:
    ~TarnEditor() override;

    /** What the status line shows now: the editor's message, or the version when it has none. */
    juce::String getStatusText() const;

    /** The file chooser now open; null when none. */
    const juce::FileChooser* getActiveChooser() const noexcept { return activeChooser.get(); }

    //==============================================================================
    /** Opens the chooser that saves the current settings as a user preset, at
        proposedPresetFile (the presets folder is created first); completion onPresetSaveChosen. */
    void savePresetAs();
    /** Opens the chooser of a preset file to load, in the presets folder; completion
        onPresetFileChosen. */
    void loadPresetFile();
    /** The file the save chooser proposes: presetSaveName of the current preset's name (the
        editor's name for unnamed settings when it has none) with the preset extension, in the
        user presets folder. */
    juce::File proposedPresetFile() const;
    /** Saves the current settings as a preset to the chosen file, its extension made the preset
        extension (withPresetExtension); an empty file (cancelled) does nothing. */
    void onPresetSaveChosen (const juce::File& chosen);
    /** Loads the chosen preset file; an empty file (cancelled) does nothing. */
    void onPresetFileChosen (const juce::File& chosen);

    /** The maker's web site, as the maker's link shows it. */
    static constexpr const char* makerAddressText = "ostrel.test";

protected:
    /** An editor's user presets: their kind (see presetsFolder), the titles of the save and load
        choosers, and the name the save chooser proposes for settings that are no saved preset. */
    struct UserPresetTexts
    {
        juce::String kind, saveTitle, loadTitle, unnamed;
    };

    /** The editor of a processor with an AudioProcessorValueTreeState `parameters` and a state
        lock (getStateLock) that guards its tree. Its controls are placed with the rounding. */
    template <typename Processor>
    TarnEditor (Processor& processor, PixelRounding rounding, const UserPresetTexts& presets)
        : TarnEditor (processor, processor.parameters, processor.getStateLock(), rounding, presets)
    {
    }

    TarnEditor (juce::AudioProcessor&, juce::AudioProcessorValueTreeState& parameters,
                juce::CriticalSection& stateLock, PixelRounding rounding, const UserPresetTexts& presets);

    //==============================================================================
    /** The last step of construction: makes the window resizable within the display's limits at
        the fixed aspect, opens it at the stored width, stores the width it got, and starts the
        33 ms timer. */
    void openWindow();
    /** Stores the window width in the state tree once the window has opened (resized calls it)
        and when it differs from the stored one, or leaves it for storeWindowWidthIfPending when
        the state lock is busy. */
    void storeWindowWidth();
    /** A store left by a busy state lock, tried again (the timer calls it). */
    void storeWindowWidthIfPending();

    /** A design rectangle at the window's width, with this editor's rounding. */
    juce::Rectangle<int> placed (juce::Rectangle<float> design) const;
    void place (juce::Component& component, juce::Rectangle<float> design) { component.setBounds (placed (design)); }

    //==============================================================================
    /** Where a knob, its caption and its read-out go on the design grid. */
    struct KnobPlaces
    {
        juce::Rectangle<float> knob, caption, readout;

        /** The caption and the read-out in two 12-unit rows under the knob, each as wide as the
            knob and reaching out by its overhang on both sides. */
        static KnobPlaces under (juce::Rectangle<float> knob, float captionOverhang, float readoutOverhang)
        {
            return { knob,
                     { knob.getX() - captionOverhang, knob.getBottom() + 1.0f, knob.getWidth() + 2.0f * captionOverhang, 12.0f },
                     { knob.getX() - readoutOverhang, knob.getBottom() + 12.0f, knob.getWidth() + 2.0f * readoutOverhang, 12.0f } };
        }
    };

    /** Adds the knob of a knob table's row, linked to its parameter (a missing one leaves it
        unlinked): rotary, no text box, a double-click returns it to the parameter's default, a
        right-click opens the automation menu. Its read-out is repainted whenever its value, the
        mouse over it or a drag of it changes. */
    template <typename Param>
    KnobSlider& addKnob (const KnobSpec<Param>& spec, KnobPlaces places)
    {
        return addKnob (spec.parameterId, spec.caption, spec.kind, places);
    }

    KnobSlider& addKnob (const juce::String& parameterId, const char* caption, KnobValueKind kind, KnobPlaces places);
    void placeKnobs();
    /** Paints the knobs' captions into a background drawn at scale s. */
    void drawKnobCaptions (juce::Graphics& g, float s) const;
    /** Writes each knob's value under it, where the paint reaches, lit while the knob is hovered
        or dragged. */
    void paintKnobReadouts (juce::Graphics& g) const;

    //==============================================================================
    /** A menu or chooser action: runs only while the editor still exists. */
    template <typename Editor, typename Action>
    static std::function<void()> whileOpen (Editor& editor, Action action)
    {
        return [safe = juce::Component::SafePointer<Editor> (&editor), action] {
            if (auto* e = safe.getComponent())
                action (*e);
        };
    }

    /** What the editors' file choosers choose. */
    static constexpr int openFile = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    static constexpr int saveFile = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                    | juce::FileBrowserComponent::warnAboutOverwriting;
    static constexpr int openFolder = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;

    /** Shows a menu in this editor's look at the target, at least as wide as it. */
    void showMenu (juce::PopupMenu menu, juce::Component& target, int maximumColumns = 0);

    /** Opens a file chooser (flags: openFile, saveFile or openFolder); one is open at a time, so a new one closes the last, and so does
        closing the editor. The completion gets the chosen file (empty when cancelled) and runs
        only while the editor exists. */
    void launchChooser (const juce::String& title, const juce::File& start, const juce::String& patterns, int flags,
                        std::function<void (const juce::File&)> completion);

    /** The user's presets, under "Your presets" when there are any, the one named `current`
        ticked; then a separator, "Save preset as...", "Load preset file..." and "Open presets
        folder". */
    void addUserPresetItems (juce::PopupMenu& menu, const juce::String& current);
    /** Opens the user presets folder in the file browser, creating it first. */
    void openPresetsFolder();
    /** The folder of this plug-in's user presets, and the presets in it (see listUserPresets). */
    juce::File getPresetsFolder() const;
    juce::Array<juce::File> getUserPresets() const;

    /** The name of the preset in use; empty when the settings are no saved preset. */
    virtual juce::String currentPresetName() const = 0;
    /** Loads a preset file into the processor, then refreshes what the editor shows. */
    virtual void loadPreset (const juce::File& file) = 0;
    /** Saves the current settings as a preset to the file, then refreshes what the editor shows. */
    virtual void savePreset (const juce::File& file) = 0;

    //==============================================================================
    /** How the status line speaks: the version; a notice (a load under way) in the wide area,
        short enough to leave the link in place; an error, over the link's place. */
    enum class StatusTone
    {
        version,
        notice,
        error
    };

    /** What the status line says besides the version: a notice or an error. */
    virtual juce::String getStatusMessage() const = 0;
    /** Sets how the status line speaks; the maker's link steps aside while it shows an error.
        The caller repaints. */
    void setStatusTone (StatusTone tone);
    /** Paints the status line, where the paint reaches it. */
    void paintStatusLine (juce::Graphics& g, const StatusLineLayout& layout) const;

    /** Sets up and shows the link to the maker's web site, with the component ID and tooltip. */
    void addMakerLink (const juce::String& componentId, const juce::String& tooltip);
    void placeMakerLink (juce::Rectangle<float> design);

    //==============================================================================
    TarnLookAndFeel lookAndFeel;
    HostAutomationMenu automationMenu { *this };
    juce::HyperlinkButton makerLink;

private:
    struct Knob
    {
        KnobSlider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        const char* caption = "";
        KnobValueKind kind = KnobValueKind::percent;
        KnobPlaces places;
    };

    juce::Rectangle<float> readoutArea (const Knob& knob) const;

    juce::AudioProcessorValueTreeState& parameters;
    juce::CriticalSection& stateLock;
    const PixelRounding rounding;
    const UserPresetTexts userPresets;
    std::vector<std::unique_ptr<Knob>> knobs;
    bool sizeRestored = false;
    bool widthStorePending = false;
    StatusTone statusTone = StatusTone::version;
    std::unique_ptr<juce::FileChooser> activeChooser;
    juce::TooltipWindow tooltipWindow { this }; // shows the arrows' and links' tooltips

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnEditor)
};
