#pragma once

// Counts heap allocations made by the calling thread while a ScopedAllocationCounter is alive.
// Covers operator new/delete in all forms and, outside sanitizer builds, malloc/calloc/realloc
// (JUCE's HeapBlock and C libraries allocate through those).
#include <cstddef>

namespace testsupport
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    /** Allocations (and reallocations) counted on this thread since construction. */
    long allocations() const;
    /** Frees counted on this thread since construction. */
    long frees() const;
    /** Size in bytes of the largest single allocation on this thread since construction (a bound
        on what a reader allocated for a file's claims, without timing anything). */
    std::size_t largestAllocation() const;

private:
    long startAllocations, startFrees;
    std::size_t startLargest;
    bool wasCounting;
};

/** True when this build also counts malloc-family calls (not under sanitizers). */
bool countsMalloc();
} // namespace testsupport
