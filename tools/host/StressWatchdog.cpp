// The watchdog of a stress run, and its look at whether the assistant's thread runs.
#include "StressWatchdog.h"

#include "MessageThread.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace stress
{
namespace
{
constexpr int watchdogTickMs = 250;
// Compared with the name Linux keeps for a thread, which holds at most 15 characters; a longer
// text here would never match.
const char* const assistantThreadName = "Assistant";

// Each entry of the directory is one thread of this process. If it cannot be opened, the error
// code leaves the loop empty and the answer is false; a thread that ends before its name is read
// is passed over.
bool assistantThreadExists()
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == assistantThreadName)
            return true;
    }
    return false;
}
} // namespace

void noteAssistantThread(Run& run)
{
    const bool exists = assistantThreadExists();
    if (exists)
    {
        const auto elapsed = run.elapsedMs();
        long long unseen = -1;
        // Takes effect only while the stored value is still -1, so later sightings leave the first
        // time alone.
        run.assistantFirstSeenMs.compare_exchange_strong(unseen, elapsed);
        run.assistantLastSeenMs.store(elapsed);
    }
    // Counts changes from unseen to seen: looks that give no, yes, yes, no, yes make two runs. If
    // two threads look at once, exchange lets only one of them count the change.
    if (exists && !run.assistantSeenNow.exchange(true))
        ++run.assistantRuns;
    else if (!exists)
        run.assistantSeenNow.store(false);
}

void Watchdog::watch()
{
    juce::Thread::setCurrentThreadName("stress watchdog");
    while (!finished.load())
    {
        std::this_thread::sleep_for(Milliseconds(watchdogTickMs));
        const auto now = nowMs();
        // The stamp is renewed only when the message thread gets round to this call; while that
        // thread is stuck, the stamp ages and messageWait grows.
        juce::MessageManager::callAsync([beat = messageBeat] { beat->store(nowMs()); });
        noteAssistantThread(run);

        juce::String stalled;
        for (auto& in : run.instances)
            for (const Activity* activity : {&in->audio, &in->control})
                if (!activity->finished.load() && now - activity->sinceMs.load() > run.stallLimitMs)
                    stalled << activity->name << ", ";
        // Can be about one tick even when the thread is quick, as the stamp may still come from
        // the call posted 250 ms ago.
        const auto messageWait = now - messageBeat->load();
        slowestMessageMs.store(std::max(slowestMessageMs.load(), messageWait));
        if (messageWait > run.stallLimitMs)
            stalled << "the message thread, ";
        const auto windDownStart = windDownFromMs.load();
        if (windDownStart >= 0 && now - windDownStart > windDownLimitMs)
            stalled << "the end of the run, ";
        if (stalled.isNotEmpty())
            reportAndEnd(stalled.dropLastCharacters(2), now);
    }
}

void Watchdog::reportAndEnd(const juce::String& stalled, long long now)
{
    // Built from what the threads last stored, without taking the run's locks, so one held by a
    // hung thread cannot hold up the report.
    juce::String text;
    text << "vtonic-host: stress run with seed " << juce::String(run.seed) << " made no progress (" << stalled
         << ") " << juce::String((double)run.elapsedMs() / 1000.0, 1)
         << " s into the run; what each thread was doing:\n";
    for (auto& in : run.instances)
        for (const Activity* activity : {&in->audio, &in->control})
            text << "  " << activity->name << ": " << activity->doing.load() << " ("
                 << juce::String(activity->detail.load()) << "), for "
                 << juce::String((double)(now - activity->sinceMs.load()) / 1000.0, 1) << " s\n";
    text << "  message thread: last answered "
         << juce::String((double)(now - messageBeat->load()) / 1000.0, 1) << " s ago\n";
    std::fputs(text.toRawUTF8(), stderr);
    // _Exit does not write out buffered output, so text still waiting in stdout would be lost
    // without this.
    std::fflush(stdout);
    std::fflush(stderr);
    // Where a debugger is installed, every thread's stack too: a hang inside the plug-in or the
    // framework shows there, not in the texts above.
    const auto backtraces = "command -v gdb >/dev/null && gdb -p " + std::to_string(getpid()) +
                            " -batch -ex 'thread apply all bt 30' 1>&2";
    // Waits until gdb has printed the stacks, which go to stderr after the report. Without gdb the
    // first command fails and the rest is skipped.
    [[maybe_unused]] const int ignored = std::system(backtraces.c_str());
    // Hung threads cannot be joined; the process ends here with them.
    std::_Exit(3);
}
} // namespace stress
