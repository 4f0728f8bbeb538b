#pragma once

// FNV-1a over whole 64-bit words: what a curve or a view was drawn from, to tell whether it moved.
#include <cstdint>
#include <cstring>
#include <vector>

struct WordHash
{
    std::uint64_t value = 0x14650FB0739D0383ull;

    void mix(std::uint64_t word) noexcept { value = (value ^ word) * 0x100000001B3ull; }
    void mix(double v) noexcept
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        mix(bits);
    }
    void mix(float v) noexcept
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        mix(static_cast<std::uint64_t>(bits));
    }
    void mix(int v) noexcept { mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
    void mix(bool v) noexcept { mix(static_cast<std::uint64_t>(v ? 1 : 0)); }
    void mix(const std::vector<float>& values) noexcept
    {
        mix(static_cast<int>(values.size()));
        for (const float v : values)
            mix(v);
    }
};
