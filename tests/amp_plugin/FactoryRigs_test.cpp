#include "amp_plugin/FactoryRigs.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
struct Levels
{
    float input, gate, boost, output, delayTime, repeats, delayMix, decay, reverbMix;
    const char* filled;
};

// The rig table's levels and filled slots (p = pedal, a = amp, c = cabinet), in program order.
const Levels expectedLevels[23] = {
    { 0, -70, 0, 0, 380, 25, 18, 2.6f, 22, "pac" },
    { 0, -62, 0, 0, 0, 0, 0, 0.8f, 6, "ac" },
    { 0, -90, 0, 0, 0, 0, 0, 1.6f, 18, "ac" },
    { 0, -72, 0, -14, 130, 15, 16, 1.2f, 10, "pa" },
    { 0, -66, 0, 0, 420, 30, 18, 2.2f, 18, "pac" },
    { 0, -66, 0, 0, 450, 35, 22, 2.0f, 15, "pac" },
    { 0, -90, 0, 12, 0, 0, 0, 2.2f, 22, "ac" },
    { 0, -90, 0, 0, 130, 12, 14, 1.8f, 16, "ac" },
    { 0, -90, 0, 0, 0, 0, 0, 1.0f, 10, "ac" },
    { 0, -90, 0, 4, 520, 55, 38, 6.0f, 42, "ac" },
    { 0, -80, 9, 5, 0, 0, 0, 1.8f, 16, "pac" },
    { 0, -80, 0, 2.5f, 0, 0, 0, 1.2f, 10, "ac" },
    { 0, -75, 0, 0, 0, 0, 0, 1.0f, 8, "ac" },
    { 0, -70, 0, 0, 0, 0, 0, 1.6f, 16, "ac" },
    { 0, -64, 9, 1, 400, 25, 16, 1.8f, 14, "pac" },
    { 18, -58, 0, 3.5f, 460, 42, 30, 3.2f, 26, "pac" },
    { 0, -70, 0, -5, 0, 0, 0, 0.8f, 6, "pac" },
    { 0, -66, 0, 0, 0, 0, 0, 1.0f, 8, "ac" },
    { 0, -64, 0, 0, 0, 0, 0, 1.4f, 10, "ac" },
    { 0, -66, 0, 0, 400, 30, 20, 2.2f, 16, "ac" },
    { 0, -58, 0, 0, 0, 0, 0, 0.7f, 5, "ac" },
    { 0, -54, 0, 0, 0, 0, 0, 0.6f, 4, "pac" },
    { 0, -56, 0, 0, 0, 0, 0, 0.6f, 4, "pac" },
};
} // namespace

TEST (FactoryRigs, HoldTwentyThreeRigsWithTheirExactLevelsAndFilledSlots)
{
    const auto& rigs = factoryRigs();
    ASSERT_EQ (rigs.size(), 23u);

    for (size_t i = 0; i < rigs.size(); ++i)
    {
        SCOPED_TRACE ("rig " + std::to_string (i));
        const auto& r = rigs[i];
        const auto& e = expectedLevels[i];
        EXPECT_EQ (r.inputDb, e.input);
        EXPECT_EQ (r.gateDb, e.gate);
        EXPECT_EQ (r.boostDb, e.boost);
        EXPECT_EQ (r.outputDb, e.output);
        EXPECT_EQ (r.delayTimeMs, e.delayTime);
        EXPECT_EQ (r.delayFeedbackPercent, e.repeats);
        EXPECT_EQ (r.delayMixPercent, e.delayMix);
        EXPECT_EQ (r.reverbDecaySeconds, e.decay);
        EXPECT_EQ (r.reverbMixPercent, e.reverbMix);

        const juce::String filled (e.filled);
        EXPECT_EQ (r.pedalFile.isNotEmpty(), filled.containsChar ('p'));
        EXPECT_EQ (r.ampFile.isNotEmpty(), filled.containsChar ('a'));
        EXPECT_EQ (r.cabFile.isNotEmpty(), filled.containsChar ('c'));
        EXPECT_TRUE (r.name.isNotEmpty());
    }
}

TEST (FactoryRigs, CarryTheGivenNamesAndFiles)
{
    const auto& rigs = factoryRigs();
    const std::map<int, const char*> names = {
        { 6, "Crystal Clean (Twin style)" },
        { 7, "Chime (AC15 style)" },
        { 8, "Funk Clean (compressed)" },
        { 9, "Ambient Wash (clean, long echoes)" },
        { 18, "Stoner Fuzz (Orange style)" },
        { 20, "Modern Metal (5150 style)" },
        { 21, "Tight Djent (boosted 6505)" },
        { 22, "Swedish Chainsaw (HM-2 style)" },
    };
    for (const auto& [row, name] : names)
        EXPECT_EQ (rigs[(size_t) row].name, name) << "rig " << row;

    struct GivenFile
    {
        int row;
        char slot;
        const char* path;
    };
    const GivenFile files[] = {
        { 0, 'p', "amps/Guv'nor/Guv'nor High Gain.nam" },
        { 0, 'a', "amps/Marshall JTM45 (1)/Marshall JTM45_JTM45 BLEND Treb10 Norm10_JTM45 T10N10.nam" },
        { 0, 'c', "cabs/UK Greenback - Marshall 1960TV 4x12 M201/M25 LL 1960TV 4x12 M201 0.50in 0.0in SA73.wav" },
        { 1, 'c', "cabs/Celestion Vintage 30 - 2002 Mesa Boogie 4x12 - SM57/V30 LL 4FB 4x12 SM57 0.50in 0.0in SA73.wav" },
        { 2, 'a', "amps/LAB SERIES L5 100W 212/LAB SERIES L5 100W 212 B5 M5 T5 BrOff MF1 F100Hz.nam" },
        { 2, 'c', "cabs/DRPS L5 LAB SERIES Impulse Response - AKG/DRPS L5 LAB SERIES AKG D90.wav" },
        { 3, 'a', "amps/Marshall Major 200 Plexi Lead 1968/MRSH MJR I Dimed BAL3 CAB.nam" },
        { 4, 'p', "amps/DOD 250 Overdrive - 1981 Full Pack/GP 81 DOD 250 [G03 L10] PDC.nam" },
        { 4, 'a', "amps/Marshall Plexi Super Lead 1959 EL34 - MARSHALL Plexi Super Lead 1959 EL34 CH I High/MARSHALL Plexi Super Lead 1959 EL34 CH I High.nam" },
        { 4, 'c', "cabs/UK Greenback - Marshall 1960TV 4x12 M201/M25 LL 1960TV 4x12 M201 0.50in 0.0in SA73.wav" },
        { 5, 'a', "amps/MARSHALL JVM/JVM - CRUNCH.nam" },
        { 5, 'c', "cabs/Marshall 1960BV V30 and G12T75/Marshall G12 1 SM57 2.wav" },
        { 6, 'c', "cabs/Fender Twin Reverb/TWIN REVERB __ CLEAN.wav" },
        { 7, 'c', "cabs/'66 Fender Deluxe Reverb - XR IR PACK/TF 66 DR 1X12 JENSN C12NA - 57 R121 70-30.wav" },
        { 8, 'a', "amps/Mesa Boogie Mark IIC+/Mesa Boogie Mark IIC+ Compressed Clean.nam" },
        { 8, 'c', "cabs/Fender Deluxe Reverb Mix Ready V2/DELUXE REVERB   CLEAN.wav" },
        { 9, 'a', "amps/MARSHALL JVM/JVM - CLEAN.nam" },
        { 9, 'c', "cabs/Fender Deluxe Reverb Mix Ready/DELUXE REVERB OXFORD - BIG.wav" },
        { 10, 'c', "cabs/Fender '65 Super Reverb 4x10 Jensen P10R/P10R UR 4x10 BU87IC 2.00in 1.0in.wav" },
        { 11, 'a', "amps/Marshall JCM800 2203 Modified/[AMP] JCM800-2203-MODIFIED-LO Edge of Breakup - DI.nam" },
        { 11, 'c', "cabs/UK Greenback - Marshall 1960TV 4x12 - Audix i5/M25 LL 1960TV 4x12 i5 1.00in 0.0in SA73.wav" },
        { 12, 'a', "amps/Marshall 1959 Super Lead Plexi/Marshall 1959 Super Lead Plexi_CRUNCH.nam" },
        { 12, 'c', "cabs/'71 Marshall Fullstack G12M G12H Greenback - XR IR PACK/TF 71 MARSH FULLSTACK G12 BLEND 57 3 - Enhanced.wav" },
        { 13, 'a', "amps/Marshall 1959 Plexi Super Lead/Marshall 1959 Plexi Super Lead + Boost.nam" },
        { 13, 'c', "cabs/Marshall G12M Greenback 8-Ohm 4x12 - XR IR PACK/TF MARSH 4x12 G12M 8ohm 545 3 - Enhanced.wav" },
        { 14, 'c', "cabs/Marshall JCM800 Lead 1960 4x12 G12T-75/SM57 BR between close louder (old).wav" },
        { 15, 'p', "amps/Guv'nor/Guv'nor High Gain.nam" },
        { 15, 'c', "cabs/Fender Twin Reverb/TWIN REVERB __ BALANCED.wav" },
        { 17, 'c', "cabs/'76 Marshall 4x12A G12M Blackbacks - XR IR PACK/TF 76 MARSH 4x12A G12M BLACK BETA 57 3 - Enhanced.wav" },
        { 18, 'c', "cabs/Orange V30 4x12 - XR IR PACK/TF ORANGE 4X12 V30 57 3 - Enhanced.wav" },
        { 19, 'a', "amps/Mesa Boogie Mark IIC+ Essentials Pack/Mark IIC+ Creamy Lead.nam" },
        { 19, 'c', "cabs/Celestion Vintage 30 - 2002 Mesa Boogie 4x12 - SM57/V30 LL 4FB 4x12 SM57 0.50in 0.0in SA73.wav" },
        { 21, 'c', "cabs/Mesa Boogie ST 4x12A V30  - XR IR PACK/TF MESA ST 4X12A V30 57 3 - Enhanced.wav" },
        { 22, 'c', "cabs/Celestion Vintage 30 - Audix i5 - 2002 Mesa Boogie 4x12/V30 LL 4FB 4x12 i5 0.25in 0.0in SA73.wav" },
    };
    for (const auto& f : files)
    {
        const auto& r = rigs[(size_t) f.row];
        const auto& actual = f.slot == 'p' ? r.pedalFile : (f.slot == 'a' ? r.ampFile : r.cabFile);
        EXPECT_EQ (actual, f.path) << "rig " << f.row << " slot " << f.slot;
    }
}

TEST (FactoryRigs, ShareFilesOnlyWhereTheTableSharesThem)
{
    const auto& r = factoryRigs();
    EXPECT_EQ (r[6].ampFile, r[15].ampFile);
    EXPECT_EQ (r[6].ampFile, r[16].ampFile);
    EXPECT_EQ (r[5].pedalFile, r[16].pedalFile);
    EXPECT_EQ (r[10].pedalFile, r[14].pedalFile);
    EXPECT_NE (r[5].pedalFile, r[10].pedalFile);
    EXPECT_NE (r[14].ampFile, r[22].ampFile);
    EXPECT_EQ (r[14].ampFile.upToLastOccurrenceOf ("/", false, false),
               r[22].ampFile.upToLastOccurrenceOf ("/", false, false));

    // Every other file occurs once; every path is "amps/" or "cabs/", a pack folder and a name.
    std::map<juce::String, int> uses;
    for (const auto& rig : r)
    {
        for (const auto* f : { &rig.pedalFile, &rig.ampFile, &rig.cabFile })
        {
            if (f->isEmpty())
                continue;
            ++uses[*f];
            const bool isCab = f == &rig.cabFile;
            EXPECT_TRUE (f->startsWith (isCab ? "cabs/" : "amps/")) << *f;
            EXPECT_TRUE (f->endsWith (isCab ? ".wav" : ".nam")) << *f;
            EXPECT_EQ (juce::StringArray::fromTokens (*f, "/", "").size(), 3) << *f;
        }
    }
    int shared = 0;
    for (const auto& [path, count] : uses)
        shared += count - 1;
    // 0/4 cabinet, 1/19 cabinet, 0/15 pedal, 6/15/16 amp, 5/16 pedal, 10/14 pedal.
    EXPECT_EQ (shared, 1 + 1 + 1 + 2 + 1 + 1);

    std::map<juce::String, int> names;
    for (const auto& rig : r)
        EXPECT_EQ (++names[rig.name], 1) << rig.name;
}
