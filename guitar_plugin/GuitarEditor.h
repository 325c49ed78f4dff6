#pragma once

#include "guitar_plugin/Fretboard.h"
#include "guitar_plugin/GuitarEditorLayout.h"
#include "guitar_plugin/GuitarProcessor.h"
#include "plugin_kit/FlameLogo.h"
#include "plugin_kit/TarnButton.h"
#include "plugin_kit/TarnEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/**
    The window of BrakTarn Guitar: the flame logo and the playing-style selector in the header,
    the fretboard that follows the sounding notes, and the panels "PLAYING" (pickup and legato
    choosers, LEAD / CHORDS, four knobs, the status line), "VIBRATO" and "GUITAR" (three knobs
    each). Everything is laid out on a 640 x 400 design grid scaled by width / 640 (its
    rectangles are in GuitarEditorLayout.h; the frame around them is the kit's TarnEditor).

    Threading: message thread only. The processor never calls the editor: a 33 ms timer polls
    its published fret state, load status, current program, preset name and last error and
    repaints only what changed. A host may restore the processor's state on its own thread
    meanwhile, under the processor's state lock: the preset name and the last error are read
    only while holding that lock, which the timer only tries (a busy lock is tried again at the
    next tick), so the window never waits for a restore; the audio thread never takes that
    lock. Menus and file choosers are asynchronous and do nothing once the editor has closed.

    Controls carry component IDs: each knob its parameter identifier, each chooser's display
    the parameter identifier and its arrows that identifier + ".previous" / ".next"; the style
    selector "style", "style.previous", "style.next"; "lead", "chords", "fretboard", "logo",
    "link".
*/
class GuitarEditor : public TarnEditor
{
public:
    explicit GuitarEditor (GuitarProcessor&);
    ~GuitarEditor() override;

    //==============================================================================
    static constexpr int numKnobs = GuitarEditorGrid::numKnobs;

    /** The parameter knob 0 to 9 drives: a row of the processor's parameter table. */
    static GuitarProcessor::Param knobParameter (int index);

    /** The parameters of the two choosers and of the lead and chords pills. */
    static constexpr GuitarProcessor::Param pickupParameter = GuitarProcessor::pPickup;
    static constexpr GuitarProcessor::Param legatoParameter = GuitarProcessor::pLegato;
    static constexpr GuitarProcessor::Param modeParameter = GuitarProcessor::pMode;

    /** The read-out under knob 0 to 9 for its plain value ("OFF", "0.5 ms", "+6.0 dB", ...). */
    static juce::String knobReadout (int index, float value);

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    /** One poll of the processor (normally every 33 ms). */
    void timerCallback() override;

    //==============================================================================
    /** Steps through the factory styles and then the user presets, wrapping around. */
    void stepPreset (int step);

    /** The style menu: factory styles, user presets, save, load and the presets folder. */
    juce::PopupMenu buildStyleMenu();
    /** The menu of the chooser bound to the parameter (pickup or legato). */
    juce::PopupMenu buildChooserMenu (const juce::String& parameterId);

    /** Reads the style display's texts and the last error from the processor, or leaves them
        for the next tick when the processor's state lock is busy. */
    void refreshLabels();

private:
    struct Chooser
    {
        TarnButton main { TarnButton::display };
        TarnButton previous { TarnButton::previousArrow };
        TarnButton next { TarnButton::nextArrow };
        juce::RangedAudioParameter* parameter = nullptr;
        std::unique_ptr<juce::ParameterAttachment> attachment;
        juce::String title;
    };

    void setupChooser (Chooser&, const juce::String& parameterId, const juce::String& title);
    void stepChooser (Chooser&, int step);
    void showStyleMenu();
    void showChooserMenu (Chooser&);
    juce::String currentPresetName() const override;
    void loadPreset (const juce::File& file) override;
    /** Writes the settings as a preset; on success the preset's name becomes the current one,
        on failure the status line tells why and nothing else changes. */
    void savePreset (const juce::File& file) override;
    void chooseLibraryFolder();
    void useLibraryFolder (const juce::File& folder);
    void chooseStyle (int index);
    /** The last error, else the load status while it is not "loaded". */
    juce::String getStatusMessage() const override;
    /** Shows the status line again after its text changed. */
    void statusChanged();
    void renderBackground (int width, int height);

    GuitarProcessor& processor;
    juce::Image background;
    Chooser pickupChooser, legatoChooser;
    TarnButton leadButton { TarnButton::toggle }, chordsButton { TarnButton::toggle };
    std::unique_ptr<juce::ParameterAttachment> modeAttachment;
    Fretboard fretboard;
    FlameLogo logo;
    TarnButton styleDisplay { TarnButton::display };
    TarnButton stylePrevious { TarnButton::previousArrow };
    TarnButton styleNext { TarnButton::nextArrow };
    int lastProgram = -1;
    juce::String lastPresetName { "?" };
    int lastLoadStatus = sampleLoadLoading; ///< the load status the status line shows
    juce::String shownError;                ///< the processor's last error as of the last label refresh

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuitarEditor)
};
