#pragma once

// Counts heap traffic of the calling thread. The test binary replaces the allocator (the C
// allocator where the C library allows it, else the global operator new and delete), so any
// allocation a real-time call makes shows up here, wherever it comes from. Under a sanitizer, which
// brings its own allocator, nothing is counted.
namespace vrl::test
{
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
