#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

//==============================================================================
/** The steps of a knob's picture that do not depend on the value, drawn once per slider
    rectangle and kept as images that are blended in between the steps that do (value arc,
    grips, pointer).

    Each step is drawn alone into a transparent image: a pixel there is exactly what JUCE blends
    onto the slider for that step, so blending the pixels again in the same order gives the same
    picture. Per pixel, the steps between two value steps that can reach it form a run, which may
    be blended in any slot it spans; from the topmost opaque step of a run up, the steps are
    composed into one opaque pixel (with JUCE's own blend), and what lies beneath is not needed.
    Runs without an opaque step keep one image per step that leaves something on the pixel. The
    images are then cut into pieces around what they hold, as blending a transparent pixel costs
    as much as any other. Message thread only.
*/
class KnobLayers
{
public:
    /** Where fixed steps are blended in among the value steps. */
    enum Slot
    {
        beforeValueArc,
        beforeGrips,
        beforePointer
    };
    static constexpr int numSlots = 3;

    /** A step that does not depend on the value, drawing in the slider's coordinates. */
    using Step = std::function<void (juce::Graphics&)>;

    /** Whether the value step drawn just before a slot (the value arc before beforeGrips, the
        grips before beforePointer) can leave anything on the pixel whose top-left corner is
        given. Asked for beforeGrips and beforePointer only. */
    using ValueStepReach = std::function<bool (Slot, juce::Point<float>)>;

    /** Draws the fixed steps of each slot, in order, over the area (which holds everything they
        draw) and composes them. */
    KnobLayers (juce::Rectangle<int> area, const std::array<std::vector<Step>, numSlots>& fixedSteps,
                const ValueStepReach& valueStepReaches);

    /** Blends what the slot holds, at the place the steps drew it. */
    void draw (juce::Graphics&, Slot) const;

private:
    struct Piece
    {
        juce::Image image;
        juce::Point<int> at;
    };

    std::array<std::vector<Piece>, numSlots> pieces;

    JUCE_DECLARE_NON_COPYABLE (KnobLayers)
};

//==============================================================================
/** The slider rectangle and rotary range a knob's layers are made for. */
struct KnobPlace
{
    juce::Rectangle<int> bounds;
    float startAngle, endAngle;
};

/** The layers of the slider rectangles drawn lately (a handful of knob sizes per editor), or
    null for a rectangle not drawn just before: its layers are made (by make) the second time,
    so that a window being resized does not make them for every size it passes through. Kept
    until the module is unloaded. Message thread only. */
const KnobLayers* knobLayersFor (const KnobPlace& place, const std::function<std::unique_ptr<KnobLayers>()>& make);
