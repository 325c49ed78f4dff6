#pragma once

#include "plugin_kit/FlameField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** The logo picture of a module, shared by every FlameLogo while any is alive. */
struct LogoArt
{
    juce::Image image; ///< null when there is no picture
};

/** The module's LogoArt: the live one when some logo holds it, else a new one with the
    picture from loadLogoArt (loaded on the calling thread). Message thread. */
std::shared_ptr<LogoArt> sharedLogoArt();

/** "logo" + ".png", ".jpg" or ".jpeg" from the library's "art" folder, else the embedded
    picture; keyed out (keyOutBackground) when it has no alpha channel or its four corners are
    all opaque (alpha 250 or more), unchanged otherwise. Null when nothing can be had. */
juce::Image loadLogoArt();

/** Light on black turned into light on transparency: each pixel keeps its colour at full
    brightness and moves its brightness into the alpha. Returns an ARGB image. */
juce::Image keyOutBackground (const juce::Image& source);

//==============================================================================
/** The animated logo of both editors: the logo picture (or, without one, the name "BRAKTARN"
    in two colours) with a flame rising from it whose strength follows `level`, and an optional
    badge beside it. The editor writes `level` and calls tick every 33 ms. Message thread only. */
class FlameLogo : public juce::Component
{
public:
    /** Takes the module's shared picture (sharedLogoArt). */
    FlameLogo();
    /** Shows the given picture (a null image in it draws the name instead). */
    explicit FlameLogo (std::shared_ptr<LogoArt> picture);
    ~FlameLogo() override;

    void resized() override;
    void paint (juce::Graphics&) override;

    /** One animation step: heats the flame from the picture (or the name) and repaints. */
    void tick();

    /** The badge pill with `badge` in it, starting at x and centred on centreY. */
    void drawBadge (juce::Graphics&, float x, float centreY);

private:
    std::shared_ptr<LogoArt> art;
    FlameField flame { 2024 };
    juce::Image mask;     // the name on the flame grid, when there is no picture
    juce::Image artImage; // the shared picture, when there is one
    juce::Rectangle<float> logoArea;
    std::vector<juce::Point<int>> seedPoints;

public:
    juce::String badge; ///< a short text beside the logo ("GUITAR"); empty: no badge
    float level = 0.3f; ///< flame strength 0 to 1

private:
    juce::Rectangle<float> textArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlameLogo)
};
