#pragma once

// Several complete models of one capture at different sizes; exactly one, the active child, runs.
// A size from 0 to 1 chooses the child: each serves the sizes below its max_value. The last child
// (the largest sizes) is active from construction.
//
// Threading: Reset and SetSlimmableSize are serialised by a mutex; a newly selected child is reset
// before it becomes active, so a Process running meanwhile on another thread keeps the old child
// until its next call. Process reads the active index once per call and never locks.

#include "model_runtime/dsp.h"
#include "model_runtime/registry.h"
#include "model_runtime/slimmable.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace nam
{
namespace container
{
struct ContainerSubmodel
{
    double max_value = 1.0;
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    /** Throws std::runtime_error when the list is empty, not strictly ascending, ends below 1.0,
        holds a child whose known rate differs from a known expected_sample_rate, or a child that
        does not have exactly one input and one output. */
    ContainerModel (std::vector<ContainerSubmodel> submodels, double expected_sample_rate);

    void Prewarm() override;
    void Process (float** input, float** output, int num_frames) override;
    int PrewarmSampleCount() const override;
    /** Resets the active child only (under the mutex). */
    void Reset (double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset (bool prewarm) override;

    /** Selects the first child whose max_value is above size (else the last), resetting it first. */
    void SetSlimmableSize (double size) override;
    /** The max_values of every child but the last. */
    std::vector<double> GetSizeBreakpoints() override;

    int GetActiveIndex() const { return active.load(); }
    const std::vector<ContainerSubmodel>& GetSubmodels() const { return submodels; }

private:
    std::vector<ContainerSubmodel> submodels;
    std::atomic<int> active { 0 };
    std::mutex mutex;
};

//==============================================================================
struct ContainerConfig : public ModelConfig
{
    /** The "config" object given to the reader, read where it lies (it must outlive Create). */
    const json* config = nullptr;

    /** Builds every "submodels" entry's "model" through create_child_model; ignores the weights. */
    std::unique_ptr<DSP> Create (std::vector<float> weights, double expected_sample_rate) override;
};

/** Reader of the "SlimmableContainer" config: refers to it (it must outlive Create), checks nothing. */
std::unique_ptr<ModelConfig> parse_container_config (const json& config, double expected_sample_rate);
} // namespace container
} // namespace nam
