#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** The right-click automation menu of every control that sets a host parameter. When the
    editor's host context offers its own context menu for the parameter, that menu is shown;
    otherwise a pop-up (in the editor's look-and-feel) names the parameter and tells the user
    how to automate it in the detected host. Each editor owns one and attaches each control
    with its parameter. Controls deleted before the menu are skipped. Message thread only. */
class HostAutomationMenu : public juce::MouseListener
{
public:
    struct Target
    {
        juce::Component::SafePointer<juce::Component> component;
        juce::RangedAudioParameter* parameter = nullptr;
    };

    explicit HostAutomationMenu (juce::AudioProcessorEditor& editor);
    ~HostAutomationMenu() override;

    /** Listens to right-clicks on the component (not its children) for the parameter.
        Does nothing when the parameter is null. */
    void attach (juce::Component& component, juce::RangedAudioParameter* parameter);

    void mouseDown (const juce::MouseEvent&) override;

    /** The pop-up shown when the host gives no menu: the parameter's name (at most 64
        characters) as a section header, then two disabled lines of help. */
    static juce::PopupMenu buildPopup (const juce::RangedAudioParameter& parameter,
                                       juce::PluginHostType::HostType host);

    /** The help line for the host: FL Studio's and Ableton Live's own steps, else a general one. */
    static juce::String automationHint (juce::PluginHostType::HostType host);

protected:
    /** Shows the pop-up asynchronously with no result callback (every item is disabled). */
    virtual void showPopup (juce::PopupMenu menu, const juce::PopupMenu::Options& options);

private:
    juce::AudioProcessorEditor& editor;
    std::vector<Target> targets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostAutomationMenu)
};
