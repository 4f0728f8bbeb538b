#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vrl::dsp
{
// The mean of the last `length` values pushed (a box filter), by a running sum in double so that a
// day of adding and removing floats does not drift. Storage is sized by prepare.
template <typename T = float> class MovingAverage
{
public:
    void prepare(int length)
    {
        ring.assign(static_cast<std::size_t>(std::max(1, length)), T{});
        inverseLength = 1.0 / static_cast<double>(ring.size());
        reset(T{});
    }

    // As if the whole window had just been filled with `value`.
    void reset(T value) noexcept
    {
        std::fill(ring.begin(), ring.end(), value);
        sum = static_cast<double>(value) * static_cast<double>(ring.size());
        pos = 0;
    }

    T push(T x) noexcept
    {
        sum += static_cast<double>(x) - static_cast<double>(ring[pos]);
        ring[pos] = x;
        if (++pos == ring.size())
            pos = 0;
        return mean();
    }

    // As `count` pushes of x; when the window holds only x, nothing changes but where it is read.
    void pushRepeated(T x, int count) noexcept
    {
        if (!holdsOnly(x))
        {
            for (int i = 0; i < count; ++i)
                push(x);
            return;
        }
        pos = (pos + static_cast<std::size_t>(count)) % ring.size();
    }

    bool holdsOnly(T value) const noexcept
    {
        return std::all_of(ring.begin(), ring.end(), [value](T x) { return x == value; });
    }

    T mean() const noexcept { return static_cast<T>(sum * inverseLength); }

    double total() const noexcept { return sum; }

private:
    std::vector<T> ring = std::vector<T>(1, T{});
    double sum = 0.0;
    double inverseLength = 1.0; // a multiplication per push instead of a division
    std::size_t pos = 0;
};
} // namespace vrl::dsp
