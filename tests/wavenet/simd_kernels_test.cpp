// The layer product kernels and their tanh, in every build this processor runs, against plain loops.

#include <gtest/gtest.h>

#include <cmath>

#include "model_runtime/simd_choice.h"
#include "wavenet/simd_kernels.h"
#include "wavenet_test_util.h"

namespace kernels = nam::wavenet::kernels;

namespace
{
// Parameterised over the kernel builds this processor supports, so each test below runs once per
// build, with dispatch capped at that build for the whole test body.
class BothBuilds : public ::testing::TestWithParam<nam::simd::KernelBuild>
{
protected:
    // Capping the build before the test body runs makes every kernel call in the test take that
    // build's code path, even on a processor that could run a wider one.
    void SetUp() override { nam::simd::set_kernel_build_limit (GetParam()); }
    // Puts the cap back to avx512, the widest build, so tests that run afterwards are not left on
    // the narrower path chosen here.
    void TearDown() override { nam::simd::set_kernel_build_limit (nam::simd::KernelBuild::avx512); }
};
} // namespace

// Plain, with a mirror copy of every result, and fused with tanh and a running sum.
TEST_P (BothBuilds, ProductsMatchAPlainLoopForAnyRowAndFrameCount)
{
    enum Form
    {
        plain,
        mirrored,
        tanhSum
    };
    // The counts mix multiples of 4 and 8 with odd values such as 13 and 37, so both whole-vector
    // stretches and any leftover rows or frames are checked.
    for (int rows : { 1, 3, 4, 8, 13, 16, 32 })
        for (int n : { 1, 7, 8, 9, 12, 13, 25, 37 })
            for (Form form : { plain, mirrored, tanhSum })
            {
                SCOPED_TRACE (std::to_string (rows) + " rows, " + std::to_string (n) + " frames, form "
                              + std::to_string ((int) form));
                // Every stride is wider than the data it steps over: term A reads 5 of every 7
                // floats per frame, and init and out leave gap rows. For example, with rows 3,
                // out_stride is 4, so row 3 of each output frame is padding that must keep its 42.
                const int in_a = 5, in_b = 2, stride_a = 7, init_stride = rows + 2, out_stride = rows + 1;
                // Weights are laid out input-major, so input i's weight for row r sits at i * rows
                // + r, which is how the reference loop below indexes them. Each array gets its own
                // seed.
                const auto wa = wavenet_test::randomWeights ((size_t) (rows * in_a), 1, 0.5f);
                const auto wb = wavenet_test::randomWeights ((size_t) (rows * in_b), 2, 0.5f);
                const auto xa = wavenet_test::randomWeights ((size_t) (stride_a * n), 3, 1.0f);
                const auto xb = wavenet_test::randomWeights ((size_t) (in_b * n), 4, 1.0f);
                const auto init = wavenet_test::randomWeights ((size_t) (init_stride * n), 5, 1.0f);
                const auto bias = wavenet_test::randomWeights ((size_t) rows, 6, 1.0f);
                const auto sum_start = wavenet_test::randomWeights ((size_t) (rows * n), 7, 1.0f);
                // Each term holds weights, input, input count and input stride per frame. Term B's
                // stride equals its count, so its frames are packed, while term A's are not.
                const kernels::ProductTerm terms[] = { { wa.data(), xa.data(), in_a, stride_a },
                                                       { wb.data(), xb.data(), in_b, in_b } };
                // With rows 3 and n 7, out_stride is 4 and copy is 28, so the mirror half of out
                // spans floats 28 to 55.
                const long copy = (long) out_stride * n; // where the mirror copy starts
                // The 42 sentinel shows any float the kernel wrote outside its rows, or in the
                // mirror half when no mirror was asked for.
                std::vector<float> out ((size_t) (2 * copy), 42.0f);
                auto sum = sum_start;
                // The tanh form takes no start values, only the bias. Its running sum uses a
                // stride of rows, with no padding.
                if (form == tanhSum)
                    kernels::accumulate_products_tanh (rows, n, bias.data(), terms, 2, out.data(), out_stride, sum.data(),
                                                       rows);
                else
                    kernels::accumulate_products (rows, n, init.data(), init_stride, bias.data(), terms, 2, out.data(),
                                                  out_stride, form == mirrored ? copy : 0);
                // r runs up to out_stride, not rows, so the padding rows are checked as well.
                for (int t = 0; t < n; ++t)
                    for (int r = 0; r < out_stride; ++r)
                    {
                        // The mirror is read at the same offset within the copy, so mirror and
                        // original can be compared element by element.
                        const float mirror = out[(size_t) (copy + t * out_stride + r)];
                        if (r >= rows)
                        {
                            ASSERT_EQ (out[(size_t) (t * out_stride + r)], 42.0f); // padding rows untouched
                            ASSERT_EQ (mirror, 42.0f);
                            continue;
                        }
                        // The reference is summed in double: start value (zero for the tanh form),
                        // plus bias, plus both terms' dot products.
                        double expected = (form == tanhSum ? 0.0 : init[(size_t) (t * init_stride + r)]) + bias[(size_t) r];
                        for (int i = 0; i < in_a; ++i)
                            expected += (double) wa[(size_t) (i * rows + r)] * xa[(size_t) (t * stride_a + i)];
                        for (int i = 0; i < in_b; ++i)
                            expected += (double) wb[(size_t) (i * rows + r)] * xb[(size_t) (t * in_b + i)];
                        if (form == tanhSum)
                        {
                            // The sum must grow by exactly the tanh of the pre-activation, within
                            // the same 2e-6 tolerance used for the output.
                            expected = std::tanh (expected);
                            ASSERT_NEAR (sum[(size_t) (t * rows + r)], sum_start[(size_t) (t * rows + r)] + expected, 2e-6);
                        }
                        ASSERT_NEAR (out[(size_t) (t * out_stride + r)], expected, 2e-6) << r << ", " << t;
                        if (form == mirrored)
                            ASSERT_EQ (mirror, out[(size_t) (t * out_stride + r)]);
                        else
                            ASSERT_EQ (mirror, 42.0f);
                    }
            }
}

// Start values and output share one buffer here, so the kernel must read each start value before
// it overwrites it.
TEST_P (BothBuilds, ProductsMayWriteOverTheirStartValues)
{
    const int rows = 8, n = 11;
    auto data = wavenet_test::randomWeights ((size_t) (rows * n), 9, 1.0f);
    const auto copy = data;
    const auto w = wavenet_test::randomWeights ((size_t) rows, 2, 1.0f);
    const std::vector<float> x ((size_t) n, 2.0f);
    const kernels::ProductTerm term { w.data(), x.data(), 1, 1 };
    // No bias, one term with one input and stride 1, and x all 2.0. Each result is therefore start
    // + 2 * w[r]; for example, a start of 0.3 with w[r] of -0.1 gives 0.1.
    kernels::accumulate_products (rows, n, data.data(), rows, nullptr, &term, 1, data.data(), rows);
    for (int t = 0; t < n; ++t)
        for (int r = 0; r < rows; ++r)
            ASSERT_FLOAT_EQ (data[(size_t) (t * rows + r)], copy[(size_t) (t * rows + r)] + 2.0f * w[(size_t) r]);
}

TEST_P (BothBuilds, TanhStaysWithinFourTenMillionthsOfTheExactValue)
{
    std::vector<float> values;
    // Steps of 0.00137 across [-12, 12] give about 17,500 inputs, a count that no vector width
    // divides exactly, covering both steep and saturated regions.
    for (float x = -12.0f; x <= 12.0f; x += 0.00137f)
        values.push_back (x);
    // Signed zeros, tiny inputs near the linear range, and large values that must saturate to ±1
    // without overflow.
    for (float x : { 0.0f, -0.0f, 1e-5f, -3e-4f, 4e-4f, 30.0f, -1e6f })
        values.push_back (x);
    auto result = values;
    kernels::tanh_in_place (result.data(), (int) result.size());
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_NEAR (result[i], std::tanh ((double) values[i]), 4e-7) << values[i];
    // The appended list has seven entries and -0.0f is second, so it sits at size - 6.
    EXPECT_EQ (std::signbit (result[values.size() - 6]), true); // tanh(-0) keeps its sign
}

// Only builds that supported_kernel_builds reports are instantiated. The name lambda turns 0 into
// baseline, 1 into avx2 and anything else into avx512.
INSTANTIATE_TEST_SUITE_P (Builds, BothBuilds, ::testing::ValuesIn (nam::simd::supported_kernel_builds()),
                          [] (const auto& info) {
                              const auto b = static_cast<int> (info.param);
                              return std::string (b == 0 ? "baseline" : (b == 1 ? "avx2" : "avx512"));
                          });
