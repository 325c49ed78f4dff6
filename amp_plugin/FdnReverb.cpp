#include "FdnReverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
struct LineSetting
{
    float milliseconds, lfoHz;
};

// Mutually prime-ish lengths between 30 and 73 ms, each with its own slow LFO rate.
constexpr LineSetting lineSettings[FdnReverb::numLines] = {
    { 29.7f, 0.31f },
    { 37.1f, 0.47f },
    { 41.1f, 0.23f },
    { 43.7f, 0.59f },
    { 53.3f, 0.37f },
    { 59.9f, 0.67f },
    { 67.3f, 0.29f },
    { 73.1f, 0.53f },
};

// Diffuser delays in samples at 48 kHz, in processing order.
constexpr float diffuserSamplesAt48k[FdnReverb::numDiffusers] = { 229.0f, 173.0f, 607.0f, 449.0f };

constexpr float allpassGain = 0.6f;

} // namespace

void FdnReverb::prepare (double fs)
{
    sampleRate = fs;
    const float rate = (float) fs;

    modulationDepth = rate * 0.00035f;

    // 64 samples beyond the nominal delay hold the LFO's swing; at very high rates, where the
    // swing is larger than that, the margin grows with it.
    const int margin = std::max (64, (int) std::ceil (modulationDepth) + 2);

    for (int j = 0; j < numLines; ++j)
    {
        auto& line = lines[(size_t) j];
        line.nominalDelay = (lineSettings[j].milliseconds * 0.001f) * rate;
        line.buffer.assign ((size_t) line.nominalDelay + (size_t) margin, 0.0f);
        line.lfoStep = lineSettings[j].lfoHz / rate;
    }

    for (int i = 0; i < numDiffusers; ++i)
        diffusers[(size_t) i].buffer.assign ((size_t) (diffuserSamplesAt48k[i] * (rate / 48000.0f)) + 1, 0.0f);

    preDelay.assign ((size_t) (fs * 0.012) + 1, 0.0f);

    // A chunk must end before the first sample it writes is read: shorter than line 0's
    // nominal delay less the LFO's swing, by a sample for the interpolation.
    maxChunk = std::clamp ((int) (lines[0].nominalDelay - modulationDepth) - 1, 1, chunkSize);
    reset();

    highPassCoefficient = 1.0f - std::exp (-1005.3096f / rate); // 2 pi * 160 Hz
    dampingCoefficient = 1.0f - std::exp (-32672.564f / rate);  // 2 pi * 5200 Hz

    setDecay (decay);
}

void FdnReverb::reset() noexcept
{
    for (int j = 0; j < numLines; ++j)
    {
        auto& line = lines[(size_t) j];
        std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
        line.writePosition = 0;
        line.dampingState = 0.0f;
        line.lfoPhase = (float) j * 0.125f;
    }

    for (auto& ap : diffusers)
    {
        std::fill (ap.buffer.begin(), ap.buffer.end(), 0.0f);
        ap.position = 0;
    }

    std::fill (preDelay.begin(), preDelay.end(), 0.0f);
    preDelayPosition = 0;
    highPassState = 0.0f;
}

void FdnReverb::setDecay (float seconds) noexcept
{
    decay = seconds > 12.0f ? 12.0f : std::max (0.2f, seconds);

    // Each pass through a line loses its share of 60 dB per decay time.
    if (sampleRate > 0.0)
    {
        const float rate = (float) sampleRate;
        for (auto& line : lines)
            line.gain = std::pow (10.0f, -3.0f * (line.nominalDelay / rate) / decay);
    }

    outputScale = 0.6f / std::sqrt (decay + 1.0f);
}

std::pair<float, float> FdnReverb::processSample (float x) noexcept
{
    float left = 0.0f, right = 0.0f;
    process (&x, &left, &right, 1);
    return { left, right };
}

void FdnReverb::process (const float* input, float* left, float* right, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const int n = std::min (maxChunk, numSamples - start);
        diffuse (input + start, diffusedChunk.data(), n);
        runLines (diffusedChunk.data(), left + start, right + start, n);
    }
}

namespace
{
/** Calls body (ringOffset, chunkOffset, count) for the contiguous runs of n steps through a
    ring from position on, and returns the position after them. */
template <typename Body>
std::uint64_t forEachRun (std::uint64_t position, std::uint64_t length, int n, Body&& body) noexcept
{
    for (int done = 0; done < n;)
    {
        const int run = (int) std::min ((std::uint64_t) (n - done), length - position);
        body ((std::size_t) position, done, run);
        done += run;
        position += (std::uint64_t) run;
        if (position == length)
            position = 0;
    }
    return position;
}
} // namespace

void FdnReverb::diffuse (const float* input, float* out, int n) noexcept
{
    // Each stage here looks back only by its own delay, so it runs over the whole chunk before
    // the next stage starts.
    // Pre-delay of the whole buffer length: each sample swaps with the one stored a buffer ago.
    preDelayPosition = forEachRun (preDelayPosition, preDelay.size(), n, [&] (std::size_t at, int from, int run) {
        float* ring = preDelay.data() + at;
        for (int k = 0; k < run; ++k)
        {
            out[from + k] = ring[k];
            ring[k] = input[from + k];
        }
    });

    float state = highPassState;
    for (int k = 0; k < n; ++k)
    {
        state += highPassCoefficient * (out[k] - state);
        out[k] -= state;
    }
    highPassState = state;

    for (auto& ap : diffusers)
        ap.position = forEachRun (ap.position, ap.buffer.size(), n, [&] (std::size_t at, int from, int run) {
            float* ring = ap.buffer.data() + at;
            float* u = out + from;
            for (int k = 0; k < run; ++k)
            {
                const float b = ring[k];
                const float v = u[k] + allpassGain * b;
                ring[k] = v;
                u[k] = b - allpassGain * v;
            }
        });
}

namespace
{
/** Interpolated reads of one line for a chunk: work holds the LFO phase of each sample and
    receives the read, position is the line's write position at the chunk's first sample. */
void readLine (const float* line, int length, int position, float nominal, float depth, float* work, int n) noexcept
{
    using Floats = float __attribute__ ((vector_size (16))); // SSE at the x86-64 baseline
    using Ints = int __attribute__ ((vector_size (16)));

    const float lengthF = (float) length;
    auto readOne = [&] (int i) {
        // Triangle LFO between +1 and -1 around the nominal delay.
        const float delay = nominal + (4.0f * std::abs (work[i] - 0.5f) - 1.0f) * depth;
        float q = (float) position - delay;
        if (q < 0.0f)
            q += lengthF;
        // q lies in [0, length] (rounding can land on length itself), so one subtraction does
        // the modulo; truncation is the floor of the non-negative q.
        const int whole = (int) q;
        const float t = q - (float) whole;
        const int i0 = whole >= length ? whole - length : whole;
        const int i1 = i0 + 1 == length ? 0 : i0 + 1;
        work[i] = line[i0] + t * (line[i1] - line[i0]);
        if (++position == length)
            position = 0;
    };

    // The same steps four samples at a time, while the write position does not wrap.
    const Ints ramp { 0, 1, 2, 3 }, magnitudeBits = Ints {} + 0x7fffffff, lengthI = Ints {} + length;
    const Floats half = Floats {} + 0.5f, four = Floats {} + 4.0f, one = Floats {} + 1.0f, zero = Floats {};
    const Floats depthV = Floats {} + depth, nominalV = Floats {} + nominal, lengthV = Floats {} + lengthF;

    int i = 0;
    while (i < n)
    {
        if (i + 4 > n || position + 4 > length)
        {
            readOne (i++);
            continue;
        }

        Floats p;
        std::memcpy (&p, work + i, sizeof p);
        const Floats swing = (Floats) ((Ints) (p - half) & magnitudeBits); // |p - 0.5|
        const Floats delay = nominalV + (four * swing - one) * depthV;

        Floats q = __builtin_convertvector(position + ramp, Floats) - delay;
        q = q < zero ? q + lengthV : q;
        const Ints whole = __builtin_convertvector(q, Ints);
        const Floats t = q - __builtin_convertvector(whole, Floats);
        const Ints i0 = whole >= lengthI ? whole - lengthI : whole;

        // Nearly always the four reads are consecutive samples clear of the line's end.
        Floats a, b;
        const int first = i0[0];
        const Ints consecutive = first + ramp;
        if (std::memcmp (&i0, &consecutive, sizeof i0) == 0 && first + 4 < length)
        {
            std::memcpy (&a, line + first, sizeof a);
            std::memcpy (&b, line + first + 1, sizeof b);
        }
        else
        {
            for (int k = 0; k < 4; ++k)
            {
                a[k] = line[i0[k]];
                b[k] = line[i0[k] + 1 == length ? 0 : i0[k] + 1];
            }
        }
        const Floats s = a + t * (b - a);
        std::memcpy (work + i, &s, sizeof s);
        i += 4;
        position += 4;
        if (position == length)
            position = 0;
    }
}
} // namespace

void FdnReverb::runLines (const float* diffused, float* left, float* right, int n) noexcept
{
    // The LFO phases, all lines side by side so their sample-to-sample chains overlap.
    {
        float phase[numLines], step[numLines];
        for (int j = 0; j < numLines; ++j)
        {
            phase[j] = lines[(size_t) j].lfoPhase;
            step[j] = lines[(size_t) j].lfoStep;
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < numLines; ++j)
            {
                float p = phase[j] + step[j];
                p = p >= 1.0f ? p - 1.0f : p;
                phase[j] = p;
                lineChunk[(size_t) j][(size_t) i] = p;
            }
        for (int j = 0; j < numLines; ++j)
            lines[(size_t) j].lfoPhase = phase[j];
    }

    // The chunk is shorter than any read delay, so all its reads come before its writes.
    for (int j = 0; j < numLines; ++j)
    {
        const auto& line = lines[(size_t) j];
        readLine (line.buffer.data(), (int) line.buffer.size(), (int) line.writePosition, line.nominalDelay,
                  modulationDepth, lineChunk[(size_t) j].data(), n);
    }

    // Damping and gain, all lines side by side again; the reads become the line outputs.
    {
        float damping[numLines], gain[numLines];
        for (int j = 0; j < numLines; ++j)
        {
            damping[j] = lines[(size_t) j].dampingState;
            gain[j] = lines[(size_t) j].gain;
        }
        const float c = dampingCoefficient;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < numLines; ++j)
            {
                damping[j] += c * (lineChunk[(size_t) j][(size_t) i] - damping[j]);
                lineChunk[(size_t) j][(size_t) i] = damping[j] * gain[j];
            }
        for (int j = 0; j < numLines; ++j)
            lines[(size_t) j].dampingState = damping[j];
    }

    // Householder feedback: each line gets the input plus its own output minus a quarter of
    // the sum, which is the orthogonal matrix I - (2/8) J.
    float* m = sumChunk.data();
    std::fill (m, m + n, 0.0f);
    for (const auto& y : lineChunk)
        for (int i = 0; i < n; ++i)
            m[i] += y[(size_t) i];
    for (int i = 0; i < n; ++i)
        m[i] *= 0.25f;

    for (int j = 0; j < numLines; ++j)
    {
        auto& line = lines[(size_t) j];
        const float* y = lineChunk[(size_t) j].data();
        line.writePosition = forEachRun (line.writePosition, line.buffer.size(), n, [&] (std::size_t at, int from, int run) {
            float* ring = line.buffer.data() + at;
            for (int k = 0; k < run; ++k)
                ring[k] = diffused[from + k] + y[from + k] - m[from + k];
        });
    }

    const auto& y = lineChunk;
    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) i;
        left[i] = (y[0][k] - y[2][k] + y[4][k] - y[6][k]) * outputScale;
        right[i] = (y[1][k] - y[3][k] + y[5][k] - y[7][k]) * outputScale;
    }
}
