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
    typedef typename Vec<W>::type V;
    V acc[F][RC];
    for (int c = 0; c < RC; ++c)
    {
        const V start = bias != nullptr ? load<W> (bias + r0 + c * W) : V {};
        for (int f = 0; f < F; ++f)
            acc[f][c] = init != nullptr ? start + load<W> (init + (long) (t0 + f) * init_stride + r0 + c * W) : start;
    }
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
                const float xv = x[(long) f * term.stride + i];
                for (int c = 0; c < RC; ++c)
                    acc[f][c] += wv[c] * xv;
            }
        }
    }
    if constexpr (T)
        for (int f = 0; f < F; ++f)
            for (int c = 0; c < RC; ++c)
            {
                acc[f][c] = tanhApprox<W> (acc[f][c]);
                float* s = sum + (long) (t0 + f) * sum_stride + r0 + c * W;
                store<W> (s, load<W> (s) + acc[f][c]);
            }
    for (int f = 0; f < F; ++f)
        for (int c = 0; c < RC; ++c)
            store<W> (out + (long) (t0 + f) * out_stride + r0 + c * W, acc[f][c]);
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
    if constexpr (F >= 1)
    {
        if (count == F)
            block<W, RC, F, T> (rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum, sum_stride);
        else
            tailBlock<W, RC, F - 1, T> (count, rows, r0, t0, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum, sum_stride);
    }
}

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

/** A single row (the rows left over after the vector widths). */
template <bool T>
inline void singleRow (int rows, int r, int n, const float* init, int init_stride, const float* bias,
                       const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride, long mirror,
                   float* sum, int sum_stride)
{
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
template <bool T>
void products (int rows, int n, const float* init, int init_stride, const float* bias,
               const nam::wavenet::kernels::ProductTerm* terms, int term_count, float* out, int out_stride, long mirror,
               float* sum, int sum_stride)
{
    // Vectors of the register width the build has (16 floats with AVX-512, 8 with AVX, 4 without),
    // so that no vector is wider than a register; as many frames per tile as the registers hold.
    int r0 = 0;
#if defined(__AVX512F__)
    for (; r0 + 16 <= rows; r0 += 16)
        rowGroup<16, 1, 12, T> (rows, r0, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum,
                                sum_stride);
    for (; r0 + 8 <= rows; r0 += 8)
        rowGroup<8, 1, 12, T> (rows, r0, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror, sum,
                               sum_stride);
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
    products<false> (rows, n, init, init_stride, bias, terms, term_count, out, out_stride, mirror, nullptr, 0);
}

void WAVENET_KERNEL_TANH_ENTRY (int rows, int n, const float* bias, const nam::wavenet::kernels::ProductTerm* terms,
                                int term_count, float* out, int out_stride, float* sum, int sum_stride)
{
    products<true> (rows, n, nullptr, 0, bias, terms, term_count, out, out_stride, 0, sum, sum_stride);
}
