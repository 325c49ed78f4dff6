// The steps of the voice render, included by exactly two translation units that are compiled
// for different instruction sets (VoiceRender.cpp for the baseline, VoiceRenderAvx2.cpp for AVX2
// with FMA). Everything here has internal linkage and calls no inline library code (only the C
// maths functions sin, cos and floor), so nothing compiled for one instruction set can be linked
// into the other.
//
// The including file defines VOICE_RENDER_ENTRY, the name of the one external function: it renders
// up to renderChunkSamples samples of one active voice, adding them into out.

#include "guitar_plugin/FastMath.h"
#include "guitar_plugin/VoiceRender.h"

namespace
{
template <typename T>
inline T minOf (T a, T b) noexcept { return b < a ? b : a; }

template <typename T>
inline T maxOf (T a, T b) noexcept { return a < b ? b : a; }

inline float clampUnit (float x) noexcept { return x < 0.0f ? 0.0f : (1.0f < x ? 1.0f : x); }

// Vectors of the build's register width, for the steps whose state runs from sample to sample.
#if defined(__AVX__)
constexpr int blockWidth = 8;
#else
constexpr int blockWidth = 4;
#endif
static_assert (blockWidth <= StretchConstants::maxBlock, "the stretch constants hold the powers of a block");

typedef float Floats __attribute__ ((vector_size (blockWidth * sizeof (float))));
typedef int Lanes __attribute__ ((vector_size (blockWidth * sizeof (int))));

inline Floats loadFloats (const float* p) noexcept
{
    Floats v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

inline void storeFloats (float* p, Floats v) noexcept
{
    __builtin_memcpy (p, &v, sizeof (v));
}

inline float clampLanes (float x) noexcept { return clampUnit (x); }

inline Floats clampLanes (Floats x) noexcept
{
    x = x < 0.0f ? Floats {} : x;
    return x > 1.0f ? Floats {} + 1.0f : x;
}

/** Lane i takes lane i - shift; the first lanes become 0. */
template <int shift>
inline Floats shiftUp (Floats s) noexcept
{
    static_assert (shift == 1 || shift == 2 || (shift == 4 && blockWidth == 8), "a shift within the block");
    const Floats zero {};
    constexpr int z = blockWidth; // a lane of zero

#if defined(__AVX__)
    if constexpr (shift == 1)
        return __builtin_shuffle (s, zero, Lanes { z, 0, 1, 2, 3, 4, 5, 6 });
    else if constexpr (shift == 2)
        return __builtin_shuffle (s, zero, Lanes { z, z, 0, 1, 2, 3, 4, 5 });
    else
        return __builtin_shuffle (s, zero, Lanes { z, z, z, z, 0, 1, 2, 3 });
#else
    if constexpr (shift == 1)
        return __builtin_shuffle (s, zero, Lanes { z, 0, 1, 2 });
    else
        return __builtin_shuffle (s, zero, Lanes { z, z, 0, 1 });
#endif
}

// Recordings fade out over their last samples and stop a few samples before the end so the
// cubic interpolation never reads past them.
constexpr double endGuardSamples = 3.0;
constexpr float endFadeSamples = 2400.0f;

//==============================================================================
/** Strum wait: the voice gives nothing and nothing of it advances until its delay is over.
    Returns the first sample of the chunk at which the voice sounds (numSamples: none). */
int waitForStrum (GuitarVoice& v, int numSamples) noexcept
{
    if (v.startDelay <= 0)
        return 0;

    const int first = minOf (v.startDelay, numSamples);
    v.startDelay -= first;
    return first;
}

/** Pitch offset of every sample of the chunk, in semitones: detune, legato glide, wheel. */
void pitchOffsets (GuitarVoice& v, const float* wheel, int count, float* semis) noexcept
{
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
}

/** Sine and cosine of the vibrato-rate wobble's angle, ageNow * wobbleStep: from the voice's
    last ones rotated by the angle since then when that is small (a few chunks; the series of the
    rotation below are exact in double there), else computed anew. */
void wobbleAt (GuitarVoice& v, double ageNow, double wobbleStep, double& ws, double& wc) noexcept
{
    constexpr double maxRotationSamples = 512.0;
    const double since = ageNow - v.wobbleAge;

    if (v.wobbleAge >= 0.0 && since >= 0.0 && since <= maxRotationSamples)
    {
        const double t = since * wobbleStep, t2 = t * t;
        const double c = 1.0 + t2 * (-1.0 / 2.0 + t2 * (1.0 / 24.0 + t2 * (-1.0 / 720.0 + t2 * (1.0 / 40320.0))));
        const double s = t * (1.0 + t2 * (-1.0 / 6.0 + t2 * (1.0 / 120.0 + t2 * (-1.0 / 5040.0 + t2 * (1.0 / 362880.0)))));
        ws = v.wobbleSin * c + v.wobbleCos * s;
        wc = v.wobbleCos * c - v.wobbleSin * s;
    }
    else
    {
        const double angle = ageNow * wobbleStep;
        ws = __builtin_sin (angle);
        wc = __builtin_cos (angle);
    }

    v.wobbleAge = ageNow;
    v.wobbleSin = ws;
    v.wobbleCos = wc;
}

/** Vibrato of a held voice once its delay has passed, added to the pitch offsets: the phase runs
    at the vibrato rate, wobbled by 6 % about 0.7 times a second, and the depth fades in over
    0.4 s.

    From the first sample whose fade is above 0 (before it the phase stands still), the phase
    after sample j of the chunk is a cubic in j: the slow wobble expanded to second order about
    that sample (its next term is below 1e-6 over a chunk, a part in 1e8 of the rate) and summed
    over the samples. The cosine is taken at that first sample and from there on by the angle's
    growth x: cos (a + x) = cos a cos x - sin a sin x, with x below 0.33 rad over a chunk at host
    rates from 22.05 kHz, where the series of cos x and sin x below are exact to 3e-9. */
void addVibrato (GuitarVoice& v, int count, const StretchConstants& k, float* semis) noexcept
{
    if (! (k.depth > 0.0f && v.held))
        return;

    const double age = v.age;
    auto fadeAt = [&k, age] (int i) { return clampUnit (((float) (age + i) - k.vibStart) * k.fadeRate); };

    // The fade only grows with age: a chunk that ends before the vibrato starts has none.
    if (! (fadeAt (count - 1) > 0.0f))
        return;

    int first = 0;
    while (! (fadeAt (first) > 0.0f))
        ++first;

    const int length = count - first;
    const bool fading = fadeAt (first) < 1.0f;

    // The phase advances by inc (1 + 0.06 sin ((age + i) * wobbleStep)) per sample; it is kept
    // within one cycle. After sample first + j it is p0 + p1 j + p2 j^2 + p3 j^3.
    double ws, wc;
    wobbleAt (v, age + first, k.wobbleStep, ws, wc);
    const double phase = v.vibratoPhase - __builtin_floor (v.vibratoPhase);
    const double d = k.wobbleStep, wobbleInc = 0.06 * k.vibInc;
    const double perSample = k.vibInc + wobbleInc * ws;    // per sample
    const double perSumJ = wobbleInc * wc * d;             // per 0 + 1 + ... + j
    const double perSumJ2 = wobbleInc * -0.5 * ws * d * d; // per 0 + 1 + ... + j^2
    const double p0 = phase + perSample;
    const double p1 = perSample + perSumJ / 2.0 + perSumJ2 / 6.0;
    const double p2 = (perSumJ + perSumJ2) / 2.0;
    const double p3 = perSumJ2 / 3.0;
    auto phaseAfter = [=] (double j) { return p0 + j * (p1 + j * (p2 + j * p3)); };

    // The angle at the first sample, and its growth x = j (q1 + j (q2 + j q3)) over the j after it.
    constexpr double twoPi = 6.283185307179586476925286766559;
    const auto cycle = (float) (p0 - __builtin_floor (p0));
    const float quarterBack = cycle + 0.75f;
    const float cosStart = fastmath::cosTwoPi (cycle);
    const float sinStart = fastmath::cosTwoPi (quarterBack - (float) (int) quarterBack);
    const auto q1 = (float) (twoPi * p1), q2 = (float) (twoPi * p2), q3 = (float) (twoPi * p3);
    const float halfDepth = 0.5f * k.depth;

    // halfDepth (1 - cos (a + x)), with the series of cos x and sin x multiplied out:
    // halfDepth (1 - cos a) + x^2 (c1 + x^2 (c2 + x^2 c3)) + x (s0 + x^2 (s1 + x^2 (s2 + x^2 s3))).
    const float hc = halfDepth * cosStart, hs = halfDepth * sinStart;
    const float c0 = halfDepth - hc, c1 = hc * 0.5f, c2 = hc * (-1.0f / 24.0f), c3 = hc * (1.0f / 720.0f);
    const float s0 = hs, s1 = hs * (-1.0f / 6.0f), s2 = hs * (1.0f / 120.0f), s3 = hs * (-1.0f / 5040.0f);

    auto vibratoAt = [=] (auto j) noexcept {
        const auto x = j * (q1 + j * (q2 + j * q3));
        const auto x2 = x * x;
        return (c0 + x2 * (c1 + x2 * (c2 + x2 * c3))) + x * (s0 + x2 * (s1 + x2 * (s2 + x2 * s3)));
    };

    auto fadeAtLanes = [&] (auto j) noexcept {
        return clampLanes ((((float) age + (float) first) + j - k.vibStart) * k.fadeRate);
    };

    float* const target = semis + first;
    Floats at;
    for (int l = 0; l < blockWidth; ++l)
        at[l] = (float) l;

    int i = 0;

    if (fading)
    {
        for (; i + blockWidth <= length; i += blockWidth, at += (float) blockWidth)
            storeFloats (target + i, loadFloats (target + i) + vibratoAt (at) * fadeAtLanes (at));
    }
    else
    {
        for (; i + blockWidth <= length; i += blockWidth, at += (float) blockWidth)
            storeFloats (target + i, loadFloats (target + i) + vibratoAt (at));
    }

    for (; i < length; ++i)
        target[i] += vibratoAt ((float) i) * (fading ? fadeAtLanes ((float) i) : 1.0f);

    const double after = phaseAfter (length - 1);
    v.vibratoPhase = after - __builtin_floor (after);
}

/** Playback rate of every sample, 2^(semitones / 12); the offsets are scaled in place. */
void playbackRatios (float* semis, int count, float* ratio) noexcept
{
    for (int i = 0; i < count; ++i)
        semis[i] = minOf (maxOf (semis[i] * (1.0f / 12.0f), -126.0f), 126.0f);
    for (int i = 0; i < count; ++i)
        ratio[i] = fastmath::exp2Approx (semis[i]);
}

/** Read positions of a chunk and the four recording samples around each. */
struct Taps
{
    double positions[renderChunkSamples];
    float x0[renderChunkSamples], x1[renderChunkSamples], x2[renderChunkSamples], x3[renderChunkSamples];
    int readable = 0;        ///< samples before the recording's end was reached
    double nextPosition = 0; ///< the read position after them
};

/** Reads up to endPosition, three samples before the recording's last one. The position is
    kept in a local throughout: the output buffer could otherwise alias the voice and force it
    through memory. */
void readTaps (const GuitarVoice& v, const float* s, double endPosition, const float* ratio, int count,
               double rateRatio, Taps& taps) noexcept
{
    const double advance = rateRatio;
    double position = v.position;
    int readable = 0;

    // Within the first recording sample there is no sample before the read position: the first
    // one stands in for it.
    for (; readable < count && position < 1.0; ++readable)
    {
        if (position >= endPosition)
            break;

        const int i = readable;
        taps.positions[i] = position;
        taps.x0[i] = s[0];
        taps.x1[i] = s[0];
        taps.x2[i] = s[1];
        taps.x3[i] = s[2];
        position += (double) ratio[i] * advance;
    }

    for (; readable < count; ++readable)
    {
        if (position >= endPosition)
            break;

        // The end test keeps idx + 2 inside the recording.
        const float* const at = s + (int) position;
        const int i = readable;
        taps.positions[i] = position;
        taps.x0[i] = at[-1];
        taps.x1[i] = at[0];
        taps.x2[i] = at[1];
        taps.x3[i] = at[2];
        position += (double) ratio[i] * advance;
    }

    taps.readable = readable;
    taps.nextPosition = position;
}

/** Catmull-Rom interpolation at the read positions and the fade over the recording's last 2400
    samples. (The fade is clamped in place in a loop of its own, which keeps both loops
    vectorised.) */
void interpolate (const Taps& taps, double endPosition, float* y) noexcept
{
    const int readable = taps.readable;
    float frac[renderChunkSamples], left[renderChunkSamples];

    for (int i = 0; i < readable; ++i)
    {
        frac[i] = (float) (taps.positions[i] - (double) (int) taps.positions[i]);
        left[i] = (float) (endPosition - taps.positions[i]);
    }

    for (int i = 0; i < readable; ++i)
        left[i] = minOf (left[i] * (1.0f / endFadeSamples), 1.0f);

    for (int i = 0; i < readable; ++i)
    {
        const float u = frac[i];
        const float a = taps.x0[i], b = taps.x1[i], c = taps.x2[i], d = taps.x3[i];
        const float value = b + u * (0.5f * (c - a) + u * ((a - 2.5f * b + 2.0f * c - 0.5f * d) + u * (1.5f * (b - c) + 0.5f * (d - a))));
        y[i] = value * left[i];
    }
}

/** Palm mute (when on), tone filter and gain of a voice past its fade-in and not released, added
    into out a block of lanes at a time. The envelope of a lane is the block's start level times a
    power of the decay, the start stepped from block to block in double so that it gathers no
    rounding bias (each lane's level is then within two float roundings of the exact one); the
    one-pole low-pass runs within a block as a scan (each lane adds the lane below it scaled by
    the decay, then the lane two below with its square, and so on), so only one step per block
    waits for the block before. */
void shapeSustained (GuitarVoice& v, const float* y, int readable, const StretchConstants& k, float* out) noexcept
{
    const float gain = v.gain;
    const bool muteOn = k.muteOn;
    const float c = k.filterCoef, keep = k.filterKeepPowers[1];
    double envelope = v.muteEnvelope;
    float lowpass = v.lowpassState;

    // The envelope's decay to each lane (times the low-pass's input coefficient), and the
    // low-pass's from the block before to each lane. A palm mute always comes with the low-pass.
    Floats envelopeCoefPowers, keepPowers;
    for (int j = 0; j < blockWidth; ++j)
    {
        envelopeCoefPowers[j] = k.muteDecayPowersFloat[j] * c;
        keepPowers[j] = k.filterKeepPowers[j + 1];
    }

    const double blockDecay = k.muteDecayPowers[blockWidth];
    const float blockKeep = k.filterKeepPowers[blockWidth];
    int i = 0;

    for (; i + blockWidth <= readable; i += blockWidth)
    {
        // The palm mute's envelope and the low-pass's input coefficient in one product.
        Floats s = loadFloats (y + i) * (muteOn ? (float) envelope * envelopeCoefPowers : Floats {} + c);
        envelope *= blockDecay;

        s += k.filterKeepPowers[1] * shiftUp<1> (s);
        s += k.filterKeepPowers[2] * shiftUp<2> (s);
#if defined(__AVX__)
        s += k.filterKeepPowers[4] * shiftUp<4> (s);
#endif
        // The last lane's state for the next block, straight from the sums: the one step that
        // waits for the block before.
        const Floats x = s + keepPowers * lowpass;
        lowpass = s[blockWidth - 1] + blockKeep * lowpass;

        storeFloats (out + i, loadFloats (out + i) + x * gain);
    }

    for (; i < readable; ++i)
    {
        float value = y[i];

        if (muteOn)
        {
            value *= (float) envelope;
            envelope *= k.muteDecayPowers[1];
        }

        lowpass = lowpass * keep + value * c;
        out[i] += lowpass * gain;
    }

    if (muteOn)
        v.muteEnvelope = (float) envelope;

    v.lowpassState = lowpass;
}

/** Fade-in, palm mute, tone filter, release and gain, added into out. Returns how many samples
    the voice produced: fewer than given when its release ended. */
int shapeAndMix (GuitarVoice& v, const float* y, int readable, const StretchConstants& k, float* out) noexcept
{
    const float gain = v.gain;

    if (v.attack >= 1.0f && v.releaseStep <= 0.0f)
    {
        if (k.filterOn)
        {
            shapeSustained (v, y, readable, k, out);
            return readable;
        }

        if (! k.muteOn)
        {
            for (int i = 0; i < readable; ++i)
                out[i] += y[i] * gain;

            return readable;
        }
    }

    const bool muteOn = k.muteOn, filterOn = k.filterOn;
    const float muteDecay = k.muteDecay, filterCoef = k.filterCoef, filterKeep = 1.0f - k.filterCoef;
    const float attackStep = v.attackStep, releaseStep = v.releaseStep;
    float attack = v.attack, muteEnvelope = v.muteEnvelope, lowpass = v.lowpassState, releaseLevel = v.releaseLevel;
    int produced = readable;

    // Fade-in and palm mute, before the filter.
    auto shapeIn = [&] (float value) noexcept {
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
    auto shapeOut = [&] (int i, float value) noexcept {
        if (releaseStep > 0.0f)
        {
            releaseLevel -= releaseStep;

            if (releaseLevel <= 0.0f)
            {
                produced = i;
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
    return produced;
}
} // namespace

void VOICE_RENDER_ENTRY (GuitarVoice& v, const float* recording, int recordingSize, float* out,
                         const float* wheelSemis, int numSamples, const StretchConstants& k) noexcept
{
    const int first = waitForStrum (v, numSamples);

    if (first == numSamples)
        return;

    const int count = numSamples - first;
    out += first;

    float semis[renderChunkSamples], ratio[renderChunkSamples];
    pitchOffsets (v, wheelSemis + first, count, semis);
    addVibrato (v, count, k, semis);
    playbackRatios (semis, count, ratio);

    const double endPosition = (double) recordingSize - endGuardSamples;
    Taps taps;
    readTaps (v, recording, endPosition, ratio, count, k.rateRatio, taps);

    float y[renderChunkSamples];
    interpolate (taps, endPosition, y);

    const int produced = shapeAndMix (v, y, taps.readable, k, out);

    // A voice whose release ended or whose recording ran out in this chunk ends; once ended,
    // where its read position stopped is of no matter.
    if (produced < taps.readable || taps.readable < count)
        v.active = false;

    v.position = taps.nextPosition;
    v.age += (double) produced;
}
