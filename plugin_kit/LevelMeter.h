#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The stereo output meter of the amp editor: two rows of 36 segments from -52.5 dB to 0 dB
    (1.5 dB apart), lit up to the peak level; orange up to -12 dB, amber to -3 dB, red above.
    It only draws: the editor's timer writes the held peaks and repaints it. Message thread. */
class LevelMeter : public juce::Component
{
public:
    LevelMeter() = default;

    void paint (juce::Graphics&) override;

    /** Linear peak amplitudes (1 = full scale): index 0 the top row (left output), 1 the bottom. */
    std::array<float, 2> peaks { 0.0f, 0.0f };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
