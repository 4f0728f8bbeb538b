/*
 * Move-assigns a run's outcome without copying its passage-long audio; the swapped members leave
 * the target's old texts, fixes and proposal in the source, while the plain numbers are simply
 * copied.
 */
#include "assistant/AssistantRecords.h"

#include <utility>

namespace Assistant
{
Outcome& Outcome::operator=(Outcome&& other) noexcept
{
    ok = other.ok;
    verdict = other.verdict;
    hasDynamicBells = other.hasDynamicBells;
    finalLufs = other.finalLufs;
    truePeakDb = other.truePeakDb;
    std::swap(message, other.message);
    std::swap(params, other.params);
    std::swap(details, other.details);
    std::swap(summary, other.summary);
    std::swap(explanation, other.explanation);
    std::swap(fixes, other.fixes);
    // On self-assignment the clearing below would wipe the object's own curve and audio.
    if (this != &other)
    {
        limiterCurve = std::move(other.limiterCurve);
        other.limiterCurve.clear();
        other.limiterCurve.shrink_to_fit();
        preLimiter = std::move(other.preLimiter);
        other.preLimiter = juce::AudioBuffer<float>();
    }
    return *this;
}
} // namespace Assistant
