/*
 * Runs one layer of the wavenet model: a dilated convolution of the input plus a pointwise mix-in
 * of the condition, then a plain, gated or blended activation, then optional 1x1 projections
 * towards the residual stream and the head, with up to eight optional FiLM modulations along the
 * way. Layers with no FiLM and only dense convolutions take a direct path that keeps past input
 * frames in a power-of-two ring with mirrored tail columns, so each kernel tap reads its frames as
 * one contiguous run. On that path a layer can write its residual straight into the next layer's
 * ring, so chained layers skip a copy. SetMaxBufferSize sizes all buffers and must run before
 * processing, and SetWeights draws weights from a shared cursor in a fixed order.
 */
#include "wavenet/layer.h"

#include <algorithm>
#include <typeinfo>
#include <stdexcept>
#include <string>

namespace nam
{
namespace wavenet
{
namespace
{
/** The whole-matrix form of a per-channel kind differs from its run form, so such kinds are
    applied one column (one frame of channels) at a time. */
bool needsColumnForm (const nam::activations::ActivationPtr& activation)
{
    // dynamic_cast also matches kinds derived from ActivationPReLU.
    return dynamic_cast<const nam::activations::ActivationPReLU*> (activation.get()) != nullptr;
}

// The block must have exactly `rows` rows, so frames are `rows` floats apart; for rows=4 and 3
// frames the whole form makes one call over 12 floats and the column form makes three calls of 4
// at offsets 0, 4 and 8.
void applyColumns (const nam::activations::Activation& activation, Eigen::MatrixXf& block, int rows, int num_frames,
                   bool per_column)
{
    if (! per_column)
    {
        activation.Apply (block.data(), rows * num_frames);
        return;
    }
    for (int j = 0; j < num_frames; ++j)
        activation.Apply (block.data() + (Eigen::Index) j * rows, rows);
}

// An Eigen resize to a new shape discards the contents, so a call with an unchanged shape keeps
// the existing storage and data.
void resizeIfNeeded (Eigen::MatrixXf& matrix, int rows, int cols)
{
    if (matrix.rows() != rows || matrix.cols() != cols)
        matrix.resize (rows, cols);
}
} // namespace

//==============================================================================
FiLM::FiLM (int condition_size, int target_channels_, bool shift_, int groups)
    : conv (condition_size, shift_ ? 2 * target_channels_ : target_channels_, true, groups),
      target_channels (target_channels_),
      shift (shift_)
{
}

void FiLM::SetMaxBufferSize (int max_frames)
{
    conv.SetMaxBufferSize (max_frames);
    resizeIfNeeded (output, target_channels, max_frames);
}

// The condition convolution yields t scale rows and, with shift, t more offset rows, so for t=3
// rows 0-2 scale x and rows 3-5 are added; the result fills the first num_frames columns of
// `output`.
void FiLM::Process (const ConstBlockRef& x, const ConstBlockRef& condition, int num_frames)
{
    conv.Process (condition, num_frames);
    const auto& p = conv.GetOutput();
    const int t = target_channels;
    auto y = output.leftCols (num_frames);
    if (shift)
        y = p.topLeftCorner (t, num_frames).cwiseProduct (x.leftCols (num_frames)) + p.block (t, 0, t, num_frames);
    else
        y = p.topLeftCorner (t, num_frames).cwiseProduct (x.leftCols (num_frames));
}

// Applies the same modulation but writes it back into x, for buffers that are modulated where they
// sit.
void FiLM::ProcessInPlace (BlockRef x, const ConstBlockRef& condition, int num_frames)
{
    conv.Process (condition, num_frames);
    const auto& p = conv.GetOutput();
    const int t = target_channels;
    auto target = x.leftCols (num_frames);
    if (shift)
        target = p.topLeftCorner (t, num_frames).cwiseProduct (target) + p.block (t, 0, t, num_frames);
    else
        target = p.topLeftCorner (t, num_frames).cwiseProduct (target);
}

//==============================================================================
GatingActivation::GatingActivation (nam::activations::ActivationPtr primary_, nam::activations::ActivationPtr secondary_,
                                    int channels_)
    : primary (std::move (primary_)), secondary (std::move (secondary_)), channels (channels_)
{
    if (channels < 1)
        throw std::invalid_argument ("GatingActivation: number of input channels must be positive");
    // Both halves use the column form as soon as either activation needs it.
    per_column = needsColumnForm (primary) || needsColumnForm (secondary);
}

void GatingActivation::SetMaxBufferSize (int max_frames)
{
    resizeIfNeeded (first, channels, max_frames);
    resizeIfNeeded (second, channels, max_frames);
}

// The input has 2*channels rows: the top half goes through primary, the bottom half through
// secondary, and the two are multiplied. The halves are copied out before output is written, so
// output may be the input's own top rows, as Layer passes it.
void GatingActivation::Apply (const ConstBlockRef& input, BlockRef output, int num_frames)
{
    const int b = channels;
    first.leftCols (num_frames) = input.topLeftCorner (b, num_frames);
    second.leftCols (num_frames) = input.block (b, 0, b, num_frames);
    applyColumns (*primary, first, b, num_frames, per_column);
    applyColumns (*secondary, second, b, num_frames, per_column);
    output.leftCols (num_frames) = first.leftCols (num_frames).cwiseProduct (second.leftCols (num_frames));
}

BlendingActivation::BlendingActivation (nam::activations::ActivationPtr primary_,
                                        nam::activations::ActivationPtr secondary_, int channels_)
    : primary (std::move (primary_)), secondary (std::move (secondary_)), channels (channels_)
{
    // Unlike GatingActivation nothing throws here; Apply returns with output untouched when
    // channels < 1.
    per_column = needsColumnForm (primary) || needsColumnForm (secondary);
}

void BlendingActivation::SetMaxBufferSize (int max_frames)
{
    resizeIfNeeded (activated, channels, max_frames);
    resizeIfNeeded (weight, channels, max_frames);
}

// The bottom half through secondary gives a weight w that blends the raw top half x with
// primary(x); for w=0.25, x=2 and primary(x)=1 the output is 0.75*2+0.25*1 = 1.75.
void BlendingActivation::Apply (const ConstBlockRef& input, BlockRef output, int num_frames)
{
    const int b = channels;
    if (b < 1)
        return;
    activated.leftCols (num_frames) = input.topLeftCorner (b, num_frames);
    weight.leftCols (num_frames) = input.block (b, 0, b, num_frames);
    applyColumns (*primary, activated, b, num_frames, per_column);
    applyColumns (*secondary, weight, b, num_frames, per_column);
    // The plain x is read from the input before the output (which may alias it) is written.
    for (int j = 0; j < num_frames; ++j)
        for (int r = 0; r < b; ++r)
        {
            const float w = weight (r, j);
            const float x = input (r, j);
            output (r, j) = (1.0f - w) * x + w * activated (r, j);
        }
}

//==============================================================================
Layer::Layer (const LayerParams& p)
    : gating_mode (p.gating_mode),
      bottleneck (p.bottleneck),
      channels (p.channels),
      conv_width (p.gating_mode == GatingMode::none ? p.bottleneck : 2 * p.bottleneck),
      head_width (p.head1x1.active ? p.head1x1.out_channels : p.bottleneck)
{
    // The convolution maps channels to conv_width, which is doubled for gated and blended modes
    // because their two halves are combined down to bottleneck rows; bottleneck 8 gated gives 16.
    conv.SetSize (p.channels, conv_width, p.kernel_size, true, p.dilation, p.groups_input);
    input_mixin = PointwiseConvolution (p.condition_size, conv_width, false, p.groups_input_mixin);
    activation = nam::activations::make_activation (p.activation);

    // layer1x1 maps the bottleneck activation back to `channels` rows for the residual stream.
    if (p.layer1x1.active)
        layer1x1 = std::make_unique<PointwiseConvolution> (p.bottleneck, p.channels, true, p.layer1x1.groups);
    else
    {
        // Without layer1x1 the residual is the input alone, and the constructor requires
        // bottleneck to equal channels.
        if (p.channels != p.bottleneck)
            throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (p.bottleneck)
                                         + ") must equal channels (" + std::to_string (p.channels) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    if (p.head1x1.active)
        head1x1 = std::make_unique<PointwiseConvolution> (p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");

    // Only with no head1x1 and no gating does the head come from pre_activation itself; in that
    // case Process leaves head_output unwritten.
    head_from_pre_activation = ! (p.head1x1.active || p.gating_mode != GatingMode::none);

    if (p.gating_mode == GatingMode::gated)
        gating_activation = std::make_unique<GatingActivation> (
            activation, nam::activations::make_activation (p.secondary_activation), p.bottleneck);
    else if (p.gating_mode == GatingMode::blended)
        blending_activation = std::make_unique<BlendingActivation> (
            activation, nam::activations::make_activation (p.secondary_activation), p.bottleneck);

    // Returns null for an inactive FiLM; `target` is the row count it modulates, which is
    // condition_size for input_mixin_pre_film because that FiLM scales the condition.
    auto make = [&] (const FiLMParams& film, int target) -> std::unique_ptr<FiLM> {
        if (! film.active)
            return nullptr;
        return std::make_unique<FiLM> (p.condition_size, target, film.shift, film.groups);
    };
    conv_pre_film = make (p.conv_pre_film, p.channels);
    conv_post_film = make (p.conv_post_film, conv_width);
    input_mixin_pre_film = make (p.input_mixin_pre_film, p.condition_size);
    input_mixin_post_film = make (p.input_mixin_post_film, conv_width);
    activation_pre_film = make (p.activation_pre_film, conv_width);
    activation_post_film = make (p.activation_post_film, p.bottleneck);
    // Post-FiLMs of the 1x1s are built only when the 1x1 exists; the checks above already threw
    // for the other case.
    if (layer1x1 != nullptr)
        layer1x1_post_film = make (p.layer1x1_post_film, p.channels);
    if (head1x1 != nullptr)
        head1x1_post_film = make (p.head1x1_post_film, head_width);

    bool any_film = false;
    for (auto* film : { &conv_pre_film, &conv_post_film, &input_mixin_pre_film, &input_mixin_post_film,
                        &activation_pre_film, &activation_post_film, &layer1x1_post_film, &head1x1_post_film })
        any_film = any_film || *film != nullptr;
    // The direct path is used only when no FiLM is active and every convolution is dense, because
    // computeDirect feeds raw weight matrices to the product kernels.
    direct = ! any_film && p.kernel_size >= 1 && p.groups_input == 1 && ! conv.IsDepthwise()
             && p.groups_input_mixin == 1 && ! input_mixin.IsDepthwise()
             && (layer1x1 == nullptr || (p.layer1x1.groups == 1 && ! layer1x1->IsDepthwise()));
    // typeid needs an exact match, so a class derived from ActivationTanh takes the general Apply
    // path.
    activation_is_tanh = activation != nullptr && typeid (*activation) == typeid (nam::activations::ActivationTanh);
    kernel_size = p.kernel_size;
    dilation = p.dilation;
    // Frames of past input a block needs before its first frame; kernel 3 with dilation 4 gives 8.
    look_back = (p.kernel_size - 1) * p.dilation;
    // One ProductTerm per kernel tap plus one for the condition mix-in.
    if (direct)
    {
        tap_columns.assign ((size_t) kernel_size, 0);
        terms.assign ((size_t) kernel_size + 1, kernels::ProductTerm {});
        steady_state.assign ((size_t) channels, 0.0f);
    }
}

bool Layer::HasSteadyState() const
{
    // The direct path keeps its own flag because its state is the ring rather than the
    // convolution's buffer.
    return direct ? has_steady_state : conv.HasSteadyState();
}

void Layer::SnapshotSteadyState()
{
    if (! direct)
    {
        conv.SnapshotSteadyState();
        return;
    }
    if (history_length > 0)
    {
        // The newest written column becomes the value every column takes on restore; before
        // SetMaxBufferSize, history_length is 0 and only the flag is set.
        const int column = (write_position - 1) & (history_length - 1);
        std::copy_n (history.data() + (size_t) column * (size_t) channels, channels, steady_state.data());
    }
    has_steady_state = true;
}

void Layer::RestoreSteadyState()
{
    if (! direct)
    {
        conv.RestoreSteadyState();
        return;
    }
    // Fills every ring column and mirror column with the snapshot and resets write_position to
    // where SetMaxBufferSize puts it.
    for (size_t i = 0; i < history.size(); i += (size_t) channels)
        std::copy_n (steady_state.data(), channels, history.data() + i);
    write_position = look_back & (history_length - 1);
}

// Splits writing n frames at write_position p into up to three runs of (first frame, column,
// count, mirror offset). With L=16, M=8, p=12, n=6, frames 0-3 go to columns 12-15 and frames 4-5
// go to mirror columns 16-17 and also to ring columns 0-1; with p=2 all six go to columns 2-7 and
// their mirrors 18-23. Returns the number of non-empty runs.
int Layer::historyRuns (int n, HistoryRun (&runs)[3]) const
{
    const int p = write_position, L = history_length, M = max_frames;
    // Columns below M are mirrored at +L; columns from L on belong at -L in the ring (L >= M).
    const int mirrored = p < M ? std::min (n, M - p) : 0;
    const int inside = std::max (mirrored, std::min (n, L - p));
    const HistoryRun all[3] = { { 0, p, mirrored, L }, { mirrored, p + mirrored, inside - mirrored, 0 }, { inside, p + inside, n - inside, -L } };
    int count = 0;
    for (const auto& run : all)
        if (run.count > 0)
            runs[count++] = run;
    return count;
}

void Layer::writeHistory (const ConstBlockRef& input, int n)
{
    const int c = channels;
    const auto stride = input.outerStride();
    HistoryRun runs[3];
    const int count = historyRuns (n, runs);
    for (int k = 0; k < count; ++k)
    {
        const auto& run = runs[k];
        // Each run is written at its column and, when mirror is non-zero, at the twin column too,
        // which keeps mirror column L+i equal to ring column i.
        for (const int column : { run.column, run.column + run.mirror })
        {
            float* destination = history.data() + (size_t) column * (size_t) c;
            for (int f = 0; f < run.count; ++f)
                for (int r = 0; r < c; ++r)
                    destination[(size_t) (f * c + r)] = input.data()[(run.frame + f) * stride + r];
            // The loop breaks here so a run with no mirror is written only once.
            if (run.mirror == 0)
                break;
        }
    }
    // The ring only advances after all runs are written, because historyRuns reads write_position.
    advanceHistory (n);
}

// Instead of copying frames, stores weights times `input` (inputs rows, stride floats per frame)
// into the ring, run by run, passing each run's mirror offset in floats (mirror columns times c).
void Layer::WriteInputProduct (const float* weights, const float* input, int inputs, int stride, int n)
{
    const int c = channels;
    HistoryRun runs[3];
    const int count = historyRuns (n, runs);
    for (int k = 0; k < count; ++k)
    {
        const auto& run = runs[k];
        const kernels::ProductTerm term { weights, input + (size_t) run.frame * (size_t) stride, inputs, stride };
        kernels::accumulate_products (c, run.count, nullptr, 0, nullptr, &term, 1,
                                      history.data() + (size_t) run.column * (size_t) c, c, (long) run.mirror * c);
    }
    advanceHistory (n);
}

void Layer::SetMaxBufferSize (int m)
{
    if (direct)
    {
        // history_length is the smallest power of two of at least m + look_back, so m=64 with
        // look_back=8 gives 128; wraparound then becomes `& (history_length - 1)`, which also maps
        // negative positions, e.g. -3 & 127 = 125.
        max_frames = m;
        history_length = 1;
        while (history_length < m + look_back)
            history_length *= 2;
        // The m columns past the ring hold the mirrors of its first m columns, so any run of up to
        // m frames starting inside the ring is contiguous.
        history.assign ((size_t) (history_length + m) * (size_t) channels, 0.0f);
        // Starting at look_back leaves look_back zeroed columns for the first block's earliest
        // taps.
        write_position = look_back & (history_length - 1);
    }
    else
        conv.SetMaxBufferSize (m);
    input_mixin.SetMaxBufferSize (m);
    resizeIfNeeded (pre_activation, conv_width, m);
    if (layer1x1 != nullptr)
        layer1x1->SetMaxBufferSize (m);
    resizeIfNeeded (residual_output, channels, m);
    resizeIfNeeded (head_output, head_width, m);
    if (head1x1 != nullptr)
        head1x1->SetMaxBufferSize (m);
    if (gating_activation != nullptr)
        gating_activation->SetMaxBufferSize (m);
    if (blending_activation != nullptr)
        blending_activation->SetMaxBufferSize (m);
    for (auto* film : { &conv_pre_film, &conv_post_film, &input_mixin_pre_film, &input_mixin_post_film,
                        &activation_pre_film, &activation_post_film, &layer1x1_post_film, &head1x1_post_film })
        if (*film != nullptr)
            (*film)->SetMaxBufferSize (m);
}

// Weights are consumed in a fixed order: conv, input_mixin, layer1x1, head1x1, then each active
// FiLM in the listed order. New weights invalidate any earlier steady-state snapshot.
void Layer::SetWeights (const float*& cursor)
{
    has_steady_state = false;
    conv.SetWeights (cursor);
    input_mixin.SetWeights (cursor);
    if (layer1x1 != nullptr)
        layer1x1->SetWeights (cursor);
    if (head1x1 != nullptr)
        head1x1->SetWeights (cursor);
    for (auto* film : { &conv_pre_film, &conv_post_film, &input_mixin_pre_film, &input_mixin_post_film,
                        &activation_pre_film, &activation_post_film, &layer1x1_post_film, &head1x1_post_film })
        if (*film != nullptr)
            (*film)->SetWeights (cursor);
}

bool Layer::processDirect (const ConstBlockRef& input, const Eigen::MatrixXf& condition, int n,
                           Eigen::MatrixXf* head_sum)
{
    // On the direct path the input is first stored in the ring, and the residual lands in
    // residual_output.
    writeHistory (input, n);
    return computeDirect (condition, n, head_sum, nullptr, residual_output.data());
}

// The layer's input must already be in its ring, written by WriteInput, WriteInputProduct or the
// previous layer's ProcessChained with this layer as `next`. The residual goes to next's ring, or
// to final_output when next is null.
bool Layer::ProcessChained (const Eigen::MatrixXf& condition, int n, Eigen::MatrixXf* head_sum, Layer* next,
                            float* final_output)
{
    return computeDirect (condition, n, head_sum, next, final_output);
}

void Layer::WriteInput (const ConstBlockRef& input, int n)
{
    writeHistory (input, n);
}

bool Layer::computeDirect (const Eigen::MatrixXf& condition, int n, Eigen::MatrixXf* head_sum, Layer* next,
                           float* output)
{
    // Runs after the block's frames were written, so they end just before write_position.
    const int mask = history_length - 1;
    // The block's own input frames: one contiguous run of the ring, thanks to the mirror columns.
    const float* input = history.data() + (size_t) ((write_position - n) & mask) * (size_t) channels;
    const auto& taps = conv.GetTapWeights();
    for (int k = 0; k < kernel_size; ++k)
    {
        // Tap k reads frames (kernel_size-1-k)*dilation earlier than the block; with kernel 3,
        // dilation 2, write_position 20 and n=4, taps 0, 1 and 2 start at columns 12, 14 and 16,
        // and the last tap is the input itself.
        const int column = (write_position - n - (kernel_size - 1 - k) * dilation) & mask;
        terms[(size_t) k] = { taps[(size_t) k].data(), history.data() + (size_t) column * (size_t) channels, channels,
                              channels };
    }
    // The mix-in term reads the condition frame by frame with a stride of its row count.
    terms[(size_t) kernel_size] = { input_mixin.GetWeight().data(), condition.data(), (int) condition.rows(),
                                    (int) condition.rows() };

    const int b = bottleneck;
    bool accumulated = false;
    // The fused path is possible only when the activation is a plain tanh and the head adds the
    // activated pre_activation rows into a head_sum shaped to match.
    if (gating_mode == GatingMode::none && activation_is_tanh && head_from_pre_activation && head_sum != nullptr
        && head_sum->rows() == conv_width)
    {
        // Convolution + mix-in, tanh and the head sum in one pass over each tile of frames.
        kernels::accumulate_products_tanh (conv_width, n, conv.GetBias().data(), terms.data(), kernel_size + 1,
                                           pre_activation.data(), conv_width, head_sum->data(), conv_width);
        // Tells the caller that head_sum already holds this layer's contribution.
        accumulated = true;
    }
    else
        kernels::accumulate_products (conv_width, n, nullptr, 0, conv.GetBias().data(), terms.data(), kernel_size + 1,
                                      pre_activation.data(), conv_width);

    if (! accumulated)
    {
        // Otherwise the summed pre_activation is activated here, leaving the result in its first
        // bottleneck rows.
        if (gating_mode == GatingMode::none && activation_is_tanh)
            kernels::tanh_in_place (pre_activation.data(), conv_width * n);
        else if (gating_mode == GatingMode::none)
            activation->Apply (pre_activation.data(), conv_width * n);
        else if (gating_mode == GatingMode::gated)
            gating_activation->Apply (pre_activation, pre_activation.topRows (b), n);
        else
            blending_activation->Apply (pre_activation, pre_activation.topRows (b), n);
    }

    // When head_from_pre_activation holds, head_output is not written and the head comes from
    // pre_activation.
    if (head1x1 != nullptr)
    {
        head1x1->Process (pre_activation.topRows (b), n);
        head_output.leftCols (n) = head1x1->GetOutput().leftCols (n);
    }
    else if (gating_mode != GatingMode::none)
        head_output.leftCols (n) = pre_activation.topLeftCorner (b, n);

    // Residual: input + layer1x1 (activation), written to `output` or straight into the next
    // layer's input history.
    auto residual = [&] (int frame, int count, float* destination, long mirror) {
        // The residual's plain input term is read from the ring, not from the caller's block.
        const float* x = input + (size_t) frame * (size_t) channels;
        if (layer1x1 != nullptr)
        {
            // The activated rows sit in the top b rows of pre_activation columns that are
            // conv_width floats apart.
            const kernels::ProductTerm mix { layer1x1->GetWeight().data(),
                                             pre_activation.data() + (size_t) frame * (size_t) conv_width, b,
                                             conv_width };
            kernels::accumulate_products (channels, count, x, channels, layer1x1->GetBias().data(), &mix, 1,
                                          destination, channels, mirror);
        }
        else
            for (long shift : { 0L, mirror })
            {
                // Without layer1x1 the input is copied as it is, to the destination and again at
                // the mirror offset when there is one.
                std::copy_n (x, (size_t) (count * channels), destination + shift);
                if (mirror == 0)
                    break;
            }
    };
    if (next == nullptr)
        residual (0, n, output, 0);
    else
    {
        HistoryRun runs[3];
        // The destination runs follow next's ring layout, so wraparound and mirror columns there
        // are kept consistent, and next's ring advances only after all runs are written.
        const int count = next->historyRuns (n, runs);
        for (int k = 0; k < count; ++k)
            residual (runs[k].frame, runs[k].count,
                      next->history.data() + (size_t) runs[k].column * (size_t) next->channels,
                      (long) runs[k].mirror * next->channels);
        next->advanceHistory (n);
    }
    // True only when the fused tanh path added into head_sum.
    return accumulated;
}

bool Layer::Process (const ConstBlockRef& input, const Eigen::MatrixXf& condition, int n, Eigen::MatrixXf* head_sum)
{
    if (direct)
        return processDirect (input, condition, n, head_sum);

    // 1-2: dilated convolution, optionally modulated before and after.
    if (conv_pre_film != nullptr)
    {
        conv_pre_film->Process (input, condition, n);
        conv.Process (conv_pre_film->GetOutput(), n);
    }
    else
        conv.Process (input, n);
    if (conv_post_film != nullptr)
        conv_post_film->ProcessInPlace (conv.GetOutput(), condition, n);

    // 3-4: the condition mix-in, optionally modulated before and after.
    if (input_mixin_pre_film != nullptr)
    {
        // The condition is modulated by itself before entering the mix-in.
        input_mixin_pre_film->Process (condition, condition, n);
        input_mixin.Process (input_mixin_pre_film->GetOutput(), n);
    }
    else
        input_mixin.Process (condition, n);
    if (input_mixin_post_film != nullptr)
        input_mixin_post_film->ProcessInPlace (input_mixin.GetOutput(), condition, n);

    // 5-6: the sum before the activation.
    pre_activation.leftCols (n) = conv.GetOutput().leftCols (n) + input_mixin.GetOutput().leftCols (n);
    if (activation_pre_film != nullptr)
        activation_pre_film->ProcessInPlace (pre_activation, condition, n);

    // 7: activation; its result occupies the first `bottleneck` rows of pre_activation.
    const int b = bottleneck;
    // Without gating the activation covers all conv_width rows, which then equals bottleneck.
    if (gating_mode == GatingMode::none)
        activation->Apply (pre_activation.data(), conv_width * n);
    else if (gating_mode == GatingMode::gated)
        gating_activation->Apply (pre_activation, pre_activation.topRows (b), n);
    else
        blending_activation->Apply (pre_activation, pre_activation.topRows (b), n);
    if (activation_post_film != nullptr)
        activation_post_film->ProcessInPlace (pre_activation.topRows (b), condition, n);

    // 8: towards the residual stream.
    if (layer1x1 != nullptr)
    {
        // Both 1x1s read only the first bottleneck rows, the activation result.
        layer1x1->Process (pre_activation.topRows (b), n);
        if (layer1x1_post_film != nullptr)
            layer1x1_post_film->ProcessInPlace (layer1x1->GetOutput(), condition, n);
    }

    // 9: towards the head.
    if (head1x1 != nullptr)
    {
        head1x1->Process (pre_activation.topRows (b), n);
        if (head1x1_post_film != nullptr)
            head1x1_post_film->ProcessInPlace (head1x1->GetOutput(), condition, n);
        head_output.leftCols (n) = head1x1->GetOutput().leftCols (n);
    }
    else if (gating_mode != GatingMode::none)
        head_output.leftCols (n) = pre_activation.topLeftCorner (b, n);

    // 10: residual.
    if (layer1x1 != nullptr)
        residual_output.leftCols (n) = input.leftCols (n) + layer1x1->GetOutput().leftCols (n);
    else
        residual_output.leftCols (n) = input.leftCols (n);
    // This path never touches head_sum, so it always reports false.
    return false;
}
} // namespace wavenet
} // namespace nam
