/*
 * Forwards every processing call to one child model, the one whose index is stored in the atomic
 * active. The constructor checks the list and makes the last child active. SetSlimmableSize turns
 * a size into a child index, resets that child under the mutex with the rate and block size the
 * container last received, and only then stores the index. Process, Prewarm and PrewarmSampleCount
 * read the index without locking, so a child chosen by SetSlimmableSize is reset before any of
 * them can reach it. ContainerConfig::Create builds the children from the JSON it points to, and a
 * static registrar makes the "SlimmableContainer" name readable.
 */
#include "model_runtime/container.h"

#include "model_runtime/limits.h"
#include "model_runtime/message_text.h"
#include "model_runtime/model_file.h"

#include <stdexcept>
#include <string>

namespace nam
{
namespace container
{
ContainerModel::ContainerModel (std::vector<ContainerSubmodel> submodels_, double expected_sample_rate_)
    : DSP (1, 1, expected_sample_rate_), submodels (std::move (submodels_))
{
    if (submodels.empty())
        throw std::runtime_error ("ContainerModel: no submodels provided");
    // The max_values must rise strictly. Of two equal ones, the later child could never be chosen,
    // and a NaN fails the > test and is refused too.
    for (size_t i = 1; i < submodels.size(); ++i)
        if (! (submodels[i].max_value > submodels[i - 1].max_value))
            throw std::runtime_error ("ContainerModel: submodels must be sorted by ascending max_value");
    if (submodels.back().max_value < 1.0)
        throw std::runtime_error ("ContainerModel: last submodel max_value must be >= 1.0");

    for (const auto& submodel : submodels)
    {
        if (submodel.model == nullptr)
            throw std::runtime_error ("ContainerModel: null model provided");
        const double child_rate = submodel.model->GetExpectedSampleRate();
        // A rate of -1.0 counts as unknown on either side, so the check fails only when both rates
        // are known and differ, for example 48000 against 44100.
        if (child_rate != expected_sample_rate && child_rate != -1.0 && expected_sample_rate != -1.0)
            throw std::runtime_error ("ContainerModel: submodel sample rate mismatch (expected "
                                      + concat (expected_sample_rate) + ", got " + concat (child_rate) + ")");
    }

    // The container hands the caller's channel arrays to the active child unchanged.
    for (const auto& submodel : submodels)
        if (submodel.model->NumInputChannels() != 1 || submodel.model->NumOutputChannels() != 1)
            throw std::runtime_error ("ContainerModel: every submodel must have one input and one output channel");

    active.store (static_cast<int> (submodels.size()) - 1);
}

void ContainerModel::Prewarm()
{
    // Each forwarding call loads active once, so a switch on another thread takes effect at the
    // next call.
    submodels[static_cast<size_t> (active.load())].model->Prewarm();
}

void ContainerModel::Process (float** input, float** output, int num_frames)
{
    submodels[static_cast<size_t> (active.load())].model->Process (input, output, num_frames);
}

int ContainerModel::PrewarmSampleCount() const
{
    return submodels[static_cast<size_t> (active.load())].model->PrewarmSampleCount();
}

void ContainerModel::Reset (double new_sample_rate, int new_max_buffer_size)
{
    // The mutex keeps a concurrent SetSlimmableSize from reading a half-updated rate or buffer
    // size when it resets a child.
    const std::lock_guard<std::mutex> lock (mutex);
    sample_rate = new_sample_rate;
    // Once a Reset has been seen, a child selected later is reset with this rate instead of the
    // expected one.
    have_sample_rate = true;
    DSP::SetMaxBufferSize (new_max_buffer_size);
    // Inactive children are left alone here; SetSlimmableSize resets each one when it becomes
    // active.
    submodels[static_cast<size_t> (active.load())].model->Reset (new_sample_rate, new_max_buffer_size);
}

void ContainerModel::SetPrewarmOnReset (bool prewarm)
{
    DSP::SetPrewarmOnReset (prewarm);
    // Every child receives the flag, active or not, so a child reset later behaves the same way.
    for (auto& submodel : submodels)
        submodel.model->SetPrewarmOnReset (prewarm);
}

void ContainerModel::SetSlimmableSize (double size)
{
    int index = static_cast<int> (submodels.size()) - 1;
    // With max_values 0.5 and 1.0: size 0.3 picks index 0; size 0.5 picks index 1, because 0.5 >
    // 0.5 fails; size 1.0 or more matches nothing and keeps the last child.
    for (size_t i = 0; i < submodels.size(); ++i)
    {
        if (submodels[i].max_value > size)
        {
            index = static_cast<int> (i);
            break;
        }
    }
    if (index == active.load())
        return;

    const std::lock_guard<std::mutex> lock (mutex);
    // Checked again under the lock, because another thread may have switched to this child in the
    // meantime.
    if (index == active.load())
        return;
    const double rate = have_sample_rate ? sample_rate : expected_sample_rate;
    // The reset happens before the store, so Process cannot run the new child before it has been
    // sized for the current block size.
    submodels[static_cast<size_t> (index)].model->Reset (rate, max_buffer_size);
    active.store (index);
}

std::vector<double> ContainerModel::GetSizeBreakpoints()
{
    std::vector<double> breakpoints;
    // With max_values 0.25, 0.5 and 1.0, this yields 0.25 and 0.5.
    for (size_t i = 0; i + 1 < submodels.size(); ++i)
        breakpoints.push_back (submodels[i].max_value);
    return breakpoints;
}

//==============================================================================
std::unique_ptr<DSP> ContainerConfig::Create (std::vector<float>, double expected_sample_rate)
{
    // A config that is not an object, or that lacks the key, gets the same error as a bad array.
    const auto found = config->is_object() ? config->find ("submodels") : config->end();
    if (found == config->end() || ! found->is_array() || found->empty())
        throw std::runtime_error ("SlimmableContainer: 'submodels' must be a non-empty array");
    const json& submodel_list = *found;
    limits::require_at_most ("SlimmableContainer: the number of submodels", static_cast<long long> (submodel_list.size()),
                             limits::kMaxModelsPerFile);

    // One child runs at a time: the file is charged the work of its largest child only.
    limits::AlternativeWork alternatives;
    std::vector<ContainerSubmodel> submodels;
    for (const auto& element : submodel_list)
    {
        alternatives.Next();
        const json& max_value = element.at ("max_value");
        // A boolean would convert to 0 or 1; only numbers are sizes.
        if (! max_value.is_number())
            throw json::type_error::create (302, std::string ("type must be number, but is ") + max_value.type_name(),
                                            &max_value);
        ContainerSubmodel submodel;
        submodel.max_value = max_value.get<double>();
        submodel.model = create_child_model (element.at ("model"));
        submodels.push_back (std::move (submodel));
    }
    alternatives.Finish();
    // The constructor then checks the order, the 1.0 bound, the rates and the channel counts on
    // the built children.
    return std::make_unique<ContainerModel> (std::move (submodels), expected_sample_rate);
}

std::unique_ptr<ModelConfig> parse_container_config (const json& config, double)
{
    auto result = std::make_unique<ContainerConfig>();
    result->config = &config;
    return result;
}

namespace
{
// Built during static initialisation; its construction registers the reader under
// "SlimmableContainer".
const ArchitectureRegistrar registerContainer ("SlimmableContainer", parse_container_config);
} // namespace
} // namespace container
} // namespace nam
