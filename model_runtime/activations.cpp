/*
 * Implements element-wise activations that overwrite float buffers in place, and the path from a
 * JSON activation entry to an activation object. Each kind supplies only the contiguous-run form
 * of Apply. The base class turns blocks and whole matrices into one run, or into one run per
 * column, according to the outer stride. read_activation_config turns a name or an object into an
 * ActivationConfig, and make_activation turns that into either a registry object or a new
 * parameterised one. The registry is filled by a static object's constructor when the module
 * loads; a name that is not registered yields an empty pointer.
 */
#include "model_runtime/activations.h"

#include "model_runtime/json_numbers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace nam
{
namespace activations
{
namespace
{
using ArrayMap = Eigen::Map<Eigen::ArrayXf>;
} // namespace

//==============================================================================
void Activation::ApplyStrided (float* data, int rows, int cols, Eigen::Index outer_stride) const
{
    // Empty or negatively sized regions return without touching memory.
    if (rows <= 0 || cols <= 0)
        return;
    // Columns abut when the stride equals the row count. For example, a 4x3 block of a 4-row
    // matrix has stride 4, so it is handled as one run of 12 values.
    if (outer_stride == rows || cols == 1)
    {
        Apply (data, rows * cols);
        return;
    }
    // A block that skips rows of its matrix is not one contiguous run: go column by column.
    for (int c = 0; c < cols; ++c)
        Apply (data + c * outer_stride, rows);
}

void Activation::Apply (Eigen::Block<Eigen::MatrixXf> block) const
{
    // The outer stride is the parent's row count. Rows 1..2 of a 4x3 matrix give rows 2 and stride
    // 4, so there are three runs of 2 values, at data, data+4 and data+8.
    ApplyStrided (block.data(), static_cast<int> (block.rows()), static_cast<int> (block.cols()), block.outerStride());
}

void Activation::Apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> block) const
{
    ApplyStrided (block.data(), static_cast<int> (block.rows()), static_cast<int> (block.cols()), block.outerStride());
}

void Activation::Apply (Eigen::MatrixXf& matrix) const
{
    // A MatrixXf is column-major with no padding, so the whole matrix is one run; PReLU overrides
    // this form.
    Apply (matrix.data(), static_cast<int> (matrix.rows() * matrix.cols()));
}

//==============================================================================
void ActivationTanh::Apply (float* data, int count) const
{
    if (count <= 0)
        return;
    ArrayMap a (data, count);
    // The expression is coefficient-wise, so each value is read before it is overwritten in the
    // same memory.
    a = a.tanh();
}

void ActivationHardTanh::Apply (float* data, int count) const
{
    // NaN passes through unchanged, because both comparisons fail and std::max and std::min return
    // their first argument.
    for (int i = 0; i < count; ++i)
        data[i] = std::min (std::max (data[i], -1.0f), 1.0f);
}

ActivationLeakyHardTanh::ActivationLeakyHardTanh (float min_val_, float max_val_, float min_slope_, float max_slope_)
    : min_val (min_val_), max_val (max_val_), min_slope (min_slope_), max_slope (max_slope_)
{
}

void ActivationLeakyHardTanh::Apply (float* data, int count) const
{
    const float lo = min_val, hi = max_val, lo_slope = min_slope, hi_slope = max_slope;
    for (int i = 0; i < count; ++i)
    {
        // Selects between values only, then one multiply-add, so the loop vectorises:
        // below lo: lo + (x - lo) * lo_slope; above hi: hi + (x - hi) * hi_slope; else x + 0.
        const float x = data[i];
        // With lo=-1, hi=1 and slope 0.01, x=-3 gives base -1 and k 0.01, so -1 + (-2)(0.01) =
        // -1.02; x=0.5 gives base 0.5 and k 0, so 0.5.
        const float base = x < lo ? lo : (x > hi ? hi : x);
        const float k = x < lo ? lo_slope : (x > hi ? hi_slope : 0.0f);
        data[i] = base + (x - base) * k;
    }
}

void ActivationFastTanh::Apply (float* data, int count) const
{
    // Uses the rational approximation from the header instead of std::tanh.
    for (int i = 0; i < count; ++i)
        data[i] = fast_tanh (data[i]);
}

void ActivationReLU::Apply (float* data, int count) const
{
    // NaN maps to 0, because NaN > 0 is false.
    for (int i = 0; i < count; ++i)
        data[i] = data[i] > 0.0f ? data[i] : 0.0f;
}

void ActivationSigmoid::Apply (float* data, int count) const
{
    if (count <= 0)
        return;
    ArrayMap a (data, count);
    // 1/(1+e^-x). For x=-100, exp overflows to infinity and the inverse gives 0 rather than NaN.
    a = (1.0f + (-a).exp()).inverse();
}

void ActivationSwish::Apply (float* data, int count) const
{
    if (count <= 0)
        return;
    ArrayMap a (data, count);
    // x times the sigmoid above. For example, x=2 gives 2 / (1 + e^-2) ≈ 1.76.
    a = a * (1.0f + (-a).exp()).inverse();
}

void ActivationHardSwish::Apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        // x=1 gives 1*4/6 ≈ 0.667; x ≤ -3 gives 0; x ≥ 3 gives x.
        data[i] = x * std::min (std::max (x + 3.0f, 0.0f), 6.0f) * kHardSwishScale;
    }
}

void ActivationSoftsign::Apply (float* data, int count) const
{
    for (int i = 0; i < count; ++i)
    {
        const float x = data[i];
        // The output lies strictly between -1 and 1 for finite x; x=3 gives 3/4.
        data[i] = x / (1.0f + std::fabs (x));
    }
}

ActivationLeakyReLU::ActivationLeakyReLU (float slope_) : slope (slope_) {}

void ActivationLeakyReLU::Apply (float* data, int count) const
{
    const float s = slope;
    // For example, with s=inf and x=2, the branch-free form would give 2 + 0*inf = NaN instead of
    // 2.
    if (! std::isfinite (s))
    {
        // 0 x s would not be 0: keep the plain form for a non-finite slope.
        for (int i = 0; i < count; ++i)
            data[i] = data[i] > 0.0f ? data[i] : data[i] * s;
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        // max/min instead of a branch, so the loop vectorises: x > 0 gives x + 0 * s = x,
        // otherwise 0 + x * s.
        const float x = data[i];
        // x=-2 with s=0.01 gives 0 + (-2)(0.01) = -0.02.
        data[i] = std::max (x, 0.0f) + std::min (x, 0.0f) * s;
    }
}

ActivationPReLU::ActivationPReLU (float slope) : slopes (1, slope) {}

ActivationPReLU::ActivationPReLU (const std::vector<float>& slopes_) : slopes (slopes_)
{
    // Apply indexes slopes[0] and cycles modulo the size, so at least one entry is required.
    if (slopes.empty())
        throw std::runtime_error ("PReLU activation needs at least one slope");
}

void ActivationPReLU::Apply (float* data, int count) const
{
    const int n = static_cast<int> (slopes.size());
    // A single finite slope takes the same branch-free form as LeakyReLU; a non-finite slope or
    // several slopes take the cycling loop.
    if (n == 1 && std::isfinite (slopes[0]))
    {
        const float s = slopes[0];
        for (int i = 0; i < count; ++i)
        {
            const float x = data[i];
            data[i] = std::max (x, 0.0f) + std::min (x, 0.0f) * s;
        }
        return;
    }
    // k tracks i mod n without a division. With n=3 and count 7, the slopes used are
    // 0,1,2,0,1,2,0. In a contiguous multi-column run the cycle carries over between columns, so
    // the slope follows run position rather than row unless rows is a multiple of n.
    int k = 0;
    for (int i = 0; i < count; ++i)
    {
        data[i] = data[i] > 0.0f ? data[i] : data[i] * slopes[static_cast<size_t> (k)];
        if (++k == n)
            k = 0;
    }
}

// Restarts the cycle in each column, so row r always uses slopes[r mod n]. With 5 rows and n=2,
// the rows use 0,1,0,1,0 in every column.
void ActivationPReLU::Apply (Eigen::MatrixXf& matrix) const
{
    const int n = static_cast<int> (slopes.size());
    const auto rows = matrix.rows();
    for (Eigen::Index c = 0; c < matrix.cols(); ++c)
    {
        // Column c starts at c*rows because a MatrixXf is unpadded and column-major.
        float* column = matrix.data() + c * rows;
        int k = 0;
        for (Eigen::Index r = 0; r < rows; ++r)
        {
            column[r] = column[r] > 0.0f ? column[r] : column[r] * slopes[static_cast<size_t> (k)];
            if (++k == n)
                k = 0;
        }
    }
}

//==============================================================================
const std::unordered_map<std::string, ActivationType>& activation_name_table()
{
    // Built once on first call. Two spellings map to LeakyHardtanh, giving 12 names for 11 kinds.
    static const std::unordered_map<std::string, ActivationType> table {
        { "Tanh", ActivationType::Tanh },
        { "Hardtanh", ActivationType::Hardtanh },
        { "Fasttanh", ActivationType::Fasttanh },
        { "ReLU", ActivationType::ReLU },
        { "LeakyReLU", ActivationType::LeakyReLU },
        { "PReLU", ActivationType::PReLU },
        { "Sigmoid", ActivationType::Sigmoid },
        { "SiLU", ActivationType::SiLU },
        { "Hardswish", ActivationType::Hardswish },
        { "LeakyHardtanh", ActivationType::LeakyHardtanh },
        { "LeakyHardTanh", ActivationType::LeakyHardtanh },
        { "Softsign", ActivationType::Softsign },
    };
    return table;
}

namespace
{
// value (key, default) as the library reads it (a present null is a type error), without the
// undefined narrowing of out-of-range numbers.
float number_or (const nlohmann::json& object, const char* key, float fallback)
{
    return object.contains (key) ? json_to_float (object.at (key)) : fallback;
}

ActivationType lookup_type (const std::string& name)
{
    const auto& table = activation_name_table();
    const auto it = table.find (name);
    if (it == table.end())
        throw std::runtime_error ("Unknown activation type: " + name);
    return it->second;
}
} // namespace

ActivationConfig make_activation_config (ActivationType type)
{
    // Only the type is set; every optional parameter stays empty.
    ActivationConfig config;
    config.type = type;
    return config;
}

ActivationConfig read_activation_config (const nlohmann::json& value)
{
    // A bare name carries no parameters, so make_activation returns the shared object where one is
    // used.
    if (value.is_string())
        return make_activation_config (lookup_type (value.get<std::string>()));
    if (! value.is_object())
        throw std::runtime_error ("Invalid activation config: expected string or object");

    // A missing "type" or a non-string value raises the JSON library's own exception.
    ActivationConfig config = make_activation_config (lookup_type (value.at ("type").get<std::string>()));
    switch (config.type)
    {
        case ActivationType::PReLU:
            // negative_slope wins when both keys are present. With neither, both stay empty and
            // make_activation uses a single slope of 0.01.
            if (value.contains ("negative_slope"))
                config.negative_slope = json_to_float (value.at ("negative_slope"));
            else if (value.contains ("negative_slopes"))
                config.negative_slopes = json_to_float_vector (value.at ("negative_slopes"));
            break;
        case ActivationType::LeakyReLU:
            // An object form always fills negative_slope, so make_activation builds a new object;
            // only the bare name reaches the shared LeakyReLU.
            config.negative_slope = number_or (value, "negative_slope", 0.01f);
            break;
        case ActivationType::LeakyHardtanh:
            config.min_val = number_or (value, "min_val", -1.0f);
            config.max_val = number_or (value, "max_val", 1.0f);
            config.min_slope = number_or (value, "min_slope", 0.01f);
            config.max_slope = number_or (value, "max_slope", 0.01f);
            break;
        // Other kinds ignore any extra keys in the object.
        default:
            break;
    }
    return config;
}

ActivationPtr make_activation (const ActivationConfig& config)
{
    auto& registry = ActivationRegistry::Instance();
    switch (config.type)
    {
        case ActivationType::Tanh: return registry.Get ("Tanh");
        case ActivationType::Hardtanh: return registry.Get ("Hardtanh");
        case ActivationType::Fasttanh: return registry.Get ("Fasttanh");
        case ActivationType::ReLU: return registry.Get ("ReLU");
        case ActivationType::Sigmoid: return registry.Get ("Sigmoid");
        case ActivationType::SiLU: return registry.Get ("SiLU");
        case ActivationType::Hardswish: return registry.Get ("Hardswish");
        case ActivationType::Softsign: return registry.Get ("Softsign");
        case ActivationType::LeakyReLU:
            // A configured slope needs its own object, since the shared one is fixed at 0.01.
            if (config.negative_slope)
                return std::make_shared<ActivationLeakyReLU> (*config.negative_slope);
            return registry.Get ("LeakyReLU");
        case ActivationType::PReLU:
            if (config.negative_slopes)
                return std::make_shared<ActivationPReLU> (*config.negative_slopes);
            // PReLU always gets a new object, even though a shared "PReLU" is registered.
            return std::make_shared<ActivationPReLU> (config.negative_slope.value_or (0.01f));
        case ActivationType::LeakyHardtanh:
            // Empty fields fall back to the same defaults as the shared LeakyHardtanh object.
            return std::make_shared<ActivationLeakyHardTanh> (config.min_val.value_or (-1.0f), config.max_val.value_or (1.0f),
                                                              config.min_slope.value_or (0.01f),
                                                              config.max_slope.value_or (0.01f));
    }
    // Reached only for a code outside the enumerators, such as static_cast<ActivationType>(42).
    return {};
}

//==============================================================================
ActivationRegistry& ActivationRegistry::Instance()
{
    // A function-local static exists before its first use, even when that use comes from another
    // static object's constructor.
    static ActivationRegistry registry;
    return registry;
}

void ActivationRegistry::Register (const std::string& name, ActivationPtr activation)
{
    // Assigning through operator[] replaces any earlier entry with the same name.
    entries[name] = std::move (activation);
}

ActivationPtr ActivationRegistry::Get (const std::string& name) const
{
    const auto it = entries.find (name);
    // Returns a copy of the stored shared_ptr; an unknown name gives an empty pointer, not an
    // exception.
    return it == entries.end() ? ActivationPtr() : it->second;
}

std::vector<std::string> ActivationRegistry::Names() const
{
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back (entry.first);
    // unordered_map iteration order is unspecified, so sorting makes the output repeatable.
    std::sort (names.begin(), names.end());
    return names;
}

//==============================================================================
// The shared objects of the parameterless kinds, registered by name when the module loads.
namespace
{
// These objects have static storage duration; the registry holds them through pointers whose
// deleter does nothing.
ActivationTanh shared_tanh;
ActivationHardTanh shared_hardtanh;
ActivationFastTanh shared_fasttanh;
ActivationReLU shared_relu;
ActivationLeakyReLU shared_leaky_relu (0.01f);
ActivationSigmoid shared_sigmoid;
ActivationSwish shared_swish;
ActivationHardSwish shared_hardswish;
ActivationLeakyHardTanh shared_leaky_hardtanh (-1.0f, 1.0f, 0.01f, 0.01f);
ActivationPReLU shared_prelu (0.01f);
ActivationSoftsign shared_softsign;

// It is defined after the shared objects in the same file, so they are constructed before its
// constructor registers them.
struct SharedActivationRegistration
{
    SharedActivationRegistration()
    {
        auto& registry = ActivationRegistry::Instance();
        registry.Register ("Tanh", make_singleton_ptr<Activation> (shared_tanh));
        registry.Register ("Hardtanh", make_singleton_ptr<Activation> (shared_hardtanh));
        registry.Register ("Fasttanh", make_singleton_ptr<Activation> (shared_fasttanh));
        registry.Register ("ReLU", make_singleton_ptr<Activation> (shared_relu));
        registry.Register ("LeakyReLU", make_singleton_ptr<Activation> (shared_leaky_relu));
        registry.Register ("Sigmoid", make_singleton_ptr<Activation> (shared_sigmoid));
        // The name "SiLU" maps to the swish object.
        registry.Register ("SiLU", make_singleton_ptr<Activation> (shared_swish));
        registry.Register ("Hardswish", make_singleton_ptr<Activation> (shared_hardswish));
        registry.Register ("LeakyHardtanh", make_singleton_ptr<Activation> (shared_leaky_hardtanh));
        registry.Register ("PReLU", make_singleton_ptr<Activation> (shared_prelu));
        registry.Register ("Softsign", make_singleton_ptr<Activation> (shared_softsign));
    }
} shared_activation_registration;
} // namespace
} // namespace activations
} // namespace nam
