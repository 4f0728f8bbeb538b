#include "core/UpdateCheck.h"

namespace vrl
{
StateTimer::~StateTimer()
{
    stopTimer();
}
void StateTimer::timerCallback()
{
    rel::checkForUpdate();
}

std::shared_ptr<StateTimer> StateTimer::getShared()
{
    static juce::SpinLock cacheLock;
    static std::weak_ptr<StateTimer> cache;
    const juce::SpinLock::ScopedLockType lock(cacheLock);
    if (auto existing = cache.lock())
        return existing;
    auto timer = std::make_shared<StateTimer>();
    timer->startTimer(600000);
    cache = timer;
    return timer;
}

namespace rel
{
std::atomic<bool> updateAvailable{false};
juce::String& releaseDownloadUrl()
{
    static juce::String url;
    return url;
}
juce::CriticalSection& releaseInfoLock()
{
    static juce::CriticalSection lock;
    return lock;
}
FetchThread::~FetchThread()
{
    stopThread(12000);
}
void FetchThread::run() {}
void checkForUpdate() {}
void parseReleaseList(const juce::String&) {}
int compareVersions(const juce::String&, const juce::String&)
{
    return 0;
}
juce::File getMakerFolder()
{
    return {};
}
} // namespace rel
} // namespace vrl
