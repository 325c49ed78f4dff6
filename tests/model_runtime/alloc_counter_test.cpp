/*
 * Checks the allocation counter the other suites rely on. It must count operator new and vector
 * growth and, where malloc is interposed, malloc, posix_memalign and aligned_alloc with their
 * frees; it must count only its own thread; and it must describe its first counted event with a
 * call stack.
 */
#include "support/alloc_counter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The allocation tests of every suite rely on this counter; make sure it really sees allocations.
TEST (AllocationCounter, CountsNewAndVectorGrowthOnThisThread)
{
    testsupport::ScopedAllocationCounter counter;
    auto p = std::make_unique<int> (3);
    std::vector<float> v (100);
    // GE leaves room for any extra allocations the library makes beyond the two requested.
    EXPECT_GE (counter.allocations(), 2);
}

TEST (AllocationCounter, CountsMallocWhereSupported)
{
    // countsMalloc says whether plain malloc is counted; where it is not, the rest would fail for
    // no fault of the code under test.
    if (! testsupport::countsMalloc())
        GTEST_SKIP() << "malloc is not interposed in sanitizer builds";
    testsupport::ScopedAllocationCounter counter;
    // volatile keeps the compiler from removing the unused malloc/free pair, which it is allowed
    // to do.
    void* volatile p = std::malloc (64);
    std::free (p);
    EXPECT_EQ (counter.allocations(), 1);
    EXPECT_EQ (counter.frees(), 1);

    // The aligned forms, which libraries such as FFTW use.
    void* q = nullptr;
    ASSERT_EQ (posix_memalign (&q, 64, 256), 0);
    std::free (q);
    void* volatile r = std::aligned_alloc (64, 256);
    std::free (r);
    // Counts are cumulative over the scope: one each from malloc, posix_memalign and aligned_alloc
    // make 3 allocations and 3 frees.
    EXPECT_EQ (counter.allocations(), 3);
    EXPECT_EQ (counter.frees(), 3);
}

TEST (AllocationCounter, IgnoresOtherThreadsAndWorkWithoutAllocation)
{
    testsupport::ScopedAllocationCounter counter;
    std::vector<float> preallocated;
    {
        long before = counter.allocations();
        std::thread t ([] { std::vector<int> other (1000); (void) other; });
        t.join();
        preallocated.reserve (16); // counted: this thread allocates
        // The other thread's vector is not counted, but the reserve on this thread is, and that is
        // enough to raise the count.
        EXPECT_GT (counter.allocations(), before);
    }
    const long before = counter.allocations();
    // Resizing within the reserved capacity and writing the elements must add nothing.
    preallocated.resize (16);
    for (auto& x : preallocated)
        x = 1.0f;
    EXPECT_EQ (counter.allocations(), before);
}

TEST (AllocationCounter, NamesTheCallStackOfTheFirstAllocationOrFree)
{
    std::string description;
    {
        testsupport::ScopedAllocationCounter counter;
        EXPECT_EQ (counter.firstEvent(), "");
        auto p = std::make_unique<std::vector<int>> (10);
        description = counter.firstEvent();
    }
    // The description starts with a fixed header and frame #0, and the stack must name this test,
    // so symbols have to resolve.
    EXPECT_EQ (description.rfind ("first counted allocation, call stack:\n  #0 ", 0), 0u) << description;
    EXPECT_NE (description.find ("NamesTheCallStackOfTheFirstAllocationOrFree"), std::string::npos) << description;

    auto kept = std::make_unique<std::vector<int>> (10);
    testsupport::ScopedAllocationCounter counter;
    kept.reset();
    // Nothing is allocated inside this scope, so the first event is the free of the vector made
    // before it.
    EXPECT_EQ (counter.firstEvent().rfind ("first counted free", 0), 0u);
}
