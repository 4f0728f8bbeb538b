#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace vrl
{
// The process-wide ten-minute timer that every processor shares; it runs the update check.
class StateTimer : public juce::Timer
{
public:
    ~StateTimer() override;
    void timerCallback() override;
    static std::shared_ptr<StateTimer> getShared();
};

namespace rel
{
// Set when the maker's release list names a version newer than this one.
extern std::atomic<bool> updateAvailable;
// The link the update badge opens; read and written under releaseInfoLock().
juce::String& releaseDownloadUrl();
juce::CriticalSection& releaseInfoLock();

// Downloads the release list; one per process, started at most once an hour.
class FetchThread : public juce::Thread
{
public:
    FetchThread() : juce::Thread("vrl-c") {}
    ~FetchThread() override;
    void run() override;
};

void checkForUpdate();
void parseReleaseList(const juce::String& text);
int compareVersions(const juce::String& a, const juce::String& b);
juce::File getMakerFolder();
} // namespace rel
} // namespace vrl
