#pragma once

// Small dense products of the WaveNet layers, written for channel counts of a few to a few dozen:
// register-blocked over several frames, no packing, no allocation. Builds of the same code exist
// for the baseline instruction set, for AVX2 with FMA and for AVX-512; the widest one the
// processor supports is chosen once, at start-up (model_runtime/simd_choice.h).

namespace nam
{
namespace wavenet
{
namespace kernels
{
/** One product term: a rows x `inputs` column-major matrix times an `inputs` x n block whose
    columns are `stride` floats apart. */
struct ProductTerm
{
    // A plain aggregate (no inline constructor), so the two builds share no compiled code.
    const float* weights;
    const float* input;
    int inputs;
    int stride;
};

/** out[:, t] = init[:, t] (when given) + bias (when given) + sum of the terms' products, for
    t < n; out, init and every weight matrix have `rows` rows. out may be init itself but may not
    overlap any term's input. A non-zero mirror_offset stores every result a second time, that many
    floats after (or before) its place in out (the mirror columns of a history ring). */
void accumulate_products (int rows, int n, const float* init, int init_stride, const float* bias,
                          const ProductTerm* terms, int term_count, float* out, int out_stride,
                          long mirror_offset = 0);

/** The same products (from bias and terms only), then out := tanh(out) and sum += out, tile by
    tile, so the activation and the head sum need no pass of their own. sum has `rows` rows too. */
void accumulate_products_tanh (int rows, int n, const float* bias, const ProductTerm* terms, int term_count,
                               float* out, int out_stride, float* sum, int sum_stride);

/** Hyperbolic tangent in place, within 4e-7 of the exact value. */
void tanh_in_place (float* data, int count);

/** data := tanh(data) and sum += the result, element by element. */
void tanh_accumulate (float* data, int count, float* sum);

} // namespace kernels
} // namespace wavenet
} // namespace nam
