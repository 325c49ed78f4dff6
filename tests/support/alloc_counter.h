#pragma once

// Counts heap allocations made by the calling thread while a ScopedAllocationCounter is alive.
// Covers operator new/delete in all forms and, outside sanitizer builds, malloc/calloc/realloc
// and the aligned forms (JUCE's HeapBlock and C libraries allocate through those). The call stack
// of the first counted allocation or free is kept, so a failing test can say what allocated.
#include <cstddef>
#include <string>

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
    /** The first allocation or free counted since construction: its kind and call stack, one
        frame a line. Empty while nothing was counted. Call it on the counter's thread, after the
        code under test (it allocates). */
    std::string firstEvent() const;

private:
    long startAllocations, startFrees;
    std::size_t startLargest;
    bool wasCounting;
};

/** True when this build also counts malloc-family calls (not under sanitizers). */
bool countsMalloc();
} // namespace testsupport
