/*
 * Builds a WaveNet that can run each layer array at a narrower channel width by slicing the full
 * weight list and layer parameters into a smaller model. The configuration reader collects one
 * list of allowed widths per array. SetSlimmableSize maps a size in [0, 1] to one width per array,
 * and RequestChannels builds the matching model on the caller's thread and stages it. Process
 * swaps the staged model in at the start of a block. The active and staged records are shared_ptrs
 * read and written only through the atomic free functions, with staged_flag telling Process that a
 * record is waiting; the rate, buffer size and prewarm setting from the last Reset are applied to
 * every model built later.
 */
#include "wavenet/slimmable_wavenet.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

#include "model_runtime/model_file.h"
#include "wavenet/wavenet.h"
#include "wavenet/wavenet_config.h"

namespace nam
{
namespace slimmable_wavenet
{
using nam::wavenet::GatingMode;
using nam::wavenet::LayerArrayParams;
using nlohmann::json;

namespace
{
/** Rows of a block made of `segments` equal parts (gate halves, FiLM scales and shifts); the
    narrower model keeps the leading rows of each part, so the parts stay apart. */
struct RowLayout
{
    // Number of equal parts the block's rows fall into, for example 2 for gate halves, or 4 for
    // gated FiLM with shift.
    int segments;
    // Rows per part in the full model.
    int full_width;
    // Leading rows of each part that the narrower model keeps.
    int kept_width;

    int rows() const { return segments * full_width; }
    // Example: with 2 segments, full width 16 and kept width 8, rows 0-7 and 16-23 are kept and
    // rows 8-15 and 24-31 are dropped.
    bool keeps (int row) const { return row % full_width < kept_width; }
};

// Reads rows() * in_channels * taps weights in row, input, tap order, then rows() biases if `bias`
// is set. It appends only kept rows and their first keep_in inputs. source is advanced past every
// value read, kept or not, so consecutive calls walk the flat weight list block by block.
void copyRows (const float*& source, int in_channels, int keep_in, int taps, bool bias, const RowLayout& layout,
               std::vector<float>& out)
{
    for (int r = 0; r < layout.rows(); ++r)
    {
        const bool keep_row = layout.keeps (r);
        for (int i = 0; i < in_channels; ++i)
            for (int k = 0; k < taps; ++k)
            {
                const float value = *source++;
                if (keep_row && i < keep_in)
                    out.push_back (value);
            }
    }
    if (bias)
        for (int r = 0; r < layout.rows(); ++r)
        {
            const float value = *source++;
            if (layout.keeps (r))
                out.push_back (value);
        }
}

// Scales the bottleneck in proportion to the width. Example: channels 16, bottleneck 8, width 12
// gives 12 * 8 / 16 = 6. Results of 0 or 1 become 1. Without layer1x1 the bottleneck follows the
// width directly.
int slicedBottleneck (const LayerArrayParams& p, int width)
{
    if (! p.layer1x1.active)
        return width;
    const int h = (width * p.bottleneck) / p.channels;
    return h < 2 ? 1 : h;
}

// Rejects layouts the row slicing cannot reproduce: grouped 1x1s and inputs, and head rechannel
// kernels wider than 1.
void checkSliceable (const LayerArrayParams& p)
{
    if (p.head_kernel_size != 1)
        throw std::runtime_error ("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                                  "kernel_size > 1 is not implemented)");
    if (p.groups_input != 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin != 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (p.layer1x1.active && p.layer1x1.groups != 1)
        throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1.active && p.head1x1.groups != 1)
        throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
}
} // namespace

//==============================================================================
void copy_weight_block (const float*& source, int in_channels, int out_channels, int keep_in, int keep_out, bool bias,
                        std::vector<float>& out)
{
    // A plain matrix is one segment with a single tap.
    copyRows (source, in_channels, keep_in, 1, bias, RowLayout { 1, out_channels, keep_out }, out);
}

void copy_conv_weight_block (const float*& source, int in_channels, int out_channels, int keep_in, int keep_out,
                             int kernel_size, std::vector<float>& out)
{
    // A convolution always carries a bias row per output.
    copyRows (source, in_channels, keep_in, kernel_size, true, RowLayout { 1, out_channels, keep_out }, out);
}

void copy_weights_whole (const float*& source, int count, std::vector<float>& out)
{
    out.insert (out.end(), source, source + count);
    source += count;
}

// Each array's input width becomes the previous array's new width, and its head width becomes the
// next array's. The first input_size and the last head_size stay as they were, so the model's
// inputs and outputs keep their sizes. channels needs one entry per array.
std::vector<LayerArrayParams> slice_layer_array_params (const std::vector<LayerArrayParams>& full,
                                                        const std::vector<int>& channels)
{
    std::vector<LayerArrayParams> result;
    result.reserve (full.size());
    for (size_t i = 0; i < full.size(); ++i)
    {
        const auto& p = full[i];
        const int g = channels[i];
        const int input_size = i > 0 ? channels[i - 1] : p.input_size;
        const int head_size = i + 1 < full.size() ? channels[i + 1] : p.head_size;
        result.emplace_back (input_size, p.condition_size, head_size, p.head_dilation, p.head_kernel_size, g,
                             slicedBottleneck (p, g), p.kernel_sizes, p.dilations, p.activation_configs,
                             p.gating_modes, p.head_bias, p.groups_input, p.groups_input_mixin, p.layer1x1, p.head1x1,
                             p.secondary_activation_configs, p.conv_pre_film, p.conv_post_film,
                             p.input_mixin_pre_film, p.input_mixin_post_film, p.activation_pre_film,
                             p.activation_post_film, p.layer1x1_post_film, p.head1x1_post_film);
    }
    return result;
}

std::vector<float> slice_wavenet_weights (const std::vector<LayerArrayParams>& full, const std::vector<float>& weights,
                                          const std::vector<int>& channels)
{
    // Make sure the walk below cannot run past the list.
    if ((long long) weights.size() != nam::wavenet::count_wavenet_weights (full, std::nullopt))
        throw std::runtime_error ("SlimmableWavenet: weight count does not match the full model");

    std::vector<float> out;
    out.reserve (weights.size());
    const float* src = weights.data();
    for (size_t i = 0; i < full.size(); ++i)
    {
        const auto& p = full[i];
        checkSliceable (p);
        // c and b are the full channel and bottleneck widths, g and h the narrowed ones, and s the
        // condition width, which is never sliced.
        const int c = p.channels, b = p.bottleneck, g = channels[i], h = slicedBottleneck (p, g);
        const int s = p.condition_size;
        const int kept_head = i + 1 < full.size() ? channels[i + 1] : p.head_size;
        const int kept_input = i > 0 ? channels[i - 1] : p.input_size;
        const int head1x1_out = p.head1x1.out_channels;

        // A FiLM block maps the s condition inputs (all kept) to one scale part per segment, or a
        // scale and a shift part with shift, plus biases. Example: a gated post-conv FiLM with
        // shift has 4 segments of b rows, each cut to h.
        auto film = [&] (const nam::wavenet::FiLMParams& f, int segments, int full_width, int kept_width) {
            if (! f.active)
                return;
            const int shift = f.shift ? 2 : 1;
            copyRows (src, s, s, 1, true, RowLayout { segments * shift, full_width, kept_width }, out);
        };

        // Input rechannel from the array's input to its channels, with no bias. The input side
        // keeps the previous array's new width.
        copy_weight_block (src, p.input_size, c, kept_input, g, false, out);
        for (size_t l = 0; l < p.dilations.size(); ++l)
        {
            // Gated and blended layers stack two bottleneck-wide halves, and each half is cut
            // separately.
            const int halves = p.gating_modes[l] == GatingMode::none ? 1 : 2;
            // The dilated convolution narrows both inputs and outputs. The input mixin that
            // follows maps the unsliced condition into the same halves, without bias.
            copyRows (src, c, g, p.kernel_sizes[l], true, RowLayout { halves, b, h }, out);
            copyRows (src, s, s, 1, false, RowLayout { halves, b, h }, out);
            if (p.layer1x1.active)
                copy_weight_block (src, b, c, h, g, true, out);
            // The head 1x1 keeps all head1x1_out outputs, because that width is not sliced; only
            // its bottleneck inputs shrink.
            if (p.head1x1.active)
                copy_weight_block (src, b, head1x1_out, h, head1x1_out, true, out);
            film (p.conv_pre_film, 1, c, g);
            film (p.conv_post_film, halves, b, h);
            // This FiLM and the head1x1 post FiLM below act on rows that are not sliced, so their
            // weights plus one bias per row (the s + 1 factor) are copied as they are.
            if (p.input_mixin_pre_film.active)
                copy_weights_whole (src, (p.input_mixin_pre_film.shift ? 2 * s : s) * (s + 1), out);
            film (p.input_mixin_post_film, halves, b, h);
            film (p.activation_pre_film, halves, b, h);
            film (p.activation_post_film, 1, b, h);
            // Without layer1x1 this FiLM is never read, so the walk must skip it here too.
            if (p.layer1x1.active)
                film (p.layer1x1_post_film, 1, c, g);
            if (p.head1x1.active && p.head1x1_post_film.active)
                copy_weights_whole (src, (p.head1x1_post_film.shift ? 2 * head1x1_out : head1x1_out) * (s + 1), out);
        }
        const int head_in = p.head1x1.active ? head1x1_out : b;
        const int kept_head_in = p.head1x1.active ? head1x1_out : h;
        // Head rechannel for the array. Its inputs shrink with the bottleneck unless head1x1 feeds
        // it, and its outputs follow the next array's width.
        copy_weight_block (src, head_in, p.head_size, kept_head_in, kept_head, p.head_bias, out);
    }
    // One value after the last array is copied unchanged.
    copy_weights_whole (src, 1, out);
    return out;
}

// A list of n widths contributes i / n for i = 1 .. n - 1, the sizes at which SetSlimmableSize's
// floor(n * size) index steps. Example: lists of 4 and 2 give {0.25, 0.5, 0.75} and {0.5}. Both
// halves compute to exactly 0.5, so unique keeps {0.25, 0.5, 0.75}.
std::vector<double> compute_size_breakpoints (const std::vector<std::vector<int>>& lists)
{
    std::vector<double> points;
    for (const auto& list : lists)
    {
        const size_t n = list.size();
        for (size_t i = 1; i < n; ++i)
            points.push_back ((double) i / (double) n);
    }
    std::sort (points.begin(), points.end());
    points.erase (std::unique (points.begin(), points.end()), points.end());
    return points;
}

//==============================================================================
std::unique_ptr<nam::ModelConfig> parse_slimmable_wavenet_config (const json& config, double)
{
    return std::make_unique<SlimmableWavenetConfig> (config);
}

std::unique_ptr<nam::DSP> SlimmableWavenetConfig::Create (std::vector<float> weights, double expected_sample_rate)
{
    // Accepts either the full document with a "model" object or the model object itself.
    const json model = config.is_object() && config.contains ("model") ? config["model"] : config;
    nam::wavenet::WaveNetConfig read = nam::wavenet::read_wavenet_config (model, expected_sample_rate);

    std::vector<std::vector<int>> lists;
    for (const auto& element : model["layers"])
    {
        std::vector<int> list;
        // An array without a slimmable object gets an empty list and always runs at full width.
        const auto slimmable = element.is_object() ? element.find ("slimmable") : element.end();
        if (element.is_object() && slimmable != element.end() && slimmable->is_object())
        {
            const std::string method = slimmable->value ("method", std::string());
            if (method != nam::kSliceChannelsUniform)
                throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            const auto kwargs = slimmable->find ("kwargs");
            if (kwargs != slimmable->end() && kwargs->is_object() && kwargs->contains ("allowed_channels"))
            {
                for (const auto& value : (*kwargs)["allowed_channels"])
                    list.push_back (value.get<int>());
            }
            else
            {
                // Without allowed_channels, every width from 1 to the full channel count is
                // allowed.
                const int channels = element["channels"].get<int>();
                for (int k = 1; k <= channels; ++k)
                    list.push_back (k);
            }
        }
        lists.push_back (std::move (list));
    }

    // A null condition means BuildModelForChannels creates no condition model.
    json condition = nullptr;
    if (model.contains ("condition_dsp") && ! model["condition_dsp"].is_null())
        condition = model["condition_dsp"];

    return std::make_unique<SlimmableWavenet> (std::move (read.layer_array_params), std::move (lists),
                                               read.in_channels, read.head_scale, read.with_head,
                                               std::move (condition), std::move (weights), expected_sample_rate);
}

//==============================================================================
SlimmableWavenet::SlimmableWavenet (std::vector<LayerArrayParams> params, std::vector<std::vector<int>> lists,
                                    int in_channels_, float head_scale_, bool with_head_, json condition_dsp,
                                    std::vector<float> weights_, double expected_sample_rate_)
    : nam::DSP (in_channels_, params.empty() ? 1 : params.back().head_size, expected_sample_rate_),
      layer_array_params (std::move (params)),
      per_array_allowed_channels (std::move (lists)),
      wavenet_in_channels (in_channels_),
      head_scale (head_scale_),
      with_head (with_head_),
      condition_dsp_config (std::move (condition_dsp)),
      weights (std::move (weights_))
{
    // per_array_allowed_channels is indexed alongside layer_array_params everywhere below, so the
    // sizes must match.
    if (per_array_allowed_channels.size() != layer_array_params.size())
        throw std::runtime_error ("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    if (layer_array_params.empty())
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    bool any = false;
    for (size_t i = 0; i < layer_array_params.size(); ++i)
    {
        const auto& list = per_array_allowed_channels[i];
        if (list.empty())
            continue;
        any = true;
        for (size_t k = 1; k < list.size(); ++k)
            if (list[k] <= list[k - 1])
                throw std::runtime_error ("SlimmableWavenet: allowed_channels must be sorted ascending");
        // Requiring the full width last means size 1.0 always selects the full model.
        if (list.back() != layer_array_params[i].channels)
            throw std::runtime_error (
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
        // A width below 1 cannot build a layer.
        if (list.front() < 1)
            throw std::runtime_error ("SlimmableWavenet: allowed_channels entries must be positive");
    }
    if (! any)
        throw std::runtime_error ("SlimmableWavenet: at least one layer array must have allowed_channels");
    if (with_head)
        throw std::runtime_error ("SlimmableWavenet: post-stack head is not supported");

    std::vector<int> full;
    for (const auto& p : layer_array_params)
        full.push_back (p.channels);
    // Building the full-width model here means active is non-null before Process, Prewarm, Reset
    // or SetPrewarmOnReset dereference it.
    InstallChannels (full);
}

std::unique_ptr<nam::DSP> SlimmableWavenet::BuildModelForChannels (const std::vector<int>& channels)
{
    if (channels.size() != layer_array_params.size())
        throw std::invalid_argument ("SlimmableWavenet: one width per layer array is needed");
    // When every width matches, the stored weights and parameters are copied rather than sliced.
    // The originals stay in this object for later rebuilds.
    bool narrower = false;
    for (size_t i = 0; i < channels.size(); ++i)
        narrower = narrower || channels[i] != layer_array_params[i].channels;

    std::vector<float> model_weights;
    std::vector<LayerArrayParams> model_params;
    if (narrower)
    {
        model_weights = slice_wavenet_weights (layer_array_params, weights, channels);
        model_params = slice_layer_array_params (layer_array_params, channels);
    }
    else
    {
        model_weights = weights;
        model_params = layer_array_params;
    }

    // Each built WaveNet gets its own newly created condition model, so active and staged models
    // never share one.
    std::unique_ptr<nam::DSP> condition;
    if (! condition_dsp_config.is_null())
        condition = nam::create_child_model (condition_dsp_config);

    // Until Reset has stored a rate, the expected rate is used.
    const double rate = stored_sample_rate > 0.0 ? stored_sample_rate : expected_sample_rate;
    auto model = std::make_unique<nam::wavenet::WaveNet> (wavenet_in_channels, model_params, head_scale, with_head,
                                                          std::nullopt, std::move (model_weights),
                                                          std::move (condition), rate);
    // Carries the current prewarm setting into the new model.
    model->SetPrewarmOnReset (prewarm_on_reset);
    return model;
}

void SlimmableWavenet::InstallChannels (const std::vector<int>& channels)
{
    // Only the constructor's first call finds active null. Clearing the staged record first keeps
    // an older pending request from replacing this model at the next Process.
    if (active != nullptr && active->channels == channels)
        return;
    std::atomic_store (&staged_model, std::shared_ptr<StagedSlimModel>());
    auto record = std::make_shared<StagedSlimModel>();
    record->model = BuildModelForChannels (channels);
    record->channels = channels;
    // When Reset has already happened, the new model is reset with the stored rate and buffer size
    // before it can be swapped in.
    if (stored_max_buffer_size > 0)
        record->model->Reset (stored_sample_rate, stored_max_buffer_size);
    std::atomic_store (&active, std::move (record));
}

void SlimmableWavenet::RequestChannels (const std::vector<int>& channels)
{
    // Asking for the widths already running cancels any pending change.
    const auto current = std::atomic_load (&active);
    if (current != nullptr && current->channels == channels)
    {
        std::atomic_store (&staged_model, std::shared_ptr<StagedSlimModel>());
        return;
    }
    // A repeat of the pending request is ignored, so the model is not rebuilt.
    const auto pending = std::atomic_load (&staged_model);
    if (pending != nullptr && pending->channels == channels)
        return;

    auto record = std::make_shared<StagedSlimModel>();
    record->model = BuildModelForChannels (channels);
    record->channels = channels;
    if (stored_max_buffer_size > 0)
        record->model->Reset (stored_sample_rate, stored_max_buffer_size);
    // The record is stored before the flag is raised with release ordering, so Process, which
    // reads the flag with acquire ordering, finds it.
    std::atomic_store (&staged_model, std::move (record));
    staged_flag.store (true, std::memory_order_release);
}

void SlimmableWavenet::SetSlimmableSize (double size)
{
    // The negated comparison also maps NaN to 0.
    if (! (size >= 0.0))
        size = 0.0;
    size = std::min (size, 1.0);
    std::vector<int> channels;
    for (size_t i = 0; i < layer_array_params.size(); ++i)
    {
        const auto& list = per_array_allowed_channels[i];
        if (list.empty())
        {
            channels.push_back (layer_array_params[i].channels);
            continue;
        }
        const int n = (int) list.size();
        // Example: allowed {4, 8, 12, 16} with size 0.6 gives floor(2.4) = 2, so width 12. Size
        // 1.0 gives 4, clamped to index 3, so width 16.
        const int index = std::min (n - 1, (int) std::floor (n * size));
        channels.push_back (list[(size_t) index]);
    }
    RequestChannels (channels);
}

std::vector<double> SlimmableWavenet::GetSizeBreakpoints()
{
    return compute_size_breakpoints (per_array_allowed_channels);
}

std::vector<int> SlimmableWavenet::GetCurrentChannels() const
{
    const auto current = std::atomic_load (&active);
    return current != nullptr ? current->channels : std::vector<int>();
}

//==============================================================================
void SlimmableWavenet::Process (float** input, float** output, int num_frames)
{
    // The flag is cleared by one exchange, so each staged record is taken at most once. If
    // RequestChannels cleared the record in the meantime, nothing is swapped. The replaced model
    // is destroyed here if this was its last reference.
    if (staged_flag.exchange (false, std::memory_order_acq_rel))
        if (auto incoming = std::atomic_exchange (&staged_model, std::shared_ptr<StagedSlimModel>()))
            std::atomic_store (&active, std::move (incoming));
    active->model->Process (input, output, num_frames);
}

void SlimmableWavenet::Prewarm()
{
    active->model->Prewarm();
    if (const auto pending = std::atomic_load (&staged_model))
        pending->model->Prewarm();
}

void SlimmableWavenet::Reset (double sample_rate_, int max_buffer_size_)
{
    // Stored for models built later, which are reset with these values on creation.
    stored_sample_rate = sample_rate_;
    stored_max_buffer_size = max_buffer_size_;
    active->model->Reset (sample_rate_, max_buffer_size_);
    if (const auto pending = std::atomic_load (&staged_model))
        pending->model->Reset (sample_rate_, max_buffer_size_);
}

void SlimmableWavenet::SetPrewarmOnReset (bool prewarm)
{
    // The base setting is what BuildModelForChannels copies into new models. The active and staged
    // models are updated directly.
    nam::DSP::SetPrewarmOnReset (prewarm);
    active->model->SetPrewarmOnReset (prewarm);
    if (const auto pending = std::atomic_load (&staged_model))
        pending->model->SetPrewarmOnReset (prewarm);
}
} // namespace slimmable_wavenet
} // namespace nam
