// Arbitrary bytes as a capture file: loading must build a model or throw an exception (validation,
// version, JSON, registry, reader or architecture errors); it must never crash, hang or over-read.
// The first byte chooses the file's extension so both the ".nam" and the ".wav" roads are fuzzed.

#include "model_runtime/dsp.h"
#include "model_runtime/model_file.h"
#include "fuzz_input_file.h"

#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool asWav = (data[0] & 1) != 0;
    const auto path = fuzzsupport::writeInput (data + 1, size - 1, asWav ? ".wav" : ".nam");
    try
    {
        auto model = nam::load_model_file (path);
        if (model == nullptr)
            return 0;
        // A model that loads must also run a short block.
        model->Reset (48000.0, 16);
        std::vector<std::vector<float>> in (static_cast<size_t> (model->NumInputChannels()), std::vector<float> (16, 0.1f));
        std::vector<std::vector<float>> out (static_cast<size_t> (model->NumOutputChannels()), std::vector<float> (16));
        std::vector<float*> inPtrs, outPtrs;
        for (auto& v : in)
            inPtrs.push_back (v.data());
        for (auto& v : out)
            outPtrs.push_back (v.data());
        model->Process (inPtrs.data(), outPtrs.data(), 16);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
