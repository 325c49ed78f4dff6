#pragma once

// Counts heap allocations made by the calling thread while a ScopedAllocationCounter is alive.
// Covers operator new/delete in all forms and, outside sanitizer builds, malloc/calloc/realloc
// (JUCE's HeapBlock and C libraries allocate through those).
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

private:
    long startAllocations, startFrees;
    bool wasCounting;
};

/** True when this build also counts malloc-family calls (not under sanitizers). */
bool countsMalloc();
} // namespace testsupport
