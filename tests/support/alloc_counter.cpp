#include "support/alloc_counter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define BRAKTARN_SANITIZED 1
#endif
#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define BRAKTARN_SANITIZED 1
 #endif
#endif

namespace
{
// initial-exec: the counters live in static TLS, so touching them never allocates.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool counting = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local long allocationCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local long freeCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local std::size_t largestSize = 0;

inline void noteAllocation (std::size_t size) noexcept
{
    if (counting)
    {
        ++allocationCount;
        if (size > largestSize)
            largestSize = size;
    }
}

inline void noteFree (void* p) noexcept
{
    if (counting && p != nullptr)
        ++freeCount;
}
} // namespace

#if ! BRAKTARN_SANITIZED
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    noteAllocation (size);
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    noteAllocation (n * size);
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    noteAllocation (size);
    return __libc_realloc (p, size);
}

void free (void* p)
{
    noteFree (p);
    __libc_free (p);
}
}

namespace
{
void* allocateOrThrow (std::size_t size)
{
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t align)
{
    void* p = nullptr;
    const auto a = static_cast<std::size_t> (align);
    if (posix_memalign (&p, a < sizeof (void*) ? sizeof (void*) : a, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

// With malloc interposed, operator new only needs to avoid counting twice.
void* operator new (std::size_t size) { noteAllocation (size); return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { noteAllocation (size); return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation (size); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation (size); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { noteAllocation (size); return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { noteAllocation (size); return allocateAlignedOrThrow (size, a); }
#else
namespace
{
void* allocateOrThrow (std::size_t size)
{
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t align)
{
    const auto a = static_cast<std::size_t> (align);
    const auto rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { noteAllocation (size); return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { noteAllocation (size); return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation (size); return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { noteAllocation (size); return std::malloc (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t a) { noteAllocation (size); return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { noteAllocation (size); return allocateAlignedOrThrow (size, a); }
#endif

#if BRAKTARN_SANITIZED
 #define BRAKTARN_RAW_FREE(p) std::free (p)
#else
 #define BRAKTARN_RAW_FREE(p) __libc_free (p)
#endif

void operator delete (void* p) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete[] (void* p) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete (void* p, std::size_t) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete[] (void* p, std::size_t) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete (void* p, std::align_val_t) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { noteFree (p); BRAKTARN_RAW_FREE (p); }

namespace testsupport
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : startAllocations (allocationCount), startFrees (freeCount), startLargest (largestSize), wasCounting (counting)
{
    counting = true;
    largestSize = 0;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = wasCounting;
    if (startLargest > largestSize)
        largestSize = startLargest;
}

std::size_t ScopedAllocationCounter::largestAllocation() const { return largestSize; }

long ScopedAllocationCounter::allocations() const { return allocationCount - startAllocations; }
long ScopedAllocationCounter::frees() const { return freeCount - startFrees; }

bool countsMalloc()
{
#if BRAKTARN_SANITIZED
    return false;
#else
    return true;
#endif
}
} // namespace testsupport
