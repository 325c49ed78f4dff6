/*
 * Checks the activation functions a model file can name. It covers how names and JSON configs are
 * read into configs, which kinds come back as shared registry objects and which as fresh
 * parameterised ones, and the exact float arithmetic of the piecewise-linear, fast-tanh and
 * hard-swish kinds. It also covers how PReLU spreads its slopes, in-place work on matrix blocks,
 * and that applying any kind allocates nothing. Each test gets its activation through
 * read_activation_config and make_activation, or from ActivationRegistry. It then runs Apply over
 * a copy of a fixed input list and compares the result with a reference computed here.
 */
#include "model_runtime/activations.h"

#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include "support/error_text.h"

using nam::activations::ActivationType;
using json = nlohmann::json;
namespace act = nam::activations;

namespace
{
using testsupport::errorOf;

// Reinterprets a bit pattern as a float through memcpy, which is defined behaviour where a pointer
// cast would not be; used to rebuild constants whose bits the tests pin.
float floatFromBits (uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, 4);
    return f;
}

// Inverse of floatFromBits, so a constant is compared bit for bit rather than as a value.
uint32_t bitsOf (float f)
{
    uint32_t u;
    std::memcpy (&u, &f, 4);
    return u;
}

// Twenty-one inputs spread over the regions the kinds treat differently: far out at ±40, around
// the Hardswish knees at ±3, on and just inside the Hardtanh knees at ±1 (-0.7, 0.999), tiny
// values on both sides of zero, and zero itself.
const std::vector<float> kInputs { -40.0f, -6.0f, -3.5f, -3.0f, -2.0f, -1.2f, -1.0f, -0.7f, -0.25f, -1e-4f, 0.0f,
                                   1e-4f, 0.3f, 0.999f, 1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 7.0f, 40.0f };
} // namespace

TEST (Activations, EveryNameAModelFileMayUseMakesTheFunctionItNames)
{
    // The names model files contain, matched exactly, case included, each with the function it
    // stands for: files written with them must keep loading as these functions, so the table
    // is spelled out here as files spell it. Bare and as an object's "type", a name without
    // parameters gives the function with its default parameters.
    const auto sigmoid = [] (double x) { return 1.0 / (1.0 + std::exp (-x)); };
    // The default LeakyHardtanh reference: identity on [-1, 1] and slope 0.01 beyond, e.g. x = 3
    // gives 1 + 2·0.01 = 1.02 and x = -40 gives -1 - 39·0.01 = -1.39; both spellings of the name
    // share it.
    const auto leakyHardtanh = [] (double x) { return x < -1 ? -1 + (x + 1) * 0.01 : (x > 1 ? 1 + (x - 1) * 0.01 : x); };
    // PReLU's reference is the same as LeakyReLU's, a single negative slope of 0.01, since neither
    // form here gives slopes.
    const std::pair<const char*, std::function<double (double)>> names[] = {
        { "Tanh", [] (double x) { return std::tanh (x); } },
        { "Hardtanh", [] (double x) { return std::min (std::max (x, -1.0), 1.0); } },
        { "Fasttanh", [] (double x) { return std::tanh (x); } }, // an approximation: checked loosely here
        { "ReLU", [] (double x) { return x > 0 ? x : 0.0; } },
        { "LeakyReLU", [] (double x) { return x > 0 ? x : 0.01 * x; } },
        { "PReLU", [] (double x) { return x > 0 ? x : 0.01 * x; } },
        { "Sigmoid", sigmoid },
        { "SiLU", [=] (double x) { return x * sigmoid (x); } },
        { "Hardswish", [] (double x) { return x * std::min (std::max (x + 3.0, 0.0), 6.0) / 6.0; } },
        { "LeakyHardtanh", leakyHardtanh },
        { "LeakyHardTanh", leakyHardtanh },
        { "Softsign", [] (double x) { return x / (1.0 + std::fabs (x)); } },
    };
    // Structured bindings give each name with its double-precision reference, which the float
    // output is compared against.
    for (const auto& [name, f] : names)
    {
        // A bare string carries no parameters, so every optional field of the config must stay
        // empty; the object form read next must act the same even though reading it may fill in
        // default values.
        const auto bare = act::read_activation_config (json (name));
        EXPECT_FALSE (bare.negative_slope || bare.negative_slopes || bare.min_val || bare.max_val || bare.min_slope || bare.max_slope)
            << name;
        // Both the bare string and the {"type": name} object are built and applied, so the two
        // spellings a file may use are held to the same function.
        for (const auto& config : { bare, act::read_activation_config (json { { "type", name } }) })
        {
            SCOPED_TRACE (name);
            const auto a = act::make_activation (config);
            ASSERT_NE (a, nullptr);
            std::vector<float> v = kInputs;
            a->Apply (v.data(), static_cast<int> (v.size()));
            // Fasttanh is an approximation and gets 2e-2; the exact kinds get 2e-6, room for float
            // rounding against the double reference.
            const double tolerance = std::string (name) == "Fasttanh" ? 2e-2 : 2e-6;
            for (size_t i = 0; i < v.size(); ++i)
            {
                const double expected = f (kInputs[i]);
                // The bound is absolute below magnitude 1 and relative above, e.g. Softsign at 40
                // (about 0.9756) must be within 2e-6, ReLU at 40 within 40·2e-6 = 8e-5.
                EXPECT_NEAR (v[i], expected, tolerance * std::max (1.0, std::fabs (expected))) << "x = " << kInputs[i];
            }
        }
    }

    // No other name is taken.
    for (const auto& entry : act::activation_name_table())
        EXPECT_TRUE (std::any_of (std::begin (names), std::end (names), [&] (const auto& n) { return entry.first == n.first; }))
            << entry.first;
}

TEST (Activations, UnknownNamesAndWrongConfigShapesAreRefusedWithTheirMessages)
{
    // Names match exactly, case included, so lower-case spellings of known kinds are unknown; the
    // message quotes the name as given, in both the bare and the object form.
    for (const char* name : { "leakyrelu", "Swish", "GELU", "tanh", "" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (errorOf ([&] { act::read_activation_config (json (name)); }), std::string ("Unknown activation type: ") + name);
        EXPECT_EQ (errorOf ([&] { act::read_activation_config (json { { "type", name } }); }),
                   std::string ("Unknown activation type: ") + name);
    }
    // Any JSON that is neither a string nor an object, null and booleans included, gets the shape
    // message.
    for (const json& value : { json (3), json::array ({ "Tanh" }), json (nullptr), json (true) })
        EXPECT_EQ (errorOf ([&] { act::read_activation_config (value); }), "Invalid activation config: expected string or object");

    // Fields of the wrong type surface nlohmann::json's own type_error text unchanged rather than
    // a message of the reader's.
    EXPECT_EQ (errorOf ([] { act::read_activation_config (json { { "type", 5 } }); }),
               "[json.exception.type_error.302] type must be string, but is number");
    EXPECT_EQ (errorOf ([] { act::read_activation_config (json { { "type", "LeakyReLU" }, { "negative_slope", nullptr } }); }),
               "[json.exception.type_error.302] type must be number, but is null");
    EXPECT_EQ (errorOf ([] { act::read_activation_config (json { { "type", "PReLU" }, { "negative_slopes", "x" } }); }),
               "[json.exception.type_error.302] type must be array, but is string");
    // Each element of negative_slopes is converted too, so a string inside the list fails at that
    // element.
    EXPECT_EQ (errorOf ([] { act::read_activation_config (json { { "type", "PReLU" }, { "negative_slopes", { 0.1, "a" } } }); }),
               "[json.exception.type_error.302] type must be number, but is string");
    EXPECT_EQ (errorOf ([] { act::read_activation_config (json { { "type", "LeakyHardtanh" }, { "max_val", "1" } }); }),
               "[json.exception.type_error.302] type must be number, but is string");
    // A missing "type" is the library's missing-key error, not a read past the object.
    EXPECT_EQ (errorOf ([] { act::read_activation_config (json::object()); }),
               "[json.exception.out_of_range.403] key 'type' not found");
}

TEST (Activations, ParameterlessKindsAreTheSharedRegisteredObjects)
{
    auto& registry = act::ActivationRegistry::Instance();
    // These nine parameterless forms, LeakyReLU included but not PReLU or LeakyHardtanh, resolve
    // to the very pointer the registry holds, and two separate makes give the same pointer.
    for (const char* name : { "Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign", "LeakyReLU" })
    {
        SCOPED_TRACE (name);
        const auto a = act::make_activation (act::read_activation_config (json (name)));
        EXPECT_EQ (a, registry.Get (name));
        EXPECT_EQ (a, act::make_activation (act::read_activation_config (json (name))));
    }
    // Parameterised forms are new objects.
    const auto leaky = act::make_activation (act::read_activation_config (json { { "type", "LeakyReLU" } }));
    // The object form of LeakyReLU builds its own object even with no slope given, and that object
    // carries the 0.01 default.
    EXPECT_NE (leaky, registry.Get ("LeakyReLU"));
    ASSERT_NE (dynamic_cast<act::ActivationLeakyReLU*> (leaky.get()), nullptr);
    EXPECT_FLOAT_EQ (dynamic_cast<act::ActivationLeakyReLU*> (leaky.get())->GetSlope(), 0.01f);
    // PReLU and LeakyHardtanh come out as new objects even from a default config.
    EXPECT_NE (act::make_activation (act::make_activation_config (ActivationType::PReLU)), registry.Get ("PReLU"));
    EXPECT_NE (act::make_activation (act::make_activation_config (ActivationType::LeakyHardtanh)), registry.Get ("LeakyHardtanh"));
    // A type value make_activation does not handle yields null rather than throwing.
    EXPECT_EQ (act::make_activation (act::make_activation_config (static_cast<ActivationType> (42))), nullptr);
}

TEST (Activations, PiecewiseLinearKindsAreExactInFloatOverVectorBodyAndTail)
{
    // Thirty-seven elements, not a multiple of 4, 8 or 16, so a vectorised loop gets both a body
    // and a tail; the values step from -2.5 up to about 2.443, crossing both LeakyHardtanh knees
    // at -0.5 and 0.75.
    std::vector<float> x (37);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = -2.5f + 0.1373f * static_cast<float> (i);
    // Forces an exact zero (the step would give -1.8135), so the v > 0 test meets its boundary,
    // where zero takes the slope branch and must stay zero.
    x[5] = 0.0f;
    const act::ActivationLeakyReLU leaky (0.3f);
    const act::ActivationPReLU prelu (0.07f);
    // Arguments are min_val, max_val, min_slope and max_slope, in the order the expected formula
    // below reads them.
    const act::ActivationLeakyHardTanh hard (-0.5f, 0.75f, 0.1f, 0.2f);
    std::vector<float> a = x, b = x, c = x;
    leaky.Apply (a.data(), static_cast<int> (a.size()));
    prelu.Apply (b.data(), static_cast<int> (b.size()));
    hard.Apply (c.data(), static_cast<int> (c.size()));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float v = x[i];
        // Exact equality, not a tolerance: the float code must do the same single multiply per
        // element to match bit for bit.
        EXPECT_EQ (a[i], v > 0.0f ? v : v * 0.3f) << v;
        EXPECT_EQ (b[i], v > 0.0f ? v : v * 0.07f) << v;
        // E.g. v = -2.5 gives -0.5 + (-2.0)·0.1 = -0.7, and v ≈ 2.4428 gives 0.75 + 1.6928·0.2 ≈
        // 1.0886.
        EXPECT_EQ (c[i], v < -0.5f ? -0.5f + (v + 0.5f) * 0.1f : (v > 0.75f ? 0.75f + (v - 0.75f) * 0.2f : v)) << v;
    }
}

TEST (Activations, FastTanhUsesTheExactFloatConstantsAndIsOdd)
{
    // The constants are pinned by bit pattern, so any change in their spelling or rounding fails
    // here even where a tolerance would pass.
    EXPECT_EQ (bitsOf (act::kFastTanhA), 0x401D2709u);
    EXPECT_EQ (bitsOf (act::kFastTanhB), 0x3F64AAB6u);
    EXPECT_EQ (bitsOf (act::kFastTanhC), 0x3F523BE9u);
    EXPECT_EQ (bitsOf (act::kFastTanhD), 0x401C7BF8u);
    EXPECT_EQ (bitsOf (act::kFastTanhE), 0x3F508C6Du);
    EXPECT_EQ (bitsOf (act::kHardSwishScale), 0x3E2AAAABu);

    // Rebuilt from the same bits, so the reference formula runs in float with the implementation's
    // own values; EXPECT_FLOAT_EQ then allows a few ulps of difference in operation order.
    const float A = floatFromBits (0x401D2709), B = floatFromBits (0x3F64AAB6), C = floatFromBits (0x3F523BE9),
                D = floatFromBits (0x401C7BF8), E = floatFromBits (0x3F508C6D);
    std::vector<float> v = kInputs;
    act::ActivationRegistry::Instance().Get ("Fasttanh")->Apply (v.data(), static_cast<int> (v.size()));
    for (size_t i = 0; i < v.size(); ++i)
    {
        const float x = kInputs[i], a = std::fabs (x), s = x * x;
        // A rational form: numerator x·(A + A|x| + (B + C|x|)x²), denominator D + (D + x²)·|x +
        // E·x·|x||; everything but the leading x is even in x, so the result is odd.
        const float expected = x * (A + A * a + (B + C * a) * s) / (D + (D + s) * std::fabs (x + E * x * a));
        EXPECT_FLOAT_EQ (v[i], expected) << "x = " << x;
        // Oddness holds exactly, since negating x flips only the leading factor and the sign
        // inside fabs.
        EXPECT_EQ (act::fast_tanh (-x), -act::fast_tanh (x));
    }
    // At zero the numerator's leading factor is zero while the denominator is D, so the result is
    // exactly zero.
    EXPECT_EQ (act::fast_tanh (0.0f), 0.0f);
}

TEST (Activations, HardSwishMultipliesByTheSixthConstant)
{
    // The same bits as kHardSwishScale, checked above; the kind multiplies by this constant rather
    // than dividing, so the reference multiplies too, in the same order, to match exactly.
    const float k = floatFromBits (0x3E2AAAAB);
    std::vector<float> v = kInputs;
    act::ActivationRegistry::Instance().Get ("Hardswish")->Apply (v.data(), static_cast<int> (v.size()));
    for (size_t i = 0; i < v.size(); ++i)
    {
        const float x = kInputs[i];
        // E.g. x = 1 gives 1·4·k, x = -40 clamps to 0, and x = 40 gives 40·6·k.
        EXPECT_EQ (v[i], x * std::min (std::max (x + 3.0f, 0.0f), 6.0f) * k) << "x = " << x;
    }
}

TEST (Activations, PReLUUsesSlopesByPositionInARunAndByRowInAMatrix)
{
    const auto prelu = act::make_activation (act::read_activation_config (json::parse (R"({"type": "PReLU", "negative_slopes": [0.1, 0.2]})")));
    // In matrix form slope i applies to row i, so in every column of this 2×3 block of -1 row 0
    // becomes -0.1 and row 1 becomes -0.2.
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant (2, 3, -1.0f);
    prelu->Apply (m);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_FLOAT_EQ (m (0, c), -0.1f);
        EXPECT_FLOAT_EQ (m (1, c), -0.2f);
    }
    // On a raw run the slopes cycle by position, even indices taking 0.1 and odd ones 0.2; over a
    // two-row column-major matrix this is the same as by row.
    std::vector<float> run (6, -1.0f);
    prelu->Apply (run.data(), 6);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (run[i], i % 2 == 0 ? -0.1f : -0.2f);

    // One slope serves every row.
    act::ActivationPReLU quarter (0.25f);
    // The comma initialiser fills rows (-4, 2), (-8, -1), (0, 5); with one slope of 0.25 the
    // negatives become -1, -2 and -0.25, while 0 and the positives stay.
    Eigen::MatrixXf q (3, 2);
    q << -4, 2, -8, -1, 0, 5;
    quarter.Apply (q);
    Eigen::MatrixXf expected (3, 2);
    expected << -1, 2, -2, -0.25f, 0, 5;
    EXPECT_EQ (q, expected);

    // "negative_slope" wins over "negative_slopes"; an empty list is refused.
    const auto config = act::read_activation_config (json::parse (R"({"type": "PReLU", "negative_slope": 0.5, "negative_slopes": [0.1]})"));
    // After reading, only the single slope is kept, so the config does not carry both fields.
    ASSERT_TRUE (config.negative_slope);
    EXPECT_FALSE (config.negative_slopes);
    // An empty list gives this message rather than an activation with no slopes to cycle through.
    EXPECT_EQ (errorOf ([] { act::make_activation (act::read_activation_config (json::parse (R"({"type": "PReLU", "negative_slopes": []})"))); }),
               "PReLU activation needs at least one slope");
}

TEST (Activations, LeakyHardtanhObjectFormKeepsDefaultsForMissingParameters)
{
    const auto config = act::read_activation_config (json::parse (R"({"type": "LeakyHardtanh", "min_val": -2})"));
    // The missing fields take 1.0 for max_val and 0.01 for both slopes, the same values the bare
    // name's reference uses.
    EXPECT_EQ (config.min_val, -2.0f);
    EXPECT_EQ (config.max_val, 1.0f);
    EXPECT_EQ (config.min_slope, 0.01f);
    EXPECT_EQ (config.max_slope, 0.01f);
    // Numbers beyond the float range read as infinity (no undefined narrowing).
    EXPECT_EQ (act::read_activation_config (json::parse (R"({"type": "LeakyReLU", "negative_slope": -1e39})")).negative_slope,
               -std::numeric_limits<float>::infinity());
    const auto a = act::make_activation (config);
    float v[] = { -3.0f, 2.0f, 0.5f };
    a->Apply (v, 3);
    // With min -2, max 1 and slopes 0.01: -3 gives -2 + (-1)·0.01 = -2.01, 2 gives 1 + 1·0.01 =
    // 1.01, and 0.5 lies inside and is unchanged.
    EXPECT_FLOAT_EQ (v[0], -2.01f);
    EXPECT_FLOAT_EQ (v[1], 1.01f);
    EXPECT_FLOAT_EQ (v[2], 0.5f);
}

TEST (Activations, BlockFormsWorkInPlaceOnlyInsideTheBlock)
{
    const auto relu = act::ActivationRegistry::Instance().Get ("ReLU");
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant (3, 4, -1.0f);
    // In a column-major matrix leftCols is one contiguous run of six floats, and only those become
    // zero.
    relu->Apply (m.leftCols (2)); // contiguous columns
    EXPECT_EQ (m.leftCols (2), Eigen::MatrixXf::Zero (3, 2));
    EXPECT_EQ (m.rightCols (2), Eigen::MatrixXf::Constant (3, 2, -1.0f));

    m.setConstant (-1.0f);
    // The two entries of this 1×2 block lie three floats apart, so Apply must follow the block's
    // stride and leave the rows around it untouched.
    relu->Apply (m.block (1, 1, 1, 2)); // one row of two columns: not one contiguous run
    Eigen::MatrixXf expected = Eigen::MatrixXf::Constant (3, 4, -1.0f);
    expected (1, 1) = expected (1, 2) = 0.0f;
    EXPECT_EQ (m, expected);
}

TEST (Activations, ApplyingAnyKindAllocatesNothing)
{
    Eigen::MatrixXf m = Eigen::MatrixXf::Random (16, 512);
    std::vector<act::ActivationPtr> all;
    // Every registered kind plus a three-slope PReLU, all obtained before the counter starts so
    // that their creation is not counted.
    for (const auto& name : act::ActivationRegistry::Instance().Names())
        all.push_back (act::ActivationRegistry::Instance().Get (name));
    all.push_back (std::make_shared<act::ActivationPReLU> (std::vector<float> { 0.1f, 0.2f, 0.3f }));
    testsupport::ScopedAllocationCounter counter;
    for (const auto& a : all)
    {
        // Each kind runs through every Apply form: the whole matrix, contiguous columns, a strided
        // block, and a raw run of 7, which is neither a whole column nor a whole number of slope
        // periods.
        a->Apply (m);
        a->Apply (m.leftCols (100));
        a->Apply (m.block (2, 0, 4, 10));
        a->Apply (m.data(), 7);
    }
    EXPECT_EQ (counter.allocations(), 0);
}
