#pragma once

// Channel-mixing layers of the convolutional models: a grouped 1x1 convolution and a grouped,
// dilated, causal 1-D convolution with its own input history.
//
// Signals are column-major float matrices, one row per channel and one column per frame; a block
// of n frames is the first n columns. Weights come from one flat list through a moving pointer.
// Allocation: constructors, SetSize, SetWeights and SetMaxBufferSize allocate; Process does not
// (num_frames must not exceed the last SetMaxBufferSize).

#include <Eigen/Dense>

#include <vector>

namespace nam
{
//==============================================================================
/** History of a layer's input frames: channels x (max_buffer_size + 2 x look_back) columns, so the
    look_back frames before a block are always readable and a rewind is one non-overlapping copy. */
class SampleRingBuffer
{
public:
    using ConstColumns = Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;

    /** Frames before the current block that must stay readable; set before Reset. */
    void SetLookBack (int look_back_) { look_back = look_back_; }
    int GetLookBack() const { return look_back; }

    /** storage := channels x (max_buffer_size + 2 x look_back) zeros; write_index := look_back. Allocates. */
    void Reset (int channels, int max_buffer_size);
    /** Copies num_frames input columns at write_index, rewinding first when they would not fit. */
    void Write (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    /** Columns write_index - delay .. write_index - delay + num_frames - 1 (delay <= look_back). */
    ConstColumns ReadView (int num_frames, int delay) const;
    /** write_index += num_frames. */
    void Advance (int num_frames) { write_index += num_frames; }
    /** frame := the newest written-and-advanced column (column write_index - 1). */
    void CopyLastFrame (Eigen::VectorXf& frame) const;
    /** Every column := frame (resizing the rows to its length first if needed); write_index := look_back. */
    void FillWithFrame (const Eigen::VectorXf& frame);

    int GetWriteIndex() const { return write_index; }
    int GetMaxBufferSize() const { return max_buffer_size; }
    int GetChannels() const { return static_cast<int> (storage.rows()); }
    const Eigen::MatrixXf& GetStorage() const { return storage; }

private:
    Eigen::MatrixXf storage;
    int write_index = 0;
    int look_back = 0;
    int max_buffer_size = 0;
};

//==============================================================================
/** Grouped 1x1 convolution: output = weight x input (+ bias) for every frame. When
    in_channels == out_channels == groups it is depthwise (one scale per channel). */
class PointwiseConvolution
{
public:
    using Input = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

    /** An empty 0 x 0 layer (to be replaced by assignment). */
    PointwiseConvolution() : PointwiseConvolution (0, 0, false, 1) {}
    /** Throws std::runtime_error "in_channels (<in>) must be divisible by numGroups (<groups>)"
        (then the same for out_channels). Weights and bias start at 0. */
    PointwiseConvolution (int in_channels, int out_channels, bool bias, int groups = 1);

    /** output := out_channels x max_buffer_size (contents not cleared). Allocates. */
    void SetMaxBufferSize (int max_buffer_size);
    /** Reads the weights (group, output, input order; depthwise: per channel) then the biases. */
    void SetWeights (const float*& weights);
    void SetWeights (float*& weights);
    /** input: in_channels x (at least num_frames) columns, any column stride. Fills the first
        num_frames columns of the output. */
    void Process (const Input& input, int num_frames);

    const Eigen::MatrixXf& GetOutput() const { return output; }
    Eigen::MatrixXf& GetOutput() { return output; }
    int GetInChannels() const;
    int GetOutChannels() const;
    int GetGroups() const { return groups; }
    bool IsDepthwise() const { return is_depthwise; }
    const Eigen::MatrixXf& GetWeight() const { return weight; }
    const Eigen::VectorXf& GetDepthwiseWeight() const { return depthwise_weight; }
    const Eigen::VectorXf& GetBias() const { return bias; }

private:
    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwise_weight;
    bool is_depthwise = false;
    int depthwise_channels = 0;
    Eigen::VectorXf bias;
    int groups = 1;
    Eigen::MatrixXf output;
    bool do_bias = false;
};

//==============================================================================
/** Grouped, dilated, causal convolution: output frame t = sum over taps k of
    W_k x input frame (t - (K - 1 - k) x dilation) + bias. Tap 0 is the oldest, the last tap sees the
    current frame. Keeps its input history across blocks. Depthwise when
    in_channels == out_channels == groups. */
class DilatedConvolution
{
public:
    using Input = Eigen::Ref<const Eigen::MatrixXf>;

    DilatedConvolution() = default;
    DilatedConvolution (int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups = 1);

    /** Sizes and zeroes every weight; throws the same divisibility errors as PointwiseConvolution. */
    void SetSize (int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups = 1);
    /** Reads the weights (group, output, input, then tap innermost; depthwise: per channel, then
        tap) then the biases; forgets any steady-state snapshot. */
    void SetWeights (const float*& weights);
    void SetWeights (float*& weights);
    /** SetSize then SetWeights (note: dilation before bias here). */
    void SetSizeAndWeights (int in_channels, int out_channels, int kernel_size, int dilation, bool bias, int groups,
                            float*& weights);
    /** Sizes and zeroes the history and the output. Allocates. */
    void SetMaxBufferSize (int max_buffer_size);
    /** input: in_channels x (at least num_frames) columns. Fills the first num_frames output columns. */
    void Process (const Input& input, int num_frames);

    /** Remembers the newest history frame as the steady state. */
    void SnapshotSteadyState();
    /** Fills the whole history with the remembered steady-state frame. */
    void RestoreSteadyState();
    bool HasSteadyState() const { return has_steady_state; }

    const Eigen::MatrixXf& GetOutput() const { return output; }
    Eigen::MatrixXf& GetOutput() { return output; }
    int GetInChannels() const;
    int GetOutChannels() const;
    int GetKernelSize() const;
    int GetDilation() const { return dilation; }
    int GetGroups() const { return groups; }
    bool IsDepthwise() const { return is_depthwise; }
    int GetMaxBufferSize() const { return max_buffer_size; }
    const std::vector<Eigen::MatrixXf>& GetTapWeights() const { return weights; }
    const std::vector<Eigen::VectorXf>& GetDepthwiseTapWeights() const { return depthwise_weights; }
    const Eigen::VectorXf& GetBias() const { return bias; }
    const SampleRingBuffer& GetInputBuffer() const { return input_buffer; }

private:
    std::vector<Eigen::MatrixXf> weights;
    std::vector<Eigen::VectorXf> depthwise_weights;
    bool is_depthwise = false;
    int depthwise_channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int groups = 1;
    SampleRingBuffer input_buffer;
    Eigen::VectorXf steady_state_frame;
    bool has_steady_state = false;
    Eigen::MatrixXf output;
    int max_buffer_size = 0;
};
} // namespace nam
