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

    // Asks the download to end, breaking off a connection in progress, and waits for it.
    bool stop(int timeoutMs);

private:
    juce::String download();

    // The open stream, so that stop() can cancel a connect or read that is blocked on the network.
    juce::CriticalSection streamLock;
    juce::WebInputStream* activeStream = nullptr;
};

void checkForUpdate();
void parseReleaseList(const juce::String& text);
int compareVersions(const juce::String& a, const juce::String& b);
juce::File getMakerFolder();

// The maker's web site, ending with a slash; the release list lies at its root.
juce::String getSiteAddress();
// Points the check at another server and forgets this process's hour rule and cached list time.
// Only for tests against a server of their own; a running download is stopped first.
void useMakerUrlForTests(const juce::String& siteAddress);
} // namespace rel
} // namespace vrl
