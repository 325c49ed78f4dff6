/*
 * Holds the sixteen factory styles, one row per program, with columns in FactoryStyle's member
 * order: pick is pickup, leg is legato. In every chords row (mode 1), legato is 0 and vibrato
 * depth is 0. styleParameterValues flattens one row into the eleven style parameters' plain
 * values, in host order.
 */
#include "guitar_plugin/FactoryStyle.h"

// clang-format off
const std::array<FactoryStyle, 16> factoryStyles { {
    //  name                              pick mode leg  bend  vDep  vRate vDel  mute  rel    strum tone
    { "Blues Lead (bends)",                4,   0,   1,  160.f, 35.f, 5.4f, 350.f,  0.f,  80.f, 10.f, 100.f },
    { "Singing Lead (slow vibrato)",       0,   0,   1,  220.f, 45.f, 4.8f, 500.f,  0.f, 120.f, 10.f,  85.f },
    { "Shred Legato (hammer-ons)",         4,   0,   0,  100.f, 15.f, 6.0f, 250.f,  0.f,  60.f, 10.f, 100.f },
    { "Slide Lead",                        3,   0,   2,  140.f, 30.f, 5.4f, 350.f,  0.f,  80.f, 10.f, 100.f },
    { "Power Chords (palm mute)",          4,   1,   0,  160.f,  0.f, 5.4f, 350.f, 40.f,  60.f,  6.f, 100.f },
    { "Open Chords (strummed)",            1,   1,   0,  160.f,  0.f, 5.4f, 350.f,  0.f, 400.f, 18.f,  90.f },
    { "Soaring Lead (wide, slow bends)",   0,   0,   1,  420.f, 55.f, 4.4f, 650.f,  0.f, 180.f, 10.f,  80.f },
    { "Stinging Vibrato (fast, wide)",     4,   0,   1,  120.f, 60.f, 6.6f, 120.f,  0.f,  70.f, 10.f, 100.f },
    { "Country Bends (quick, bright)",     4,   0,   1,   70.f, 10.f, 5.8f, 600.f,  0.f,  50.f, 10.f, 100.f },
    { "Warm Neck Lead (no vibrato)",       0,   0,   0,  160.f,  0.f, 5.4f, 350.f,  0.f, 140.f, 10.f,  55.f },
    { "Slide Guitar (long glides)",        1,   0,   2,  380.f, 40.f, 5.0f, 300.f,  0.f, 200.f, 10.f,  85.f },
    { "Muted Picking (single notes)",      4,   0,   0,  100.f,  0.f, 5.4f, 350.f, 60.f,  40.f, 10.f, 100.f },
    { "Metal Chug (heavy palm mute)",      4,   1,   0,  160.f,  0.f, 5.4f, 350.f, 75.f,  40.f,  3.f, 100.f },
    { "Funk Chords (tight, bright)",       3,   1,   0,  160.f,  0.f, 5.4f, 350.f, 15.f,  30.f,  8.f, 100.f },
    { "Ballad Chords (slow strum)",        0,   1,   0,  160.f,  0.f, 5.4f, 350.f,  0.f, 700.f, 34.f,  75.f },
    { "Jangle Chords (ringing)",           2,   1,   0,  160.f,  0.f, 5.4f, 350.f,  0.f, 800.f, 14.f, 100.f },
} };
// clang-format on

std::array<float, numStyleParameters> styleParameterValues (const FactoryStyle& style) noexcept
{
    // The order here must match the host parameter order. Choice indices become floats, so "Slide
    // Lead" yields 3, 0, 2, 140, 30, 5.4, 350, 0, 80, 10, 100.
    return { (float) style.pickup, (float) style.mode, (float) style.legato, style.bendTime, style.vibDepth,
             style.vibRate, style.vibDelay, style.mute, style.release, style.strum, style.tone };
}
