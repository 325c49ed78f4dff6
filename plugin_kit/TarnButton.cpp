/*
 * Draws and handles the mouse for the shared button. The constructor decides whether a click
 * toggles. The three mouse overrides keep a right-button press away from juce::Button, so that
 * press never shows the button as pressed and never clicks it. paintButton hands each paint to one
 * of four painters, chosen by style. Every painter works out its sizes from the component's
 * current width and height, and the display look also uses scale. The painters read the public
 * text, caption and placeholder fields that the editors write.
 */
#include "plugin_kit/TarnButton.h"

#include "plugin_kit/FittedText.h"
#include "plugin_kit/TarnLookAndFeel.h"

namespace
{
// The alpha runs from 0 to 255 and is narrowed to uint8. For example, black (204) is black at 80 %
// opacity.
juce::Colour black (int alpha) { return juce::Colours::black.withAlpha ((juce::uint8) alpha); }
juce::Colour white (int alpha) { return juce::Colours::white.withAlpha ((juce::uint8) alpha); }
} // namespace

// The button is given an empty name. What it shows comes from text and caption, not from the name.
TarnButton::TarnButton (Style buttonStyle) : juce::Button ({}), style (buttonStyle)
{
    // The guitar editor has no power switches, so both plug-ins share this rule.
    setClickingTogglesState (style == powerSwitch || style == toggle);
}

void TarnButton::setTexts (const juce::String& mainText, const juce::String& captionText)
{
    text = mainText;
    caption = captionText;
    repaint();
}

void TarnButton::mouseDown (const juce::MouseEvent& e)
{
    // A right press is recorded and swallowed, so juce::Button never enters its down state and
    // never starts a click.
    if (e.mods.isRightButtonDown())
    {
        rightButtonDown = true;
        return;
    }
    rightButtonDown = false;
    juce::Button::mouseDown (e);
}

void TarnButton::mouseDrag (const juce::MouseEvent& e)
{
    // A drag during a right-button press would otherwise show the button pressed.
    if (! rightButtonDown)
        juce::Button::mouseDrag (e);
}

void TarnButton::mouseUp (const juce::MouseEvent& e)
{
    // The flag is cleared only after the check, so the release that ends a right press is
    // swallowed too and the next press starts afresh.
    if (! rightButtonDown)
        juce::Button::mouseUp (e);
    rightButtonDown = false;
}

//==============================================================================
void TarnButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    switch (style)
    {
        case powerSwitch: paintPowerSwitch (g, highlighted); break;
        case toggle: paintToggle (g, highlighted, down); break;
        // Both arrow styles share one painter, which picks the chevron's direction from style. A
        // style value outside the enum draws nothing.
        case previousArrow:
        case nextArrow: paintArrow (g, highlighted, down); break;
        case display: paintDisplay (g, highlighted); break;
        default: break;
    }
}

void TarnButton::paintPowerSwitch (juce::Graphics& g, bool highlighted)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const bool on = getToggleState();
    // The lamp's diameter is 46 % of the height, centred 0.42 H from the left. For example, with H
    // = 20: d = 9.2, r = 4.6, cx = 8.4 and cy = 10, so the lamp spans x 3.8 to 13.
    const float d = 0.46f * H, r = d / 2.0f;
    const float cx = 0.42f * H, cy = 0.5f * H;
    const juce::Rectangle<float> lamp (cx - r, cy - r, d, d);

    if (on)
    {
        // The glow's radius is the smaller of cx and cy, less half a pixel, so the halo stays
        // inside the component. With H = 20 it is 7.9.
        const float glow = juce::jmin (cx, cy) - 0.5f;
        g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha ((juce::uint8) 128), cx, cy,
                                                 Palette::accent.withAlpha ((juce::uint8) 0), cx + glow, cy, true));
        g.fillEllipse (cx - glow, cy - glow, 2.0f * glow, 2.0f * glow);
    }

    // The light point of the radial gradient sits up and to the left of the centre, and the
    // gradient darkens towards the lower right.
    g.setGradientFill (juce::ColourGradient (on ? juce::Colour (0xffffe2b0) : juce::Colour (0xff4a2a1e),
                                             cx - 0.2f * d, cy - 0.25f * d,
                                             on ? Palette::accent : juce::Colour (0xff1c100c),
                                             cx + r, cy + r, true));
    g.fillEllipse (lamp);

    g.setColour (black (204));
    g.drawEllipse (lamp, juce::jmax (0.05f * H, 1.0f));

    g.setColour (on ? Palette::lightText : (highlighted ? Palette::dimText.brighter (0.3f) : Palette::dimText));
    g.setFont (uiFont (0.56f * H, juce::Font::bold, 0.14f));
    // The text starts at 0.92 H, just right of the lamp, which ends at 0.65 H. The width is
    // clamped at zero so a very narrow button gets an empty area rather than a negative one.
    drawFittedLine (g, text, juce::Rectangle<float> (0.92f * H, 0.0f, juce::jmax (0.0f, W - 0.92f * H), H),
                    juce::Justification::centredLeft);
}

void TarnButton::paintToggle (juce::Graphics& g, bool highlighted, bool down)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const bool on = getToggleState();
    // The box is inset by 1 px so the 1 px outline is not clipped. The clamps keep a tiny button
    // from producing a negative size.
    const juce::Rectangle<float> box (1.0f, 1.0f, juce::jmax (0.0f, W - 2.0f), juce::jmax (0.0f, H - 2.0f));
    // A corner radius of half the height makes the ends of the pill fully round.
    const float corner = box.getHeight() / 2.0f;

    if (on)
        g.setColour (Palette::accent.withAlpha ((juce::uint8) (down ? 76 : (highlighted ? 61 : 41))));
    else
        g.setColour (black (highlighted ? 128 : 89));
    g.fillRoundedRectangle (box, corner);

    g.setColour (on ? Palette::accent : Palette::muted.withAlpha ((juce::uint8) (highlighted ? 255 : 204)));
    g.drawRoundedRectangle (box, corner, 1.0f);

    g.setColour (on ? Palette::highlight : Palette::dimText);
    g.setFont (uiFont (0.46f * H, juce::Font::bold, 0.1f));
    drawFittedLine (g, text, box, juce::Justification::centred);
}

void TarnButton::paintArrow (juce::Graphics& g, bool highlighted, bool down)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> box (1.0f, 1.0f, juce::jmax (0.0f, W - 2.0f), juce::jmax (0.0f, H - 2.0f));
    const float corner = 0.22f * H;

    g.setColour (black (down ? 166 : (highlighted ? 128 : 76)));
    g.fillRoundedRectangle (box, corner);
    g.setColour (white (highlighted ? 36 : 18));
    g.drawRoundedRectangle (box, corner, 1.0f);

    // With previousArrow, o is positive: the chevron starts and ends right of centre and its tip
    // lies left of centre. For example, with H = 20: c = 3.4 and o = 1.87.
    const float c = 0.17f * H;
    const float o = 0.55f * (style == previousArrow ? 1.0f : -1.0f) * c;
    juce::Path chevron;
    chevron.startNewSubPath (W / 2.0f + o, H / 2.0f - c);
    chevron.lineTo (W / 2.0f - o, H / 2.0f);
    chevron.lineTo (W / 2.0f + o, H / 2.0f + c);
    g.setColour (highlighted ? Palette::highlight : Palette::dimText);
    g.strokePath (chevron, juce::PathStrokeType (juce::jmax (0.09f * H, 1.4f), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}

void TarnButton::paintDisplay (juce::Graphics& g, bool highlighted)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float s = scale;
    const float w = juce::jmax (0.0f, W - 2.0f), h = juce::jmax (0.0f, H - 2.0f);
    const juce::Rectangle<float> box (1.0f, 1.0f, w, h);
    // The corner is capped at 5 * scale, so a tall display does not become an oval.
    const float corner = juce::jmin (0.2f * H, 5.0f * s);

    g.setColour (Palette::displayFace);
    g.fillRoundedRectangle (box, corner);

    // The gradient fades from dark at y = 1 to transparent at 7 * s + 1, giving a shadow along the
    // top inner edge.
    g.setGradientFill (juce::ColourGradient (black (166), 0.0f, 1.0f,
                                             juce::Colours::transparentBlack, 0.0f, 7.0f * s + 1.0f, false));
    g.fillRoundedRectangle (box, corner);

    g.setColour (highlighted ? Palette::accent.withAlpha ((juce::uint8) 140) : juce::Colours::black);
    g.drawRoundedRectangle (box, corner, 1.0f);

    if (! highlighted)
    {
        g.setColour (white (15));
        // A faint line along the bottom edge (y = h + 1) is inset by the corner at both ends. It
        // is drawn only when the button is not highlighted.
        g.drawHorizontalLine (juce::roundToInt (h + 1.0f), corner + 1.0f, w + 1.0f - corner);
    }

    // The text area is inset by 7 * s at the sides and 3 * s at the top and bottom.
    auto inner = juce::Rectangle<float> (1.0f + 7.0f * s, 1.0f + 3.0f * s,
                                         juce::jmax (0.0f, w - 14.0f * s), juce::jmax (0.0f, h - 6.0f * s));
    if (caption.isNotEmpty())
    {
        // The caption takes a band of at most 11 * s from the top of the inner area, and the main
        // text goes below it.
        const auto band = inner.removeFromTop (juce::jmin (inner.getHeight(), 11.0f * s));
        g.setColour (Palette::muted.brighter (0.25f));
        g.setFont (uiFont (9.0f * s, juce::Font::bold, 0.1f));
        drawFittedLine (g, caption.toUpperCase(), band, juce::Justification::centredLeft);
    }

    g.setColour (placeholder ? Palette::dimText : Palette::displayText);
    g.setFont (uiFont (12.5f * s, placeholder ? juce::Font::plain : juce::Font::bold, 0.0f));
    // Two lines are allowed only when more than 26 * s of height remains. The text may be squeezed
    // to 85 % of its width before it is shortened.
    const bool twoLines = inner.getHeight() > 26.0f * s;
    g.drawFittedText (text, inner.toNearestInt(),
                      twoLines ? juce::Justification::topLeft : juce::Justification::centredLeft,
                      twoLines ? 2 : 1, 0.85f);
}
