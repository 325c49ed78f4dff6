#pragma once

// The general WaveNet model: layer arrays that share one condition signal, a head scale, an
// optional post-stack head and an optional condition model.
//
// Threading: one thread at a time (built and reset on a loading thread, processed on the audio
// thread). Allocation: construction, Reset and SetMaxBufferSize allocate; Process and a
// steady-state Prewarm do not.

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "model_runtime/dsp.h"
#include "wavenet/layer_array.h"
#include "wavenet/params.h"

namespace nam
{
namespace wavenet
{
/** Number of weights a WaveNet of this description reads, head scale included. */
long long count_wavenet_weights (const std::vector<LayerArrayParams>& layer_array_params,
                                 const std::optional<HeadParams>& head);

/** Work per sample of a WaveNet of this description (sizes within the limits), in the unit of
    limits::kMaxWorkPerSample; a condition model counts its own. */
long long wavenet_work_per_sample (const std::vector<LayerArrayParams>& layer_array_params,
                                   const std::optional<HeadParams>& head);

class WaveNet : public nam::DSP
{
public:
    /** Builds, checks and loads the weights; throws std::runtime_error on inconsistent descriptions
        or a weight count that does not match. */
    WaveNet (int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale,
             bool with_head, std::optional<HeadParams> head, std::vector<float> weights,
             std::unique_ptr<nam::DSP> condition_dsp, double expected_sample_rate);
    ~WaveNet() override;

    //==============================================================================
    void Prewarm() override;
    void Process (float** input, float** output, int num_frames) override;
    int PrewarmSampleCount() const override { return prewarm_samples; }
    void SetPrewarmOnReset (bool prewarm) override;
    void SetMaxBufferSize (int max_buffer_size) override;

    /** Reads every weight block in model order; the last value becomes the head scale. */
    void SetWeights (const std::vector<float>& weights);

    float GetHeadScale() const { return head_scale; }

protected:
    virtual void ComputeCondition (int num_frames);
    virtual void SetConditionArray (float** input, int num_frames);
    virtual int ConditionInputChannels() const { return in_channels; }

private:
    /** Every layer and dilated convolution whose history the prewarm snapshots and restores, in order. */
    template <typename LayerFn, typename ConvFn>
    void forEachStatefulPart (LayerFn&& layer_fn, ConvFn&& conv_fn);

    Eigen::MatrixXf input_matrix;
    Eigen::MatrixXf condition_matrix;
    std::unique_ptr<nam::DSP> condition_dsp;
    std::vector<std::vector<float>> condition_inputs, condition_outputs;
    std::vector<float*> condition_input_pointers, condition_output_pointers;
    std::vector<LayerArray> layer_arrays;
    float head_scale;
    std::unique_ptr<Head> head;
    Eigen::MatrixXf head_input;
    int prewarm_samples = 0;
    long long weight_count = 0;
};
} // namespace wavenet
} // namespace nam
