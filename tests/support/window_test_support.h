#pragma once

// Helpers of the tests that open real windows (run under xvfb-run -a): the message loop run
// until something happens, JUCE's own file browser windows found and their buttons pressed.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace windowtest
{
inline bool hasDisplay() { return std::getenv ("DISPLAY") != nullptr; }

/** Runs the message loop until the condition holds or the time is up. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

inline void pump (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

/** The file chooser windows JUCE has on the desktop now. */
inline std::vector<juce::FileChooserDialogBox*> openBrowserWindows()
{
    std::vector<juce::FileChooserDialogBox*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            found.push_back (box);
    return found;
}

template <typename Type>
Type* findInside (
    juce::Component& parent, const std::function<bool (Type&)>& matches = [] (Type&) { return true; })
{
    for (auto* c : parent.getChildren())
    {
        if (auto* t = dynamic_cast<Type*> (c); t != nullptr && matches (*t))
            return t;
        if (auto* inner = findInside<Type> (*c, matches))
            return inner;
    }
    return nullptr;
}

/** Presses the dialog's button with this text ("Open", "Save", "Cancel"). */
inline void press (juce::FileChooserDialogBox& box, const juce::String& text)
{
    auto* b = findInside<juce::TextButton> (box, [&] (juce::TextButton& t) { return t.getButtonText() == text; });
    ASSERT_NE (b, nullptr) << text;
    b->triggerClick();
}
} // namespace windowtest
