#pragma once

// The impulse-response capture: each output channel is the sum of convolutions of input channels
// with impulse responses, plus a bias. Short responses are convolved directly; long ones through
// the partitioned FFT convolver. A model with a known training rate resamples its responses when
// it is reset at another processing rate.
//
// Threading: construction, Reset, SetMaxBufferSize and Prewarm run on the loading thread (they
// allocate); Process runs on the audio thread and allocates nothing for blocks up to the size
// given to Reset.

#include "model_runtime/dsp.h"
#include "model_runtime/partitioned_convolver.h"
#include "model_runtime/registry.h"

#include <Eigen/Dense>

#include <memory>
#include <string>
#include <vector>

namespace nam
{
namespace linear
{
/** Which convolution path a Linear model uses. */
enum LinearImplementation : int
{
    kAuto = 0,       // chosen by receptive field (kLinearDispatchTable)
    kDirect = 1,     // one dot product per output sample
    kPartitioned = 2 // partitioned FFT convolver
};

/** "auto"; "direct", "legacy", "old"; "fft", "partitioned_fft", "partitioned-fft" (any case).
    Throws std::runtime_error "Unsupported Linear implementation: <name as written>". */
LinearImplementation parse_linear_implementation (const std::string& name);

//==============================================================================
struct LinearConfig : public ModelConfig
{
    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    LinearImplementation implementation = kAuto;

    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Reader of the "Linear" config: "receptive_field" (integer), "bias" (boolean), "in_channels" and
    "out_channels" (default 1), "implementation" (default "auto"). */
std::unique_ptr<ModelConfig> parse_linear_config (const json& config, double expected_sample_rate);
} // namespace linear

/** Catmull-Rom resampling of an impulse response from from_rate to to_rate, scaled by
    from_rate / to_rate so that its total gain is kept; ceil(to / from x n) samples (at least 1).
    Throws std::length_error "Resampled Linear impulse response is too large". */
std::vector<float> resample_impulse_response (const std::vector<float>& source, double from_rate, double to_rate);

//==============================================================================
/** Work per sample of a Linear model of receptive_field taps (at the processing rate) on this many
    channel pairs with this implementation (a linear::LinearImplementation), in the unit of
    limits::kMaxWorkPerSample: the taps for the direct path, what the partitioned convolver's plan
    really runs for the partitioned one. */
long long linear_work_per_sample (long long receptive_field, int pairs, int implementation);

class Linear : public Buffer
{
public:
    /** weights: the responses (receptive_field taps each, tap m multiplies the input m samples
        ago) then, when bias is set, the biases (one shared when in == out, else one per output). */
    Linear (int in_channels, int out_channels, int receptive_field, bool bias,
            const std::vector<float>& weights, double expected_sample_rate, int implementation);
    ~Linear() override;

    void Prewarm() override;
    void Process (float** input, float** output, int num_frames) override;
    /** True when the training rate is known (finite and positive). */
    bool AdaptsToSampleRate() const override;
    /** The receptive field (after any resampling). */
    int PrewarmSampleCount() const override;
    /** Resamples the responses for sample_rate (from the originals), then sizes the histories and
        the convolver. Throws std::invalid_argument / std::length_error and then leaves the model
        unchanged. */
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetMaxBufferSize (int max_buffer_size) override;

    //==============================================================================
    /** Discards any convolver and builds one for the current processing responses. */
    void BuildPartitionedConvolver();
    /** The direct path: a dot product per output sample and channel pair. */
    void ProcessDirect (float** input, float** output, int num_frames);
    /** The partitioned path (histories already updated). */
    void ProcessPartitioned (float** input, float** output, int num_frames);
    /** Advances one stage of one channel pair by one call's share of work. */
    void RunStageWork (int stage, int pair);

    int GetActiveImplementation() const { return active_implementation; }
    int GetRequestedImplementation() const { return requested_implementation; }
    const std::vector<std::vector<float>>& GetProcessingResponses() const { return processing_responses; }
    const std::vector<float>& GetBiases() const { return biases; }
    /** The convolver, or nullptr while the direct path is active. */
    const PartitionedConvolver* GetConvolver() const { return convolver.get(); }

private:
    void RebuildDirectKernels();
    void SelectImplementation();

    std::vector<Eigen::VectorXf> direct_kernels;
    std::vector<Eigen::VectorXf> head_kernels;
    std::vector<float> biases;
    std::vector<std::vector<float>> source_responses;
    std::vector<std::vector<float>> processing_responses;
    int requested_implementation = linear::kAuto;
    int active_implementation = linear::kDirect;
    std::unique_ptr<PartitionedConvolver> convolver;
    std::vector<PartitionedConvolver::Pair> pairs;
};
} // namespace nam
