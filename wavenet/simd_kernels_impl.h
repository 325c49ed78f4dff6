// The body of the layer product kernels, included by one translation unit per instruction set
// (baseline, AVX2/FMA, AVX-512). Everything here has internal linkage and uses no
// library header, so nothing compiled for one instruction set can be linked into the other.
//
// The including file defines the names of the external functions (WAVENET_*_ENTRY).

#include "wavenet/simd_kernels.h"

#include "model_runtime/simd_vector.h"

namespace
{
/** Rows [r0, r0 + RC * W) for F consecutive frames starting at t0: RC x F accumulators, each
    weight vector loaded once per input and each input value broadcast once per row group. */
template <int W, int RC, int F, bool T>
inline void block (int rows, int r0, int t0, const float* init, int init_stride, const float* bias,
                   const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride, long mirror,
                   float* sum, int sum_stride)
{
    // V is a vector of W floats. Together with RC and F it fixes the tile size at compile time, so
    // the accumulator array can be held in registers.
    typedef typename Vec<W>::type V;
    V acc[F][RC];
    for (int c = 0; c < RC; ++c)
    {
        // Bias is loaded once per W-row chunk and shared by all F frames; without bias the vector
        // starts at zero. Init, when given, adds that frame's column on top.
        const V start = bias != nullptr ? load<W> (bias + r0 + c * W) : V {};
        for (int f = 0; f < F; ++f)
            acc[f][c] = init != nullptr ? start + load<W> (init + (long) (t0 + f) * init_stride + r0 + c * W) : start;
    }
    // Weights are column-major with `rows` floats per column, so input i of this tile's rows
    // starts at w + i * rows, and chunk c lies c * W floats further.
    for (int j = 0; j < term_count; ++j)
    {
        const auto& term = terms[j];
        const float* x = term.input + (long) t0 * term.stride;
        const float* w = term.weights + r0;
        for (int i = 0; i < term.inputs; ++i)
        {
            V wv[RC];
            for (int c = 0; c < RC; ++c)
                wv[c] = load<W> (w + (long) i * rows + c * W);
            for (int f = 0; f < F; ++f)
            {
                // Each input value is read once per frame and multiplied into all RC weight
                // vectors, so a tile costs RC weight loads per input instead of RC * F.
                const float xv = x[(long) f * term.stride + i];
                for (int c = 0; c < RC; ++c)
                    acc[f][c] += wv[c] * xv;
            }
        }
    }
    // In the fused variant the activation is applied while the values are still in registers. sum
    // is read, added to and written back, so it accumulates across calls rather than being
    // overwritten.
    if constexpr (T)
        for (int f = 0; f < F; ++f)
            for (int c = 0; c < RC; ++c)
            {
                acc[f][c] = tanhApprox<W> (acc[f][c]);
                float* s = sum + (long) (t0 + f) * sum_stride + r0 + c * W;
                store<W> (s, load<W> (s) + acc[f][c]);
            }
    // This store comes after the activation step, so with T set out holds the activated values,
    // the same ones added to sum.
    for (int f = 0; f < F; ++f)
        for (int c = 0; c < RC; ++c)
            store<W> (out + (long) (t0 + f) * out_stride + r0 + c * W, acc[f][c]);
    // mirror is a signed float offset from each stored element, so the copy can land before or
    // after out; zero means no copy.
    if (mirror != 0)
        for (int f = 0; f < F; ++f)
            for (int c = 0; c < RC; ++c)
                store<W> (out + mirror + (long) (t0 + f) * out_stride + r0 + c * W, acc[f][c]);
}

/** The last n - t0 < F frames of a row group, as one block of exactly that many frames. */
template <int W, int RC, int F, bool T>
inline void tailBlock (int count, int rows, int r0, int t0, const float* init, int init_stride, const float* bias,
                       const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride, long mirror,
                       float* sum, int sum_stride)
{
    // Recursion on F turns a run-time remainder into a compile-time frame count. The callers pass
    // count < the original F and start at F - 1, so some level matches. Example: F = 12 with 5
    // frames left calls tailBlock at F = 11, descends 11, 10, ... and runs block with F = 5. The F
    // = 0 level does nothing.
    if constexpr (F >= 1)
    {
        if (count == F)
            block<W, RC, F, T> (rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum, sum_stride);
        else
            tailBlock<W, RC, F - 1, T> (count, rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum, sum_stride);
    }
}

// Full F-frame blocks first, then at most one shorter tail. Example: n = 30 with F = 12 runs
// blocks at t0 = 0 and 12, then a 6-frame tail.
template <int W, int RC, int F, bool T>
inline void rowGroup (int rows, int r0, int n, const float* init, int init_stride, const float* bias,
                      const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride, long mirror,
                      float* sum, int sum_stride)
{
    int t0 = 0;
    for (; t0 + F <= n; t0 += F)
        block<W, RC, F, T> (rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum, sum_stride);
    if (t0 < n)
        tailBlock<W, RC, F - 1, T> (n - t0, rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum, sum_stride);
}

#if defined(__AVX512F__)
/** Eight rows [r0, r0 + 8) for 2P consecutive frames from t0, two frames to a 16-lane register
    (lanes 0-7 frame t, lanes 8-15 frame t + 1), so eight-row layers use full registers: each
    weight column is loaded once (into both halves) and each pair of inputs broadcast once. */
template <int P, bool T>
inline void pairBlock (int rows, int r0, int t0, const float* init, int init_stride, const float* bias,
                       const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride,
                       long mirror, float* sum, int sum_stride)
{
    // V is a 16-lane register and H an 8-lane half. An eight-row chunk fills one half, so two
    // frames share a register.
    typedef Vec<16>::type V;
    typedef Vec<8>::type H;
    auto join = [] (H low, H high) {
        // join zeroes lanes 8-15 while putting low into lanes 0-7, then masks high into lanes
        // 8-15. The resulting layout is frame f0 low and f0 + 1 high.
        const __m512 first = _mm512_maskz_broadcast_f32x8 ((__mmask16) 0x00FF, (__m256) low);
        return (V) _mm512_mask_broadcast_f32x8 (first, (__mmask16) 0xFF00, (__m256) high);
    };
    // low and high extract the 8-lane half for frame f0 and for frame f0 + 1, undoing join.
    auto low = [] (V v) { return (H) _mm512_maskz_extractf32x8_ps ((__mmask8) 0xFF, (__m512) v, 0); };
    auto high = [] (V v) { return (H) _mm512_maskz_extractf32x8_ps ((__mmask8) 0xFF, (__m512) v, 1); };
    V acc[P];
    for (int p = 0; p < P; ++p)
    {
        // Pair p covers frames f0 and f0 + 1. Both start from the same bias, and each adds its own
        // init column.
        const long f0 = t0 + 2 * p;
        H a = bias != nullptr ? load<8> (bias + r0) : H {};
        H b = a;
        if (init != nullptr)
        {
            a += load<8> (init + f0 * init_stride + r0);
            b += load<8> (init + (f0 + 1) * init_stride + r0);
        }
        acc[p] = join (a, b);
    }
    for (int j = 0; j < term_count; ++j)
    {
        const auto& term = terms[j];
        const float* x = term.input + (long) t0 * term.stride;
        const float* w = term.weights + r0;
        for (int i = 0; i < term.inputs; ++i)
        {
            // The 8-row weight column of input i is copied into both halves, so one multiply
            // serves both frames.
            const V wv = (V) _mm512_maskz_broadcast_f32x8 ((__mmask16) 0xFFFF, _mm256_loadu_ps (w + (long) i * rows));
            for (int p = 0; p < P; ++p)
            {
                const float* xp = x + (long) (2 * p) * term.stride + i;
                // All lanes first hold frame f0's input i. The masked broadcast then replaces
                // lanes 8-15 with frame f0 + 1's value, which sits one stride further.
                const __m512 first = _mm512_set1_ps (xp[0]);
                const V xv = (V) _mm512_mask_broadcastss_ps (first, (__mmask16) 0xFF00, _mm_load_ss (xp + term.stride));
                acc[p] += wv * xv;
            }
        }
    }
    for (int p = 0; p < P; ++p)
    {
        const long f0 = t0 + 2 * p;
        if constexpr (T)
        {
            acc[p] = tanhApprox<16> (acc[p]);
            // s0 and s1 are consecutive frames' sum columns, sum_stride apart, which matches the
            // half order in the register.
            float* s0 = sum + f0 * sum_stride + r0;
            float* s1 = s0 + sum_stride;
            store<8> (s0, load<8> (s0) + low (acc[p]));
            store<8> (s1, load<8> (s1) + high (acc[p]));
        }
        // The two halves go to consecutive output frames, and with a mirror to the same two frames
        // shifted by mirror.
        float* o = out + f0 * out_stride + r0;
        store<8> (o, low (acc[p]));
        store<8> (o + out_stride, high (acc[p]));
        if (mirror != 0)
        {
            store<8> (o + mirror, low (acc[p]));
            store<8> (o + mirror + out_stride, high (acc[p]));
        }
    }
}

/** The last count < 2P frames of an eight-row group: whole pairs, then a single frame. */
template <int P, bool T>
inline void pairTail (int count, int rows, int r0, int t0, const float* init, int init_stride, const float* bias,
                      const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride,
                      long mirror, float* sum, int sum_stride)
{
    // Finds the largest P with 2P <= count and runs one pair block. Since count < 2(P + 1), at
    // most one frame is left, and it goes to a one-frame block. Example: count = 7 starting at P =
    // 11 descends to P = 3, runs 6 frames as pairs, then frame 7 alone. At P = 0, count is 0 or 1.
    if constexpr (P >= 1)
    {
        if (count >= 2 * P)
        {
            pairBlock<P, T> (rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum,
                             sum_stride);
            t0 += 2 * P;
            count -= 2 * P;
            if (count > 0)
                block<8, 1, 1, T> (rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror,
                                   sum, sum_stride);
        }
        else
            pairTail<P - 1, T> (count, rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride,
                                mirror, sum, sum_stride);
    }
    else if (count > 0)
        block<8, 1, 1, T> (rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum,
                           sum_stride);
}

template <bool T>
inline void pairGroup (int rows, int r0, int n, const float* init, int init_stride, const float* bias,
                       const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride,
                       long mirror, float* sum, int sum_stride)
{
    // Twelve pair accumulators cover 24 frames per block. The loop leaves n - t0 < 24 frames,
    // which pairTail at P = 11 can take, including 0. Example: n = 50 runs blocks at t0 = 0 and
    // 24, then 2 frames as one pair.
    constexpr int P = 12;
    int t0 = 0;
    for (; t0 + 2 * P <= n; t0 += 2 * P)
        pairBlock<P, T> (rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum,
                         sum_stride);
    pairTail<P - 1, T> (n - t0, rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum,
                        sum_stride);
}
#endif

/** A single row (the rows left over after the vector widths). */
template <bool T>
inline void singleRow (int rows, int r, int n, const float* init, int init_stride, const float* bias,
                       const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride, long mirror,
                       float* sum, int sum_stride)
{
    // Scalar path for the last 1 to 3 rows. Weight row r of input i is at i * rows + r, the same
    // column-major layout the vector tiles read.
    for (int t = 0; t < n; ++t)
    {
        float acc = bias != nullptr ? bias[r] : 0.0f;
        if (init != nullptr)
            acc += init[(long) t * init_stride + r];
        for (int j = 0; j < term_count; ++j)
        {
            const auto& term = terms[j];
            const float* x = term.input + (long) t * term.stride;
            for (int i = 0; i < term.inputs; ++i)
                acc += term.weights[(long) i * rows + r] * x[i];
        }
        if constexpr (T)
        {
            // The scalar goes through lane 0 of a 4-lane vector, so leftover rows use the same
            // tanh approximation as the vector tiles. The other lanes are zero and are discarded.
            Vec<4>::type v {};
            v[0] = acc;
            acc = tanhApprox<4> (v)[0];
            sum[(long) t * sum_stride + r] += acc;
        }
        out[(long) t * out_stride + r] = acc;
        if (mirror != 0)
            out[mirror + (long) t * out_stride + r] = acc;
    }
}
} // namespace

// Full kWidth chunks first, then a scalar loop for the remainder. With count = 0 neither loop
// runs.
void WAVENET_TANH_ACCUMULATE_ENTRY (float* data, int count, float* sum)
{
    int i = 0;
    for (; i + kWidth <= count; i += kWidth)
    {
        const auto t = tanhApprox<kWidth> (load<kWidth> (data + i));
        store<kWidth> (data + i, t);
        store<kWidth> (sum + i, load<kWidth> (sum + i) + t);
    }
    for (; i < count; ++i)
    {
        Vec<4>::type v {};
        v[0] = data[i];
        data[i] = tanhApprox<4> (v)[0];
        sum[i] += data[i];
    }
}

// Same chunking as the fused version above, without touching a sum.
void WAVENET_TANH_ENTRY (float* data, int count)
{
    int i = 0;
    for (; i + kWidth <= count; i += kWidth)
        store<kWidth> (data + i, tanhApprox<kWidth> (load<kWidth> (data + i)));
    for (; i < count; ++i)
    {
        Vec<4>::type v {};
        v[0] = data[i];
        data[i] = tanhApprox<4> (v)[0];
    }
}

namespace
{
// Rows are tiled widest-first. After the 16-row loop fewer than 16 rows remain, so the 8-row and
// 4-row loops each run at most once and the single-row loop at most three times. Example: for
// kWidth 8, rows = 28 runs one 16-row tile (RC 2, F 6), one 8-row tile (RC 1, F 8) and one 4-row
// tile.
template <bool T>
void products (int rows, int n, const float* init, int init_stride, const float* bias,
               const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride, long mirror,
               float* sum, int sum_stride)
{
    // Vectors of the register width the build has (16 floats with AVX-512, 8 with AVX, 4 without),
    // so that no vector is wider than a register; as many frames per tile as the registers hold.
    int r0 = 0;
#if defined(__AVX512F__)
    // With AVX-512 a 16-row group is one register per frame, 12 frames per tile. An 8-row leftover
    // uses the paired-frame path so that no lane is idle.
    for (; r0 + 16 <= rows; r0 += 16)
        rowGroup<16, 1, 12, T> (rows, r0, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum,
                                sum_stride);
    for (; r0 + 8 <= rows; r0 += 8)
        pairGroup<T> (rows, r0, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum, sum_stride);
#else
    for (; r0 + 16 <= rows; r0 += 16)
        rowGroup<kWidth, 16 / kWidth, kWidth == 8 ? 6 : 3, T> (rows, r0, n, init, init_stride, bias, terms, term_count,
                                                               out, out_stride, mirror, sum, sum_stride);
    for (; r0 + 8 <= rows; r0 += 8)
        rowGroup<kWidth, 8 / kWidth, kWidth == 8 ? 8 : 6, T> (rows, r0, n, init, init_stride, bias, terms, term_count,
                                                              out, out_stride, mirror, sum, sum_stride);
#endif
    for (; r0 + 4 <= rows; r0 += 4)
        rowGroup<4, 1, 8, T> (rows, r0, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum,
                              sum_stride);
    for (; r0 < rows; ++r0)
        singleRow<T> (rows, r0, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum, sum_stride);
}
} // namespace

void WAVENET_KERNEL_ENTRY (int rows, int n, const float* init, int init_stride, const float* bias,
                           const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride,
                           long mirror)
{
    // The plain entry has no sum; the sum pointer stays null because T is false and it is never
    // read.
    products<false> (rows, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror, nullptr, 0);
}

void WAVENET_KERNEL_TANH_ENTRY (int rows, int n, const float* bias, const nam::wavenet::kernels::ProductTerm* terms,
                                int term_count, float* out, int out_stride, float* sum, int sum_stride)
{
    // The fused entry never has an init block or a mirror, so out is computed from bias and terms
    // alone.
    products<true> (rows, n, nullptr, 0, bias, terms, term_count, out, out_stride, 0, sum, sum_stride);
}
