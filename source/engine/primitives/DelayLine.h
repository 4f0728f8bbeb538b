#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vrl::dsp
{
// A fixed delay of `delaySamples` whole samples. Storage is sized once by prepare for the longest
// delay the owner will ask for; setDelay only moves the read distance, so it is real-time safe.
template <typename T = float> class DelayLine
{
public:
    // Allocates for delays of up to maxDelaySamples (at least 0) and clears; the delay becomes that.
    void prepare(int maxDelaySamples)
    {
        buffer.assign(static_cast<std::size_t>(std::max(0, maxDelaySamples)) + 1, T{});
        delay = std::max(0, maxDelaySamples);
        reset();
    }

    // Clamped to 0 .. the prepared maximum; the samples already inside stay where they are.
    void setDelay(int delaySamples) noexcept
    {
        delay = std::clamp(delaySamples, 0, static_cast<int>(buffer.size()) - 1);
    }

    int getDelay() const noexcept { return delay; }

    // How many samples the line holds: only that many of the newest writes decide what it reads.
    int capacity() const noexcept { return static_cast<int>(buffer.size()); }

    void reset(T value = T{}) noexcept
    {
        std::fill(buffer.begin(), buffer.end(), value);
        writePos = 0;
    }

    // Writes x and returns the sample written `delay` calls ago (x itself for a delay of 0).
    T process(T x) noexcept
    {
        const int size = static_cast<int>(buffer.size());
        buffer[static_cast<std::size_t>(writePos)] = x;
        int readPos = writePos - delay;
        if (readPos < 0)
            readPos += size;
        if (++writePos == size)
            writePos = 0;
        return buffer[static_cast<std::size_t>(readPos)];
    }

    // The sample written `age` calls ago (0 = the newest), age clamped to the prepared maximum.
    T read(int age) const noexcept
    {
        const int size = static_cast<int>(buffer.size());
        int readPos = writePos - 1 - std::clamp(age, 0, size - 1);
        if (readPos < 0)
            readPos += size;
        return buffer[static_cast<std::size_t>(readPos)];
    }

private:
    std::vector<T> buffer = std::vector<T>(1, T{});
    int writePos = 0;
    int delay = 0;
};
} // namespace vrl::dsp
