#include "VoiceRender.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// Recordings fade out over their last samples and stop a few samples before the end so the
// cubic interpolation never reads past them.
constexpr double endGuardSamples = 3.0;
constexpr float endFadeSamples = 2400.0f;

constexpr double twoPi = 6.283185307179586476925286766559;

//==============================================================================
/** Strum wait: the voice gives nothing and nothing of it advances until its delay is over.
    Returns the first sample of the chunk at which the voice sounds (numSamples: none). */
int waitForStrum (GuitarVoice& v, int numSamples) noexcept
{
    if (v.startDelay <= 0)
        return 0;

    const int first = std::min (v.startDelay, numSamples);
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

/** Vibrato of a held voice once its delay has passed, added to the pitch offsets: the phase runs
    at the vibrato rate, wobbled by 6 % about 0.7 times a second, and the depth fades in over
    0.4 s. */
void addVibrato (GuitarVoice& v, int count, const StretchConstants& k, float* semis) noexcept
{
    if (! (k.depth > 0.0f && v.held))
        return;

    const double age = v.age;
    auto fadeAt = [&k, age] (int i) { return std::clamp (((float) (age + i) - k.vibStart) * k.fadeRate, 0.0f, 1.0f); };

    // The fade only grows with age: a chunk that ends before the vibrato starts has none.
    if (! (fadeAt (count - 1) > 0.0f))
        return;

    // The phase advances by inc (1 + 0.06 sin (age * 4.4 / rate)) per sample. It is kept within
    // one cycle, where its float fraction is most precise.
    const double wobbleStart = age * k.wobbleStep;
    double ws = std::sin (wobbleStart), wc = std::cos (wobbleStart);
    double phase = v.vibratoPhase - std::floor (v.vibratoPhase);
    const double inc = k.vibInc, wobbleInc = 0.06 * k.vibInc;
    const float halfDepth = 0.5f * k.depth;

    if (fadeAt (0) >= 1.0f)
    {
        // Fully faded in: the phase after sample i in closed form, the slow wobble expanded to
        // second order about the chunk's start (its next term is below 1e-6 over a chunk, a part
        // in 1e8 of the rate), summed over the samples. Within the chunk it is taken in float
        // from the start phase (below one cycle): a few 1e-7 of a cycle, finer than the phase's
        // own float fraction needs.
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
            semis[i] += halfDepth * (1.0f - fastmath::cosTwoPi (cycle));
        }

        const double n = (double) count;
        const double sumJ = 0.5 * (n - 1.0) * n, sumJ2 = sumJ * (2.0 * n - 1.0) * (1.0 / 3.0);
        phase += inc * n + wobbleInc * (ws * n + linear * sumJ + quadratic * sumJ2);
        phase -= std::floor (phase);
    }
    else
    {
        // Fading in: the wobble is stepped by rotation from its exact value at the start.
        float fade[renderChunkSamples], cycle[renderChunkSamples];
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
            semis[i] += fade[i] * halfDepth * (1.0f - fastmath::cosTwoPi (cycle[i]));
    }

    v.vibratoPhase = phase;
}

/** Playback rate of every sample, 2^(semitones / 12); the offsets are scaled in place. */
void playbackRatios (float* semis, int count, float* ratio) noexcept
{
    for (int i = 0; i < count; ++i)
        semis[i] = std::min (std::max (semis[i] * (1.0f / 12.0f), -126.0f), 126.0f);
    for (int i = 0; i < count; ++i)
        ratio[i] = fastmath::exp2Approx (semis[i]);
}

/** Read positions of a chunk and the four recording samples around each. */
struct Taps
{
    double positions[renderChunkSamples];
    float x0[renderChunkSamples], x1[renderChunkSamples], x2[renderChunkSamples], x3[renderChunkSamples];
    int readable = 0;         ///< samples before the recording's end was reached
    double nextPosition = 0;  ///< the read position after them
};

/** Reads up to the end of the recording (three samples before its last one). The position is
    kept in a local throughout: the output buffer could otherwise alias the voice and force it
    through memory. */
void readTaps (const GuitarVoice& v, const float* ratio, int count, double rateRatio, Taps& taps) noexcept
{
    const float* const s = v.sample->data();
    const double endPosition = (double) v.sample->size() - endGuardSamples;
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
        left[i] = std::min (left[i] * (1.0f / endFadeSamples), 1.0f);

    for (int i = 0; i < readable; ++i)
    {
        const float u = frac[i];
        const float a = taps.x0[i], b = taps.x1[i], c = taps.x2[i], d = taps.x3[i];
        const float value = b + u * (0.5f * (c - a)
                                     + u * ((a - 2.5f * b + 2.0f * c - 0.5f * d)
                                            + u * (1.5f * (b - c) + 0.5f * (d - a))));
        y[i] = value * left[i];
    }
}

/** Fade-in, palm mute, tone filter, release and gain, added into out. Returns how many samples
    the voice produced: fewer than given when its release ended. */
int shapeAndMix (GuitarVoice& v, const float* y, int readable, const StretchConstants& k, float* out) noexcept
{
    const float gain = v.gain;

    if (v.attack >= 1.0f && ! k.muteOn && ! k.filterOn && v.releaseStep <= 0.0f)
    {
        for (int i = 0; i < readable; ++i)
            out[i] += y[i] * gain;

        return readable;
    }

    const bool muteOn = k.muteOn, filterOn = k.filterOn;
    const float muteDecay = k.muteDecay, filterCoef = k.filterCoef, filterKeep = 1.0f - k.filterCoef;
    const float attackStep = v.attackStep, releaseStep = v.releaseStep;
    float attack = v.attack, muteEnvelope = v.muteEnvelope, lowpass = v.lowpassState, releaseLevel = v.releaseLevel;
    int produced = readable;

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

//==============================================================================
StretchConstants makeStretchConstants (const PlayingSettings& settings, double sampleRate,
                                       float modWheel, float bankGain) noexcept
{
    const auto rate = (float) sampleRate;

    StretchConstants k;
    const float m = std::clamp (settings.mute, 0.0f, 1.0f);
    const float open = (1.0f - m) * (1.0f - m);
    k.muteOn = m > 0.01f;
    k.muteDecay = std::exp (-1.0f / ((0.07f + 0.6f * open) * rate));

    const float t = std::clamp (settings.tone, 0.0f, 1.0f);
    const float toneCutoff = 400.0f * std::pow (50.0f, t);
    const float muteCutoff = k.muteOn ? 700.0f + 7000.0f * open : 1000000.0f;
    const float cutoff = std::min (muteCutoff, toneCutoff);
    k.filterOn = cutoff < 17000.0f;
    k.filterCoef = 1.0f - std::exp (-(float) twoPi * cutoff / rate);

    k.depth = (60.0f * modWheel + settings.vibDepth) * 0.01f;
    k.vibStart = (1.0f - modWheel) * settings.vibDelay * 0.001f * rate;
    k.fadeRate = 1.0f / (0.4f * rate);
    k.vibInc = (double) settings.vibRate / sampleRate;
    k.wobbleStep = 4.4 / sampleRate;
    k.wobbleSin = std::sin (k.wobbleStep);
    k.wobbleCos = std::cos (k.wobbleStep);

    k.bendCoef = 1.0f - std::exp (-1.0f / (0.008f * rate));
    k.outGain = (settings.volume > -100.0f ? std::pow (10.0f, settings.volume * 0.05f) : 0.0f) * bankGain;
    k.rateRatio = 48000.0 / sampleRate;   // recordings are 48 kHz material
    return k;
}

void renderStretch (GuitarVoice* voices, int numVoices, PitchWheel& wheel, float wheelRange,
                    float* out, int numSamples, const StretchConstants& k) noexcept
{
    std::fill (out, out + numSamples, 0.0f);
    float wheelSemis[renderChunkSamples];

    for (int done = 0; done < numSamples; done += renderChunkSamples)
    {
        const int len = std::min (renderChunkSamples, numSamples - done);

        for (int i = 0; i < len; ++i)
        {
            wheel.position += k.bendCoef * (wheel.target - wheel.position);
            wheelSemis[i] = wheel.position * wheelRange;
        }

        // Voices add into the buffer in index order, the same order as a per-sample sum.
        for (int v = 0; v < numVoices; ++v)
            if (voices[v].active)
                renderVoice (voices[v], out + done, wheelSemis, len, k);
    }

    for (int i = 0; i < numSamples; ++i)
        out[i] *= k.outGain;
}

void renderVoice (GuitarVoice& v, float* out, const float* wheelSemis, int numSamples,
                  const StretchConstants& k) noexcept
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

    Taps taps;
    readTaps (v, ratio, count, k.rateRatio, taps);

    float y[renderChunkSamples];
    interpolate (taps, (double) v.sample->size() - endGuardSamples, y);

    const int produced = shapeAndMix (v, y, taps.readable, k, out);

    // A voice whose release ended or whose recording ran out in this chunk ends; once ended,
    // where its read position stopped is of no matter.
    if (produced < taps.readable || taps.readable < count)
        v.active = false;

    v.position = taps.nextPosition;
    v.age += (double) produced;
}
