#pragma once

// Element-wise activation functions applied in place to channels x frames blocks.
//
// Objects are shared (std::shared_ptr) between layers of many models and threads: Apply only reads
// the object's parameters. Apply never allocates. Parameterless kinds are one shared static object
// each, registered by name in ActivationRegistry when the module is loaded.

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nam
{
namespace activations
{
//==============================================================================
/** Activation codes, as stored in ActivationConfig. */
enum class ActivationType : int
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10
};

//==============================================================================
/** Constants of the rational tanh approximation, given bit-exactly as hex float literals:
    0x401D2709, 0x3F64AAB6, 0x3F523BE9, 0x401C7BF8, 0x3F508C6D. */
constexpr float kFastTanhA = 0x1.3a4e12p+1f; // 2.4555075
constexpr float kFastTanhB = 0x1.c9556cp-1f; // 0.89322984
constexpr float kFastTanhC = 0x1.a477d2p-1f; // 0.82122666
constexpr float kFastTanhD = 0x1.38f7f0p+1f; // 2.4450665
constexpr float kFastTanhE = 0x1.a118dap-1f; // 0.8146427
/** Hard swish factor 1/6 as the float 0x3E2AAAAB, used as a multiplication. */
constexpr float kHardSwishScale = 0x1.555556p-3f;

/** Rational approximation of tanh (odd, 0 at 0). */
inline float fast_tanh (float x)
{
    const float a = x < 0.0f ? -x : x;
    const float s = x * x;
    const float den_inner = x + kFastTanhE * x * a;
    return x * (kFastTanhA + kFastTanhA * a + (kFastTanhB + kFastTanhC * a) * s)
           / (kFastTanhD + (kFastTanhD + s) * (den_inner < 0.0f ? -den_inner : den_inner));
}

//==============================================================================
/** Base of every activation kind. The block and matrix forms treat their values as one run of
    rows x cols values (column by column when a block is not contiguous). */
class Activation
{
public:
    virtual ~Activation() = default;

    /** Replaces each of the count values in place. */
    virtual void Apply (float* data, int count) const = 0;
    /** A block of a channels x frames matrix. */
    virtual void Apply (Eigen::Block<Eigen::MatrixXf> block) const;
    /** A column range (inner panel) of a channels x frames matrix. */
    virtual void Apply (Eigen::Block<Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true> block) const;
    /** A whole channels x frames matrix. */
    virtual void Apply (Eigen::MatrixXf& matrix) const;

protected:
    /** Applies the run form to a (possibly strided) column-major region. */
    void ApplyStrided (float* data, int rows, int cols, Eigen::Index outer_stride) const;
};

using ActivationPtr = std::shared_ptr<Activation>;

//==============================================================================
class ActivationTanh : public Activation
{
public:
    using Activation::Apply;
    void Apply (float* data, int count) const override;
};

class ActivationHardTanh : public Activation
{
public:
    using Activation::Apply;
    void Apply (float* data, int count) const override;
};

class ActivationLeakyHardTanh : public Activation
{
public:
    ActivationLeakyHardTanh() = default;
    ActivationLeakyHardTanh (float min_val, float max_val, float min_slope, float max_slope);
    using Activation::Apply;
    void Apply (float* data, int count) const override;

private:
    float min_val = -1.0f, max_val = 1.0f, min_slope = 0.01f, max_slope = 0.01f;
};

class ActivationFastTanh : public Activation
{
public:
    using Activation::Apply;
    void Apply (float* data, int count) const override;
};

class ActivationReLU : public Activation
{
public:
    using Activation::Apply;
    void Apply (float* data, int count) const override;
};

class ActivationSigmoid : public Activation
{
public:
    using Activation::Apply;
    void Apply (float* data, int count) const override;
};

/** "SiLU": x * sigmoid(x). */
class ActivationSwish : public Activation
{
public:
    using Activation::Apply;
    void Apply (float* data, int count) const override;
};

class ActivationHardSwish : public Activation
{
public:
    using Activation::Apply;
    void Apply (float* data, int count) const override;
};

class ActivationSoftsign : public Activation
{
public:
    using Activation::Apply;
    void Apply (float* data, int count) const override;
};

class ActivationLeakyReLU : public Activation
{
public:
    ActivationLeakyReLU() = default;
    explicit ActivationLeakyReLU (float slope);
    using Activation::Apply;
    void Apply (float* data, int count) const override;
    float GetSlope() const { return slope; }

private:
    float slope = 0.01f;
};

/** Parametric ReLU: in a run, position i uses slopes[i mod n]; in the whole-matrix form, row
    (channel) r uses slopes[r mod n]. */
class ActivationPReLU : public Activation
{
public:
    explicit ActivationPReLU (float slope);
    explicit ActivationPReLU (const std::vector<float>& slopes);
    using Activation::Apply;
    void Apply (float* data, int count) const override;
    void Apply (Eigen::MatrixXf& matrix) const override;
    const std::vector<float>& GetSlopes() const { return slopes; }

private:
    std::vector<float> slopes;
};

//==============================================================================
/** A configuration's activation: the kind and its optional parameters. */
struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;
};

/** Reads a bare name ("Tanh") or an object {"type": ..., parameters}. Throws std::runtime_error
    "Unknown activation type: <name>" or "Invalid activation config: expected string or object";
    wrongly typed parameters raise the JSON library's type errors unchanged. */
ActivationConfig read_activation_config (const nlohmann::json& value);

/** A record of the given type with every parameter empty. */
ActivationConfig make_activation_config (ActivationType type);

/** The shared object for parameterless kinds (and a parameterless LeakyReLU), a new object
    otherwise; an empty pointer for an unknown code. Allocates: not for the audio thread. */
ActivationPtr make_activation (const ActivationConfig& config);

/** The names a configuration may use (exact, case-sensitive), 12 entries. */
const std::unordered_map<std::string, ActivationType>& activation_name_table();

//==============================================================================
/** A shared pointer that does not own its object (for objects that live as long as the module). */
template <typename T>
std::shared_ptr<T> make_singleton_ptr (T& object)
{
    return std::shared_ptr<T> (&object, [] (T*) {});
}

/** Module-wide table from activation name to its shared object, filled at module start-up. */
class ActivationRegistry
{
public:
    static ActivationRegistry& Instance();

    /** Adds (or replaces) the shared object of a name. Start-up only. */
    void Register (const std::string& name, ActivationPtr activation);
    /** The shared object of a name, or an empty pointer. */
    ActivationPtr Get (const std::string& name) const;
    /** Every registered name (for tests and diagnostics). */
    std::vector<std::string> Names() const;

private:
    ActivationRegistry() = default;
    std::unordered_map<std::string, ActivationPtr> entries;
};
} // namespace activations
} // namespace nam
