/*
 * Chains complete models so that each child's output becomes the next child's input, and registers
 * the "Sequential" architecture. The reader keeps only the address of the "config" object.
 * SequentialConfig::Create later builds each child from its "models" entry and hands the list to
 * SequentialModel, whose constructor checks sample rates and neighbouring channel counts. Reset or
 * SetMaxBufferSize sizes the junction buffers, and Process then runs the children in order over
 * one block.
 */
#include "model_runtime/sequential.h"

#include "model_runtime/limits.h"
#include "model_runtime/message_text.h"
#include "model_runtime/model_file.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <string>

namespace nam
{
namespace sequential
{
SequentialModel::Shape SequentialModel::Analyse (const std::vector<std::unique_ptr<DSP>>& children, double rate)
{
    if (children.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");
    for (const auto& child : children)
        if (child == nullptr)
            throw std::runtime_error ("SequentialModel: null model provided");

    for (const auto& child : children)
    {
        const double child_rate = child->GetExpectedSampleRate();
        if (child_rate == -1.0)
            continue;
        if (rate == -1.0)
            rate = child_rate;
        else if (child_rate != rate)
            throw std::runtime_error ("SequentialModel: submodel sample rate mismatch (expected " + concat (rate)
                                      + ", got " + concat (child_rate) + ")");
    }
    return { children.front()->NumInputChannels(), children.back()->NumOutputChannels(), rate };
}

// std::move only casts, and the delegated constructor takes an rvalue reference, so Analyse still
// sees the full vector; it is moved into models only in the member initialiser.
SequentialModel::SequentialModel (std::vector<std::unique_ptr<DSP>> children, double rate)
    : SequentialModel (std::move (children), Analyse (children, rate))
{
}

SequentialModel::SequentialModel (std::vector<std::unique_ptr<DSP>>&& children, Shape shape)
    : DSP (shape.in_channels, shape.out_channels, shape.expected_sample_rate), models (std::move (children))
{
    // Each upstream child's output count must equal the downstream child's input count, because
    // Process hands one child's output pointers straight to the next child as input.
    for (size_t i = 1; i < models.size(); ++i)
    {
        const int out = models[i - 1]->NumOutputChannels();
        const int in = models[i]->NumInputChannels();
        if (out != in)
            throw std::runtime_error ("SequentialModel: channel mismatch between submodels " + std::to_string (i - 1)
                                      + " and " + std::to_string (i) + " (" + std::to_string (out)
                                      + " output channels versus " + std::to_string (in) + " input channels)");
    }
}

int SequentialModel::PrewarmSampleCount() const
{
    // The sum is kept in long long and capped at each step, so two children at INT_MAX give
    // INT_MAX instead of overflowing.
    long long total = 0;
    for (const auto& child : models)
        total = std::min<long long> (total + child->PrewarmSampleCount(), INT_MAX);
    return static_cast<int> (total);
}

void SequentialModel::SetPrewarmOnReset (bool prewarm)
{
    DSP::SetPrewarmOnReset (prewarm);
    for (auto& child : models)
        child->SetPrewarmOnReset (prewarm);
}

void SequentialModel::SetMaxBufferSize (int size)
{
    DSP::SetMaxBufferSize (size);
    // A negative size leaves zero frames. There is one junction fewer than there are children, and
    // Analyse guarantees at least one child, so the subtraction cannot wrap.
    const auto frames = static_cast<size_t> (std::max (size, 0));
    const size_t junctions = models.size() - 1;
    junction_buffers.resize (junctions);
    junction_pointers.resize (junctions);
    for (size_t m = 0; m < junctions; ++m)
    {
        auto& buffers = junction_buffers[m];
        buffers.resize (static_cast<size_t> (models[m]->NumOutputChannels()));
        for (auto& buffer : buffers)
            buffer.resize (frames, 0.0f);
        // The pointers are taken after every resize, since resizing may move the frame storage.
        junction_pointers[m].resize (buffers.size());
        for (size_t c = 0; c < buffers.size(); ++c)
            junction_pointers[m][c] = buffers[c].data();
    }
}

void SequentialModel::Reset (double new_sample_rate, int new_max_buffer_size)
{
    sample_rate = new_sample_rate;
    have_sample_rate = true;
    SetMaxBufferSize (new_max_buffer_size);

    // The chain is warmed as a whole below, so no child prewarms on its own here.
    std::vector<bool> flags;
    flags.reserve (models.size());
    for (auto& child : models)
    {
        flags.push_back (child->GetPrewarmOnReset());
        child->SetPrewarmOnReset (false);
    }
    // Puts back each child's own flag both when a child's Reset throws and after success, so the
    // children keep their settings.
    auto restore = [&] {
        for (size_t i = 0; i < models.size(); ++i)
            models[i]->SetPrewarmOnReset (flags[i]);
    };
    try
    {
        for (auto& child : models)
            child->Reset (new_sample_rate, new_max_buffer_size);
    }
    catch (...)
    {
        restore();
        throw;
    }
    restore();

    // The chain prewarms once as a whole rather than once per child.
    if (prewarm_on_reset)
        Prewarm();
}

void SequentialModel::Process (float** input, float** output, int num_frames)
{
    if (num_frames < 0)
        throw std::runtime_error ("SequentialModel: num_frames cannot be negative");
    // This check keeps num_frames within the junction buffers sized by the last SetMaxBufferSize.
    if (num_frames > max_buffer_size)
        throw std::runtime_error ("SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");

    float** in = input;
    for (size_t i = 0; i < models.size(); ++i)
    {
        // The last child writes straight into the caller's output; every other child writes into
        // junction i, which then becomes the next child's input.
        float** out = i + 1 == models.size() ? output : junction_pointers[i].data();
        models[i]->Process (in, out, num_frames);
        in = out;
    }
}

//==============================================================================
std::unique_ptr<DSP> SequentialConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    if (! weights.empty())
        throw std::runtime_error ("Sequential: top-level weights must be empty; weights belong to the child models");
    // config is read through the stored pointer, so the object given to parse_sequential_config
    // must still be alive here.
    auto children = read_sequential_models (*config);
    return std::make_unique<SequentialModel> (std::move (children), expected_sample_rate);
}

std::unique_ptr<ModelConfig> parse_sequential_config (const json& config, double)
{
    auto result = std::make_unique<SequentialConfig>();
    result->config = &config;
    return result;
}

std::vector<std::unique_ptr<DSP>> read_sequential_models (const json& config)
{
    static const char* const kRequiredKeys[] = { "version", "architecture", "config", "weights" };

    if (! config.is_object() || ! config.contains ("models"))
        throw std::runtime_error ("Sequential: config must contain a 'models' array");
    const json& models = config.at ("models");
    if (! models.is_array() || models.empty())
        throw std::runtime_error ("Sequential: 'models' must be a non-empty array");
    // The count is capped before any child is built.
    limits::require_at_most ("Sequential: the number of models", static_cast<long long> (models.size()),
                             limits::kMaxModelsPerFile);

    std::vector<std::unique_ptr<DSP>> children;
    for (const auto& element : models)
    {
        // Each element must be an object holding all four keys. A missing key throws before that
        // child is built, and the children already built are destroyed with the vector.
        bool complete = element.is_object();
        for (const char* key : kRequiredKeys)
            complete = complete && element.contains (key);
        if (! complete)
            throw std::runtime_error (
                "Sequential: each child must be a complete NAM model with version, architecture, config, and weights");
        children.push_back (create_child_model (element));
    }
    return children;
}

namespace
{
// Registration happens during static initialisation, so "Sequential" is known to the registry once
// this file's objects are loaded.
const ArchitectureRegistrar registerSequential ("Sequential", parse_sequential_config);
} // namespace
} // namespace sequential
} // namespace nam
