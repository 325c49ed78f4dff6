#pragma once

//==============================================================================
/** Playing mode: one line with legato, or strummed chords. */
enum class PlayingMode
{
    lead,
    chords
};

/** What an overlapping key does to the sounding lead note. */
enum class LegatoKind
{
    hammerOn,
    bend,
    slide
};

/**
    The playing settings of the sampler, taken from the parameters at the start of every block.
    The defaults equal the parameters' defaults.
*/
struct PlayingSettings
{
    PlayingMode mode = PlayingMode::lead;
    LegatoKind legato = LegatoKind::bend;
    float bendTime = 160.0f; ///< ms
    float vibDepth = 35.0f;  ///< cents
    float vibRate = 5.4f;    ///< Hz
    float vibDelay = 350.0f; ///< ms
    float mute = 0.0f;       ///< palm mute, fraction 0..1
    float release = 80.0f;   ///< ms
    float strum = 10.0f;     ///< ms
    float tone = 1.0f;       ///< fraction 0..1
    float volume = 0.0f;     ///< dB
    float wheelRange = 2.0f; ///< semitones
};
