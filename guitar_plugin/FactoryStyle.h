#pragma once

#include <array>

/** One built-in playing style: the values of the eleven style parameters. Choosing a style
    (as a host program or from the editor's style menu) sets those parameters at once; it never
    touches the volume or the wheel range. */
struct FactoryStyle
{
    const char* name; ///< program name shown to the host and in the editor
    int pickup;       ///< pickup choice index
    int mode;         ///< mode choice index: 0 lead, 1 chords
    int legato;       ///< legato choice index: 0 hammer-on, 1 bend, 2 slide
    float bendTime;   ///< ms
    float vibDepth;   ///< cents
    float vibRate;    ///< Hz
    float vibDelay;   ///< ms
    float mute;       ///< %
    float release;    ///< ms
    float strum;      ///< ms
    float tone;       ///< %
};

/** The sixteen factory styles; the row index is the host program number. Style 0 equals the
    parameter defaults. */
extern const std::array<FactoryStyle, 16> factoryStyles;

/** Parameters a style sets: the first eleven in host order, pickup to tone. */
constexpr int numStyleParameters = 11;

/** A style's values of those parameters in host order, in their plain units. */
std::array<float, numStyleParameters> styleParameterValues (const FactoryStyle& style) noexcept;
