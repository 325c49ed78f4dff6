/*
 * Provides the convolution building blocks for model layers. SampleRingBuffer holds recent input
 * columns, with look_back columns of history kept in front of each write. DilatedConvolution reads
 * that history at fixed delays, one delay per tap, while PointwiseConvolution needs no history and
 * multiplies each frame by a single matrix. Both convolutions switch to a depthwise form when
 * inputs, outputs and groups are all equal; otherwise they hold dense matrices whose entries
 * outside each group stay zero. SetSize (or the constructor) must come before SetMaxBufferSize and
 * Process. SnapshotSteadyState and RestoreSteadyState let a caller refill the history with one
 * held input frame.
 */
#include "model_runtime/convolution.h"

#include <stdexcept>
#include <string>

namespace nam
{
namespace
{
// Refuses group counts that do not divide both widths, for example 6 inputs with 4 groups. A count
// below 1 is refused before any modulo is taken, so there is never a division by zero.
void check_groups (int in_channels, int out_channels, int groups)
{
    if (groups < 1)
        throw std::runtime_error ("numGroups (" + std::to_string (groups) + ") must be at least 1");
    if (in_channels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (in_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (out_channels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
}
} // namespace

//==============================================================================
void SampleRingBuffer::Reset (int channels, int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
    // The columns are look_back of history, one block, and look_back more for the wrap in Write;
    // for example, look_back 8 and max_buffer_size 64 give 80 columns. All start at zero, so early
    // delayed reads see silence.
    storage.setZero (channels, static_cast<Eigen::Index> (max_buffer_size_) + 2 * static_cast<Eigen::Index> (look_back));
    // Starting at look_back keeps any read with a delay up to look_back inside the matrix.
    write_index = look_back;
}

void SampleRingBuffer::Write (const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    // Example: look_back 2 and max_buffer_size 4 give 8 columns. Writing 4 frames at write_index 6
    // would overrun, so columns 4 and 5 move to columns 0 and 1, and the frames go to columns 2 to
    // 5.
    if (write_index + num_frames > storage.cols())
    {
        // The storage holds max_buffer_size + 2 x look_back columns, so the look_back columns copied
        // to the front never overlap their destination.
        if (look_back > 0)
            storage.leftCols (look_back) = storage.middleCols (write_index - look_back, look_back);
        write_index = look_back;
    }
    // Write leaves write_index at the first new frame, so a read with delay 0 returns exactly the
    // frames just written.
    if (num_frames > 0)
        storage.middleCols (write_index, num_frames) = input.leftCols (num_frames);
}

SampleRingBuffer::ConstColumns SampleRingBuffer::ReadView (int num_frames, int delay) const
{
    // Delay d returns num_frames columns starting d columns before write_index, which is each
    // frame's value d samples earlier. d must not exceed look_back.
    return storage.middleCols (write_index - delay, num_frames);
}

void SampleRingBuffer::CopyLastFrame (Eigen::VectorXf& frame) const
{
    if (write_index < 1 || storage.cols() == 0)
    {
        // Nothing has been written since the reset: the history is silence.
        frame.setZero (storage.rows());
        return;
    }
    // The column just before write_index is the most recent frame before the current position.
    frame = storage.col (write_index - 1);
}

void SampleRingBuffer::FillWithFrame (const Eigen::VectorXf& frame)
{
    // resize discards the old contents, but the next line overwrites every column anyway.
    if (frame.size() != storage.rows())
        storage.resize (frame.size(), storage.cols());
    // Every column holds the same frame, so a read at any delay returns it, as if this input had
    // been held forever.
    storage.colwise() = frame;
    write_index = look_back;
}

//==============================================================================
PointwiseConvolution::PointwiseConvolution (int in_channels, int out_channels, bool bias_, int groups_)
{
    check_groups (in_channels, out_channels, groups_);
    groups = groups_;
    // Depthwise form: each channel is scaled by its own weight with no mixing between channels,
    // for example 8 inputs, 8 outputs and 8 groups.
    is_depthwise = in_channels == groups_ && in_channels == out_channels;
    if (is_depthwise)
    {
        depthwise_channels = in_channels;
        depthwise_weight.setZero (in_channels);
        weight.resize (0, 0);
    }
    else
    {
        depthwise_channels = 0;
        // The matrix is zeroed first, so entries outside each group's diagonal block stay 0 after
        // SetWeights fills only those blocks.
        weight.setZero (out_channels, in_channels);
        depthwise_weight.resize (0);
    }
    do_bias = bias_;
    if (do_bias)
        bias.setZero (out_channels);
    else
        bias.resize (0);
}

int PointwiseConvolution::GetInChannels() const
{
    // In the depthwise form weight is 0 by 0, so the width comes from depthwise_channels.
    return is_depthwise ? depthwise_channels : static_cast<int> (weight.cols());
}

int PointwiseConvolution::GetOutChannels() const
{
    return is_depthwise ? depthwise_channels : static_cast<int> (weight.rows());
}

void PointwiseConvolution::SetMaxBufferSize (int max_buffer_size)
{
    // resize leaves the values unset; Process overwrites every column it returns.
    output.resize (GetOutChannels(), max_buffer_size);
}

void PointwiseConvolution::SetWeights (const float*& weights)
{
    if (is_depthwise)
    {
        for (int c = 0; c < depthwise_channels; ++c)
            depthwise_weight (c) = *weights++;
    }
    else
    {
        // Weights are read group by group, then output, then input. For example, with 4 inputs, 2
        // outputs and 2 groups, the first two weights go to (0,0) and (0,1), and the next two go
        // to (1,2) and (1,3).
        const int in_per_group = static_cast<int> (weight.cols()) / groups;
        const int out_per_group = static_cast<int> (weight.rows()) / groups;
        for (int g = 0; g < groups; ++g)
            for (int o = 0; o < out_per_group; ++o)
                for (int i = 0; i < in_per_group; ++i)
                    weight (g * out_per_group + o, g * in_per_group + i) = *weights++;
    }
    // Bias values follow all the matrix weights, one per output channel.
    if (do_bias)
        for (Eigen::Index o = 0; o < bias.size(); ++o)
            bias (o) = *weights++;
}

void PointwiseConvolution::SetWeights (float*& weights)
{
    // Adapter for callers holding a mutable pointer. It reads through a const cursor, then moves
    // the caller's pointer forward by the same count.
    const float* cursor = weights;
    SetWeights (cursor);
    weights += cursor - weights;
}

void PointwiseConvolution::Process (const Input& input, int num_frames)
{
    if (num_frames <= 0)
        return;
    // num_frames must not exceed the size given to SetMaxBufferSize, because output has only that
    // many columns.
    auto out = output.leftCols (num_frames);
    if (is_depthwise)
        out.array() = input.leftCols (num_frames).array().colwise() * depthwise_weight.array();
    else
        out.noalias() = weight * input.leftCols (num_frames);
    if (do_bias)
        out.colwise() += bias;
}

//==============================================================================
DilatedConvolution::DilatedConvolution (int in_channels, int out_channels, int kernel_size, bool bias_, int dilation_,
                                        int groups_)
{
    SetSize (in_channels, out_channels, kernel_size, bias_, dilation_, groups_);
}

void DilatedConvolution::SetSize (int in_channels, int out_channels, int kernel_size, bool bias_, int dilation_,
                                  int groups_)
{
    check_groups (in_channels, out_channels, groups_);
    groups = groups_;
    dilation = dilation_;
    // A negative kernel size is treated as zero taps.
    const int taps = kernel_size > 0 ? kernel_size : 0;
    is_depthwise = in_channels == groups_ && in_channels == out_channels;
    if (is_depthwise)
    {
        depthwise_channels = in_channels;
        depthwise_weights.assign (static_cast<size_t> (taps), Eigen::VectorXf::Zero (in_channels));
        weights.clear();
    }
    else
    {
        depthwise_channels = 0;
        // One out-by-in matrix per tap, zeroed, so entries outside each group stay 0.
        weights.assign (static_cast<size_t> (taps), Eigen::MatrixXf::Zero (out_channels, in_channels));
        depthwise_weights.clear();
    }
    if (bias_)
        bias.setZero (out_channels);
    else
        bias.resize (0);
    // The held frame is reset to silence, so RestoreSteadyState before any snapshot fills the
    // history with zeros.
    steady_state_frame.setZero (in_channels);
    has_steady_state = false;
}

void DilatedConvolution::SetWeights (const float*& cursor)
{
    const int taps = GetKernelSize();
    if (is_depthwise)
    {
        // Depthwise order: every tap of channel 0, then every tap of channel 1, and so on.
        for (int c = 0; c < depthwise_channels; ++c)
            for (int k = 0; k < taps; ++k)
                depthwise_weights[static_cast<size_t> (k)](c) = *cursor++;
    }
    else if (taps > 0)
    {
        const int in_per_group = GetInChannels() / groups;
        const int out_per_group = GetOutChannels() / groups;
        // Dense order is group, output, input, with the tap innermost. With 2 taps, each (output,
        // input) pair takes two consecutive values: tap 0, then tap 1.
        for (int g = 0; g < groups; ++g)
            for (int o = 0; o < out_per_group; ++o)
                for (int i = 0; i < in_per_group; ++i)
                    for (int k = 0; k < taps; ++k)
                        weights[static_cast<size_t> (k)](g * out_per_group + o, g * in_per_group + i) = *cursor++;
    }
    for (Eigen::Index o = 0; o < bias.size(); ++o)
        bias (o) = *cursor++;
    // Marks that no snapshot has been taken since these weights were loaded.
    has_steady_state = false;
}

void DilatedConvolution::SetWeights (float*& weights_)
{
    const float* cursor = weights_;
    SetWeights (cursor);
    weights_ += cursor - weights_;
}

void DilatedConvolution::SetSizeAndWeights (int in_channels, int out_channels, int kernel_size, int dilation_, bool bias_,
                                            int groups_, float*& weights_)
{
    SetSize (in_channels, out_channels, kernel_size, bias_, dilation_, groups_);
    SetWeights (weights_);
}

int DilatedConvolution::GetInChannels() const
{
    if (is_depthwise)
        return depthwise_channels;
    // With zero taps there are no matrices, so a non-depthwise layer then reports 0 channels.
    return weights.empty() ? 0 : static_cast<int> (weights.front().cols());
}

int DilatedConvolution::GetOutChannels() const
{
    if (is_depthwise)
        return depthwise_channels;
    return weights.empty() ? 0 : static_cast<int> (weights.front().rows());
}

int DilatedConvolution::GetKernelSize() const
{
    return static_cast<int> (is_depthwise ? depthwise_weights.size() : weights.size());
}

void DilatedConvolution::SetMaxBufferSize (int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
    const int taps = GetKernelSize();
    // Tap 0 reaches (taps - 1) x dilation samples back; for example, 3 taps at dilation 4 need 8
    // columns of history.
    input_buffer.SetLookBack (taps > 0 ? (taps - 1) * dilation : 0);
    // Reads the channel counts set by SetSize, and clears the history to silence.
    input_buffer.Reset (GetInChannels(), max_buffer_size_);
    output.setZero (GetOutChannels(), max_buffer_size_);
}

void DilatedConvolution::Process (const Input& input, int num_frames)
{
    if (num_frames <= 0)
        return;
    // The input is written before any tap reads, so the tap with delay 0 sees the current frames.
    input_buffer.Write (input, num_frames);

    auto out = output.leftCols (num_frames);
    out.setZero();
    const int taps = GetKernelSize();
    for (int k = 0; k < taps; ++k)
    {
        // Tap k lags by (taps - 1 - k) x dilation. With 2 taps and dilation 4, y[t] = W0 x[t-4] +
        // W1 x[t] + bias.
        const auto view = input_buffer.ReadView (num_frames, (taps - 1 - k) * dilation);
        if (is_depthwise)
            out.array() += view.array().colwise() * depthwise_weights[static_cast<size_t> (k)].array();
        else
            out.noalias() += weights[static_cast<size_t> (k)] * view;
    }
    if (bias.size() > 0)
        out.colwise() += bias;

    // Advance is called only after every tap has read this block.
    input_buffer.Advance (num_frames);
}

void DilatedConvolution::SnapshotSteadyState()
{
    input_buffer.CopyLastFrame (steady_state_frame);
    has_steady_state = true;
}

void DilatedConvolution::RestoreSteadyState()
{
    // Refills the whole history with the frame recorded by SnapshotSteadyState, or with the zeros
    // set by SetSize if no snapshot exists.
    input_buffer.FillWithFrame (steady_state_frame);
}
} // namespace nam
