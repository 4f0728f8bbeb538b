/*
 * Keeps a running count of allocations and frees for each thread, and lets a guard report how far
 * its thread's counts have moved since it was built. The counts are fed by replacements for the
 * program's allocator, chosen at compile time: the C functions with glibc, the global operator new
 * and delete elsewhere, and none when counting is switched off. Each replacement adds to the count
 * and then hands the request to the real allocator.
 */
#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so plain longs need no locking and other threads' traffic stays out. The constant
// initial value means that no initialiser has to run inside malloc.
thread_local long allocationCount = 0;
thread_local long deallocationCount = 0;
} // namespace

namespace vrl::test
{
AllocationGuard::AllocationGuard()
    : allocationsAtStart(allocationCount), deallocationsAtStart(deallocationCount)
{
}

// The counters are never reset, so guards can nest or overlap. Read a guard on the thread that
// built it, as another thread would subtract from its own counter.
long AllocationGuard::allocations() const
{
    return allocationCount - allocationsAtStart;
}

long AllocationGuard::deallocations() const
{
    return deallocationCount - deallocationsAtStart;
}
} // namespace vrl::test

#if VRL_COUNT_ALLOCATIONS && defined(__GLIBC__)

// With glibc the C allocator itself is replaced, which also catches the framework's malloc-based
// blocks; operator new and delete reach it through the standard library.
extern "C"
{
    // These are glibc's own entry points. The replacements must forward to them, because calling
    // malloc from malloc would recurse without end.
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);

    void* malloc(std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_malloc(size);
    }

    void* calloc(std::size_t count, std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_calloc(count, size);
    }

    // Counts as one allocation and no free, even when the block moves, so the two counts need not
    // match after a realloc.
    void* realloc(void* p, std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_realloc(p, size);
    }

    void* memalign(std::size_t alignment, std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
    {
        ++allocationCount;
        return __libc_memalign(alignment, size);
    }

    // Reports failure through the return value and leaves *out untouched. The attempt is counted
    // either way.
    int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
    {
        ++allocationCount;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    // Freeing null is a valid call that releases nothing, so it is not counted.
    void free(void* p) noexcept
    {
        if (p != nullptr)
            ++deallocationCount;
        __libc_free(p);
    }
}

#elif VRL_COUNT_ALLOCATIONS

namespace
{
// malloc(0) may return null, which would look like a failure here, while operator new must return
// a non-null pointer. A size of 0 therefore asks for one byte.
void* allocate(std::size_t size)
{
    ++allocationCount;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    ++allocationCount;
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a whole multiple of the alignment, as aligned_alloc expects: 100 bytes at 64
    // become 163 / 64 * 64 = 128, and 0 bytes become 64.
    const auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
#if defined(_WIN32)
    void* p = _aligned_malloc(rounded, align);
#else
    void* p = std::aligned_alloc(align, rounded);
#endif
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    ++deallocationCount;
    std::free(p);
}

// Kept apart from release() because on Windows a block from _aligned_malloc must go back through
// _aligned_free.
void releaseAligned(void* p) noexcept
{
    if (p == nullptr)
        return;
    ++deallocationCount;
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}
} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}

// Calls allocate() directly rather than the single-object form; either way a request is counted
// once.
void* operator new[](std::size_t size)
{
    return allocate(size);
}

// Turns the exception from allocate() into null; the failed attempt stays counted.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void operator delete(void* p) noexcept
{
    release(p);
}

void operator delete[](void* p) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    releaseAligned(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    releaseAligned(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    releaseAligned(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    releaseAligned(p);
}

#endif
