#include "VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int maxFret = numGuitarFrets - 1;
constexpr int lowestNote = 40;   // low E, open
constexpr int highestNote = 86;  // high E, fret 22

// A recording must keep more than this many samples after its onset trim to be played.
constexpr std::size_t minPlayableSamples = 4800;

// Hammer-ons skip the pick attack of the recording.
constexpr double hammerOnStartSample = 2160.0;

// Recordings fade out over their last samples and stop a few samples before the end so the
// cubic interpolation never reads past them.
constexpr double endGuardSamples = 3.0;
constexpr float endFadeSamples = 2400.0f;

// Release times in seconds.
constexpr double sameStringRelease = 0.010;
constexpr double leadReplacedRelease = 0.012;
constexpr double newLeadRelease = 0.025;
constexpr double allNotesOffRelease = 0.030;

// Stretches are rendered voice by voice in chunks of this many samples; the smoothed pitch
// wheel of a chunk is computed first so each voice can run its chunk with its state in registers.
constexpr int chunkSamples = 128;

constexpr double twoPi = 6.283185307179586476925286766559;

/** 2^x for x in [-126, 126], within a few float ulps; plain arithmetic so that loops over it
    vectorise (the caller clamps x in a loop of its own: a clamp here would stop that). */
inline float exp2Approx (float x) noexcept
{
    const int n = (int) (x + 128.5f) - 128; // nearest integer
    const float f = (x - (float) n) * 0.69314718055994531f; // |f| <= ln(2) / 2

    // e^f by its Taylor series to the 7th power: truncation error below 1e-8 for |f| <= 0.35.
    const float p = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6.0f + f * (1.0f / 24.0f + f * (1.0f / 120.0f
                                 + f * (1.0f / 720.0f + f * (1.0f / 5040.0f)))))));

    const auto bits = (std::uint32_t) (n + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

/** cos (2 pi t) for t in [0, 1), within about 3e-7; plain arithmetic so that loops over it vectorise. */
inline float cosTwoPi (float t) noexcept
{
    // Fold onto a quarter turn: cos (2 pi t) = -cos (2 pi (t - 1/2)), and cos is even; beyond a
    // quarter turn, cos (x) = -cos (pi - x).
    const float w = std::abs (t - 0.5f);                 // 0 .. 0.5, result negated
    const float q = std::min (w, 0.5f - w);              // 0 .. 0.25
    const float x = q * 6.283185307179586f;
    const float x2 = x * x;
    const float c = 1.0f + x2 * (-0.5f + x2 * (1.0f / 24.0f + x2 * (-1.0f / 720.0f + x2 * (1.0f / 40320.0f
                        + x2 * (-1.0f / 3628800.0f + x2 * (1.0f / 479001600.0f))))));
    return w > 0.25f ? c : -c;
}

template <typename Vector>
void removeAll (Vector& list, int value) noexcept
{
    list.erase (std::remove (list.begin(), list.end(), value), list.end());
}
} // namespace

//==============================================================================
struct VoiceEngine::StretchConstants
{
    bool muteOn;
    float muteDecay;
    bool filterOn;
    float filterCoef;
    float depth;        // vibrato depth in semitones
    float vibStart;     // samples of age before the vibrato fades in
    float fadeRate;     // vibrato fade-in per sample
    double vibInc;      // vibrato cycles per sample
    double wobbleStep;  // radians per sample of the vibrato-rate wobble
    double wobbleSin, wobbleCos;
};

//==============================================================================
VoiceEngine::VoiceEngine()
{
    initVoiceEngine();
}

void VoiceEngine::initVoiceEngine()
{
    for (auto& f : publishedFretState.frets)
        f.store (0);
    publishedFretState.bend.store (0.0f);

    initVoices();
    bank = nullptr;

    mode = lead;
    legato = bendLegato;
    bendTime = 160.0f;
    vibDepth = 35.0f;
    vibRate = 5.4f;
    vibDelay = 350.0f;
    mute = 0.0f;
    release = 80.0f;
    strum = 10.0f;
    tone = 1.0f;
    volume = 0.0f;
    wheelRange = 2.0f;

    sampleRate = 48000.0;
    rateRatio = 1.0;
    heldNotes.clear();
    heldNotes.reserve (noteListCapacity);
    leadNote = -1;
    handPosition = 7.0f;
    bend = 0.0f;
    bendTarget = 0.0f;
    modWheel = 0.0f;
    sustain = false;
    sustainedNotes.clear();
    sustainedNotes.reserve (noteListCapacity);
    sampleClock = 0;
    lastChordNoteTime = 0;
    chordIndex = 0;
    randomState = 0x1234567u;
}

void VoiceEngine::initVoices() noexcept
{
    for (auto& v : voices)
        v = GuitarVoice {};
}

void VoiceEngine::prepareToPlay (double newSampleRate)
{
    sampleRate = newSampleRate;
    rateRatio = 48000.0 / newSampleRate;

    for (auto& v : voices)
        v.active = false;

    heldNotes.clear();
    heldNotes.reserve (noteListCapacity);
    sustainedNotes.clear();
    sustainedNotes.reserve (noteListCapacity);

    leadNote = -1;
    bend = 0.0f;
    bendTarget = 0.0f;

    publishFretboardState();
}

//==============================================================================
void VoiceEngine::swapSampleBank (const SampleBank* newBank) noexcept
{
    for (auto& v : voices)
        v.active = false;

    heldNotes.clear();
    sustainedNotes.clear();
    leadNote = -1;
    bank = newBank;

    publishFretboardState();
}

float VoiceEngine::nextRandom() noexcept
{
    randomState = randomState * 1664525u + 1013904223u;
    return (float) (randomState >> 8) * (1.0f / 8388608.0f) - 1.0f;
}

void VoiceEngine::releaseVoice (GuitarVoice& voice, double seconds) noexcept
{
    voice.held = false;
    const auto step = (float) (1.0 / std::max (1.0, seconds * sampleRate));
    voice.releaseStep = std::max (voice.releaseStep, step);
}

void VoiceEngine::releaseHeldVoicesOfNote (int note, double seconds) noexcept
{
    for (auto& v : voices)
        if (v.active && v.held && v.note == note)
            releaseVoice (v, seconds);
}

GuitarVoice* VoiceEngine::startNote (int note, float velocity, bool hammerOnStart,
                                     int preferredString, int startDelaySamples) noexcept
{
    if (bank == nullptr)
        return nullptr;

    // Cost of playing the note on each string: open strings suit chords better than lead
    // lines, frets outside the four-fret hand window cost the stretch, high frets cost extra.
    constexpr float notACandidate = 1.0e9f;
    const float h = handPosition;
    int bestString = -1;
    float bestCost = notACandidate;

    for (int s = 0; s < numGuitarStrings; ++s)
    {
        const int f = note - openStringNotes[(size_t) s];

        if (f < 0 || f > maxFret || bank->samples[(size_t) s][(size_t) f].size() <= minPlayableSamples)
            continue;

        float cost = 0.0f;

        if (f == 0)
        {
            cost = mode == chords ? 0.5f : 4.0f;
        }
        else
        {
            const auto ff = (float) f;

            if (ff < h)
                cost = h - ff;
            else if (ff > h + 3.0f)
                cost = ff - (h + 3.0f);

            if (f > 17)
                cost += 0.5f * (float) (f - 17);
        }

        if (s == preferredString)
            cost -= 1.5f;

        if (mode == chords)
            for (const auto& v : voices)
                if (v.active && v.held && v.stringIndex == s)
                    cost += 100.0f;

        if (cost < notACandidate && cost < bestCost)
        {
            bestCost = cost;
            bestString = s;
        }
    }

    if (bestString < 0 || bestCost >= 1.0e8f)
        return nullptr;

    const int fret = note - openStringNotes[(size_t) bestString];

    // One note per string: whatever still rings on it is cut short.
    for (auto& v : voices)
        if (v.active && v.stringIndex == bestString)
            releaseVoice (v, sameStringRelease);

    GuitarVoice* voice = nullptr;

    for (auto& v : voices)
    {
        if (! v.active)
        {
            voice = &v;
            break;
        }
    }

    if (voice == nullptr)
    {
        // Steal the oldest released voice, or the oldest held one when all are held.
        for (auto& v : voices)
            if (! v.held && (voice == nullptr || v.startTime < voice->startTime))
                voice = &v;

        if (voice == nullptr)
            for (auto& v : voices)
                if (voice == nullptr || v.startTime < voice->startTime)
                    voice = &v;
    }

    if (fret > 0)
    {
        const auto ff = (float) fret;

        if (h > ff)
            handPosition = ff;
        else if (ff > h + 3.0f)
            handPosition = ff - 3.0f;
    }

    *voice = GuitarVoice {};
    voice->active = true;
    voice->sample = &bank->samples[(size_t) bestString][(size_t) fret];
    voice->position = hammerOnStart ? hammerOnStartSample : 0.0;
    voice->stringIndex = bestString;
    voice->fret = fret;
    voice->note = note;
    voice->held = true;
    voice->startDelay = startDelaySamples;
    voice->startTime = sampleClock;
    voice->attack = 0.0f;
    voice->attackStep = (float) (1.0 / ((hammerOnStart ? 0.008 : 0.0005) * sampleRate));

    const float v = std::clamp (velocity, 0.0f, 1.0f);
    const float r1 = nextRandom();
    voice->gain = (0.3f + 0.7f * std::pow (v, 1.3f)) * (1.0f + 0.06f * r1) * (hammerOnStart ? 0.85f : 1.0f);
    const float r2 = nextRandom();
    voice->detune = 0.03f * r2;

    return voice;
}

void VoiceEngine::setSustain (bool down) noexcept
{
    if (down == sustain)
        return;

    sustain = down;

    if (down)
        return;

    const double releaseSeconds = 0.001 * (double) release;

    for (const int note : sustainedNotes)
        releaseHeldVoicesOfNote (note, releaseSeconds);

    sustainedNotes.clear();

    if (mode == lead && heldNotes.empty() && leadNote >= 0)
    {
        for (auto& v : voices)
        {
            if (v.active && v.held && v.note == leadNote)
            {
                releaseVoice (v, releaseSeconds);
                break;
            }
        }

        leadNote = -1;
    }
}

void VoiceEngine::publishFretboardState() noexcept
{
    std::array<int, numGuitarStrings> frets;
    frets.fill (-1);
    float shownGlide = 0.0f;

    for (const auto& v : voices)
    {
        if (v.active && v.startDelay <= 0 && v.releaseLevel > 0.3f)
        {
            frets[(size_t) v.stringIndex] = v.fret;

            if (v.held && v.note == leadNote)
                shownGlide = v.glide;
        }
    }

    for (size_t s = 0; s < frets.size(); ++s)
        publishedFretState.frets[s].store (frets[s]);

    publishedFretState.bend.store (wheelRange * bend + shownGlide);
}

//==============================================================================
void VoiceEngine::renderVoices (float* buffer, int startSample, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        if (bank != nullptr)
            publishFretboardState();
        return;
    }

    float* const out = buffer + startSample;
    std::fill (out, out + numSamples, 0.0f);

    if (bank == nullptr)
    {
        sampleClock += (std::uint64_t) numSamples;
        return;
    }

    const auto rate = (float) sampleRate;

    StretchConstants k;
    const float m = std::clamp (mute, 0.0f, 1.0f);
    const float open = (1.0f - m) * (1.0f - m);
    k.muteOn = m > 0.01f;
    k.muteDecay = std::exp (-1.0f / ((0.07f + 0.6f * open) * rate));

    const float t = std::clamp (tone, 0.0f, 1.0f);
    const float toneCutoff = 400.0f * std::pow (50.0f, t);
    const float muteCutoff = k.muteOn ? 700.0f + 7000.0f * open : 1000000.0f;
    const float cutoff = std::min (muteCutoff, toneCutoff);
    k.filterOn = cutoff < 17000.0f;
    k.filterCoef = 1.0f - std::exp (-(float) twoPi * cutoff / rate);

    k.depth = (60.0f * modWheel + vibDepth) * 0.01f;
    k.vibStart = (1.0f - modWheel) * vibDelay * 0.001f * rate;
    k.fadeRate = 1.0f / (0.4f * rate);
    k.vibInc = (double) vibRate / sampleRate;
    k.wobbleStep = 4.4 / sampleRate;
    k.wobbleSin = std::sin (k.wobbleStep);
    k.wobbleCos = std::cos (k.wobbleStep);

    const float bendCoef = 1.0f - std::exp (-1.0f / (0.008f * rate));
    const float outGain = (volume > -100.0f ? std::pow (10.0f, volume * 0.05f) : 0.0f) * bank->gain;

    float wheelSemis[chunkSamples];

    for (int done = 0; done < numSamples; done += chunkSamples)
    {
        const int len = std::min (chunkSamples, numSamples - done);

        for (int i = 0; i < len; ++i)
        {
            bend += bendCoef * (bendTarget - bend);
            wheelSemis[i] = bend * wheelRange;
        }

        // Voices add into the buffer in index order, the same order as a per-sample sum.
        for (auto& v : voices)
            if (v.active)
                renderVoice (v, out + done, wheelSemis, len, k);
    }

    for (int i = 0; i < numSamples; ++i)
        out[i] *= outGain;

    sampleClock += (std::uint64_t) numSamples;
    publishFretboardState();
}

void VoiceEngine::renderVoice (GuitarVoice& v, float* out, const float* wheelSemis, int numSamples,
                               const StretchConstants& k) noexcept
{
    // Strum wait: the voice gives nothing and nothing of it advances until its delay is over.
    int first = 0;

    if (v.startDelay > 0)
    {
        first = std::min (v.startDelay, numSamples);
        v.startDelay -= first;

        if (first == numSamples)
            return;
    }

    const int count = numSamples - first;
    const float* const wheel = wheelSemis + first;
    out += first;

    // 1. Pitch offset of every sample of the chunk, in semitones: detune, legato glide, wheel.
    float semis[chunkSamples];

    if (v.glideLeft > 0)
    {
        int glideLeft = v.glideLeft;
        float glide = v.glide;
        const float detune = v.detune, from = v.glideFrom, span = v.glideTo - v.glideFrom, length = (float) v.glideLength;

        for (int i = 0; i < count; ++i)
        {
            if (glideLeft > 0)
            {
                --glideLeft;
                const float g = 1.0f - (float) glideLeft / length;
                glide = from + span * g * g * (3.0f - 2.0f * g); // smoothstep
            }

            semis[i] = detune + glide + wheel[i];
        }

        v.glideLeft = glideLeft;
        v.glide = glide;
    }
    else
    {
        const float fixedOffset = v.detune + v.glide;

        for (int i = 0; i < count; ++i)
            semis[i] = fixedOffset + wheel[i];
    }

    // 2. Vibrato of a held voice once its delay has passed: the phase runs at the vibrato rate,
    //    wobbled by 6 % about 0.7 times a second, and the depth fades in over 0.4 s.
    if (k.depth > 0.0f && v.held)
    {
        const double age = v.age;
        auto fadeAt = [&k, age] (int i) { return std::clamp (((float) (age + i) - k.vibStart) * k.fadeRate, 0.0f, 1.0f); };

        // The fade only grows with age: a chunk that ends before the vibrato starts has none.
        if (fadeAt (count - 1) > 0.0f)
        {
            // The phase advances by inc (1 + 0.06 sin (age * 4.4 / rate)) per sample. It is
            // kept within one cycle, where its float fraction is most precise.
            const double wobbleStart = age * k.wobbleStep;
            double ws = std::sin (wobbleStart), wc = std::cos (wobbleStart);
            double phase = v.vibratoPhase - std::floor (v.vibratoPhase);
            const double inc = k.vibInc, wobbleInc = 0.06 * k.vibInc;
            const float halfDepth = 0.5f * k.depth;

            if (fadeAt (0) >= 1.0f)
            {
                // Fully faded in: the phase after sample i in closed form, the slow wobble
                // expanded to second order about the chunk's start (its next term is below
                // 1e-6 over a chunk, a part in 1e8 of the rate), summed over the samples. Within
                // the chunk it is taken in float from the start phase (below one cycle): a few
                // 1e-7 of a cycle, finer than the phase's own float fraction needs.
                const double d = k.wobbleStep;
                const double linear = wc * d, quadratic = -0.5 * ws * d * d;
                const auto start = (float) phase;
                const auto perSample = (float) (inc + wobbleInc * ws);
                const auto perSumJ = (float) (wobbleInc * linear), perSumJ2 = (float) (wobbleInc * quadratic);

                for (int i = 0; i < count; ++i)
                {
                    const auto j = (float) i;
                    const float n = j + 1.0f;
                    const float sumJ = 0.5f * j * n;                              // 0 + 1 + ... + i
                    const float sumJ2 = sumJ * (2.0f * j + 1.0f) * (1.0f / 3.0f); // 0 + 1 + ... + i^2
                    const float p = start + (perSample * n + (perSumJ * sumJ + perSumJ2 * sumJ2));
                    const float cycle = p - (float) (int) p;
                    semis[i] += halfDepth * (1.0f - cosTwoPi (cycle));
                }

                const double n = (double) count;
                const double sumJ = 0.5 * (n - 1.0) * n, sumJ2 = sumJ * (2.0 * n - 1.0) * (1.0 / 3.0);
                phase += inc * n + wobbleInc * (ws * n + linear * sumJ + quadratic * sumJ2);
                phase -= std::floor (phase);
            }
            else
            {
                // Fading in: the wobble is stepped by rotation from its exact value at the start.
                float fade[chunkSamples], cycle[chunkSamples];
                const double rotCos = k.wobbleCos, rotSin = k.wobbleSin;

                for (int i = 0; i < count; ++i)
                {
                    const float f = fadeAt (i);

                    if (f > 0.0f)
                    {
                        phase += inc + wobbleInc * ws;
                        phase = phase >= 1.0 ? phase - 1.0 : phase;
                    }

                    fade[i] = f;
                    cycle[i] = (float) phase;

                    const double nextSin = ws * rotCos + wc * rotSin;
                    wc = wc * rotCos - ws * rotSin;
                    ws = nextSin;
                }

                for (int i = 0; i < count; ++i)
                    semis[i] += fade[i] * halfDepth * (1.0f - cosTwoPi (cycle[i]));
            }

            v.vibratoPhase = phase;
        }
    }

    // 3. Playback rate of every sample: 2^(semitones / 12).
    float ratio[chunkSamples];
    for (int i = 0; i < count; ++i)
        semis[i] = std::min (std::max (semis[i] * (1.0f / 12.0f), -126.0f), 126.0f);
    for (int i = 0; i < count; ++i)
        ratio[i] = exp2Approx (semis[i]);

    // 4. Read positions, up to the end of the recording (three samples before its last one),
    //    and the four samples around each. The voice's state is kept in locals throughout: the
    //    output buffer could otherwise alias it and force every field through memory.
    const float* const s = v.sample->data();
    const double endPosition = (double) v.sample->size() - endGuardSamples;
    const double advance = rateRatio;
    double position = v.position;
    double positions[chunkSamples];
    float x0[chunkSamples], x1[chunkSamples], x2[chunkSamples], x3[chunkSamples];
    int readable = 0;

    // Within the first recording sample there is no sample before the read position: the first
    // one stands in for it.
    for (; readable < count && position < 1.0; ++readable)
    {
        if (position >= endPosition)
            break;

        const int i = readable;
        positions[i] = position;
        x0[i] = s[0];
        x1[i] = s[0];
        x2[i] = s[1];
        x3[i] = s[2];
        position += (double) ratio[i] * advance;
    }

    for (; readable < count; ++readable)
    {
        if (position >= endPosition)
            break;

        // The end test keeps idx + 2 inside the recording.
        const float* const at = s + (int) position;
        const int i = readable;
        positions[i] = position;
        x0[i] = at[-1];
        x1[i] = at[0];
        x2[i] = at[1];
        x3[i] = at[2];
        position += (double) ratio[i] * advance;
    }

    float frac[chunkSamples], left[chunkSamples];
    for (int i = 0; i < readable; ++i)
    {
        frac[i] = (float) (positions[i] - (double) (int) positions[i]);
        left[i] = (float) (endPosition - positions[i]);
    }

    // 5. Catmull-Rom interpolation and the fade over the last 2400 samples. (The fade is
    //    clamped in place in a loop of its own, which keeps both loops vectorised.)
    for (int i = 0; i < readable; ++i)
        left[i] = std::min (left[i] * (1.0f / endFadeSamples), 1.0f);

    float y[chunkSamples];

    for (int i = 0; i < readable; ++i)
    {
        const float u = frac[i];
        const float a = x0[i], b = x1[i], c = x2[i], d = x3[i];
        const float value = b + u * (0.5f * (c - a)
                                     + u * ((a - 2.5f * b + 2.0f * c - 0.5f * d)
                                            + u * (1.5f * (b - c) + 0.5f * (d - a))));
        y[i] = value * left[i];
    }

    // 6. Envelopes, filter and gain, into the output.
    const float gain = v.gain;
    int produced = readable;
    bool active = readable == count;

    if (v.attack >= 1.0f && ! k.muteOn && ! k.filterOn && v.releaseStep <= 0.0f)
    {
        for (int i = 0; i < readable; ++i)
            out[i] += y[i] * gain;
    }
    else
    {
        const bool muteOn = k.muteOn, filterOn = k.filterOn;
        const float muteDecay = k.muteDecay, filterCoef = k.filterCoef, filterKeep = 1.0f - k.filterCoef;
        const float attackStep = v.attackStep, releaseStep = v.releaseStep;
        float attack = v.attack, muteEnvelope = v.muteEnvelope, lowpass = v.lowpassState, releaseLevel = v.releaseLevel;

        // Fade-in and palm mute, before the filter.
        auto shapeIn = [&] (float value) noexcept
        {
            if (attack < 1.0f)
            {
                value *= attack;
                attack += attackStep;
            }

            if (muteOn)
            {
                value *= muteEnvelope;
                muteEnvelope *= muteDecay;
            }

            return value;
        };

        // Release and gain, after the filter; false once the release has ended the voice.
        auto shapeOut = [&] (int i, float value) noexcept
        {
            if (releaseStep > 0.0f)
            {
                releaseLevel -= releaseStep;

                if (releaseLevel <= 0.0f)
                {
                    produced = i;
                    active = false;
                    return false;
                }

                value *= releaseLevel;
            }

            out[i] += value * gain;
            return true;
        };

        // The one-pole low-pass, lowpass += (value - lowpass) c, is run as lowpass (1 - c) + value c
        // and two samples at a time, the second from the state before the first: that keeps one
        // multiply and one add per two samples on the dependency chain, which sets the pace here.
        int i = 0;
        bool sounding = true;

        if (filterOn)
        {
            const float keepTwice = filterKeep * filterKeep, keepCoef = filterKeep * filterCoef;

            for (; i + 1 < readable; i += 2)
            {
                const float first = shapeIn (y[i]);
                const float second = shapeIn (y[i + 1]);
                const float afterFirst = lowpass * filterKeep + first * filterCoef;
                lowpass = lowpass * keepTwice + (first * keepCoef + second * filterCoef);

                if (! shapeOut (i, afterFirst) || ! shapeOut (i + 1, lowpass))
                {
                    sounding = false;
                    break;
                }
            }
        }

        for (; sounding && i < readable; ++i)
        {
            float value = shapeIn (y[i]);

            if (filterOn)
            {
                lowpass = lowpass * filterKeep + value * filterCoef;
                value = lowpass;
            }

            sounding = shapeOut (i, value);
        }

        v.attack = attack;
        v.muteEnvelope = muteEnvelope;
        v.lowpassState = lowpass;
        v.releaseLevel = releaseLevel;
    }

    // An ended voice is silent from here on, so where its read position stopped is of no matter.
    v.active = active;
    v.position = position;
    v.age += (double) produced;
}

void VoiceEngine::renderBlock (float* buffer, int numSamples, const juce::MidiBuffer& midi) noexcept
{
    int rendered = 0;

    for (const auto event : midi)
    {
        const int pos = std::clamp (event.samplePosition, 0, std::max (0, numSamples));

        if (pos > rendered)
        {
            renderVoices (buffer, rendered, pos - rendered);
            rendered = pos;
        }

        handleMidiEvent (event.data, event.numBytes);
    }

    if (rendered < numSamples)
        renderVoices (buffer, rendered, numSamples - rendered);
}

//==============================================================================
void VoiceEngine::handleMidiEvent (const std::uint8_t* data, int numBytes) noexcept
{
    if (data == nullptr || numBytes < 3)
        return;

    const int status = data[0] & 0xf0;
    const int d1 = data[1] & 0x7f;
    const int d2 = data[2] & 0x7f;

    switch (status)
    {
        case 0x90:
            if (d2 > 0)
                noteOn (d1, d2);
            else
                noteOff (d1);
            break;
        case 0x80: noteOff (d1); break;
        case 0xe0: pitchWheel (d2 * 128 + d1); break;
        case 0xb0: controller (d1, d2); break;
        default: break;
    }
}

void VoiceEngine::handleMidiMessage (const juce::MidiMessage& message) noexcept
{
    handleMidiEvent (message.getRawData(), message.getRawDataSize());
}

int VoiceEngine::foldNote (int midiNote) noexcept
{
    while (midiNote < lowestNote)
        midiNote += 12;
    while (midiNote > highestNote)
        midiNote -= 12;
    return midiNote;
}

GuitarVoice* VoiceEngine::findLeadVoice() noexcept
{
    if (leadNote < 0)
        return nullptr;

    for (auto& v : voices)
        if (v.active && v.held && v.note == leadNote)
            return &v;

    return nullptr;
}

void VoiceEngine::noteOn (int midiNote, int midiVelocity) noexcept
{
    if (bank == nullptr)
        return;

    const int note = foldNote (midiNote);
    const float velocity = (float) midiVelocity / 127.0f;

    if (mode == chords)
        chordsNoteOn (note, velocity);
    else
        leadNoteOn (note, velocity);
}

void VoiceEngine::noteOff (int midiNote) noexcept
{
    const int note = foldNote (midiNote);

    if (mode == chords)
        chordsNoteOff (note);
    else
        leadNoteOff (note);
}

void VoiceEngine::pitchWheel (int value14Bit) noexcept
{
    bendTarget = (float) (value14Bit - 8192) / 8192.0f;
}

void VoiceEngine::controller (int number, int value) noexcept
{
    switch (number)
    {
        case 1: modWheel = (float) value / 127.0f; break;
        case 64:
            if (value >= 64)
                sustain = true;
            else
                setSustain (false);
            break;
        case 120:
        case 123: allNotesOff(); break;
        default: break;
    }
}

void VoiceEngine::allNotesOff() noexcept
{
    for (auto& v : voices)
        if (v.active)
            releaseVoice (v, allNotesOffRelease);

    heldNotes.clear();
    sustainedNotes.clear();
    leadNote = -1;
}

//==============================================================================
void VoiceEngine::leadNoteOn (int note, float velocity) noexcept
{
    removeAll (heldNotes, note);
    heldNotes.push_back (note);  // at most 47 distinct notes: stays within the reserved room

    if (auto* leadVoice = findLeadVoice())
    {
        const int interval = note - leadVoice->baseNote();
        const bool isBend = legato == bendLegato && note > leadNote && interval >= 0 && interval <= 3.01;
        const bool isSlide = legato == slideLegato && std::abs (interval) <= 5.01;

        if (isBend || isSlide)
        {
            const float glideMs = isBend ? bendTime : 0.7f * bendTime;
            const int length = std::max (1, (int) (0.001 * (double) glideMs * sampleRate));
            leadVoice->glideFrom = leadVoice->glide;
            leadVoice->glideTo = (float) interval;
            leadVoice->glideLength = length;
            leadVoice->glideLeft = length;
            leadVoice->note = note;
        }
        else
        {
            const int stringIndex = leadVoice->stringIndex;
            releaseVoice (*leadVoice, leadReplacedRelease);
            startNote (note, 0.9f * velocity, true, stringIndex, 0);
        }
    }
    else
    {
        for (auto& v : voices)
            if (v.active)
                releaseVoice (v, newLeadRelease);

        startNote (note, velocity, false, -1, 0);
    }

    leadNote = note;
}

void VoiceEngine::leadNoteOff (int note) noexcept
{
    removeAll (heldNotes, note);

    if (note != leadNote)
        return;

    auto* leadVoice = findLeadVoice();

    if (leadVoice == nullptr)
        return;

    if (heldNotes.empty())
    {
        if (! sustain)
        {
            releaseVoice (*leadVoice, 0.001 * (double) release);
            leadNote = -1;
        }

        return;
    }

    const int back = heldNotes.back();
    const int interval = back - leadVoice->baseNote();
    const bool bendBack = legato == bendLegato && interval >= -0.01 && interval <= 3.01
                          && (float) interval < leadVoice->glideTo;
    const bool slideBack = legato == slideLegato && std::abs (interval) <= 5.01;

    if (bendBack || slideBack)
    {
        const int length = std::max (1, (int) (0.001 * 0.8 * (double) bendTime * sampleRate));
        leadVoice->glideFrom = leadVoice->glide;
        leadVoice->glideTo = (float) interval;
        leadVoice->glideLength = length;
        leadVoice->glideLeft = length;
        leadVoice->note = back;
    }
    else
    {
        const int stringIndex = leadVoice->stringIndex;
        releaseVoice (*leadVoice, leadReplacedRelease);
        startNote (back, 0.7f, true, stringIndex, 0);
    }

    leadNote = back;
}

void VoiceEngine::chordsNoteOn (int note, float velocity) noexcept
{
    // Notes that each follow the previous one within 3 ms form one strummed chord.
    const auto window = (std::uint64_t) (0.003 * sampleRate);

    if (lastChordNoteTime != 0 && sampleClock <= lastChordNoteTime + window)
        ++chordIndex;
    else
        chordIndex = 0;

    lastChordNoteTime = std::max<std::uint64_t> (1, sampleClock);

    releaseHeldVoicesOfNote (note, sameStringRelease);

    const int delay = (int) (0.001 * (double) strum * (double) chordIndex * sampleRate);
    startNote (note, velocity, false, -1, delay);
}

void VoiceEngine::chordsNoteOff (int note) noexcept
{
    if (sustain)
    {
        // A note queued twice would only release the same voices twice, so it is queued once;
        // that keeps the list within its reserved room however long the pedal stays down.
        if (std::find (sustainedNotes.begin(), sustainedNotes.end(), note) == sustainedNotes.end())
            sustainedNotes.push_back (note);
        return;
    }

    releaseHeldVoicesOfNote (note, 0.001 * (double) release);
}
