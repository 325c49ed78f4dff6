/*
 * Routes right-clicks on attached controls to a parameter menu. attach makes this object a mouse
 * listener of the control and records the control with its parameter. mouseDown finds the clicked
 * control among the targets, prefers the host's own context menu, and otherwise builds and shows a
 * pop-up of disabled help lines. The destructor removes the listener from each recorded control
 * that still exists.
 */
#include "plugin_kit/HostAutomationMenu.h"

HostAutomationMenu::HostAutomationMenu (juce::AudioProcessorEditor& ownerEditor) : editor (ownerEditor) {}

HostAutomationMenu::~HostAutomationMenu()
{
    for (auto& target : targets)
        if (auto* component = target.component.getComponent())
            component->removeMouseListener (this);
}

void HostAutomationMenu::attach (juce::Component& component, juce::RangedAudioParameter* parameter)
{
    if (parameter == nullptr)
        return;
    component.addMouseListener (this, false);
    targets.push_back ({ &component, parameter });
}

void HostAutomationMenu::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;

    // A deleted control's SafePointer reads null, so rejecting a null event component first keeps
    // such a stale target from matching.
    if (e.eventComponent == nullptr)
        return;
    const auto found = std::find_if (targets.begin(), targets.end(), [&e] (const Target& t) {
        return t.component.getComponent() == e.eventComponent;
    });
    if (found == targets.end())
        return;

    if (auto* context = editor.getHostContext())
    {
        if (auto hostMenu = context->getContextMenuForParameter (found->parameter))
        {
            // The host menu is positioned in editor coordinates, so the click point is converted
            // from the clicked control to the editor; returning here skips the fallback pop-up.
            hostMenu->showNativeMenu (editor.getLocalPoint (e.eventComponent, e.getPosition()));
            return;
        }
    }

    auto menu = buildPopup (*found->parameter, juce::PluginHostType().type);
    // The pop-up borrows the editor's look-and-feel and opens at the clicked control.
    menu.setLookAndFeel (&editor.getLookAndFeel());
    showPopup (std::move (menu), juce::PopupMenu::Options().withTargetComponent (e.eventComponent));
}

juce::PopupMenu HostAutomationMenu::buildPopup (const juce::RangedAudioParameter& parameter,
                                                juce::PluginHostType::HostType host)
{
    juce::PopupMenu menu;
    menu.addSectionHeader (parameter.getName (64));
    menu.addItem ("This control can be automated and recorded.", false, false, nullptr);
    menu.addItem (automationHint (host), false, false, nullptr);
    return menu;
}

juce::String HostAutomationMenu::automationHint (juce::PluginHostType::HostType host)
{
    using Host = juce::PluginHostType;
    switch (host)
    {
        case Host::FruityLoops:
            return "FL Studio: move it, then Tools > Last tweaked > Create automation clip";
        case Host::AbletonLive6:
        case Host::AbletonLive7:
        case Host::AbletonLive8:
        case Host::AbletonLive9:
        case Host::AbletonLive10:
        case Host::AbletonLive11:
        case Host::AbletonLiveGeneric:
            return "Ableton Live: unfold the device (triangle in its title bar) and automate the control there";
        // Any host not listed above, including an unknown one, gets this general line.
        default:
            return "Use your host's automation for this parameter";
    }
}

void HostAutomationMenu::showPopup (juce::PopupMenu menu, const juce::PopupMenu::Options& options)
{
    menu.showMenuAsync (options);
}
