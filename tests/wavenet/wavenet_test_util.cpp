/*
 * Builds WaveNet model files from a NetDescription and provides a slow reference to check the real
 * model against. makeConfig turns the description into the file's "config" object, countWeights
 * gives the length of the weight list, randomWeights fills that list, and writeModelFile writes
 * the file into a per-test folder. ReferenceWaveNet reads the same list in the same order that
 * countWeights sums it, and checks that it used every weight. processInBlocks drives the real
 * nam::DSP model so its output can be compared with ReferenceWaveNet::run.
 */
#include "wavenet_test_util.h"

#include <fstream>

#include <unistd.h>

namespace wavenet_test
{
json makeConfig (const NetDescription& net)
{
    json layers = json::array();
    for (const auto& a : net.arrays)
    {
        json la;
        la["input_size"] = a.input_size;
        la["condition_size"] = a.condition_size;
        la["channels"] = a.channels;
        la["bottleneck"] = a.bottleneck;
        la["kernel_sizes"] = a.kernel_sizes;
        la["dilations"] = a.dilations;
        la["activation"] = a.activation;
        la["gating_mode"] = a.gating_mode;
        // layer1x1 is always written with one group, so countWeights and readConv can count a full
        // channels x bottleneck matrix.
        la["layer1x1"] = { { "active", a.layer1x1 }, { "groups", 1 } };
        // The head1x1 key only appears when outputs are requested, and in that case headWidth
        // switches to head1x1_out.
        if (a.head1x1_out > 0)
            la["head1x1"] = { { "active", true }, { "out_channels", a.head1x1_out }, { "groups", 1 } };
        // head_kernel_size and head_dilation reach the file only in the "head" object form; the
        // older flat keys always imply a one-tap head.
        if (a.modern_head)
            la["head"] = { { "out_channels", a.head_size },
                           { "kernel_size", a.head_kernel_size },
                           { "bias", a.head_bias },
                           { "head_dilation", a.head_dilation } };
        else
        {
            la["head_size"] = a.head_size;
            la["head_bias"] = a.head_bias;
        }
        layers.push_back (la);
    }
    json config = { { "layers", layers }, { "head_scale", net.config_head_scale } };
    if (net.with_post_head)
        config["head"] = { { "channels", net.post_head.channels },
                           { "out_channels", net.post_head.out_channels },
                           { "kernel_sizes", net.post_head.kernel_sizes },
                           { "activation", net.post_head.activation } };
    else
        config["head"] = nullptr;
    return config;
}

// Dilations double per layer, so dilations_per_array = 3 gives 1, 2, 4 in both arrays.
NetDescription standardNetwork (int dilations_per_array)
{
    std::vector<int> dilations;
    for (int i = 0; i < dilations_per_array; ++i)
        dilations.push_back (1 << i);
    ArrayDescription first;
    first.input_size = 1;
    first.channels = first.bottleneck = 16;
    first.kernel_sizes.assign (dilations.size(), 3);
    first.dilations = dilations;
    first.head_size = 8;
    first.head_bias = false;
    // The second array copies the first array's kernels and dilations, and its bottleneck of 8
    // matches the first array's head_size of 8, which it takes in as its starting accumulator.
    ArrayDescription second = first;
    second.input_size = 16;
    second.channels = second.bottleneck = 8;
    second.head_size = 1;
    second.head_bias = true;
    NetDescription net;
    net.arrays = { first, second };
    net.config_head_scale = 0.02f;
    return net;
}

size_t countWeights (const NetDescription& net)
{
    size_t total = 0;
    for (const auto& a : net.arrays)
    {
        // Gated and blended modes need two halves from the dilated convolution, so bottleneck 16
        // gives 32 outputs.
        const size_t e = a.gating_mode == "none" ? a.bottleneck : 2 * a.bottleneck;
        // The rechannel convolution has one tap and no bias.
        total += (size_t) (a.channels * a.input_size);
        for (int k : a.kernel_sizes)
        {
            // This adds the dilated convolution with its bias plus the bias-free condition mix-in.
            // For standardNetwork's first array that is 16*16*3 + 16 + 16 = 800 per layer, plus
            // 272 for layer1x1. standardNetwork(10) totals 13802 weights.
            total += e * a.channels * k + e + e * a.condition_size;
            if (a.layer1x1)
                total += a.channels * a.bottleneck + a.channels;
            if (a.head1x1_out > 0)
                total += a.head1x1_out * a.bottleneck + a.head1x1_out;
        }
        total += a.head_size * a.headWidth() * a.head_kernel_size + (a.head_bias ? a.head_size : 0);
    }
    if (net.with_post_head)
    {
        const auto& h = net.post_head;
        const size_t steps = h.kernel_sizes.size();
        for (size_t j = 0; j < steps; ++j)
        {
            // The first post-head convolution reads the last array's head output, and the final
            // one emits out_channels.
            const int in = j == 0 ? net.arrays.back().head_size : h.channels;
            const int out = j + 1 == steps ? h.out_channels : h.channels;
            total += out * in * h.kernel_sizes[j] + out;
        }
    }
    // The extra weight is the head scale, which comes last in the list.
    return total + 1;
}

std::vector<float> randomWeights (size_t count, unsigned seed, float scale)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> w (count);
    for (auto& v : w)
        v = dist (rng);
    return w;
}

std::vector<float> randomSignal (size_t count, unsigned seed, float amplitude)
{
    // This shares randomWeights' generator, so a signal and a weight list made with the same seed
    // and scale are identical.
    return randomWeights (count, seed, amplitude);
}

//==============================================================================
json makeModelObject (const json& config, const std::vector<float>& weights, const std::string& architecture,
                      double sample_rate)
{
    json model = { { "version", "0.5.4" }, { "architecture", architecture }, { "config", config }, { "weights", weights } };
    // A sample_rate of zero or less leaves the key out of the model.
    if (sample_rate > 0)
        model["sample_rate"] = sample_rate;
    return model;
}

namespace
{
/** One folder per test process, removed when the process ends. */
struct TemporaryRoot
{
    TemporaryRoot()
        : path (std::filesystem::temp_directory_path() / ("braktarn_wavenet_tests_" + std::to_string (::getpid())))
    {
    }
    ~TemporaryRoot()
    {
        std::error_code ignored;
        // The error_code overload keeps remove_all from throwing inside a destructor.
        std::filesystem::remove_all (path, ignored);
    }
    std::filesystem::path path;
};
} // namespace

std::filesystem::path writeModelFile (const std::string& name, const json& config, const std::vector<float>& weights,
                                      const std::string& architecture, double sample_rate)
{
    // The folder is created on the first call and removed when the process exits.
    static TemporaryRoot root;
    // This must run inside a running test, because the subfolder is named after the current suite
    // and test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = std::string (info->test_suite_name()) + "_" + info->name();
    // Parameterized test names contain '/', which would otherwise create nested folders.
    for (auto& ch : folder)
        if (ch == '/')
            ch = '_';
    const auto dir = root.path / folder;
    std::filesystem::create_directories (dir);
    const auto path = dir / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the path is returned.
    std::ofstream (path) << makeModelObject (config, weights, architecture, sample_rate).dump();
    return path;
}

std::vector<float> processInBlocks (nam::DSP& model, const std::vector<float>& input, const std::vector<int>& block_sizes)
{
    std::vector<float> output (input.size(), 0.0f);
    std::vector<float> out_block;
    size_t position = 0, which = 0;
    while (position < input.size())
    {
        // Block sizes repeat in a cycle and the last block is cut to what remains. For input 10
        // and block_sizes {4, 3}, the blocks are 4, 3, 3.
        const int n = (int) std::min<size_t> ((size_t) block_sizes[which++ % block_sizes.size()], input.size() - position);
        float* in_ptr = const_cast<float*> (input.data() + position);
        float* out_ptr = output.data() + position;
        // Every output channel points at the same mono buffer.
        std::vector<float*> outs ((size_t) model.NumOutputChannels(), out_ptr);
        model.Process (&in_ptr, outs.data(), n);
        position += (size_t) n;
    }
    return output;
}

//==============================================================================
ReferenceWaveNet::ReferenceWaveNet (const NetDescription& net_, const std::vector<float>& weights_, double condition_gain_)
    : net (net_), weights (weights_), condition_gain (condition_gain_)
{
    for (const auto& a : net.arrays)
    {
        Array array;
        const int e = a.gating_mode == "none" ? a.bottleneck : 2 * a.bottleneck;
        // Convolutions are read in the same order that countWeights adds them up; a mismatch trips
        // the check after the head scale.
        array.rechannel = readConv (a.input_size, a.channels, 1, 1, false);
        for (size_t l = 0; l < a.dilations.size(); ++l)
        {
            Layer layer;
            layer.conv = readConv (a.channels, e, a.kernel_sizes[l], a.dilations[l], true);
            layer.mixin = readConv (a.condition_size, e, 1, 1, false);
            if (a.layer1x1)
                layer.layer1x1 = readConv (a.bottleneck, a.channels, 1, 1, true);
            if (a.head1x1_out > 0)
                layer.head1x1 = readConv (a.bottleneck, a.head1x1_out, 1, 1, true);
            array.layers.push_back (layer);
        }
        array.head = readConv (a.headWidth(), a.head_size, a.head_kernel_size, a.head_dilation, a.head_bias);
        arrays.push_back (array);
    }
    if (net.with_post_head)
    {
        const auto& h = net.post_head;
        for (size_t j = 0; j < h.kernel_sizes.size(); ++j)
        {
            const int in = j == 0 ? net.arrays.back().head_size : h.channels;
            const int out = j + 1 == h.kernel_sizes.size() ? h.out_channels : h.channels;
            post_convs.push_back (readConv (in, out, h.kernel_sizes[j], 1, true));
        }
    }
    // weights.at throws if the list is too short; a list that is too long is caught by the EXPECT
    // below.
    head_scale = weights.at (position++);
    EXPECT_EQ (position, weights.size()) << "reference read a different number of weights";
}

ReferenceWaveNet::Conv ReferenceWaveNet::readConv (int in, int out, int taps, int dilation, bool bias)
{
    Conv c;
    c.in = in;
    c.out = out;
    c.taps = taps;
    c.dilation = dilation;
    c.bias = bias;
    c.w.assign ((size_t) (taps * out * in), 0.0);
    // The file orders weights by output, then input, then tap, but they are stored tap-major. For
    // in 2, out 1, taps 3, file entry i1 k2 lands at w[2*2+1] = w[5].
    for (int o = 0; o < out; ++o)
        for (int i = 0; i < in; ++i)
            for (int k = 0; k < taps; ++k)
                c.w[(size_t) ((k * out + o) * in + i)] = weights.at (position++);
    c.b.assign ((size_t) out, 0.0);
    if (bias)
        for (int o = 0; o < out; ++o)
            c.b[(size_t) o] = weights.at (position++);
    return c;
}

std::vector<double> ReferenceWaveNet::Conv::apply (const std::vector<double>& frame)
{
    // The window spans the convolution's receptive field, so taps 3 and dilation 4 need 9 frames.
    const size_t needed = (size_t) ((taps - 1) * dilation + 1);
    // History starts as zero frames on the first call, which gives the reference its silent past.
    if (history.empty())
        history.assign (needed, std::vector<double> ((size_t) in, 0.0));
    // Dropping the oldest frame before adding the new one keeps the window at exactly the needed
    // length.
    history.erase (history.begin());
    history.push_back (frame);
    std::vector<double> y = b;
    for (int k = 0; k < taps; ++k)
    {
        // Tap k looks (taps-1-k)*dilation frames back from the newest one. With 9 frames and
        // dilation 4, taps 0, 1 and 2 read indices 0, 4 and 8, so the last tap reads the current
        // frame.
        const auto& x = history[needed - 1 - (size_t) ((taps - 1 - k) * dilation)];
        for (int o = 0; o < out; ++o)
            for (int i = 0; i < in; ++i)
                y[(size_t) o] += weight (k, o, i) * x[(size_t) i];
    }
    return y;
}

double ReferenceWaveNet::activate (const std::string& name, double x)
{
    if (name == "Tanh")
        return std::tanh (x);
    if (name == "LeakyReLU")
        return x > 0 ? x : 0.01 * x;
    if (name == "Sigmoid")
        return 1.0 / (1.0 + std::exp (-x));
    if (name == "ReLU")
        return x > 0 ? x : 0.0;
    // An unknown name records a non-fatal failure and returns x unchanged, so the run continues.
    ADD_FAILURE() << "reference has no activation " << name;
    return x;
}

std::vector<float> ReferenceWaveNet::run (const std::vector<float>& input)
{
    std::vector<float> output;
    output.reserve (input.size());
    for (float sample : input)
    {
        const std::vector<double> condition { condition_gain * sample };
        std::vector<double> stream { (double) sample };
        std::vector<double> head_in;
        for (size_t ai = 0; ai < arrays.size(); ++ai)
        {
            auto& array = arrays[ai];
            const auto& a = net.arrays[ai];
            std::vector<double> residual = array.rechannel.apply (stream);
            // Later arrays add onto the previous array's head output. This requires that head_size
            // equals this array's headWidth.
            std::vector<double> accumulator = ai == 0 ? std::vector<double> ((size_t) a.headWidth(), 0.0) : head_in;
            for (auto& layer : array.layers)
            {
                const auto z_conv = layer.conv.apply (residual);
                const auto z_mix = layer.mixin.apply (condition);
                std::vector<double> act ((size_t) a.bottleneck);
                for (int r = 0; r < a.bottleneck; ++r)
                {
                    const double x = z_conv[(size_t) r] + z_mix[(size_t) r];
                    if (a.gating_mode == "none")
                        act[(size_t) r] = activate (a.activation, x);
                    else
                    {
                        // The second half of the convolution output goes through a Sigmoid gate.
                        // Gated mode multiplies the activation by the gate, while blended mode
                        // mixes between the raw x and the activation.
                        const double second = z_conv[(size_t) (r + a.bottleneck)] + z_mix[(size_t) (r + a.bottleneck)];
                        const double s = activate ("Sigmoid", second);
                        act[(size_t) r] = a.gating_mode == "gated" ? activate (a.activation, x) * s
                                                                   : (1.0 - s) * x + s * activate (a.activation, x);
                    }
                }
                const auto contribution = a.head1x1_out > 0 ? layer.head1x1.apply (act) : act;
                for (size_t r = 0; r < contribution.size(); ++r)
                    accumulator[r] += contribution[r];
                // Without layer1x1 the residual passes unchanged to the next layer.
                if (a.layer1x1)
                {
                    const auto mixed = layer.layer1x1.apply (act);
                    for (int r = 0; r < a.channels; ++r)
                        residual[(size_t) r] += mixed[(size_t) r];
                }
            }
            head_in = array.head.apply (accumulator);
            // The next array takes this array's residual stream, not its head output.
            stream = residual;
        }
        std::vector<double> y = head_in;
        // The head scale applies before the post head, and each post convolution follows an
        // activation.
        for (auto& v : y)
            v *= head_scale;
        for (size_t j = 0; j < post_convs.size(); ++j)
        {
            for (auto& v : y)
                v = activate (net.post_head.activation, v);
            y = post_convs[j].apply (y);
        }
        // Only the first output channel is returned.
        output.push_back ((float) y[0]);
    }
    return output;
}
} // namespace wavenet_test
