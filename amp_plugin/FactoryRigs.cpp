/*
 * Builds, once, the table of factory rigs that program numbers and preset names select. buildRigs
 * lists each rig as a name plus four small groups (Files, Levels, Delay and Reverb), and rig()
 * flattens them into one FactoryRig in a fixed order. factoryRigs() keeps the result in a
 * function-local static and returns a reference to it. A rig's position in the table is its
 * program number: restoring state clamps a stored program to 0 through size - 1 and then selects
 * by matching the preset name against each rig's name.
 */
#include "amp_plugin/FactoryRigs.h"

namespace
{
// Files used by more than one rig.
const char* const guvnorHighGain = "amps/Guv'nor/Guv'nor High Gain.nam";
// This and the constants around it point at string literals, which live for the whole program, so
// any rig can keep the pointer itself. Naming a shared path once means a change to it reaches
// every rig that uses it.
const char* const twinCleanAmp = "amps/Community collection/Twin Reverb Clean Vibrato Channel.nam";
const char* const ts808Pedal = "amps/Community collection/TS808 Drive 3 Level 8.nam";
const char* const klonPedal = "amps/Klon Centaur/Klon Centaur Gain 2 Treble 5.nam";
const char* const greenback1960Cab = "cabs/UK Greenback - Marshall 1960TV 4x12 M201/M25 LL 1960TV 4x12 M201 0.50in 0.0in SA73.wav";
const char* const mesaV30Cab = "cabs/Celestion Vintage 30 - 2002 Mesa Boogie 4x12 - SM57/V30 LL 4FB 4x12 SM57 0.50in 0.0in SA73.wav";

// A rig's parts, in the units of the parameters they set.
struct Files
{
    // The three slot files are in the order pedal, amp, cabinet, the same order in which restoring
    // state walks the slots.
    const char* pedal;
    const char* amp;
    const char* cab;
};

struct Levels
{
    // These are all in decibels. In the table the gate runs from -90 to -54, and input, boost and
    // output together from -14 to 18.
    float inputDb, gateDb, boostDb, outputDb;
};

struct Delay
{
    // The time is in milliseconds; feedbackPercent is the repeats column of the table. Times run
    // from 130 to 520 ms and repeats from 12 to 55 percent.
    float timeMs, feedbackPercent, mixPercent;
};

struct Reverb
{
    // Every rig has a reverb, with decays from 0.6 to 6 seconds and mixes from 4 to 42 percent.
    float decaySeconds, mixPercent;
};

// A rig built with this carries zeros in all three delay fields.
const Delay noDelay { 0.0f, 0.0f, 0.0f };

// The grouped arguments let each table entry show which number is which, where thirteen bare
// values in a row would hide a swapped pair.
FactoryRig rig (const char* name, Files files, Levels levels, Delay delay, Reverb reverb)
{
    // FactoryRig receives the values in the order name, pedal, amp, cab, input, gate, boost,
    // output, delay time, repeats, delay mix, reverb decay, reverb mix. For example, the first
    // rig's Delay { 380, 25, 18 } becomes timeMs 380, feedbackPercent 25 and mixPercent 18.
    return { name,
             files.pedal, files.amp, files.cab,
             levels.inputDb, levels.gateDb, levels.boostDb, levels.outputDb,
             delay.timeMs, delay.feedbackPercent, delay.mixPercent,
             reverb.decaySeconds, reverb.mixPercent };
}

// An entry's index in the returned vector is its program number, so inserting, removing or
// reordering rigs changes which rig a stored program selects. Names must stay distinct, because
// restoring state takes the last rig whose name equals the preset name.
std::vector<FactoryRig> buildRigs()
{
    //     name,
    //     { pedal, amp, cabinet },
    //     Levels { input, gate, boost, output (dB) }, Delay { time (ms), repeats (%), mix (%) },
    //     Reverb { decay (s), mix (%) }
    return {
        rig ("JTM45 Lead (Guv'nor drive)",
             { guvnorHighGain,
               "amps/Marshall JTM45 (1)/Marshall JTM45_JTM45 BLEND Treb10 Norm10_JTM45 T10N10.nam",
               greenback1960Cab },
             Levels { 0.0f, -70.0f, 0.0f, 0.0f }, Delay { 380.0f, 25.0f, 18.0f }, Reverb { 2.6f, 22.0f }),
        rig ("Friedman Crunch (BE style)",
             { "",
               "amps/Friedman BE-100/BE-100 BE Channel Gain 5.nam",
               mesaV30Cab },
             Levels { 0.0f, -62.0f, 0.0f, 0.0f }, noDelay, Reverb { 0.8f, 6.0f }),
        rig ("Solid Clean (L5 style)",
             { "",
               "amps/LAB SERIES L5 100W 212/LAB SERIES L5 100W 212 B5 M5 T5 BrOff MF1 F100Hz.nam",
               "cabs/DRPS L5 LAB SERIES Impulse Response - AKG/DRPS L5 LAB SERIES AKG D90.wav" },
             Levels { 0.0f, -90.0f, 0.0f, 0.0f }, noDelay, Reverb { 1.6f, 18.0f }),
        rig ("Fuzzed Major (amp with cab)",
             { "amps/Community collection/Fuzz Face Germanium.nam",
               "amps/Marshall Major 200 Plexi Lead 1968/MRSH MJR I Dimed BAL3 CAB.nam",
               "" },
             Levels { 0.0f, -72.0f, 0.0f, -14.0f }, Delay { 130.0f, 15.0f, 16.0f }, Reverb { 1.2f, 10.0f }),
        rig ("Overdriven Plexi (DOD 250)",
             { "amps/DOD 250 Overdrive - 1981 Full Pack/GP 81 DOD 250 [G03 L10] PDC.nam",
               "amps/Marshall Plexi Super Lead 1959 EL34 - MARSHALL Plexi Super Lead 1959 EL34 CH I High/MARSHALL Plexi Super Lead 1959 EL34 CH I High.nam",
               greenback1960Cab },
             Levels { 0.0f, -66.0f, 0.0f, 0.0f }, Delay { 420.0f, 30.0f, 18.0f }, Reverb { 2.2f, 18.0f }),
        rig ("JVM Crunch (TS boost)",
             { ts808Pedal,
               "amps/MARSHALL JVM/JVM - CRUNCH.nam",
               "cabs/Marshall 1960BV V30 and G12T75/Marshall G12 1 SM57 2.wav" },
             Levels { 0.0f, -66.0f, 0.0f, 0.0f }, Delay { 450.0f, 35.0f, 22.0f }, Reverb { 2.0f, 15.0f }),
        rig ("Crystal Clean (Twin style)",
             { "",
               twinCleanAmp,
               "cabs/Fender Twin Reverb/TWIN REVERB __ CLEAN.wav" },
             Levels { 0.0f, -90.0f, 0.0f, 12.0f }, noDelay, Reverb { 2.2f, 22.0f }),
        rig ("Chime (AC15 style)",
             { "",
               "amps/Vox AC15 C1/AC15 Top Boost Chime.nam",
               "cabs/'66 Fender Deluxe Reverb - XR IR PACK/TF 66 DR 1X12 JENSN C12NA - 57 R121 70-30.wav" },
             Levels { 0.0f, -90.0f, 0.0f, 0.0f }, Delay { 130.0f, 12.0f, 14.0f }, Reverb { 1.8f, 16.0f }),
        rig ("Funk Clean (compressed)",
             { "",
               "amps/Mesa Boogie Mark IIC+/Mesa Boogie Mark IIC+ Compressed Clean.nam",
               "cabs/Fender Deluxe Reverb Mix Ready V2/DELUXE REVERB   CLEAN.wav" },
             Levels { 0.0f, -90.0f, 0.0f, 0.0f }, noDelay, Reverb { 1.0f, 10.0f }),
        rig ("Ambient Wash (clean, long echoes)",
             { "",
               "amps/MARSHALL JVM/JVM - CLEAN.nam",
               "cabs/Fender Deluxe Reverb Mix Ready/DELUXE REVERB OXFORD - BIG.wav" },
             Levels { 0.0f, -90.0f, 0.0f, 4.0f }, Delay { 520.0f, 55.0f, 38.0f }, Reverb { 6.0f, 42.0f }),
        rig ("Pushed Bassman (Klon boost)",
             { klonPedal,
               "amps/Fender Bassman 1959/Bassman 59 Bright Pushed.nam",
               "cabs/Fender '65 Super Reverb 4x10 Jensen P10R/P10R UR 4x10 BU87IC 2.00in 1.0in.wav" },
             Levels { 0.0f, -80.0f, 9.0f, 5.0f }, noDelay, Reverb { 1.8f, 16.0f }),
        rig ("Edge of Breakup (JCM800)",
             { "",
               "amps/Marshall JCM800 2203 Modified/[AMP] JCM800-2203-MODIFIED-LO Edge of Breakup - DI.nam",
               "cabs/UK Greenback - Marshall 1960TV 4x12 - Audix i5/M25 LL 1960TV 4x12 i5 1.00in 0.0in SA73.wav" },
             Levels { 0.0f, -80.0f, 0.0f, 2.5f }, noDelay, Reverb { 1.2f, 10.0f }),
        rig ("Plexi Crunch (1959 style)",
             { "",
               "amps/Marshall 1959 Super Lead Plexi/Marshall 1959 Super Lead Plexi_CRUNCH.nam",
               "cabs/'71 Marshall Fullstack G12M G12H Greenback - XR IR PACK/TF 71 MARSH FULLSTACK G12 BLEND 57 3 - Enhanced.wav" },
             Levels { 0.0f, -75.0f, 0.0f, 0.0f }, noDelay, Reverb { 1.0f, 8.0f }),
        rig ("Boosted Plexi (1959 style)",
             { "",
               "amps/Marshall 1959 Plexi Super Lead/Marshall 1959 Plexi Super Lead + Boost.nam",
               "cabs/Marshall G12M Greenback 8-Ohm 4x12 - XR IR PACK/TF MARSH 4x12 G12M 8ohm 545 3 - Enhanced.wav" },
             Levels { 0.0f, -70.0f, 0.0f, 0.0f }, noDelay, Reverb { 1.6f, 16.0f }),
        rig ("Soaring Lead (Klon, echo)",
             { klonPedal,
               "amps/Community collection/High Gain Lead Channel Tight.nam",
               "cabs/Marshall JCM800 Lead 1960 4x12 G12T-75/SM57 BR between close louder (old).wav" },
             Levels { 0.0f, -64.0f, 9.0f, 1.0f }, Delay { 400.0f, 25.0f, 16.0f }, Reverb { 1.8f, 14.0f }),
        rig ("Hot Twin Drive (Guv'nor, big room)",
             { guvnorHighGain,
               twinCleanAmp,
               "cabs/Fender Twin Reverb/TWIN REVERB __ BALANCED.wav" },
             Levels { 18.0f, -58.0f, 0.0f, 3.5f }, Delay { 460.0f, 42.0f, 30.0f }, Reverb { 3.2f, 26.0f }),
        rig ("Tube Screamer Twin (dry)",
             { ts808Pedal,
               twinCleanAmp,
               "cabs/Fender Blues Junior 1x12 - Royer R121/BJ 1x12 R121 Cap Edge 1.00in.wav" },
             Levels { 0.0f, -70.0f, 0.0f, -5.0f }, noDelay, Reverb { 0.8f, 6.0f }),
        rig ("Hot Rodded 800 (lead)",
             { "",
               "amps/Marshall JCM800 2203/JCM800 2203 Lead Dimed.nam",
               "cabs/'76 Marshall 4x12A G12M Blackbacks - XR IR PACK/TF 76 MARSH 4x12A G12M BLACK BETA 57 3 - Enhanced.wav" },
             Levels { 0.0f, -66.0f, 0.0f, 0.0f }, noDelay, Reverb { 1.0f, 8.0f }),
        rig ("Stoner Fuzz (Orange style)",
             { "",
               "amps/Orange Rockerverb 100/Rockerverb Dirty Channel Gain 8.nam",
               "cabs/Orange V30 4x12 - XR IR PACK/TF ORANGE 4X12 V30 57 3 - Enhanced.wav" },
             Levels { 0.0f, -64.0f, 0.0f, 0.0f }, noDelay, Reverb { 1.4f, 10.0f }),
        rig ("Creamy Lead (Mark IIC+)",
             { "",
               "amps/Mesa Boogie Mark IIC+ Essentials Pack/Mark IIC+ Creamy Lead.nam",
               mesaV30Cab },
             Levels { 0.0f, -66.0f, 0.0f, 0.0f }, Delay { 400.0f, 30.0f, 20.0f }, Reverb { 2.2f, 16.0f }),
        rig ("Modern Metal (5150 style)",
             { "",
               "amps/EVH 5150 III/5150 III Red Channel Gain 6.nam",
               "cabs/EVH 5150 4x12 - XR IR PACK/TF 5150 4X12 G12EVH 57 3 - Enhanced.wav" },
             Levels { 0.0f, -58.0f, 0.0f, 0.0f }, noDelay, Reverb { 0.7f, 5.0f }),
        rig ("Tight Djent (boosted 6505)",
             { "amps/Maxon OD808/Maxon OD808 Tight Boost.nam",
               "amps/Peavey 6505 Plus/6505 Plus Lead Channel.nam",
               "cabs/Mesa Boogie ST 4x12A V30  - XR IR PACK/TF MESA ST 4X12A V30 57 3 - Enhanced.wav" },
             Levels { 0.0f, -54.0f, 0.0f, 0.0f }, noDelay, Reverb { 0.6f, 4.0f }),
        rig ("Swedish Chainsaw (HM-2 style)",
             { "amps/Boss HM-2/Boss HM-2 Chainsaw Full.nam",
               "amps/Community collection/High Gain Lead Channel Scooped.nam",
               "cabs/Celestion Vintage 30 - Audix i5 - 2002 Mesa Boogie 4x12/V30 LL 4FB 4x12 i5 0.25in 0.0in SA73.wav" },
             Levels { 0.0f, -56.0f, 0.0f, 0.0f }, noDelay, Reverb { 0.6f, 4.0f }),
    };
}
} // namespace

// Returns the same 23 rigs on every call; restoring state uses the vector's size to clamp program
// numbers and its names to match presets.
const std::vector<FactoryRig>& factoryRigs()
{
    // A function-local static is initialised on the first call only, and C++ makes that first
    // initialisation thread-safe when two threads call at once. Nothing changes the vector
    // afterwards.
    static const std::vector<FactoryRig> rigs = buildRigs();
    // The reference stays valid until static objects are destroyed at program exit.
    return rigs;
}
