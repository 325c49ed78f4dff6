// Arbitrary bytes as a cabinet impulse response, read through JUCE's basic formats exactly as the
// amp plug-in reads one: a response within the limits comes back finite, anything else is refused
// with a message; never a crash, a hang or a large allocation.

#include "amp_plugin/CabinetFile.h"
#include "fuzz_input_file.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto path = fuzzsupport::writeInput (data, size, ".wav");
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    juce::String error;
    if (readCabinetFile (juce::File (path.string()), samples, rate, error))
    {
        if (rate < 8000.0 || rate > 384000.0 || samples.getNumSamples() < 8 || samples.getNumChannels() > 2)
            std::abort();
        for (int c = 0; c < samples.getNumChannels(); ++c)
            for (int i = 0; i < samples.getNumSamples(); ++i)
                if (! std::isfinite (samples.getSample (c, i)))
                    std::abort();
    }
    else if (! error.startsWith ("Could not read cabinet IR: "))
        std::abort();
    return 0;
}
