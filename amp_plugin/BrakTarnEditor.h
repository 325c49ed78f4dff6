#pragma once

#include "amp_plugin/BrakTarnProcessor.h"
#include "plugin_kit/FlameLogo.h"
#include "plugin_kit/LevelMeter.h"
#include "plugin_kit/TarnButton.h"
#include "plugin_kit/TarnEditor.h"

#include <array>
#include <memory>

/**
    The amp plug-in's window: nine knobs, the pedal, amp and cabinet slots (power switch, name
    read-out, previous/next arrows), the preset read-out with its arrows, the level match,
    delay and reverb switches, the output meter, the animated logo, two links and a status
    line, laid out on a 640 x 400 design grid scaled to the window (the frame around them is
    the kit's TarnEditor).

    Threading: message thread only. The editor never receives calls from the processor: a
    33 ms timer takes the peak meters (an atomic exchange) and compares the change counter;
    when it moved, refreshLabels reads the slot paths, the library, the last error and the
    state tree. A host may restore the processor's state on its own thread meanwhile, under
    the processor's state lock: the labels are read only while holding that lock, which the
    timer only tries (a busy lock is tried again at the next tick), so the window never waits
    for a restore. Everything the menus,
    arrows and file choosers start calls the processor's own operations synchronously (they
    take the lock, and so wait for a restore that is running) and then refreshes the labels.
    Nothing here touches the audio thread, which never waits for the editor.

    Children carry component IDs so a test or tool can find them: the knobs their parameter
    IDs; "pedal.power", "pedal.name", "pedal.previous", "pedal.next" (and "amp.", "cabinet.");
    "preset", "preset.previous", "preset.next"; the switches of switchTable by their parameter IDs; "meter",
    "logo", "makerLink", "serviceLink".
*/
struct SwitchSpec;

class BrakTarnEditor : public TarnEditor
{
public:
    using Slot = BrakTarnProcessor::Slot;

    explicit BrakTarnEditor (BrakTarnProcessor&);
    ~BrakTarnEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    /** One 33 ms step: held peaks into the meter, the logo's level and flame, labels when the
        processor's change counter moved. */
    void timerCallback() override;

    /** Rewrites the slot and preset read-outs and the status line from the processor; when the
        processor's state lock is busy, leaves them for the next timer tick. */
    void refreshLabels();
    /** Draws the static part of the window (art, panels, captions, meter scale, grain) into
        the cached background at the current size. */
    void renderBackground();

    //==============================================================================
    // Menus, arrows and file choosers (message thread).

    /** The preset menu: factory rigs, the user's presets (when there are any), saving,
        loading, the presets folder and the library folder. Every item carries its action. */
    juce::PopupMenu buildPresetMenu();
    /** The slot menu: "None", the slot's packs and the other kind's packs in a submenu,
        browsing, the library folder, the capture-sharing site and a rescan. */
    juce::PopupMenu buildSlotMenu (Slot slot);
    /** One submenu per pack; each file item loads into the slot. */
    void addPacks (juce::PopupMenu& menu, const std::vector<Library::Pack>& packs, Slot slot);

    void showPresetMenu();
    /** The slot menu; without any pack in the library, the library folder chooser instead. */
    void showSlotMenu (Slot slot);

    void browseForFile (Slot slot);
    void chooseLibraryFolder();
    /** The state tree's preset name (see currentPresetName in AmpEditorTexts.h). */
    juce::String currentPresetName() const override;
    /** Loads a preset file; then refreshes. */
    void loadPreset (const juce::File& file) override;
    /** Saves the settings as a preset file; then refreshes. */
    void savePreset (const juce::File& file) override;

    /** Completions of the slot and library choosers with the chosen file; an empty file
        (cancelled) does nothing. (The preset choosers' are the kit's.) */
    void onSlotFileChosen (Slot slot, const juce::File& result);
    void onLibraryFolderChosen (const juce::File& result);

    void stepPreset (int direction);
    void stepSlotFile (Slot slot, int direction);
    /** Loads the file into the slot, or empties the slot for an empty path; then refreshes. */
    void loadIntoSlot (Slot slot, const juce::File& file);

    //==============================================================================
    static constexpr const char* serviceName = "Tarn Exchange";
    static constexpr const char* serviceAddress = "https://tarn-exchange.test";

private:
    struct SlotControls
    {
        TarnButton power { TarnButton::powerSwitch };
        TarnButton name { TarnButton::display };
        TarnButton previous { TarnButton::previousArrow };
        TarnButton next { TarnButton::nextArrow };
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
    };

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    /** The processor's last error, or nothing. */
    juce::String getStatusMessage() const override { return shownError; }

    void setUpSlot (Slot slot);
    void setUpSwitch (TarnButton& button, const SwitchSpec& spec,
                      std::unique_ptr<ButtonAttachment>& attachment);
    void setUpServiceLink();

    BrakTarnProcessor& processor;
    juce::Image background;
    std::array<SlotControls, 3> slots;
    TarnButton presetButton { TarnButton::display };
    TarnButton presetPrevButton { TarnButton::previousArrow };
    TarnButton presetNextButton { TarnButton::nextArrow };
    TarnButton levelMatchButton { TarnButton::toggle };
    TarnButton delayButton { TarnButton::powerSwitch };
    TarnButton reverbButton { TarnButton::powerSwitch };
    std::unique_ptr<ButtonAttachment> levelMatchAttachment, delayAttachment, reverbAttachment;
    LevelMeter meter;
    FlameLogo logo;
    juce::HyperlinkButton serviceLink;
    float heldPeakLeft = 0.0f, heldPeakRight = 0.0f;
    int lastChangeCount = -1;
    juce::String shownError; // the processor's last error as of the last label refresh

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrakTarnEditor)
};
