/*
 * Counts the heap allocations and frees each thread makes while a ScopedAllocationCounter is
 * alive. Outside sanitizer builds the malloc family is interposed and forwards to glibc through
 * its __libc_* entry points. In every build the global operator new and delete forms are replaced.
 * Each hook calls noteAllocation or noteFree, which change the thread-local totals only while
 * counting is on and store the backtrace of the first event. A counter snapshots the totals on
 * construction and reports differences, and firstEvent turns the stored backtrace into text with
 * dladdr and addr2line while counting is off.
 */
#include "support/alloc_counter.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// When no sanitizer is detected the macro stays undefined, which #if treats as 0, so the
// interposing branch below is taken.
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
// These totals are never reset. Each counter reports differences from its own starting values, so
// an outer counter on the same thread also sees an inner counter's events.
__attribute__ ((tls_model ("initial-exec"))) thread_local long allocationCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local long freeCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local std::size_t largestSize = 0;

// The first counted event of the current counter: kind and return addresses.
constexpr int maxFrames = 40;
// Filled by record once per counter: the constructor clears firstKind, and a non-null firstKind
// blocks later recording.
__attribute__ ((tls_model ("initial-exec"))) thread_local void* firstFrames[maxFrames];
__attribute__ ((tls_model ("initial-exec"))) thread_local int firstFrameCount = 0;
__attribute__ ((tls_model ("initial-exec"))) thread_local const char* firstKind = nullptr;
// Set while backtrace runs, so an allocation it makes comes back through malloc to record and
// returns at once instead of recursing.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool inRecord = false;

// backtrace() loads the unwinder on its first call, which allocates: do that before any counting.
const bool unwinderLoaded = [] {
    void* frame[1];
    return backtrace (frame, 1) >= 0;
}();

// Kept out of line so that it is frame 0 of every stored stack, the frame firstEvent skips.
__attribute__ ((noinline)) void record (const char* kind) noexcept
{
    if (firstKind != nullptr || inRecord)
        return;
    inRecord = true; // the unwinder's own allocations (if any) are counted but not recorded
    firstFrameCount = backtrace (firstFrames, maxFrames);
    firstKind = kind;
    inRecord = false;
}

// A reallocation counts as an allocation of its new size. The largest size is the largest single
// request, not a running total.
inline void noteAllocation (std::size_t size) noexcept
{
    if (counting)
    {
        ++allocationCount;
        if (size > largestSize)
            largestSize = size;
        record ("allocation");
    }
}

inline void noteFree (void* p) noexcept
{
    // Freeing null is not counted, so deleting a null pointer leaves frees() unchanged.
    if (counting && p != nullptr)
    {
        ++freeCount;
        record ("free");
    }
}

/** One line per return address, "function at file:line" where the binary tells (addr2line, one
    run per module), else the exported symbol or the module and offset. */
std::vector<std::string> describeFrames (void* const* addresses, int count)
{
    // The module path and the offset into it feed addr2line; text is the fallback line used when
    // addr2line gives nothing.
    struct Frame
    {
        std::string module;
        unsigned long offset = 0;
        std::string text;
    };
    std::vector<Frame> frames ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        auto& frame = frames[(size_t) i];
        Dl_info info {};
        // An address outside any loaded module keeps "?" and an empty module, which the addr2line
        // pass skips.
        if (dladdr (addresses[i], &info) == 0 || info.dli_fname == nullptr)
        {
            frame.text = "?";
            continue;
        }
        frame.module = info.dli_fname;
        // The call instruction ends just before the return address.
        frame.offset = (unsigned long) ((const char*) addresses[i] - (const char*) info.dli_fbase) - 1;
        frame.text = frame.module + " +0x" + std::to_string (frame.offset);

        // An exported symbol name replaces the module-and-offset text, demangled when
        // __cxa_demangle reports status 0. On failure demangled is null, and std::free of null
        // does nothing.
        if (info.dli_sname != nullptr)
        {
            int status = 0;
            char* demangled = abi::__cxa_demangle (info.dli_sname, nullptr, nullptr, &status);
            frame.text = std::string (status == 0 ? demangled : info.dli_sname) + " in " + frame.module;
            std::free (demangled);
        }
    }

    // Frames are grouped by module so each module gets one addr2line run with all its offsets.
    // done marks frames already sent, so a later frame of the same module starts no second run.
    std::vector<bool> done ((size_t) count, false);
    for (int i = 0; i < count; ++i)
    {
        if (done[(size_t) i] || frames[(size_t) i].module.empty())
            continue;

        std::string command = "addr2line -C -f -p -e '" + frames[(size_t) i].module + "'";
        std::vector<size_t> members;
        for (int j = i; j < count; ++j)
        {
            if (frames[(size_t) j].module != frames[(size_t) i].module)
                continue;
            char hex[32];
            std::snprintf (hex, sizeof hex, " 0x%lx", frames[(size_t) j].offset);
            command += hex;
            members.push_back ((size_t) j);
            done[(size_t) j] = true;
        }

        // If popen fails, these frames keep their dladdr text.
        FILE* pipe = popen ((command + " 2>/dev/null").c_str(), "r");
        if (pipe == nullptr)
            continue;
        char line[1024];
        // addr2line prints one line per address in the order given, so the m-th line belongs to
        // members[m]. If the pipe ends first, the remaining frames keep their fallback text.
        for (size_t m = 0; m < members.size() && std::fgets (line, sizeof line, pipe) != nullptr; ++m)
        {
            std::string located (line);
            while (! located.empty() && located.back() == '\n')
                located.pop_back();
            if (! located.empty() && located.rfind ("??", 0) != 0)
                frames[members[m]].text = located;
        }
        pclose (pipe);
    }

    std::vector<std::string> lines;
    for (auto& frame : frames)
        lines.push_back (std::move (frame.text));
    return lines;
}
} // namespace

#if ! BRAKTARN_SANITIZED
// Defined with C linkage under the C library's names, these stand in for its allocator functions,
// and each forwards to the matching __libc_* function after noting the call.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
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

// The aligned forms too (FFTW, for one, allocates through memalign).
void* memalign (size_t alignment, size_t size)
{
    noteAllocation (size);
    return __libc_memalign (alignment, size);
}

// aligned_alloc is served by __libc_memalign directly, so it is counted once here and not again as
// memalign.
void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation (size);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation (size);
    // Rejects an alignment that is not a power of two or is below pointer size, leaving *result
    // untouched. On a 64-bit build, 4 fails as below 8, and 24 fails since 24 & 23 is 16. The
    // request is counted before this check.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

// operator delete frees through the raw path and counts itself, so only direct free calls are
// counted here.
void free (void* p)
{
    noteFree (p);
    __libc_free (p);
}
}

namespace
{
// Allocates through __libc_malloc rather than malloc, so the interposed malloc does not count the
// request a second time. A size of 0 becomes 1, so each new returns a distinct non-null pointer.
void* allocateOrThrow (std::size_t size)
{
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t align)
{
    const auto a = static_cast<std::size_t> (align);
    // An alignment below pointer size is raised to it, so align_val_t 4 asks memalign for 8 on a
    // 64-bit build.
    if (void* p = __libc_memalign (a < sizeof (void*) ? sizeof (void*) : a, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

// With malloc interposed, operator new only needs to avoid counting twice.
void* operator new (std::size_t size)
{
    noteAllocation (size);
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    noteAllocation (size);
    return allocateOrThrow (size);
}
// The nothrow forms return null on failure instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (size);
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (size);
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    noteAllocation (size);
    return allocateAlignedOrThrow (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    noteAllocation (size);
    return allocateAlignedOrThrow (size, a);
}
#else
namespace
{
// Under sanitizers malloc is not interposed, so going through std::malloc adds no second count.
void* allocateOrThrow (std::size_t size)
{
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t align)
{
    const auto a = static_cast<std::size_t> (align);
    // aligned_alloc expects a size that is a multiple of the alignment, so the size is rounded up.
    // At alignment 16, 10 bytes become 16, 40 become 48, and 0 becomes one whole alignment.
    const auto rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    noteAllocation (size);
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    noteAllocation (size);
    return allocateOrThrow (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (size);
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation (size);
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    noteAllocation (size);
    return allocateAlignedOrThrow (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    noteAllocation (size);
    return allocateAlignedOrThrow (size, a);
}
#endif

#if BRAKTARN_SANITIZED
// Each delete form frees without passing through the interposed free, so a delete counts once;
// under sanitizers std::free is not hooked.
#define BRAKTARN_RAW_FREE(p) std::free (p)
#else
#define BRAKTARN_RAW_FREE(p) __libc_free (p)
#endif

void operator delete (void* p) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete[] (void* p) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    noteFree (p);
    BRAKTARN_RAW_FREE (p);
}

namespace testsupport
{
// Snapshots the thread's totals, the outer counting state and the outer largest size, then starts
// a fresh first event and largest size for this scope.
ScopedAllocationCounter::ScopedAllocationCounter()
    : startAllocations (allocationCount), startFrees (freeCount), startLargest (largestSize), wasCounting (counting)
{
    firstKind = nullptr;
    counting = true;
    largestSize = 0;
}

// Restores the outer counting state and keeps the larger of the outer and inner largest sizes. If
// the outer counter saw 100 bytes and the inner one 40, the result is 100; if the inner one saw
// 200, it stays 200.
ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = wasCounting;
    if (startLargest > largestSize)
        largestSize = startLargest;
}

std::size_t ScopedAllocationCounter::largestAllocation() const { return largestSize; }

long ScopedAllocationCounter::allocations() const { return allocationCount - startAllocations; }
long ScopedAllocationCounter::frees() const { return freeCount - startFrees; }

std::string ScopedAllocationCounter::firstEvent() const
{
    // Empty unless a first event was stored and this counter's own deltas are not both zero.
    if (firstKind == nullptr || allocations() + frees() == 0)
        return {};

    const char* kind = firstKind;
    void* frames[maxFrames];
    const int count = firstFrameCount;
    std::copy (firstFrames, firstFrames + count, frames);

    const bool wasOn = counting;
    counting = false; // describing allocates; it is not part of what was measured
    std::string text = std::string ("first counted ") + kind + ", call stack:";
    // Frame 0 is record() itself; frame 1 is the allocation function, then its callers.
    const auto lines = describeFrames (frames + 1, count - 1);
    for (size_t i = 0; i < lines.size(); ++i)
        text += "\n  #" + std::to_string (i) + " " + lines[i];
    counting = wasOn;
    return text;
}

// False in sanitizer builds, where only the operator new and delete forms are counted.
bool countsMalloc()
{
#if BRAKTARN_SANITIZED
    return false;
#else
    return true;
#endif
}
} // namespace testsupport
