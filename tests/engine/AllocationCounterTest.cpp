/*
 * Tests the counting allocator itself: that it sees C++ and framework allocations, and that a
 * guard ignores other threads. Where a sanitizer's allocator is in use, the fixture skips the
 * tests.
 */
#include "AllocationCounter.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
class AllocationCounter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vrl::test::allocationsAreCounted)
            GTEST_SKIP() << "a sanitizer's allocator takes the place of the counting one";
    }
};
} // namespace

TEST_F(AllocationCounter, SeesOperatorNewAndTheFrameworksHeapBlocks)
{
    vrl::test::AllocationGuard guard;
    auto v = std::make_unique<std::vector<float>>(100);
    // Two blocks: the vector object and its buffer of 100 floats. reset() frees both.
    EXPECT_EQ(guard.allocations(), 2);
    v.reset();
    EXPECT_EQ(guard.deallocations(), 2);

#if defined(__GLIBC__)
    // Past 256 KiB of scratch the framework's own transform takes it from the heap: from order 15.
    juce::dsp::FFT large(15);
    std::vector<float> data(2 << 15, 0.0f);
    // A fresh guard, built after the transform object and its data, so that only what the
    // transform call allocates is counted.
    vrl::test::AllocationGuard transform;
    large.performFrequencyOnlyForwardTransform(data.data(), true);
    EXPECT_GE(transform.allocations(), 1);
#endif
}

TEST_F(AllocationCounter, CountsOnlyTheCallingThread)
{
    std::atomic<bool> go{false}, finished{false};
    // Started before the guard, since creating a thread may itself allocate on this one. The go
    // flag holds its 1000 allocations back until the guard stands.
    std::thread other(
        [&]
        {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 1000; ++i)
                std::vector<int> v(100);
            finished = true;
        });

    vrl::test::AllocationGuard guard;
    go = true;
    while (!finished.load())
        std::this_thread::yield();
    EXPECT_EQ(guard.allocations(), 0);
    other.join();
}
