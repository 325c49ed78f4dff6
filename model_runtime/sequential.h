#pragma once

// A chain of complete models: each child's outputs feed the next child's inputs; the caller's
// input goes to the first child and the last child writes the caller's output.
//
// Threading: built and reset on the loading thread, processed on the audio thread. Allocation:
// the junction buffers are sized by Reset / SetMaxBufferSize; Process allocates nothing and
// refuses blocks larger than the size given to Reset.

#include "model_runtime/dsp.h"
#include "model_runtime/registry.h"

#include <memory>
#include <vector>

namespace nam
{
namespace sequential
{
class SequentialModel : public DSP
{
public:
    /** Reconciles the children's expected rates with expected_sample_rate (a known child rate
        fills an unknown one) and checks that neighbouring channel counts match. Throws
        std::runtime_error with the chain's messages. */
    SequentialModel (std::vector<std::unique_ptr<DSP>> models, double expected_sample_rate);

    /** Throws std::runtime_error for a negative num_frames or one above the size given to Reset. */
    void Process (float** input, float** output, int num_frames) override;
    /** The children's prewarm counts added up, saturating at the int maximum. */
    int PrewarmSampleCount() const override;
    /** Resets every child without its own prewarm, then prewarms the chain as a whole when this
        model's flag is set. */
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool prewarm) override;
    void SetMaxBufferSize (int max_buffer_size) override;

    const std::vector<std::unique_ptr<DSP>>& GetModels() const { return models; }

private:
    struct Shape
    {
        int in_channels;
        int out_channels;
        double expected_sample_rate;
    };
    static Shape Analyse (const std::vector<std::unique_ptr<DSP>>& models, double expected_sample_rate);
    SequentialModel (std::vector<std::unique_ptr<DSP>>&& models, Shape shape);

    std::vector<std::unique_ptr<DSP>> models;
    std::vector<std::vector<std::vector<float>>> junction_buffers; // [junction][channel][frame]
    std::vector<std::vector<float*>> junction_pointers;
};

//==============================================================================
struct SequentialConfig : public ModelConfig
{
    /** The "config" object given to the reader, read where it lies (create_model keeps it alive
        until Create returns): a copy per level would make nested models cost the square of their
        nesting. */
    const json* config = nullptr;

    /** Throws std::runtime_error when weights are given (they belong to the children). */
    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Reader of the "Sequential" config: refers to it (it must outlive Create), checks nothing. */
std::unique_ptr<ModelConfig> parse_sequential_config (const json& config, double expected_sample_rate);

/** Builds the children of the config's "models" array, each a complete nested model object
    (at most limits::kMaxModelsPerFile of them). */
std::vector<std::unique_ptr<DSP>> read_sequential_models (const json& config);
} // namespace sequential
} // namespace nam
