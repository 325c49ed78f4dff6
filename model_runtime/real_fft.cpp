#include "model_runtime/real_fft.h"

#include <fftw3.h>

#include <mutex>
#include <stdexcept>

namespace nam
{
namespace
{
std::once_flag planner_made_safe;

void makePlannerThreadSafe()
{
    std::call_once (planner_made_safe, [] { fftwf_make_planner_thread_safe(); });
}

// At load time, before any thread (JUCE's convolution loader included) can plan.
[[maybe_unused]] const bool kPlannerSafeAtLoad = (makePlannerThreadSafe(), true);

// FFTW_ESTIMATE plans at once (FFTW_MEASURE takes about a second per size, for a gain of about
// a tenth) and always the same way. Without FFTW_NO_BUFFERING some plans allocate a buffer on
// every execution, which the audio thread must never do.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE | FFTW_NO_BUFFERING;
} // namespace

RealFft::RealFft (int size_) : size (size_)
{
    if (size < 2 || size % 2 != 0)
        throw std::invalid_argument ("RealFft: the size must be even and at least 2");
    makePlannerThreadSafe();

    // Planning with FFTW_MEASURE overwrites its arrays, so it gets its own. Plans executed on
    // other arrays need the same alignment and the same distance between real and imaginary parts.
    const int stride = GetSpectrumStride();
    AlignedFloats time ((size_t) size), spectrum (2 * (size_t) stride);
    fftwf_iodim dimension { size, 1, 1 };
    forward_plan = fftwf_plan_guru_split_dft_r2c (1, &dimension, 0, nullptr, time.data(), spectrum.data(),
                                                  spectrum.data() + stride, kPlanFlags | FFTW_PRESERVE_INPUT);
    inverse_plan = fftwf_plan_guru_split_dft_c2r (1, &dimension, 0, nullptr, spectrum.data(), spectrum.data() + stride,
                                                  time.data(), kPlanFlags | FFTW_DESTROY_INPUT);
    if (forward_plan == nullptr || inverse_plan == nullptr)
    {
        if (forward_plan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (forward_plan));
        if (inverse_plan != nullptr)
            fftwf_destroy_plan (static_cast<fftwf_plan> (inverse_plan));
        throw std::runtime_error ("RealFft: FFTW could not plan a transform of this size");
    }
}

RealFft::~RealFft()
{
    fftwf_destroy_plan (static_cast<fftwf_plan> (forward_plan));
    fftwf_destroy_plan (static_cast<fftwf_plan> (inverse_plan));
}

void RealFft::Forward (const float* time, float* spectrum) const noexcept
{
    // The plan preserves its input; FFTW's interface takes it non-const all the same.
    fftwf_execute_split_dft_r2c (static_cast<fftwf_plan> (forward_plan), const_cast<float*> (time), spectrum,
                                 spectrum + GetSpectrumStride());
}

void RealFft::Inverse (float* spectrum, float* time) const noexcept
{
    fftwf_execute_split_dft_c2r (static_cast<fftwf_plan> (inverse_plan), spectrum, spectrum + GetSpectrumStride(), time);
}
} // namespace nam
