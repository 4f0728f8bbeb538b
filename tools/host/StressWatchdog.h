#pragma once

// Ends a stress run that makes no progress, after printing what every thread was doing.

#include "StressRun.h"

#include <atomic>
#include <memory>
#include <thread>

namespace stress
{
class Watchdog
{
public:
    explicit Watchdog(Run& runToWatch) : run(runToWatch)
    {
        thread = std::thread([this] { watch(); });
    }

    ~Watchdog()
    {
        finished.store(true);
        thread.join();
    }

    // Past this point the run must end within the wind-down limit.
    void windDown() { windDownFromMs.store(nowMs()); }

    // The longest the message thread took to answer, as far as the watchdog's ticks show it.
    std::atomic<long long> slowestMessageMs{0};

private:
    void watch();

    [[noreturn]] void reportAndEnd(const juce::String& stalled, long long now);

    Run& run;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<long long> windDownFromMs{-1};
    // Shared with the calls posted to the message thread, which may run after the watchdog ends.
    std::shared_ptr<std::atomic<long long>> messageBeat = std::make_shared<std::atomic<long long>>(nowMs());
};
} // namespace stress
