#pragma once

// The model interface of every capture architecture (nam::DSP) and its buffered base (nam::Buffer).
//
// Threading: a model belongs to one thread at a time. It is built, reset and prewarmed on a loading
// thread and then handed to the audio thread, which only calls Process. Nothing here locks.
// Allocation: Reset / ResetAndPrewarm / SetMaxBufferSize / Prewarm may allocate; Process must not
// (for nam::Buffer, once one block of the largest size has been processed, e.g. by the prewarm).

#include <vector>

namespace nam
{
//==============================================================================
/** Abstract block processor: in_channels float streams in, out_channels float streams out. */
class DSP
{
public:
    /** Throws std::runtime_error "Channel counts must be positive" when either count is below 1,
        and when either is above limits::kMaxModelChannels. expected_sample_rate is the training rate, -1 when unknown. */
    DSP (int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    //==============================================================================
    /** Runs PrewarmSampleCount() samples of silence through the model, in whole blocks. */
    virtual void Prewarm();
    /** One pointer per input channel, one per output channel, num_frames <= the block size given to
        Reset. The base copies input c to output c and zero-fills the remaining outputs. */
    virtual void Process (float** input, float** output, int num_frames);
    /** True only for models that resample themselves to the rate given to Reset. */
    virtual bool AdaptsToSampleRate() const { return false; }
    /** Samples of silence the prewarm runs; 0 in the base. */
    virtual int PrewarmSampleCount() const { return 0; }
    /** Stores the processing rate, sizes buffers (SetMaxBufferSize) and prewarms when the flag is set. */
    virtual void Reset (double sample_rate, int max_buffer_size);
    /** Stores the prewarm-on-reset flag (composite models pass it on to their children). */
    virtual void SetPrewarmOnReset (bool prewarm);
    /** Stores the largest block size; models that size buffers override it and call the base. */
    virtual void SetMaxBufferSize (int max_buffer_size);

    //==============================================================================
    /** Reset with prewarming forced on; the prewarm flag is restored afterwards, also on failure. */
    void ResetAndPrewarm (double sample_rate, int max_buffer_size);

    bool GetPrewarmOnReset() const { return prewarm_on_reset; }
    double GetExpectedSampleRate() const { return expected_sample_rate; }
    int NumInputChannels() const { return in_channels; }
    int NumOutputChannels() const { return out_channels; }
    /** The largest block given to Reset / SetMaxBufferSize; 0 before the first one. */
    int GetMaxBufferSize() const { return max_buffer_size; }
    /** True once Reset has run; GetSampleRate() is -1 before that. */
    bool HaveSampleRate() const { return have_sample_rate; }
    double GetSampleRate() const { return sample_rate; }

    //==============================================================================
    // Metadata of the model file ("loudness", "input_level_dbu", "output_level_dbu").
    void SetLoudness (double value);
    void SetInputLevel (double value);
    void SetOutputLevel (double value);
    bool HasLoudness() const { return has_loudness; }
    double GetLoudness() const { return loudness; }
    bool HasInputLevel() const { return has_input_level; }
    float GetInputLevel() const { return input_level; }
    bool HasOutputLevel() const { return has_output_level; }
    float GetOutputLevel() const { return output_level; }

protected:
    bool has_loudness = false;
    double loudness = 0.0;
    double expected_sample_rate = -1.0;
    bool have_sample_rate = false;
    double sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset = true;
    int in_channels = 1;
    int out_channels = 1;
    bool has_input_level = false;
    float input_level = 0.0f;
    bool has_output_level = false;
    float output_level = 0.0f;
};

//==============================================================================
/** A DSP that keeps a history of every input channel, at least receptive_field samples before the
    current block. Histories hold 32 blocks plus the look-back so that rewinds are rare.

    A model's Process calls UpdateBuffers(input, n) first, reads the block from
    input_buffers[c][input_buffer_index .. + n) (and the look-back before it), writes outputs, and
    ends with AdvanceInputBufferIndex(n). */
class Buffer : public DSP
{
public:
    /** Throws std::runtime_error "Channel counts must be positive" when either count is below 1. */
    Buffer (int in_channels, int out_channels, int receptive_field, double expected_sample_rate);

    /** Appends a block to the histories (growing them when too short, which zeroes them) and
        resizes every output vector to num_frames zeros. Does not advance the index.
        Throws std::length_error when the block would need a history beyond 2^30 samples. */
    virtual void UpdateBuffers (float** input, int num_frames);
    /** Moves the receptive_field samples just before input_buffer_index to the front. */
    virtual void RewindBuffers();

    /** Stores the receptive field; every history becomes history_size zeros; the index goes to
        receptive_field. Allocates. */
    void SetReceptiveField (int receptive_field, int history_size);
    void AdvanceInputBufferIndex (int num_frames) { input_buffer_index += num_frames; }
    void ResetInputBufferIndex() { input_buffer_index = receptive_field; }

    int GetReceptiveField() const { return receptive_field; }
    int GetInputBufferIndex() const { return input_buffer_index; }
    const std::vector<std::vector<float>>& GetInputBuffers() const { return input_buffers; }
    const std::vector<std::vector<float>>& GetOutputs() const { return outputs; }

protected:
    int receptive_field = 0;
    int input_buffer_index = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> outputs;
};

//==============================================================================
/** Changes the calling thread's default prewarm-on-reset flag (copied into every DSP constructed on
    that thread) for the scope's lifetime; the previous value comes back on destruction. */
class ScopedDefaultPrewarm
{
public:
    explicit ScopedDefaultPrewarm (bool value);
    ~ScopedDefaultPrewarm();

    ScopedDefaultPrewarm (const ScopedDefaultPrewarm&) = delete;
    ScopedDefaultPrewarm& operator= (const ScopedDefaultPrewarm&) = delete;

private:
    bool saved;
};

/** The calling thread's current default prewarm-on-reset flag (true unless a scope changed it). */
bool GetDefaultPrewarmOnReset();
} // namespace nam
