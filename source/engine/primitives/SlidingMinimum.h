#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vrl::dsp
{
// The extreme of the last `window` values pushed, by a monotonic deque: each value enters and
// leaves once, so the cost per push is constant on average however long the window. Storage is
// sized by prepare; pushing never allocates.
template <typename T, typename Better> class SlidingExtremum
{
public:
    // Allocates for windows of up to maxWindow values (at least 1); the window becomes that.
    void prepare(int maxWindow)
    {
        std::size_t capacity = 1;
        // One spare slot: a push briefly holds the new value and the one that leaves.
        while (capacity < static_cast<std::size_t>(std::max(1, maxWindow)) + 1)
            capacity <<= 1;
        entries.assign(capacity, Entry{});
        mask = capacity - 1;
        maximumWindow = std::max(1, maxWindow);
        window = maximumWindow;
        reset(T{});
    }

    // Takes effect from the next push; clamped to 1 .. the prepared maximum. Best called before a reset.
    void setWindow(int length) noexcept { window = std::clamp(length, 1, maximumWindow); }

    // As if the whole window had just been filled with `value`.
    void reset(T value) noexcept
    {
        head = 0;
        tail = 1;
        now = 0;
        entries[0] = {value, static_cast<int64_t>(window) - 1};
    }

    // Pushes x and returns the extreme of the newest `window` values, x included.
    T push(T x) noexcept
    {
        ++now;
        while (tail != head && !better(entries[(tail - 1) & mask].value, x))
            --tail;
        entries[tail & mask] = {x, now + window - 1};
        ++tail;
        if (entries[head & mask].lastUse < now)
            ++head;
        return entries[head & mask].value;
    }

    // As `count` pushes of x, without the result of each.
    void pushRepeated(T x, int count) noexcept
    {
        if (count < window)
        {
            for (int i = 0; i < count; ++i)
                push(x);
            return;
        }
        // A whole window of x leaves nothing else in it.
        now += count;
        head = 0;
        tail = 1;
        entries[0] = {x, now + window - 1};
    }

    // The extreme of the window as of the last push.
    T current() const noexcept { return entries[head & mask].value; }

private:
    struct Entry
    {
        T value{};
        int64_t lastUse = 0; // the last push whose window still holds this value
    };

    std::vector<Entry> entries = std::vector<Entry>(2);
    std::size_t mask = 1;
    std::size_t head = 0, tail = 0;
    int64_t now = 0;
    int maximumWindow = 1;
    int window = 1;
    Better better;
};

// A value survives behind a newer one only while strictly better, so ties keep the newest copy.
template <typename T> using SlidingMinimum = SlidingExtremum<T, std::less<T>>;

template <typename T> using SlidingMaximum = SlidingExtremum<T, std::greater<T>>;
} // namespace vrl::dsp
