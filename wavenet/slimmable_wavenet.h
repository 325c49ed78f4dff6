#pragma once

// A WaveNet whose layer arrays may run narrower than their full width: a narrower network is cut
// out of the full one by keeping the leading channels of every weight block.
//
// Threading: a control thread may request new widths (RequestChannels / SetSlimmableSize); the
// model for them is built and reset on that thread and handed to the audio thread through one
// atomic shared pointer, which Process swaps in at the start of its next block.

#include <atomic>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_runtime/dsp.h"
#include "model_runtime/registry.h"
#include "model_runtime/slimmable.h"
#include "wavenet/params.h"

namespace nam
{
namespace slimmable_wavenet
{
/** Holds a copy of the configuration; everything is read when the model is created. */
struct SlimmableWavenetConfig : public nam::ModelConfig
{
    explicit SlimmableWavenetConfig (nlohmann::json config_) : config (std::move (config_)) {}
    std::unique_ptr<nam::DSP> Create (std::vector<float> weights, double expected_sample_rate) override;

    nlohmann::json config;
};

std::unique_ptr<nam::ModelConfig> parse_slimmable_wavenet_config (const nlohmann::json& config,
                                                                  double expected_sample_rate);

//==============================================================================
class SlimmableWavenet : public nam::DSP, public nam::SlimmableModel
{
public:
    /** A model built for a set of widths, waiting for (or owned by) the audio thread. */
    struct StagedSlimModel
    {
        std::shared_ptr<nam::DSP> model;
        std::vector<int> channels;
    };

    /** Checks the allowed lists and installs the full-width model; throws std::runtime_error. */
    SlimmableWavenet (std::vector<nam::wavenet::LayerArrayParams> layer_array_params,
                      std::vector<std::vector<int>> per_array_allowed_channels, int in_channels, float head_scale,
                      bool with_head, nlohmann::json condition_dsp, std::vector<float> weights,
                      double expected_sample_rate);

    //==============================================================================
    void Prewarm() override;
    void Process (float** input, float** output, int num_frames) override;
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool prewarm) override;

    void SetSlimmableSize (double size) override;
    std::vector<double> GetSizeBreakpoints() override;

    //==============================================================================
    /** Builds (and resets) a model of these widths on the calling thread and stages it for Process. */
    void RequestChannels (const std::vector<int>& channels);
    /** Builds and installs a model at once; only while no block is processed. */
    void InstallChannels (const std::vector<int>& channels);
    std::unique_ptr<nam::DSP> BuildModelForChannels (const std::vector<int>& channels);

    /** The widths of the model that Process runs (safe to call from any thread). */
    std::vector<int> GetCurrentChannels() const;

private:
    std::vector<nam::wavenet::LayerArrayParams> layer_array_params;
    std::vector<std::vector<int>> per_array_allowed_channels;
    int wavenet_in_channels;
    float head_scale;
    bool with_head;
    nlohmann::json condition_dsp_config;
    std::vector<float> weights;
    // The active model and its widths, as one record so that other threads read them consistently.
    std::shared_ptr<StagedSlimModel> active;
    std::shared_ptr<StagedSlimModel> staged_model; // accessed only through std::atomic_* functions
    // Set after every store into staged_model, so that Process touches the shared pointer (whose
    // atomic operations may take a library lock) only when something may be waiting.
    std::atomic<bool> staged_flag { false };
    int stored_max_buffer_size = 0;
    double stored_sample_rate = 0.0;
};

//==============================================================================
/** The layer array descriptions for the given widths (one per array). */
std::vector<nam::wavenet::LayerArrayParams> slice_layer_array_params (
    const std::vector<nam::wavenet::LayerArrayParams>& full, const std::vector<int>& channels);

/** The weights of the narrower model, taken from the full list in model order. */
std::vector<float> slice_wavenet_weights (const std::vector<nam::wavenet::LayerArrayParams>& full,
                                          const std::vector<float>& weights, const std::vector<int>& channels);

/** Copies the kept part of an (out x in) block stored row by row, then of its biases. */
void copy_weight_block (const float*& source, int in_channels, int out_channels, int keep_in, int keep_out, bool bias,
                        std::vector<float>& out);
/** The same for a block with kernel_size taps per weight (taps innermost), always with biases. */
void copy_conv_weight_block (const float*& source, int in_channels, int out_channels, int keep_in, int keep_out,
                             int kernel_size, std::vector<float>& out);
/** Copies count values unchanged. */
void copy_weights_whole (const float*& source, int count, std::vector<float>& out);

/** The sizes at which some array's width changes, ascending, without duplicates. */
std::vector<double> compute_size_breakpoints (const std::vector<std::vector<int>>& per_array_allowed_channels);
} // namespace slimmable_wavenet
} // namespace nam
