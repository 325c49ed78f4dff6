#pragma once

// Real-input FFTs of one even size through FFTW (single precision). Spectra are held planar in
// one array: the `bins` real parts at 0, the imaginary parts at GetSpectrumStride(), so that
// complex multiply-adds over them vectorise without shuffles.
//
// Threading: FFTW's planner is shared by the whole process (JUCE's convolution plans on its own
// loader thread, and two plug-in instances may prepare at once), so it is made thread-safe when
// this library is loaded; constructing and destroying RealFft objects may then happen on any
// thread. Forward and Inverse only execute existing plans: no allocation, no lock.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace nam
{
//==============================================================================
/** Allocator of 64-byte aligned storage, so that FFTW's SIMD code paths apply to every array
    the plans are executed on. */
template <typename T>
struct AlignedAllocator
{
    using value_type = T;
    static constexpr std::size_t kAlignment = 64;

    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator (const AlignedAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n)
    {
        const std::size_t bytes = (n * sizeof (T) + kAlignment - 1) / kAlignment * kAlignment;
        if (void* p = std::aligned_alloc (kAlignment, bytes == 0 ? kAlignment : bytes))
            return static_cast<T*> (p);
        throw std::bad_alloc();
    }
    void deallocate (T* p, std::size_t) noexcept { std::free (p); }

    template <typename U>
    bool operator== (const AlignedAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const AlignedAllocator<U>&) const noexcept
    {
        return false;
    }
};

using AlignedFloats = std::vector<float, AlignedAllocator<float>>;

/** Rounds a float count up to a whole number of 64-byte lines, so arrays carved out of one
    aligned buffer at such offsets stay aligned. */
inline int aligned_float_count (int count)
{
    return (count + 15) / 16 * 16;
}

//==============================================================================
class RealFft
{
public:
    /** Plans both directions for `size` (even, >= 2) samples. Allocates. */
    explicit RealFft (int size);
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int GetSize() const { return size; }
    /** size / 2 + 1 */
    int GetBins() const { return size / 2 + 1; }
    /** Where the imaginary parts start in a spectrum; a spectrum takes 2 x this many floats. */
    int GetSpectrumStride() const { return aligned_float_count (GetBins()); }

    /** Spectrum of `time` (size samples); not scaled. Both pointers must be 64-byte aligned. */
    void Forward (const float* time, float* spectrum) const noexcept;
    /** Time signal of a half spectrum, times `size` (not scaled); the spectrum is used as scratch
        and holds garbage afterwards. Both pointers must be 64-byte aligned. */
    void Inverse (float* spectrum, float* time) const noexcept;

private:
    int size;
    void* forward_plan = nullptr;
    void* inverse_plan = nullptr;
};
} // namespace nam
