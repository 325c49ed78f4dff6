/*
 * Paints two rows of 36 rounded segments across the component, each coloured by its threshold and
 * drawn faint (alpha 33 of 255) unless the row's peak reaches it.
 */
#include "plugin_kit/LevelMeter.h"

#include "plugin_kit/TarnLookAndFeel.h"

#include <cmath>

void LevelMeter::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const float gap = juce::jmax (1.0f, 1.5f * W / 280.0f);
    const float segmentWidth = (W - 35.0f * gap) / 36.0f;
    const float step = segmentWidth + gap;
    const float rowHeight = (H - 2.0f * gap) / 2.0f;
    const float corner = juce::jmin (0.3f * rowHeight, 1.5f);
    const juce::Colour red (0xffff3b30);

    for (int row = 0; row < 2; ++row)
    {
        const float peak = peaks[(size_t) row];
        const float levelDb = peak > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (peak)) : -100.0f;
        const float top = (float) row * (2.0f * gap + rowHeight);
        for (int k = 1; k <= 36; ++k)
        {
            const float threshold = 1.5f * (float) k - 54.0f;
            auto colour = threshold > -3.0f ? red : (threshold > -12.0f ? Palette::highlight : Palette::accent);
            // Lit when within 0.75 dB below the threshold: a peak of 0.5 is about -6.02 dB, which
            // lights k = 32 (-6 dB) but not k = 33 (-4.5 dB).
            if (levelDb < threshold - 0.75f)
                colour = colour.withAlpha ((juce::uint8) 33);
            g.setColour (colour);
            g.fillRoundedRectangle ((float) (k - 1) * step, top, segmentWidth, rowHeight, corner);
        }
    }
}
