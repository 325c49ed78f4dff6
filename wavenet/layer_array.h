#pragma once

// A WaveNet layer array (rechannel, residual layers, head accumulator, head rechannel) and the
// optional post-stack head.
//
// Allocation: construction and SetMaxBufferSize allocate; Process / ProcessAfter do not.

#include <vector>

#include <Eigen/Dense>

#include "model_runtime/activations.h"
#include "model_runtime/convolution.h"
#include "wavenet/layer.h"
#include "wavenet/params.h"

namespace nam
{
namespace wavenet
{
class LayerArray
{
public:
    explicit LayerArray (const LayerArrayParams& params);

    /** Runs the array on `input_size` rows of input. Expects GetHeadInputs() to hold the start
        value of the head accumulator in its first num_frames columns. */
    void Process (const ConstBlockRef& input, const Eigen::MatrixXf& condition, int num_frames);
    /** Starts the head accumulator from the previous array's head output, then Process. */
    void ProcessAfter (const ConstBlockRef& input, const Eigen::MatrixXf& condition,
                       const Eigen::MatrixXf& previous_head_output, int num_frames);
    void SetMaxBufferSize (int max_frames);
    void SetWeights (const float*& cursor);

    const Eigen::MatrixXf& GetLayerOutputs() const { return layer_outputs; }
    Eigen::MatrixXf& GetHeadInputs() { return head_inputs; }
    const Eigen::MatrixXf& GetHeadOutput() const { return head_rechannel.GetOutput(); }
    DilatedConvolution& GetHeadRechannel() { return head_rechannel; }
    std::vector<Layer>& GetLayers() { return layers; }
    int GetHeadWidth() const { return head_width; }

private:
    void addHeadContribution (const Layer& layer, int num_frames);
    void processHeadRechannel (int num_frames);

    PointwiseConvolution rechannel;
    std::vector<Layer> layers;
    Eigen::MatrixXf layer_outputs;
    Eigen::MatrixXf head_inputs;
    DilatedConvolution head_rechannel;
    int head_width;
    int channels;
    bool chained = false;         // every layer takes the direct path: residuals go straight into the next history
    bool plain_rechannel = false; // full-form rechannel, computed into the first layer's history
    bool pointwise_head = false;  // one-tap full-form head rechannel, computed by the layer kernels
};

//==============================================================================
/** Post-stack head: for each step, an activation then a dilation-1 convolution. */
class Head
{
public:
    /** Throws std::runtime_error on empty or non-positive kernel sizes or an unknown activation. */
    explicit Head (const HeadParams& params);

    /** input: `in_channels` rows; activated in place by the first step. */
    void Process (Eigen::MatrixXf& input, int num_frames);
    void SetMaxBufferSize (int max_frames);
    void SetWeights (const float*& cursor);

    const Eigen::MatrixXf& GetOutput() const { return convs.back().GetOutput(); }
    std::vector<DilatedConvolution>& GetConvs() { return convs; }

private:
    std::vector<DilatedConvolution> convs;
    std::vector<nam::activations::ActivationPtr> activations;
    int in_channels;
    int out_channels;
};
} // namespace wavenet
} // namespace nam
