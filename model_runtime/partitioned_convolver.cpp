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

namespace
{
// acc[j] += a[j] x b[j] for `count` complex values held planar: the real parts at p, the
// imaginary parts at p + bins.
inline void multiplyAccumulate (float* __restrict acc, const float* __restrict a, const float* __restrict b,
                                size_t bins, int count) noexcept
{
    float* __restrict acc_im = acc + bins;
    const float* __restrict a_im = a + bins;
    const float* __restrict b_im = b + bins;
    for (int j = 0; j < count; ++j)
    {
        const float ar = a[j], ai = a_im[j], br = b[j], bi = b_im[j];
        acc[j] += ar * br - ai * bi;
        acc_im[j] += ar * bi + ai * br;
    }
}

// Interleaved half spectrum -> planar.
inline void deinterleave (const std::complex<float>* spectrum, float* planar, size_t bins) noexcept
{
    for (size_t j = 0; j < bins; ++j)
    {
        planar[j] = spectrum[j].real();
        planar[bins + j] = spectrum[j].imag();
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
    std::fill (ch.spectra.begin(), ch.spectra.end(), 0.0f);
    std::fill (ch.accumulator.begin(), ch.accumulator.end(), 0.0f);
    std::fill (ch.time_block.begin(), ch.time_block.end(), 0.0f);
    // Non-immediate stages start half a block in, so the block ends (and their transforms) of
    // the different stages fall on different samples.
    ch.fill = stage.immediate ? 0 : stage.block / 2;
    ch.next_slot = 0;
    ch.newest = 0;
    ch.progress = 0;
    ch.calls_left = 0;
    ch.block_start = 0;
    ch.pending = false;
    ch.cursor_partition = 0;
    ch.cursor_bin = 0;
}

int callsPerBlock (const PartitionedConvolver::Stage& stage)
{
    return stage.immediate ? 1 : stage.block;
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

    // Stages: block H for up to three partitions, then doubling blocks of two partitions, and
    // one stage of the largest partition size that takes every remaining tap.
    int offset = head_length;
    int block = head_length;
    while (offset < rf && block > 0)
    {
        const int remaining_blocks = static_cast<int> ((static_cast<std::int64_t> (rf) - offset + block - 1) / block);
        int partitions;
        if (stages.empty())
            partitions = std::min (remaining_blocks, 3);
        else if (block == largest_partition)
            partitions = remaining_blocks;
        else
            partitions = std::min (remaining_blocks, 2);

        Stage stage;
        stage.fft = std::make_unique<Eigen::FFT<float>>();
        stage.fft->SetFlag (Eigen::FFT<float>::HalfSpectrum);
        stage.offset = offset;
        stage.block = block;
        stage.fft_size = 2 * block;
        stage.bins = block + 1;
        stage.partitions = partitions;
        stage.immediate = stages.empty();

        const auto bins = static_cast<size_t> (stage.bins);
        std::vector<float> padded (static_cast<size_t> (stage.fft_size));
        stage.scratch.assign (bins, {});
        stage.ir_spectra.resize (responses.size());
        for (size_t r = 0; r < responses.size(); ++r)
        {
            auto& spectra = stage.ir_spectra[r];
            spectra.assign (static_cast<size_t> (partitions) * 2 * bins, 0.0f);
            for (int p = 0; p < partitions; ++p)
            {
                std::fill (padded.begin(), padded.end(), 0.0f);
                const std::int64_t first = static_cast<std::int64_t> (offset) + static_cast<std::int64_t> (p) * block;
                const std::int64_t count = std::min<std::int64_t> (block, rf - first);
                if (count > 0)
                    std::copy_n (responses[r].data() + first, count, padded.data());
                stage.fft->fwd (stage.scratch.data(), padded.data(), stage.fft_size);
                deinterleave (stage.scratch.data(), spectra.data() + static_cast<size_t> (p) * 2 * bins, bins);
            }
        }

        // Each call does ceil(remaining units / remaining calls).
        const std::uint64_t total = static_cast<std::uint64_t> (stage.bins) * static_cast<std::uint64_t> (partitions);
        std::uint64_t progress = 0;
        for (int calls_left = callsPerBlock (stage); calls_left > 0; --calls_left)
        {
            const auto calls = static_cast<std::uint64_t> (calls_left);
            progress = std::min (progress + (total - progress + calls - 1) / calls, total);
            stage.call_ends.push_back (progress);
        }

        stages.push_back (std::move (stage));

        offset = static_cast<int> (std::min<std::int64_t> (static_cast<std::int64_t> (offset) + static_cast<std::int64_t> (partitions) * block, 2147483647));
        if (block < largest_partition)
            block = std::min (2 * block, largest_partition);
    }

    int largest_block = head_length;
    for (auto& stage : stages)
    {
        largest_block = std::max (largest_block, stage.block);
        stage.channels.resize (pairs.size());
        for (auto& ch : stage.channels)
        {
            ch.input_block.assign (static_cast<size_t> (stage.fft_size), 0.0f);
            ch.spectra.assign (static_cast<size_t> (stage.partitions) * 2 * static_cast<size_t> (stage.bins), 0.0f);
            ch.accumulator.assign (2 * static_cast<size_t> (stage.bins), 0.0f);
            ch.time_block.assign (static_cast<size_t> (stage.fft_size), 0.0f);
            clearChannel (ch, stage);
        }
    }

    // A response with no taps still gets a (silent) ring so that the per-sample read is valid.
    ring_length = 4 * std::max (largest_block, 1);
    output_rings.assign (pairs.size(), std::vector<float> (static_cast<size_t> (ring_length), 0.0f));

    // Create the transform tables and scratch space of both directions now, not on the audio thread.
    for (auto& stage : stages)
    {
        std::vector<float> zeros (static_cast<size_t> (stage.fft_size), 0.0f);
        std::vector<std::complex<float>> spectrum (static_cast<size_t> (stage.bins));
        stage.fft->fwd (spectrum.data(), zeros.data(), stage.fft_size);
        stage.fft->inv (zeros.data(), spectrum.data(), stage.fft_size);
    }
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

    const auto& ir = stage.ir_spectra[static_cast<size_t> (pairs[static_cast<size_t> (pair_index)].response)];
    auto units = end - ch.progress;
    while (units > 0)
    {
        const auto count = static_cast<int> (std::min<std::uint64_t> (bins - static_cast<size_t> (ch.cursor_bin), units));
        int slot = ch.newest - ch.cursor_partition;
        if (slot < 0)
            slot += stage.partitions;
        multiplyAccumulate (ch.accumulator.data() + ch.cursor_bin,
                            ch.spectra.data() + static_cast<size_t> (slot) * 2 * bins + static_cast<size_t> (ch.cursor_bin),
                            ir.data() + static_cast<size_t> (ch.cursor_partition) * 2 * bins + static_cast<size_t> (ch.cursor_bin),
                            bins, count);
        units -= static_cast<std::uint64_t> (count);
        ch.cursor_bin += count;
        if (ch.cursor_bin == stage.bins)
        {
            ch.cursor_bin = 0;
            ++ch.cursor_partition;
        }
    }
    ch.progress = end;
    ch.calls_left -= calls;

    if (ch.progress == total)
    {
        for (size_t j = 0; j < bins; ++j)
            stage.scratch[j] = { ch.accumulator[j], ch.accumulator[bins + j] };
        stage.fft->inv (ch.time_block.data(), stage.scratch.data(), stage.fft_size);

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
    ch.newest = ch.next_slot;
    const auto bins = static_cast<size_t> (stage.bins);
    stage.fft->fwd (stage.scratch.data(), ch.input_block.data(), stage.fft_size);
    deinterleave (stage.scratch.data(), ch.spectra.data() + static_cast<size_t> (ch.newest) * 2 * bins, bins);
    std::fill (ch.accumulator.begin(), ch.accumulator.end(), 0.0f);
    ch.progress = 0;
    ch.cursor_partition = 0;
    ch.cursor_bin = 0;
    ch.calls_left = callsPerBlock (stage);
    ch.next_slot = (ch.next_slot + 1) % stage.partitions;
    ch.block_start = sample - stage.block + 1;
    ch.pending = true;
    std::fill_n (ch.input_block.begin(), stage.block, 0.0f);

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
    const int stretch = stages.empty() ? std::max (num_frames, 1) : stages.front().block;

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

        for (int i = first; i < first + length; ++i)
        {
            for (int c = 0; c < num_outputs; ++c)
                output[c][i] = biases[static_cast<size_t> (c)];

            for (int k = 0; k < static_cast<int> (pairs.size()); ++k)
            {
                const Pair& pair = pairs[static_cast<size_t> (k)];
                float& ring_slot = output_rings[static_cast<size_t> (k)][static_cast<size_t> (ring_position)];
                const float tail = ring_slot;
                ring_slot = 0.0f;

                float head = 0.0f;
                if (H > 0)
                    head = Eigen::Map<const Eigen::VectorXf> (histories[static_cast<size_t> (pair.input_channel)].data()
                                                                  + input_index + i - H + 1,
                                                              H)
                               .dot (head_kernels[static_cast<size_t> (pair.response)]);

                float& out = output[pair.output_channel][i];
                out = head + out + tail;
            }

            ++sample_counter;
            if (++ring_position == ring_length)
                ring_position = 0;
        }
    }
}
} // namespace nam
