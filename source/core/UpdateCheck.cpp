#include "core/UpdateCheck.h"

#include "core/UserFiles.h"

#include <string_view>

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
namespace
{
constexpr double fetchIntervalMs = 3600000.0;
constexpr juce::int64 stampIntervalMs = 86400000;
constexpr int connectionTimeoutMs = 10000;
constexpr int redirectsToFollow = 5;
constexpr int stopTimeoutMs = 12000;
// The list is a few hundred bytes; anything far larger is not the maker's list.
constexpr int maxReleaseListBytes = 64 * 1024;
// The list nests two levels. The framework's JSON parser recurses once per level, and a body of
// nothing but brackets overflows the stack of the thread that parses it long before the size bound.
constexpr int deepestAcceptedNesting = 16;

const char* const productKey = "tonic";
const char* const releaseListName = "versions.json";
const char* const releaseListCacheName = "rv.dat";
const char* const fetchStampName = "rs.dat";

// Touched on the message thread only.
juce::int64 cachedReleaseListTime = 0;
double lastFetchStartMs = -1.0e18;

juce::String& siteAddressOverride()
{
    static juce::String address;
    return address;
}

juce::String withTrailingSlash(juce::String address)
{
    // The link check compares over the whole address, so the slash keeps
    // "https://maker.example.evil/" from passing for "https://maker.example".
    if (!address.endsWithChar('/'))
        address << '/';
    return address;
}

// Printable URL characters without those that a shell would expand inside double quotes, as some
// platforms hand the link to one when they open it.
bool isSafeLinkCharacter(juce::juce_wchar c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c > 0 && c < 128 &&
           std::string_view("-._~:/?#[]@!&'()*+,;=%").find((char)c) != std::string_view::npos;
}

bool isSafeLink(const juce::String& url, const juce::String& site)
{
    if (!url.startsWith(site))
        return false;
    for (auto p = url.getCharPointer(); !p.isEmpty(); ++p)
        if (!isSafeLinkCharacter(*p))
            return false;
    return true;
}

bool isValidVersion(const juce::String& version)
{
    return version.containsOnly("0123456789.") && version.containsAnyOf("123456789");
}

bool isJsonObject(const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

// Counts the brackets outside quoted text, which the framework's parser tells apart the same way.
bool isNestedAtMost(const juce::String& text, int deepest)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (quote != 0)
        {
            if (c == '\\' && (++p).isEmpty())
                break;
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if ((c == '[' || c == '{') && ++depth > deepest)
            return false;
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

// The framework's JSON parse, for a text that cannot exhaust the stack; void otherwise.
juce::var parseJson(const juce::String& text)
{
    return isNestedAtMost(text, deepestAcceptedNesting) ? juce::JSON::parse(text) : juce::var();
}

// Everything the download touches is created before the thread, because statics are destroyed
// in reverse order of creation and the thread may still be ending while its holder is destroyed,
// at process exit or when the module is unloaded.
struct FetchThreadHolder
{
    FetchThreadHolder()
    {
        releaseInfoLock();
        releaseDownloadUrl();
        // The framework's network layer keeps a process-wide lock of its own, made with the first
        // stream; making one here (it connects nowhere) lets that lock outlive the thread too.
        const juce::WebInputStream warmUp(juce::URL(getSiteAddress()), false);
    }

    FetchThread thread;
};

FetchThread& fetchThread()
{
    static FetchThreadHolder holder;
    return holder.thread;
}
} // namespace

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

juce::String getSiteAddress()
{
    const juce::ScopedLock lock(releaseInfoLock());
    const auto& address = siteAddressOverride();
    return withTrailingSlash(address.isNotEmpty() ? address : juce::String(VORELUND_MAKER_URL));
}

void useMakerUrlForTests(const juce::String& siteAddress)
{
    fetchThread().stop(stopTimeoutMs);
    {
        const juce::ScopedLock lock(releaseInfoLock());
        siteAddressOverride() = siteAddress;
    }
    cachedReleaseListTime = 0;
    lastFetchStartMs = -1.0e18;
}

FetchThread::~FetchThread()
{
    stop(stopTimeoutMs);
}

bool FetchThread::stop(int timeoutMs)
{
    // The flag comes first: run() checks it after publishing its stream, so either it sees the
    // flag or the stream is there to cancel.
    signalThreadShouldExit();
    {
        const juce::ScopedLock lock(streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }
    return stopThread(timeoutMs);
}

juce::String FetchThread::download()
{
    juce::WebInputStream stream(juce::URL(getSiteAddress() + releaseListName), false);
    stream.withConnectionTimeout(connectionTimeoutMs).withNumRedirectsToFollow(redirectsToFollow);
    {
        const juce::ScopedLock lock(streamLock);
        activeStream = &stream;
    }
    const juce::ErasedScopeGuard unpublish{[this]
                                           {
                                               const juce::ScopedLock lock(streamLock);
                                               activeStream = nullptr;
                                           }};

    if (threadShouldExit() || !stream.connect(nullptr) || stream.getStatusCode() != 200)
        return {};

    juce::MemoryOutputStream received;
    char buffer[4096];
    // One byte past the bound is enough to know the body is too large.
    while (!threadShouldExit() && received.getDataSize() <= (size_t)maxReleaseListBytes)
    {
        const auto wanted =
            juce::jmin((int)sizeof(buffer), maxReleaseListBytes + 1 - (int)received.getDataSize());
        const auto got = stream.read(buffer, wanted);
        if (got <= 0)
            break;
        received.write(buffer, (size_t)got);
    }
    // A cut-off transfer may still look like JSON; only a whole body counts.
    if (threadShouldExit() || stream.isError() || received.getDataSize() > (size_t)maxReleaseListBytes)
        return {};
    return received.toString();
}

void FetchThread::run()
{
    const auto body = download();
    if (threadShouldExit() || !isJsonObject(parseJson(body)))
        return;
    if (const auto folder = getMakerFolder(); folder != juce::File() && folder.createDirectory())
        replaceFileWithText(folder.getChildFile(releaseListCacheName), body, "\r\n");
    parseReleaseList(body);
}

void checkForUpdate()
{
    const auto folder = getMakerFolder();
    if (folder != juce::File())
    {
        const auto cache = folder.getChildFile(releaseListCacheName);
        if (cache.existsAsFile())
        {
            const auto time = cache.getLastModificationTime().toMilliseconds();
            if (time != cachedReleaseListTime)
            {
                cachedReleaseListTime = time;
                parseReleaseList(cache.loadFileAsString());
            }
        }
    }

    auto& thread = fetchThread();
    if (thread.isThreadRunning())
        return;
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();
    if (nowMs - lastFetchStartMs < fetchIntervalMs)
        return;

    const auto wallNowMs = juce::Time::currentTimeMillis();
    const auto stampFile = folder != juce::File() ? folder.getChildFile(fetchStampName) : juce::File();
    if (stampFile != juce::File() && stampFile.existsAsFile())
    {
        const auto stamp = stampFile.loadFileAsString().getLargeIntValue();
        // A stamp in the future means the clock was set back; it must not block the check for good.
        if (stamp > 0 && stamp <= wallNowMs && wallNowMs - stamp < stampIntervalMs)
            return;
    }

    lastFetchStartMs = nowMs;
    // Written before the download, so a failing server is asked again only the next day.
    if (stampFile != juce::File() && folder.createDirectory())
        replaceFileWithText(stampFile, juce::String(wallNowMs), nullptr);
    thread.startThread();
}

void parseReleaseList(const juce::String& text)
{
    const auto root = parseJson(text);
    const auto entry = isJsonObject(root) ? root.getProperty(productKey, {}) : juce::var();
    juce::String version, url;
    if (isJsonObject(entry))
    {
        version = entry.getProperty("version", {}).toString();
        url = entry.getProperty("url", {}).toString().trim();
    }

    const auto site = getSiteAddress();
    if (!isSafeLink(url, site))
        url = site;
    const auto available = isValidVersion(version) && compareVersions(version, VORELUND_VERSION) > 0;

    {
        const juce::ScopedLock lock(releaseInfoLock());
        releaseDownloadUrl() = url;
    }
    updateAvailable.store(available);
}

int compareVersions(const juce::String& a, const juce::String& b)
{
    juce::StringArray partsA, partsB;
    partsA.addTokens(a.trim(), ".", "");
    partsB.addTokens(b.trim(), ".", "");
    const auto count = juce::jmax(partsA.size(), partsB.size());
    for (int i = 0; i < count; ++i)
    {
        // A missing part counts as 0, so 1.1.3.0 equals 1.1.3.
        const auto x = i < partsA.size() ? partsA[i].getLargeIntValue() : 0;
        const auto y = i < partsB.size() ? partsB[i].getLargeIntValue() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

juce::File getMakerFolder()
{
    const auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    if (base == juce::File() || !base.isDirectory())
        return {};
    return base.getChildFile("Vorelund Studio");
}
} // namespace rel
} // namespace vrl
