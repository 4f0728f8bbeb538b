#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vrl::dsp
{
// A ring of records written by one thread (the audio thread) and read by any number of others
// (displays) without locks. The writer stores a whole record, then publishes the next index with
// release order; a reader loads the index with acquire order and walks back from the newest.
// Records are kept as words in relaxed atomics, so a reader racing a lapping writer can see a
// mixed record (harmless for a display) but never a torn float or undefined behaviour.
template <typename Record, int Size> class HistoryRing
{
    static_assert(std::is_trivially_copyable_v<Record>);
    static_assert(sizeof(Record) % sizeof(uint32_t) == 0, "records are whole 32-bit words");
    static_assert(Size > 0 && (Size & (Size - 1)) == 0, "the size is a power of two");

public:
    static constexpr int size = Size;

    // Not safe against a concurrent writer: for the set-up call.
    void clear() noexcept
    {
        for (auto& slot : slots)
            for (auto& word : slot)
                word.store(0, std::memory_order_relaxed);
        writeIndex.store(0, std::memory_order_release);
    }

    // Writer only.
    void push(const Record& record) noexcept
    {
        const int index = writeIndex.load(std::memory_order_relaxed);
        uint32_t words[wordsPerRecord];
        std::memcpy(words, &record, sizeof(Record));
        auto& slot = slots[static_cast<std::size_t>(index)];
        for (int w = 0; w < wordsPerRecord; ++w)
            slot[static_cast<std::size_t>(w)].store(words[w], std::memory_order_relaxed);
        writeIndex.store((index + 1) & (Size - 1), std::memory_order_release);
    }

    // The slot the writer fills next; the newest record is at nextIndex() - 1 (modulo the size).
    int nextIndex() const noexcept { return writeIndex.load(std::memory_order_acquire); }

    // The record `age` places before `next` (age 0 = the newest), where `next` is a value that
    // nextIndex() returned; a reader takes the index once and then reads the records it wants.
    Record read(int next, int age) const noexcept
    {
        const int index = (next - 1 - age) & (Size - 1);
        uint32_t words[wordsPerRecord];
        const auto& slot = slots[static_cast<std::size_t>(index)];
        for (int w = 0; w < wordsPerRecord; ++w)
            words[w] = slot[static_cast<std::size_t>(w)].load(std::memory_order_relaxed);
        Record record;
        std::memcpy(&record, words, sizeof(Record));
        return record;
    }

private:
    static constexpr int wordsPerRecord = static_cast<int>(sizeof(Record) / sizeof(uint32_t));

    std::array<std::array<std::atomic<uint32_t>, wordsPerRecord>, Size> slots{};
    std::atomic<int> writeIndex{0};
};
} // namespace vrl::dsp
