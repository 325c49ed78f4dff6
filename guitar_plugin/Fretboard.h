#pragma once

#include "guitar_plugin/SampleBank.h"
#include "plugin_kit/FlameField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

/**
    The guitar editor's picture of a 22-fret neck: six strings (string 0, the high E, at the top)
    with a glowing marker where each sounding note is played, moved sideways while the note is
    bent, and sparks rising from the string beyond the marker.

    It has no input of its own: the editor's timer hands it the processor's published frets and
    bend (show), seeds and steps its sparks (animateSparks) and repaints it when either says so.
    Message thread only.
*/
class Fretboard : public juce::Component
{
public:
    static constexpr int numFrets = 22;

    /** Position of fret k (0 = nut, 22 = last fret) as a fraction of the board's length: the
        equal-tempered fret spacing scaled so that fret 22 ends the board. */
    static float fretPosition (int k) noexcept;

    /** Where things lie in a fretboard of the given size, in its own pixels. */
    struct Geometry
    {
        float width, height;
        float u;      ///< height / 76, the unit of every size
        float x0, y0; ///< top-left corner of the board (16 u from the left, 22 u from the top)
        float boardWidth, boardHeight;
        float rowHeight; ///< board height / 6, one string's row

        explicit Geometry (juce::Rectangle<int> bounds) noexcept;

        /** x of fret k (1 to 22), or of the nut's edge for k = 0. */
        float fretX (int k) const noexcept;
        /** y of the centre of string i (0 to 5). */
        float stringY (int i) const noexcept;
        /** Centre of the marker of string i sounding at fret f with the given bend: left of the
            nut for an open string, else just behind the fret; a bend of 3 semitones or more
            moves it one full string spacing (the high strings down, the low strings up). */
        juce::Point<float> markerCentre (int i, int f, float bendSemitones) const noexcept;
    };

    Fretboard();
    ~Fretboard() override;

    /** Takes the frets (per string, -1 silent, 0 open, 1 to 22) and the bend in semitones.
        True when the picture changed: a fret differs, or the bend moved by more than 0.01. */
    bool show (const std::array<int, numGuitarStrings>& newFrets, float newBend) noexcept;

    /** One animation frame of the sparks: heat is seeded along every sounding string from its
        fret to the right edge, drawing from the given generator; then, while anything sounds
        or the sparks are still warm, the field steps and is stretched to the component's size
        for painting. True when it stepped (repaint then). */
    bool animateSparks (juce::Random& generator);

    /** True while some string sounds. */
    bool anySounding() const noexcept;
    /** Number of strings that sound. */
    int soundingCount() const noexcept;

    void resized() override;
    void paint (juce::Graphics&) override;

    std::array<int, numGuitarStrings> frets; ///< fret per string, -1 = silent
    float bend = 0.0f;                       ///< shown bend in semitones
    FlameField sparks { 2024 };              ///< one cell per 3 x 3 pixels

private:
    void seedSparks (juce::Random& generator);
    void drawBoard (juce::Graphics&) const;
    void stretchSparks();

    juce::Image board;                       // the neck without strings, drawn again only when the size changes
    juce::Rectangle<int> neckArea, neckCore; // where the neck lies, and its opaque inside
    juce::Image neckCoreImage;               // that inside as RGB
    juce::Image sparkPixels;                 // the sparks stretched to the component's size
    juce::Range<int> sparkRows;              // rows of sparkPixels with any heat in them
    struct ColumnTap
    {
        int first, second, weight;
    };
    std::vector<ColumnTap> columnTaps;  // per pixel column: the two cell columns and the weight
    std::vector<juce::uint32> rowBlend; // one output row's two cell rows blended, 4 channels

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fretboard)
};
