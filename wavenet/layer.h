#pragma once

// One residual WaveNet layer: dilated convolution + condition mix-in, activation (plain, gated or
// blended), optional 1x1 convolutions towards the residual stream and the head, and up to eight
// feature-wise modulations (FiLM) by the condition.
//
// Signals are column-major channels x frames matrices; a block of n frames is the first n columns.
// Allocation: construction and SetMaxBufferSize allocate; Process does not.

#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "model_runtime/activations.h"
#include "model_runtime/convolution.h"
#include "wavenet/params.h"
#include "wavenet/simd_kernels.h"

namespace nam
{
namespace wavenet
{
using ConstBlockRef = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
using BlockRef = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

//==============================================================================
/** Feature-wise modulation: y = scale(condition) * x (+ shift(condition)). */
class FiLM
{
public:
    FiLM (int condition_size, int target_channels, bool shift, int groups);

    /** Modulates the first num_frames columns of x (target_channels rows) into GetOutput(). */
    void Process (const ConstBlockRef& x, const ConstBlockRef& condition, int num_frames);
    /** Modulates x in place. */
    void ProcessInPlace (BlockRef x, const ConstBlockRef& condition, int num_frames);
    void SetMaxBufferSize (int max_frames);
    void SetWeights (const float*& cursor) { conv.SetWeights (cursor); }

    const Eigen::MatrixXf& GetOutput() const { return output; }

private:
    PointwiseConvolution conv;
    Eigen::MatrixXf output;
    int target_channels;
    bool shift;
};

//==============================================================================
/** output = primary(first half) * secondary(second half), per channel. */
class GatingActivation
{
public:
    /** Throws std::invalid_argument when channels < 1. */
    GatingActivation (nam::activations::ActivationPtr primary, nam::activations::ActivationPtr secondary, int channels);

    /** input: 2 x channels rows, output: channels rows (may be the first rows of the input). */
    void Apply (const ConstBlockRef& input, BlockRef output, int num_frames);
    void SetMaxBufferSize (int max_frames);

private:
    nam::activations::ActivationPtr primary, secondary;
    int channels;
    bool per_column;               // parameters that depend on the row need the column-by-column form
    Eigen::MatrixXf first, second; // channels x max frames scratch
};

/** output = (1 - w) * x + w * primary(x), w = secondary(second half), per channel. */
class BlendingActivation
{
public:
    BlendingActivation (nam::activations::ActivationPtr primary, nam::activations::ActivationPtr secondary, int channels);

    void Apply (const ConstBlockRef& input, BlockRef output, int num_frames);
    void SetMaxBufferSize (int max_frames);

private:
    nam::activations::ActivationPtr primary, secondary;
    int channels;
    bool per_column;
    Eigen::MatrixXf activated, weight; // channels x max frames scratch
};

//==============================================================================
class Layer
{
public:
    /** Throws std::invalid_argument on inconsistent parameters. */
    explicit Layer (const LayerParams& params);

    /** input: `channels` rows; condition: `condition_size` rows. When head_sum is given and the
        layer can add its head contribution to it on the way (saving a pass), it does so and
        returns true; otherwise the caller adds GetHeadContribution(). */
    bool Process (const ConstBlockRef& input, const Eigen::MatrixXf& condition, int num_frames,
                  Eigen::MatrixXf* head_sum = nullptr);
    void SetMaxBufferSize (int max_frames);
    void SetWeights (const float*& cursor);

    //==============================================================================
    // Chained processing inside a layer array whose layers all take the direct path: the first
    // layer's input is written with WriteInput, and each layer writes its residual output straight
    // into the next layer's input history (the last one into final_output, channels x n), so no
    // residual matrix is copied between layers. GetResidualOutput() is not updated then.
    /** True when the layer keeps its own input history (no FiLM, ungrouped full-form convolutions). */
    bool IsDirect() const { return direct; }
    void WriteInput (const ConstBlockRef& input, int num_frames);
    /** WriteInput of weights x input (a channels x inputs column-major matrix times input, whose
        columns are `stride` floats apart), computed straight into the history. */
    void WriteInputProduct (const float* weights, const float* input, int inputs, int stride, int num_frames);
    bool ProcessChained (const Eigen::MatrixXf& condition, int num_frames, Eigen::MatrixXf* head_sum, Layer* next,
                         float* final_output);

    const Eigen::MatrixXf& GetResidualOutput() const { return residual_output; }
    const Eigen::MatrixXf& GetHeadOutput() const { return head_output; }
    const Eigen::MatrixXf& GetPreActivation() const { return pre_activation; }
    /** True when the head contribution is GetPreActivation() itself (no head1x1, no gating). */
    bool HeadFromPreActivation() const { return head_from_pre_activation; }
    /** The head contribution of the last block (head width rows). */
    const Eigen::MatrixXf& GetHeadContribution() const { return head_from_pre_activation ? pre_activation : head_output; }
    DilatedConvolution& GetConv() { return conv; }
    const DilatedConvolution& GetConv() const { return conv; }

    //==============================================================================
    // The state carried from block to block (the history of the layer's input), for the model's prewarm.
    /** True when a steady-state frame has been captured since the weights were set. */
    bool HasSteadyState() const;
    /** Remembers the newest input frame as the steady state. */
    void SnapshotSteadyState();
    /** Fills the whole input history with the remembered frame. */
    void RestoreSteadyState();

private:
    bool processDirect (const ConstBlockRef& input, const Eigen::MatrixXf& condition, int num_frames,
                        Eigen::MatrixXf* head_sum);
    /** A run of the block's frames in the input history: written at `column` and, when
        `mirror` is not 0, also `mirror` columns further (the ring's mirror copy). */
    struct HistoryRun
    {
        int frame;  // first frame of the block that goes here
        int column; // history column it goes to (up to max_frames past the ring's end)
        int count;
        int mirror;
    };
    /** Where the next n input frames go: one contiguous stretch from the write position, which may
        reach into the mirror columns, split where the second copy changes (at most three runs). */
    int historyRuns (int num_frames, HistoryRun (&runs)[3]) const;
    void advanceHistory (int num_frames) { write_position = (write_position + num_frames) & (history_length - 1); }
    void writeHistory (const ConstBlockRef& input, int num_frames);
    bool computeDirect (const Eigen::MatrixXf& condition, int num_frames, Eigen::MatrixXf* head_sum, Layer* next,
                        float* output);

    DilatedConvolution conv;
    PointwiseConvolution input_mixin;
    std::unique_ptr<PointwiseConvolution> layer1x1;
    std::unique_ptr<PointwiseConvolution> head1x1;
    Eigen::MatrixXf pre_activation;
    Eigen::MatrixXf residual_output;
    Eigen::MatrixXf head_output;
    nam::activations::ActivationPtr activation;
    GatingMode gating_mode;
    int bottleneck;
    int channels;
    int conv_width;
    int head_width;
    bool head_from_pre_activation;
    std::unique_ptr<GatingActivation> gating_activation;
    std::unique_ptr<BlendingActivation> blending_activation;
    std::unique_ptr<FiLM> conv_pre_film, conv_post_film, input_mixin_pre_film, input_mixin_post_film,
        activation_pre_film, activation_post_film, layer1x1_post_film, head1x1_post_film;

    // Direct path (no FiLM, ungrouped full-form convolutions): the layer keeps its own input
    // history, a power-of-two ring followed by max-block mirror columns so that every tap reads
    // one contiguous run, and computes convolution + mix-in and layer1x1 + residual with the
    // product kernels. Writers store each column of the ring's first max-block columns twice (and
    // each column written past the ring's end also at its place in the ring), so the mirror is
    // never copied. The weights stay in `conv`, `input_mixin` and `layer1x1`.
    bool direct = false;
    bool activation_is_tanh = false; // computed by the kernels' own vectorised tanh
    int kernel_size = 1;
    int dilation = 1;
    int look_back = 0;
    int max_frames = 0;
    int history_length = 0;
    int write_position = 0;
    std::vector<float> history;
    std::vector<float> steady_state;
    bool has_steady_state = false;
    std::vector<int> tap_columns;
    std::vector<kernels::ProductTerm> terms; // sized at construction: taps + mix-in
};
} // namespace wavenet
} // namespace nam
