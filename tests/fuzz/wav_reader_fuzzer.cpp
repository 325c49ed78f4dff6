// Arbitrary bytes as a WAV impulse response: the reader must either return samples that match what
// it reports, or throw its documented std::runtime_error.

#include "model_runtime/wav_reader.h"
#include "fuzz_input_file.h"

#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto path = fuzzsupport::writeInput (data, size, ".wav");
    double rate = 0.0;
    int channels = 0;
    try
    {
        const auto samples = nam::read_wav_impulse_response (path, rate, channels);
        // Every sample comes from the file: at least two bytes each.
        if ((channels != 1 && channels != 2) || rate <= 0.0 || samples.empty() || samples.size() * 2 > size
            || samples.size() % static_cast<size_t> (channels) != 0)
            std::abort();
    }
    catch (const std::runtime_error& e)
    {
        if (std::string (e.what()).rfind ("Could not load WAV impulse response [", 0) != 0)
            std::abort();
    }
    return 0;
}
