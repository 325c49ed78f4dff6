/*
 * Implements the thread-local default prewarm flag, the base DSP behaviour and Buffer's
 * per-channel input histories. Reset stores the rate, sizes buffers through the virtual
 * SetMaxBufferSize and may call Prewarm, which drives the virtual Process with silent blocks so a
 * derived model's state settles before real audio. For a Buffer-based model, UpdateBuffers grows
 * histories when needed, rewinds when the block would run past the end and copies the input at
 * input_buffer_index; the model then reads the block and its look-back and advances the index
 * itself.
 */
#include "model_runtime/dsp.h"

#include "model_runtime/limits.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nam
{
namespace
{
// Copied by each DSP constructor on this thread; ScopedDefaultPrewarm swaps it and restores it.
thread_local bool default_prewarm_on_reset = true;

// Histories longer than this are refused rather than grown (the growth is computed in int).
constexpr int kMaxHistorySamples = 1 << 30;
} // namespace

bool GetDefaultPrewarmOnReset()
{
    return default_prewarm_on_reset;
}

ScopedDefaultPrewarm::ScopedDefaultPrewarm (bool value) : saved (default_prewarm_on_reset)
{
    default_prewarm_on_reset = value;
}

ScopedDefaultPrewarm::~ScopedDefaultPrewarm()
{
    default_prewarm_on_reset = saved;
}

//==============================================================================
DSP::DSP (int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate (expected_sample_rate_),
      prewarm_on_reset (default_prewarm_on_reset),
      in_channels (in_channels_),
      out_channels (out_channels_)
{
    if (in_channels_ < 1 || out_channels_ < 1)
        throw std::runtime_error ("Channel counts must be positive");
    // Checked here, before a derived model sizes anything per channel.
    limits::require_at_most ("The number of input channels", in_channels_, limits::kMaxModelChannels);
    limits::require_at_most ("The number of output channels", out_channels_, limits::kMaxModelChannels);
}

void DSP::Prewarm()
{
    // A Prewarm before any Reset sizes the model for 4096-frame blocks through the virtual setter,
    // so derived buffers exist before Process runs.
    if (max_buffer_size == 0)
        SetMaxBufferSize (4096);

    const int n = PrewarmSampleCount();
    if (n == 0)
        return;

    // Only whole blocks run: n = 1000 with block 256 loops at done 0, 256, 512 and 768, so 1024
    // samples are processed. The max keeps the step positive even if the size is still 0.
    const int block = std::max (max_buffer_size, 1);
    std::vector<std::vector<float>> inputs (static_cast<size_t> (in_channels), std::vector<float> (static_cast<size_t> (block), 0.0f));
    std::vector<std::vector<float>> outputs (static_cast<size_t> (out_channels), std::vector<float> (static_cast<size_t> (block), 0.0f));
    std::vector<float*> input_ptrs, output_ptrs;
    for (auto& v : inputs)
        input_ptrs.push_back (v.data());
    for (auto& v : outputs)
        output_ptrs.push_back (v.data());

    // done is long long, so done + block cannot overflow when n is near the int maximum.
    for (long long done = 0; done < n; done += block)
    {
        // A model may write into its inputs; keep feeding silence.
        for (auto& v : inputs)
            std::fill (v.begin(), v.end(), 0.0f);
        Process (input_ptrs.data(), output_ptrs.data(), block);
    }
}

void DSP::Process (float** input, float** output, int num_frames)
{
    // A negative count would turn into a huge size_t in the byte count below.
    if (num_frames <= 0)
        return;
    // memmove copes with an output pointing at the same memory as its input. With 1 input and 2
    // outputs, output 0 gets the input and output 1 is zeroed; with 2 inputs and 1 output, input 1
    // is dropped.
    const int copied = std::min (in_channels, out_channels);
    for (int c = 0; c < copied; ++c)
        std::memmove (output[c], input[c], sizeof (float) * static_cast<size_t> (num_frames));
    for (int c = copied; c < out_channels; ++c)
        std::fill_n (output[c], num_frames, 0.0f);
}

void DSP::Reset (double sample_rate_, int max_buffer_size_)
{
    sample_rate = sample_rate_;
    have_sample_rate = true;
    SetMaxBufferSize (max_buffer_size_);
    if (prewarm_on_reset)
        Prewarm();
}

void DSP::SetPrewarmOnReset (bool prewarm)
{
    prewarm_on_reset = prewarm;
}

void DSP::SetMaxBufferSize (int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
}

void DSP::ResetAndPrewarm (double sample_rate_, int max_buffer_size_)
{
    // Restored on both paths, through the virtual setter, so composite children get the caller's
    // setting back too.
    const bool remembered = prewarm_on_reset;
    SetPrewarmOnReset (true);
    try
    {
        Reset (sample_rate_, max_buffer_size_);
    }
    catch (...)
    {
        SetPrewarmOnReset (remembered);
        throw;
    }
    SetPrewarmOnReset (remembered);
}

void DSP::SetLoudness (double value)
{
    loudness = value;
    has_loudness = true;
}

void DSP::SetInputLevel (double value)
{
    input_level = static_cast<float> (value);
    has_input_level = true;
}

void DSP::SetOutputLevel (double value)
{
    output_level = static_cast<float> (value);
    has_output_level = true;
}

//==============================================================================
Buffer::Buffer (int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP (in_channels_, out_channels_, expected_sample_rate_)
{
    if (receptive_field_ < 0)
        throw std::invalid_argument ("Receptive field must not be negative");
    // Computed in long long so 32 x receptive_field cannot overflow int; a receptive field above
    // 2^25 is refused.
    const long long history = 32LL * receptive_field_;
    if (history > kMaxHistorySamples)
        throw std::length_error ("Receptive field " + std::to_string (receptive_field_) + " is too large for the input history");
    SetReceptiveField (receptive_field_, static_cast<int> (history));
}

void Buffer::SetReceptiveField (int receptive_field_, int history_size)
{
    receptive_field = receptive_field_;
    input_buffers.resize (static_cast<size_t> (in_channels));
    for (auto& history : input_buffers)
    {
        history.resize (static_cast<size_t> (std::max (history_size, 0)));
        std::fill (history.begin(), history.end(), 0.0f);
    }
    outputs.resize (static_cast<size_t> (out_channels));
    // The index starts past receptive_field zeros, which serve as the first block's look-back.
    input_buffer_index = receptive_field;
}

void Buffer::UpdateBuffers (float** input, int num_frames)
{
    // Each history holds 32 blocks plus the look-back: 512 frames with receptive_field 100 need
    // 16484 samples. Growth picks the next power of two, 32768, and zeroes the history, losing the
    // look-back.
    const long long needed = 32LL * num_frames + receptive_field;
    if (needed > kMaxHistorySamples)
        throw std::length_error ("A block of " + std::to_string (num_frames) + " frames needs an input history beyond 2^30 samples");

    for (auto& history : input_buffers)
    {
        if (static_cast<long long> (history.size()) < needed)
        {
            long long grown = 2;
            while (grown < needed)
                grown *= 2;
            history.resize (static_cast<size_t> (grown));
            std::fill (history.begin(), history.end(), 0.0f);
        }
    }

    // After a rewind the index is receptive_field, and since each history holds at least 32 x
    // num_frames + receptive_field samples, the block then fits.
    if (! input_buffers.empty()
        && static_cast<long long> (input_buffer_index) + num_frames > static_cast<long long> (input_buffers[0].size()))
        RewindBuffers();

    for (size_t c = 0; c < input_buffers.size(); ++c)
        std::copy (input[c], input[c] + num_frames, input_buffers[c].begin() + input_buffer_index);

    for (auto& out : outputs)
    {
        // resize allocates only beyond the current capacity, so once the largest block has run,
        // later blocks do not allocate.
        out.resize (static_cast<size_t> (std::max (num_frames, 0)));
        std::fill (out.begin(), out.end(), 0.0f);
    }
}

void Buffer::RewindBuffers()
{
    for (auto& history : input_buffers)
    {
        // Source starts at index - rf >= 0 and never lies before the destination (0), so a forward
        // copy is correct even when the two ranges overlap.
        const int start = input_buffer_index - receptive_field;
        for (int i = 0; i < receptive_field; ++i)
            history[static_cast<size_t> (i)] = history[static_cast<size_t> (start + i)];
    }
    input_buffer_index = receptive_field;
}
} // namespace nam
