#include "model_runtime/partitioned_convolver.h"

#include <algorithm>

namespace nam
{
const std::int32_t* linear_dispatch_row (int receptive_field)
{
    for (const auto& row : kLinearDispatchTable)
        if (row[0] >= receptive_field)
            return row;
    return kLinearDispatchTable[6];
}

std::vector<PartitionedStagePlan> plan_partitioned_stages (int rf, int head_length, int largest_partition)
{
    std::vector<PartitionedStagePlan> plan;
    int offset = head_length;
    int block = head_length;
    while (offset < rf && block > 0)
    {
        // Up to three partitions in the first stage, every remaining tap at the largest partition
        // size, else up to two.
        const int remaining_blocks = static_cast<int> ((static_cast<std::int64_t> (rf) - offset + block - 1) / block);
        int partitions = std::min (remaining_blocks, 2);
        if (plan.empty())
            partitions = std::min (remaining_blocks, 3);
        else if (block == largest_partition)
            partitions = remaining_blocks;
        plan.push_back ({ offset, block, partitions });

        offset = static_cast<int> (std::min<std::int64_t> (
            static_cast<std::int64_t> (offset) + static_cast<std::int64_t> (partitions) * block, 2147483647));
        if (block < largest_partition)
            block = std::min (2 * block, largest_partition);
    }
    return plan;
}

namespace
{
// acc[j] += a[j] x b[j] for `count` complex values held planar: the real parts at p, the
// imaginary parts at p + stride.
inline void multiplyAccumulate (float* __restrict acc, const float* __restrict a, const float* __restrict b,
                                size_t stride, int count) noexcept
{
    float* __restrict acc_im = acc + stride;
    const float* __restrict a_im = a + stride;
    const float* __restrict b_im = b + stride;
    for (int j = 0; j < count; ++j)
    {
        const float ar = a[j], ai = a_im[j], br = b[j], bi = b_im[j];
        acc[j] += ar * br - ai * bi;
        acc_im[j] += ar * bi + ai * br;
    }
}

inline int positiveModulo (std::int64_t value, int modulus) noexcept
{
    const auto r = static_cast<int> (value % modulus);
    return r < 0 ? r + modulus : r;
}

void clearChannel (PartitionedConvolver::ChannelState& ch, const PartitionedConvolver::Stage& stage)
{
    std::fill (ch.input_block.begin(), ch.input_block.end(), 0.0f);
    std::fill (ch.pending_input.begin(), ch.pending_input.end(), 0.0f);
    std::fill (ch.spectra.begin(), ch.spectra.end(), 0.0f);
    std::fill (ch.accumulator.begin(), ch.accumulator.end(), 0.0f);
    std::fill (ch.time_block.begin(), ch.time_block.end(), 0.0f);
    // Non-immediate stages start half a block in, so the block ends (and their transforms) of
    // the different stages fall on different samples.
    ch.fill = stage.immediate ? 0 : stage.block / 2;
    ch.transformed = false;
    ch.next_slot = 0;
    ch.newest = 0;
    ch.progress = 0;
    ch.calls_left = 0;
    ch.block_start = 0;
    ch.pending = false;
    ch.cursor_step = 0;
    ch.cursor_bin = 0;
}

int callsPerBlock (const PartitionedConvolver::Stage& stage)
{
    return stage.immediate ? 1 : stage.block;
}

using Stage = PartitionedConvolver::Stage;

/** A stage's sizes and its transform, planned here. */
Stage makeStage (int offset, int block, int partitions, bool immediate)
{
    Stage stage;
    stage.fft = std::make_unique<RealFft> (2 * block);
    stage.offset = offset;
    stage.block = block;
    stage.fft_size = 2 * block;
    stage.bins = block + 1;
    stage.spectrum_stride = stage.fft->GetSpectrumStride();
    stage.partitions = partitions;
    stage.immediate = immediate;
    return stage;
}

/** The spectra of the stage's partitions of every response (the first rf taps of each). */
void transformResponses (Stage& stage, const std::vector<std::vector<float>>& responses, int rf)
{
    // The inverse transforms are not scaled: 1 / fft_size goes into the response spectra.
    const auto spectrum_size = 2 * static_cast<size_t> (stage.spectrum_stride);
    const float scale = 1.0f / static_cast<float> (stage.fft_size);
    AlignedFloats padded (static_cast<size_t> (stage.fft_size));
    stage.ir_spectra.resize (responses.size());
    for (size_t r = 0; r < responses.size(); ++r)
    {
        auto& spectra = stage.ir_spectra[r];
        spectra.assign (static_cast<size_t> (stage.partitions) * spectrum_size, 0.0f);
        for (int p = 0; p < stage.partitions; ++p)
        {
            std::fill (padded.begin(), padded.end(), 0.0f);
            const std::int64_t first =
                static_cast<std::int64_t> (stage.offset) + static_cast<std::int64_t> (p) * stage.block;
            const std::int64_t count = std::min<std::int64_t> (stage.block, rf - first);
            if (count > 0)
                std::transform (responses[r].data() + first, responses[r].data() + first + count, padded.data(),
                                [scale] (float h) { return h * scale; });
            float* spectrum = spectra.data() + static_cast<size_t> (p) * spectrum_size;
            stage.fft->Forward (padded.data(), spectrum);
        }
    }
}

/** When a pending block's forward transform is made, and how much of its work each call does. */
void scheduleWork (Stage& stage)
{
    // The forward transform of a block: at the first call when the block is its only
    // partition, else a quarter of the way through, before the products that need it (they
    // start at (P - 1) / P >= 1/2 of the way). Blocks end at odd multiples of B / 2, so a
    // stage's inverse transforms fall on odd multiples of B / 2 and its forward transforms on
    // odd multiples of B / 4: the largest transforms of the different stages never meet.
    stage.forward_call = stage.partitions == 1 || stage.immediate ? 0 : callsPerBlock (stage) / 4;

    // Each call does ceil(remaining units / remaining calls).
    const std::uint64_t total =
        static_cast<std::uint64_t> (stage.bins) * static_cast<std::uint64_t> (stage.partitions);
    std::uint64_t progress = 0;
    for (int calls_left = callsPerBlock (stage); calls_left > 0; --calls_left)
    {
        const auto calls = static_cast<std::uint64_t> (calls_left);
        progress = std::min (progress + (total - progress + calls - 1) / calls, total);
        stage.call_ends.push_back (progress);
    }
}

/** The planned stages (see plan_partitioned_stages), made and their response spectra transformed. */
std::vector<Stage> buildStages (const std::vector<std::vector<float>>& responses, int rf, int head_length,
                                int largest_partition)
{
    std::vector<Stage> stages;
    for (const auto& planned : plan_partitioned_stages (rf, head_length, largest_partition))
    {
        Stage stage = makeStage (planned.offset, planned.block, planned.partitions, stages.empty());
        transformResponses (stage, responses, rf);
        scheduleWork (stage);
        stages.push_back (std::move (stage));
    }
    return stages;
}

/** Every pair's state of the stage, allocated and cleared. */
void allocateChannels (Stage& stage, size_t pair_count)
{
    stage.channels.resize (pair_count);
    const auto spectrum_size = 2 * static_cast<size_t> (stage.spectrum_stride);
    for (auto& ch : stage.channels)
    {
        ch.input_block.assign (static_cast<size_t> (stage.fft_size), 0.0f);
        ch.pending_input.assign (static_cast<size_t> (stage.fft_size), 0.0f);
        ch.spectra.assign (static_cast<size_t> (stage.partitions) * spectrum_size, 0.0f);
        ch.accumulator.assign (spectrum_size, 0.0f);
        ch.time_block.assign (static_cast<size_t> (stage.fft_size), 0.0f);
        clearChannel (ch, stage);
    }
}
} // namespace

//==============================================================================
PartitionedConvolver::PartitionedConvolver (const std::vector<std::vector<float>>& responses,
                                            int receptive_field,
                                            int head_block,
                                            int largest_partition,
                                            std::vector<Pair> pairs_)
    : pairs (std::move (pairs_))
{
    const int rf = std::max (receptive_field, 0);
    head_length = std::min (head_block, rf);
    sample_counter = 0;
    stages = buildStages (responses, rf, head_length, largest_partition);

    int largest_block = head_length;
    for (auto& stage : stages)
    {
        largest_block = std::max (largest_block, stage.block);
        allocateChannels (stage, pairs.size());
    }

    // A response with no taps still gets a (silent) ring so that the per-sample read is valid.
    ring_length = 4 * std::max (largest_block, 1);
    output_rings.assign (pairs.size(), std::vector<float> (static_cast<size_t> (ring_length), 0.0f));
    head_sums.assign (static_cast<size_t> (kMaxStretch), 0.0f);
}

void PartitionedConvolver::Clear()
{
    sample_counter = 0;
    ring_position = 0;
    for (auto& ring : output_rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    for (auto& stage : stages)
        for (auto& ch : stage.channels)
            clearChannel (ch, stage);
}

//==============================================================================
void PartitionedConvolver::RunStageWork (int stage_index, int pair_index)
{
    Stage& stage = stages[static_cast<size_t> (stage_index)];
    ChannelState& ch = stage.channels[static_cast<size_t> (pair_index)];
    if (ch.pending)
        StageWork (stage, ch, pair_index, 1);
}

void PartitionedConvolver::StageWork (Stage& stage, ChannelState& ch, int pair_index, int calls) noexcept
{
    // `calls` consecutive per-sample calls done at once: the same units, in the same order.
    const int calls_left = std::max (ch.calls_left, 1);
    calls = std::min (std::max (calls, 1), calls_left);
    const int calls_made = callsPerBlock (stage) - calls_left;
    const std::uint64_t end = stage.call_ends[static_cast<size_t> (std::max (calls_made + calls - 1, 0))];
    const std::uint64_t total = stage.call_ends.back();
    const auto bins = static_cast<size_t> (stage.bins);
    const auto stride = static_cast<size_t> (stage.spectrum_stride);
    const int last_step = stage.partitions - 1;

    auto transform = [&] {
        stage.fft->Forward (ch.pending_input.data(), ch.spectra.data() + static_cast<size_t> (ch.newest) * 2 * stride);
        ch.transformed = true;
    };
    if (! ch.transformed && calls_made + calls > stage.forward_call)
        transform();

    const auto& ir = stage.ir_spectra[static_cast<size_t> (pairs[static_cast<size_t> (pair_index)].response)];
    auto units = end - ch.progress;
    while (units > 0)
    {
        // Steps 0 .. P - 2 work on partitions 1 .. P - 1 (older input blocks, whose spectra are
        // known); the last step on partition 0, the pending block, which needs its transform.
        const int partition = ch.cursor_step == last_step ? 0 : ch.cursor_step + 1;
        if (partition == 0 && ! ch.transformed)
            transform();
        const auto count = static_cast<int> (std::min<std::uint64_t> (bins - static_cast<size_t> (ch.cursor_bin), units));
        int slot = ch.newest - partition;
        if (slot < 0)
            slot += stage.partitions;
        multiplyAccumulate (ch.accumulator.data() + ch.cursor_bin,
                            ch.spectra.data() + static_cast<size_t> (slot) * 2 * stride + static_cast<size_t> (ch.cursor_bin),
                            ir.data() + static_cast<size_t> (partition) * 2 * stride + static_cast<size_t> (ch.cursor_bin),
                            stride, count);
        units -= static_cast<std::uint64_t> (count);
        ch.cursor_bin += count;
        if (ch.cursor_bin == stage.bins)
        {
            ch.cursor_bin = 0;
            ++ch.cursor_step;
        }
    }
    ch.progress = end;
    ch.calls_left -= calls;

    if (ch.progress == total)
    {
        stage.fft->Inverse (ch.accumulator.data(), ch.time_block.data());

        // Overlap-add the 2B - 1 samples of the linear convolution into the ring, in at most two
        // contiguous runs.
        auto& ring = output_rings[static_cast<size_t> (pair_index)];
        const int count = stage.fft_size - 1;
        const int start = positiveModulo (ch.block_start + stage.offset, ring_length);
        const int first_run = std::min (count, ring_length - start);
        for (int i = 0; i < first_run; ++i)
            ring[static_cast<size_t> (start + i)] += ch.time_block[static_cast<size_t> (i)];
        for (int i = first_run; i < count; ++i)
            ring[static_cast<size_t> (i - first_run)] += ch.time_block[static_cast<size_t> (i)];
        ch.pending = false;
    }
}

void PartitionedConvolver::TriggerBlock (Stage& stage, ChannelState& ch, int pair_index, std::int64_t sample)
{
    // The filled block becomes the pending one; the old pending buffer (zero above B) is refilled.
    ch.newest = ch.next_slot;
    std::swap (ch.input_block, ch.pending_input);
    ch.transformed = false;
    std::fill (ch.accumulator.begin(), ch.accumulator.end(), 0.0f);
    ch.progress = 0;
    ch.cursor_step = 0;
    ch.cursor_bin = 0;
    ch.calls_left = callsPerBlock (stage);
    ch.next_slot = (ch.next_slot + 1) % stage.partitions;
    ch.block_start = sample - stage.block + 1;
    ch.pending = true;

    if (stage.immediate)
        StageWork (stage, ch, pair_index, 1);
}

void PartitionedConvolver::Process (const std::vector<std::vector<float>>& histories,
                                    int input_index,
                                    const std::vector<Eigen::VectorXf>& head_kernels,
                                    const std::vector<float>& biases,
                                    float** output,
                                    int num_frames) noexcept
{
    const int num_outputs = static_cast<int> (biases.size());
    const int H = head_length;

    // Per sample, every stage gets one call of work, then the output is read from the ring, then
    // the sample enters every stage's block (which may complete it). Within a stretch of at most
    // the smallest stage block, each stage completes at most one block, so the stage side is run
    // stage by stage over the stretch, merging its per-sample work calls between block ends; every
    // result still reaches the ring before the first sample that needs it, and the work done in
    // a stretch is exactly that of its samples.
    const int stretch = std::min (stages.empty() ? kMaxStretch : std::min (stages.front().block, kMaxStretch), ring_length);

    for (int first = 0; first < num_frames; first += stretch)
    {
        const int length = std::min (stretch, num_frames - first);

        for (int k = 0; k < static_cast<int> (pairs.size()); ++k)
        {
            const float* x = histories[static_cast<size_t> (pairs[static_cast<size_t> (k)].input_channel)].data()
                             + input_index + first;
            for (auto& stage : stages)
            {
                ChannelState& ch = stage.channels[static_cast<size_t> (k)];
                int j = 0;
                while (j < length)
                {
                    const int segment = std::min (length - j, stage.block - ch.fill);
                    if (ch.pending)
                        StageWork (stage, ch, k, segment);
                    std::copy_n (x + j, segment, ch.input_block.data() + ch.fill);
                    ch.fill += segment;
                    j += segment;
                    if (ch.fill == stage.block)
                    {
                        TriggerBlock (stage, ch, k, sample_counter + j - 1);
                        ch.fill = 0;
                    }
                }
            }
        }

        for (int c = 0; c < num_outputs; ++c)
            std::fill_n (output[c] + first, length, biases[static_cast<size_t> (c)]);

        for (int k = 0; k < static_cast<int> (pairs.size()); ++k)
        {
            const Pair& pair = pairs[static_cast<size_t> (k)];
            float* __restrict out = output[pair.output_channel] + first;

            // The head taps, one tap at a time over the whole stretch (so the loop vectorises
            // over output samples).
            if (H > 0)
            {
                float* __restrict sums = head_sums.data();
                std::fill_n (sums, length, 0.0f);
                const float* x = histories[static_cast<size_t> (pair.input_channel)].data() + input_index + first - H + 1;
                const float* kernel = head_kernels[static_cast<size_t> (pair.response)].data();
                for (int j = 0; j < H; ++j)
                {
                    const float h = kernel[j];
                    const float* __restrict xj = x + j;
                    for (int i = 0; i < length; ++i)
                        sums[i] += h * xj[i];
                }
                for (int i = 0; i < length; ++i)
                    out[i] += sums[i];
            }

            // The stages' overlap-added tails, cleared as they are read.
            float* ring = output_rings[static_cast<size_t> (k)].data();
            const int first_run = std::min (length, ring_length - ring_position);
            for (int i = 0; i < first_run; ++i)
            {
                out[i] += ring[ring_position + i];
                ring[ring_position + i] = 0.0f;
            }
            for (int i = first_run; i < length; ++i)
            {
                out[i] += ring[i - first_run];
                ring[i - first_run] = 0.0f;
            }
        }

        sample_counter += length;
        ring_position = (ring_position + length) % ring_length;
    }
}
} // namespace nam
