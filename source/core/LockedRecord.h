#pragma once

#include <juce_core/juce_core.h>

namespace vrl
{
// A small record that threads read and write whole, like an atomic value too large to be one.
// Copies in and out are taken under a spin lock that is held only for the copy.
template <typename Record> class LockedRecord
{
public:
    Record load() const
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        return record;
    }

    void store(const Record& newRecord)
    {
        const juce::SpinLock::ScopedLockType hold(lock);
        record = newRecord;
    }

private:
    mutable juce::SpinLock lock;
    Record record{};
};
} // namespace vrl
