#pragma once

// Partitioned FFT convolution for long impulse responses, with no added latency.
//
// The first H taps of each response are convolved directly (a dot product per sample); the rest
// is split into stages of growing block size B whose products are computed in the frequency
// domain (FFTW real transforms, planned by the constructor). A non-immediate stage spreads the
// (B + 1) x P complex multiply-adds of one input block evenly over the B samples that follow it,
// products with the older partitions first; the block's own forward transform is made part way
// through and its inverse transform at the end, so the large transforms of the stages land in
// different audio blocks. The output equals the direct convolution
// sample for sample, with no added latency.
//
// Threading: built on the thread that resets the owning model (FFTW plans are made there, never
// on the audio thread); processed on one audio thread at a time. No locks. Allocation: only the
// constructor allocates; Clear, RunStageWork and Process never do.

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Dense>

#include "model_runtime/real_fft.h"

namespace nam
{
//==============================================================================
/** Path choice of a Linear model by receptive field. Each row is
    {largest receptive field, kind (1 direct, 2 partitioned), head block, largest partition};
    a receptive field uses the first row whose largest receptive field is at least it. */
inline constexpr std::int32_t kLinearDispatchTable[7][4] = {
    { 1024, 1, 128, 256 },
    { 2048, 2, 128, 512 },
    { 4096, 2, 128, 1024 },
    { 8192, 2, 128, 2048 },
    { 48000, 2, 64, 4096 },
    { 240000, 2, 64, 8192 },
    { 2147483647, 2, 64, 8192 },
};

/** The dispatch row for a receptive field (the last row catches everything). */
const std::int32_t* linear_dispatch_row (int receptive_field);

/** One stage of a PartitionedConvolver: `partitions` blocks of `block` taps from tap `offset`. */
struct PartitionedStagePlan
{
    int offset = 0;
    int block = 0;
    int partitions = 0;
};

/** The stages a PartitionedConvolver makes for receptive_field taps after a direct head of
    head_length taps: block H for up to three partitions, then doubling blocks of two partitions,
    and one stage of the largest partition size that takes every remaining tap. */
std::vector<PartitionedStagePlan> plan_partitioned_stages (int receptive_field, int head_length,
                                                           int largest_partition);

//==============================================================================
class PartitionedConvolver
{
public:
    /** One convolution path: input history, impulse response and output channel it adds into. */
    struct Pair
    {
        int input_channel = 0;
        int response = 0;
        int output_channel = 0;
    };

    /** Per channel pair state of one stage. */
    struct ChannelState
    {
        AlignedFloats input_block;   // 2B, being filled; [B, 2B) stays zero
        AlignedFloats pending_input; // 2B, the block whose products are in progress
        AlignedFloats spectra;       // P planar half spectra (see Stage)
        AlignedFloats accumulator;   // one planar half spectrum
        AlignedFloats time_block;    // 2B
        bool transformed = false;    // the pending block's spectrum is in `spectra`
        int fill = 0;
        int next_slot = 0;
        int newest = 0;
        std::uint64_t progress = 0;
        int calls_left = 0;
        std::int64_t block_start = 0;
        bool pending = false;
        int cursor_step = 0; // unit `progress` as (step, bin), so no division is needed; step s works on
        int cursor_bin = 0;  // partition s + 1, the last step on partition 0 (the pending block itself)
    };

    /** One block size: covers taps [offset, offset + partitions x block) of every response.
        Spectra are stored planar so the complex multiply-adds vectorise without shuffles: a
        spectrum is `bins` real parts at 0 and `bins` imaginary parts at `spectrum_stride`, and
        occupies 2 x spectrum_stride floats (aligned). */
    struct Stage
    {
        std::unique_ptr<RealFft> fft;
        int offset = 0;
        int block = 0;
        int fft_size = 0;
        int bins = 0;
        int spectrum_stride = 0;
        int partitions = 0;
        int forward_call = 0; // the call of a pending block that makes its forward transform
        bool immediate = false;
        std::vector<AlignedFloats> ir_spectra; // per response: P planar spectra, scaled by 1 / fft_size
        std::vector<ChannelState> channels;    // per pair
        // End of the work done by each call of a pending block (index: calls made so far); the
        // shares depend only on the stage's size, so they are computed once at build time.
        std::vector<std::uint64_t> call_ends;
    };

    //==============================================================================
    /** Builds the stages for responses of receptive_field taps each (all responses the same
        length) and clears all state. head_block and largest_partition come from the dispatch
        row. Allocates. */
    PartitionedConvolver (const std::vector<std::vector<float>>& responses,
                          int receptive_field,
                          int head_block,
                          int largest_partition,
                          std::vector<Pair> pairs);

    /** Back to the state right after construction, without reallocating. */
    void Clear();

    /** Advances stage `stage` of pair `pair` by one call's share of its pending work. */
    void RunStageWork (int stage, int pair);

    /** Computes num_frames output samples. histories are the model's input histories holding the
        new block from input_index on (and at least H - 1 samples of look-back before it);
        head_kernels[r] is response r's first H taps reversed; biases has one value per output
        channel. Every output channel is overwritten. */
    void Process (const std::vector<std::vector<float>>& histories,
                  int input_index,
                  const std::vector<Eigen::VectorXf>& head_kernels,
                  const std::vector<float>& biases,
                  float** output,
                  int num_frames) noexcept;

    //==============================================================================
    int GetHeadLength() const { return head_length; }
    int GetRingLength() const { return ring_length; }
    std::int64_t GetSampleCounter() const { return sample_counter; }
    const std::vector<Stage>& GetStages() const { return stages; }

private:
    void TriggerBlock (Stage& stage, ChannelState& ch, int pair, std::int64_t sample);
    /** Does the work of `calls` consecutive per-sample calls (stopping when the block completes). */
    void StageWork (Stage& stage, ChannelState& ch, int pair, int calls) noexcept;

    /** Most samples the output side handles at once (the head sums' scratch size). */
    static constexpr int kMaxStretch = 256;

    int head_length = 0;
    int ring_length = 0;
    std::int64_t sample_counter = 0;
    int ring_position = 0; // sample_counter mod ring_length
    std::vector<Stage> stages;
    std::vector<std::vector<float>> output_rings;
    std::vector<Pair> pairs;
    AlignedFloats head_sums; // one stretch of head outputs
};
} // namespace nam
