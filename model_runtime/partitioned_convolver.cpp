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
// accumulator[j] += a[j] x b[j] for `count` complex values, written out on the real and imaginary
// parts so that no library NaN/Inf recovery path is involved.
inline void multiplyAccumulate (std::complex<float>* accumulator,
                                const std::complex<float>* a,
                                const std::complex<float>* b,
                                int count) noexcept
{
    auto* acc = reinterpret_cast<float*> (accumulator);
    const auto* x = reinterpret_cast<const float*> (a);
    const auto* y = reinterpret_cast<const float*> (b);
    for (int j = 0; j < count; ++j)
    {
        const float ar = x[2 * j], ai = x[2 * j + 1];
        const float br = y[2 * j], bi = y[2 * j + 1];
        acc[2 * j] += ar * br - ai * bi;
        acc[2 * j + 1] += ar * bi + ai * br;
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
    std::fill (ch.spectra.begin(), ch.spectra.end(), std::complex<float> (0.0f, 0.0f));
    std::fill (ch.accumulator.begin(), ch.accumulator.end(), std::complex<float> (0.0f, 0.0f));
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

        std::vector<float> padded (static_cast<size_t> (stage.fft_size));
        stage.ir_spectra.resize (responses.size());
        for (size_t r = 0; r < responses.size(); ++r)
        {
            auto& spectra = stage.ir_spectra[r];
            spectra.assign (static_cast<size_t> (partitions) * static_cast<size_t> (stage.bins), {});
            for (int p = 0; p < partitions; ++p)
            {
                std::fill (padded.begin(), padded.end(), 0.0f);
                const std::int64_t first = static_cast<std::int64_t> (offset) + static_cast<std::int64_t> (p) * block;
                const std::int64_t count = std::min<std::int64_t> (block, rf - first);
                if (count > 0)
                    std::copy_n (responses[r].data() + first, count, padded.data());
                stage.fft->fwd (spectra.data() + static_cast<size_t> (p) * static_cast<size_t> (stage.bins), padded.data(), stage.fft_size);
            }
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
            ch.spectra.assign (static_cast<size_t> (stage.partitions) * static_cast<size_t> (stage.bins), {});
            ch.accumulator.assign (static_cast<size_t> (stage.bins), {});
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
    if (! ch.pending)
        return;

    const auto bins = static_cast<std::uint64_t> (stage.bins);
    const std::uint64_t total = bins * static_cast<std::uint64_t> (stage.partitions);
    const auto calls = static_cast<std::uint64_t> (std::max (ch.calls_left, 1));
    const std::uint64_t end = std::min (ch.progress + (total - ch.progress + calls - 1) / calls, total);

    const auto& ir = stage.ir_spectra[static_cast<size_t> (pairs[static_cast<size_t> (pair_index)].response)];
    std::uint64_t unit = ch.progress;
    while (unit < end)
    {
        const auto partition = static_cast<int> (unit / bins);
        const auto first_bin = static_cast<int> (unit % bins);
        const auto count = static_cast<int> (std::min<std::uint64_t> (bins - static_cast<std::uint64_t> (first_bin), end - unit));
        int slot = ch.newest - partition;
        if (slot < 0)
            slot += stage.partitions;
        multiplyAccumulate (ch.accumulator.data() + first_bin,
                            ch.spectra.data() + static_cast<size_t> (slot) * bins + first_bin,
                            ir.data() + static_cast<size_t> (partition) * bins + first_bin,
                            count);
        unit += static_cast<std::uint64_t> (count);
    }
    ch.progress = end;
    ch.calls_left -= 1;

    if (ch.progress == total)
    {
        stage.fft->inv (ch.time_block.data(), ch.accumulator.data(), stage.fft_size);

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

void PartitionedConvolver::TriggerBlock (int stage_index, int pair_index)
{
    Stage& stage = stages[static_cast<size_t> (stage_index)];
    ChannelState& ch = stage.channels[static_cast<size_t> (pair_index)];

    ch.newest = ch.next_slot;
    stage.fft->fwd (ch.spectra.data() + static_cast<size_t> (ch.newest) * static_cast<size_t> (stage.bins),
                    ch.input_block.data(),
                    stage.fft_size);
    std::fill (ch.accumulator.begin(), ch.accumulator.end(), std::complex<float> (0.0f, 0.0f));
    ch.progress = 0;
    ch.calls_left = stage.immediate ? 1 : stage.block;
    ch.next_slot = (ch.next_slot + 1) % stage.partitions;
    ch.block_start = sample_counter - stage.block + 1;
    ch.pending = true;
    std::fill_n (ch.input_block.begin(), stage.block, 0.0f);

    if (stage.immediate)
        RunStageWork (stage_index, pair_index);
}

void PartitionedConvolver::Process (const std::vector<std::vector<float>>& histories,
                                    int input_index,
                                    const std::vector<Eigen::VectorXf>& head_kernels,
                                    const std::vector<float>& biases,
                                    float** output,
                                    int num_frames) noexcept
{
    const int num_outputs = static_cast<int> (biases.size());
    const int num_stages = static_cast<int> (stages.size());
    const int H = head_length;

    for (int i = 0; i < num_frames; ++i)
    {
        for (int c = 0; c < num_outputs; ++c)
            output[c][i] = biases[static_cast<size_t> (c)];

        const int ring_position = positiveModulo (sample_counter, ring_length);

        for (int k = 0; k < static_cast<int> (pairs.size()); ++k)
        {
            const Pair& pair = pairs[static_cast<size_t> (k)];

            for (int s = 0; s < num_stages; ++s)
                RunStageWork (s, k);

            float& ring_slot = output_rings[static_cast<size_t> (k)][static_cast<size_t> (ring_position)];
            const float tail = ring_slot;
            ring_slot = 0.0f;

            const float* history = histories[static_cast<size_t> (pair.input_channel)].data();
            const int current = input_index + i;
            float head = 0.0f;
            if (H > 0)
                head = Eigen::Map<const Eigen::VectorXf> (history + current - H + 1, H)
                           .dot (head_kernels[static_cast<size_t> (pair.response)]);

            float& out = output[pair.output_channel][i];
            out = head + out + tail;

            const float x = history[current];
            for (int s = 0; s < num_stages; ++s)
            {
                ChannelState& ch = stages[static_cast<size_t> (s)].channels[static_cast<size_t> (k)];
                ch.input_block[static_cast<size_t> (ch.fill)] = x;
                if (++ch.fill == stages[static_cast<size_t> (s)].block)
                {
                    TriggerBlock (s, k);
                    ch.fill = 0;
                }
            }
        }

        ++sample_counter;
    }
}
} // namespace nam
