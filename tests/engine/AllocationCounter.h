#pragma once

// Counts heap traffic of the calling thread. The test binary replaces the allocator (the C
// allocator where the C library allows it, else the global operator new and delete), so any
// allocation a real-time call makes shows up here, wherever it comes from. Under a sanitizer, which
// brings its own allocator, nothing is replaced and nothing counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VRL_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef VRL_COUNT_ALLOCATIONS
#define VRL_COUNT_ALLOCATIONS 1
#endif

namespace vrl::test
{
// False under a sanitizer, where every guard reads zero.
inline constexpr bool allocationsAreCounted = VRL_COUNT_ALLOCATIONS != 0;

// Allocations and frees made by this thread while the guard lives.
class AllocationGuard
{
public:
    AllocationGuard();

    long allocations() const;
    long deallocations() const;

private:
    long allocationsAtStart;
    long deallocationsAtStart;
};
} // namespace vrl::test
