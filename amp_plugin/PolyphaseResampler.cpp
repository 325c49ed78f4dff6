#include "PolyphaseResampler.h"

#include "amp_plugin/ResamplerKernels.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Modified Bessel function of the first kind, order 0, by its power series (39 terms). */
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int m = 1; m < 40; ++m)
    {
        const double q = x / (2.0 * m);
        term *= q * q;
        sum += term;
    }
    return sum;
}

constexpr double pi = 3.14159265358979323846;
constexpr double kaiserBeta = 7.0;
constexpr double halfWidth = 32.0;
} // namespace

void PolyphaseResampler::prepare (double inputRate, double outputRate, int maxInputBlock)
{
    ratio = inputRate / outputRate;

    // Cut-off just below half the lower of the two rates, as a fraction of the input rate.
    const double fc = 0.48 * std::min (outputRate / inputRate, 1.0);
    const double i0Beta = besselI0 (kaiserBeta);

    table.assign ((size_t) (numPhases + 1) * numTaps, 0.0f);
    double row[numTaps];

    for (int j = 0; j <= numPhases; ++j)
    {
        double sum = 0.0;
        for (int k = 0; k < numTaps; ++k)
        {
            const double u = k - lookBack - (double) j / numPhases;
            const double sinc = std::abs (u) < 1e-12 ? 2.0 * fc : std::sin (2.0 * pi * fc * u) / (pi * u);
            const double r = u / halfWidth;
            const double w = std::abs (r) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / i0Beta : 0.0;
            row[k] = sinc * w;
            sum += row[k];
        }

        // Unity gain at 0 Hz for every row, so a constant passes unchanged at any position.
        float* dest = table.data() + (size_t) j * numTaps;
        for (int k = 0; k < numTaps; ++k)
            dest[k] = (float) (row[k] / sum);
    }

    history.clear();
    history.reserve ((size_t) std::max (0, maxInputBlock) + 144);
    reset();
}

void PolyphaseResampler::reset() noexcept
{
    // Within the reserved room: no allocation.
    history.assign (lookBack, 0.0f);
    position = lookBack;
}

int PolyphaseResampler::process (const float* input, int numInputs, float* output) noexcept
{
    if (table.empty())
        return 0;

    static_assert (numTaps == 64, "the inner product's builds take 64 taps");
    const auto interpolatedDot = resampler_kernels::chooseInterpolatedDot();
    int count = 0;

    while (numInputs > 0)
    {
        // Append no more than the reserved room holds, so the history never reallocates.
        const int room = (int) (history.capacity() - history.size());
        const int take = std::min (numInputs, room);
        history.insert (history.end(), input, input + take);
        input += take;
        numInputs -= take;

        const int size = (int) history.size();
        const float* h = history.data();

        // The read position is kept as a whole index plus a value in [31, 32), so its rounding
        // never depends on how the input was split into calls.
        double frac = position;
        int base = 0;
        int i = (int) frac;

        while (i + 32 < size)
        {
            const double f = (frac - (double) (i - base)) * numPhases;
            const int r = (int) f;
            const float t = (float) (f - r);

            // The rows r and r + 1, interpolated by t.
            output[count++] = interpolatedDot (h + (i - lookBack), table.data() + (size_t) r * numTaps, t);

            frac += ratio;
            const int advance = (int) frac - lookBack;
            base += advance;
            frac -= advance;
            i = base + (int) frac;
        }

        // Keep the last 31 consumed samples as look-back; drop everything before them.
        const int drop = std::min (base, size);
        if (drop > 0)
            history.erase (history.begin(), history.begin() + drop);
        position = frac;
    }

    return count;
}
