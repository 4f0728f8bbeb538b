/*
 * Exercises the update check from version comparison and list parsing up to real downloads, the
 * day and hour rules, and the unloading of the plug-in while a download waits. Most downloads go
 * to a small loopback server whose address is handed to the check before it runs, and whose
 * counters show whether a request came. Results arrive in process-wide state, a flag and a
 * download link, and in two files of the maker folder: rv.dat for the list and rs.dat for the time
 * stamp. Tests therefore put known values there first, and wait for background fetches before they
 * judge the outcome.
 */
#include "core/UpdateCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#if JUCE_LINUX
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wshadow"
#include <juce_audio_processors/format_types/VST3_SDK/pluginterfaces/base/ipluginbase.h>
#pragma GCC diagnostic pop
#endif

namespace
{
using vrl::rel::FetchThread;

// A one-thread HTTP server on loopback that answers every request with the same reply.
class LoopbackServer : private juce::Thread
{
public:
    // Initialised as an aggregate, by position in the case tables and by name elsewhere, so the
    // order of the members matters to the callers.
    struct Reply
    {
        int status = 200;
        std::string body;
        // Content-Length to announce; -1 announces the body's true length.
        int declaredLength = -1;
        // Accept connections and never answer them.
        bool silent = false;
        // Created when the first connection is accepted, for a watcher in another process.
        juce::File acceptMarker;
    };

    explicit LoopbackServer(Reply replyToSend)
        : juce::Thread("loopback server"), reply(std::move(replyToSend))
    {
        // Port 0 lets the system choose a free port, so parallel runs do not collide. If binding
        // fails no thread starts, and the tests assert isListening() before they use the address.
        listening = listener.createListener(0, "127.0.0.1");
        if (listening)
            startThread();
    }

    // The thread must end here, before the members that run() uses are destroyed. The accept loop
    // notices the request within about 50 ms, but a request being read can hold it for some 2 s,
    // hence the longer limit.
    ~LoopbackServer() override { stopThread(5000); }

    bool isListening() const { return listening; }
    int port() const { return listener.getBoundPort(); }
    juce::String address() const { return "http://127.0.0.1:" + juce::String(port()) + "/"; }
    int accepted() const { return acceptedCount.load(); }

    // Polls the counter and returns true once at least this many connections were accepted, or
    // false after the timeout. An accepted connection need not have been answered yet.
    bool waitForConnections(int count, int timeoutMs) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (accepted() < count)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep(5);
        }
        return true;
    }

    // The body with "{SITE}" replaced by this server's address, as the server sends it.
    std::string withSite(const std::string& text) const
    {
        // The port is known only once the server listens, so the case tables carry the placeholder
        // and it is filled in at sending time and again when a test computes the expected text.
        return juce::String(text).replace("{SITE}", address()).toStdString();
    }

    juce::String requestLine() const
    {
        // The server thread writes this string while a test may read it, so the copy is made under
        // the lock.
        const juce::ScopedLock lock(requestLock);
        return lastRequestLine;
    }

private:
    void run() override
    {
        while (!threadShouldExit())
        {
            // Waiting in short slices instead of blocking in accept lets the loop see a stop
            // request.
            if (listener.waitUntilReady(true, 50) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
            if (client == nullptr)
                continue;
            // Counted before any answer is sent, so a finished fetch has been counted by then. The
            // marker is created for the first connection alone, and only when a file was named.
            if (++acceptedCount == 1 && reply.acceptMarker != juce::File())
                reply.acceptMarker.create();
            // Keeping the socket in the list leaves the connection open. Letting it go out of
            // scope would close it, and the client would see an early end instead of a server that
            // stays silent.
            if (reply.silent)
                held.push_back(std::move(client));
            else
                serve(*client);
        }
    }

    // Reads until the blank line that ends an HTTP header, then sends the one reply. After 2 s, or
    // when the client closes, it stops reading and replies with whatever it has.
    void serve(juce::StreamingSocket& client)
    {
        std::string request;
        const auto end = juce::Time::getMillisecondCounter() + 2000;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && juce::Time::getMillisecondCounter() < end)
        {
            if (client.waitUntilReady(true, 100) != 1)
                continue;
            // The last argument asks for the bytes that are there now, not for a full buffer. A
            // short request would otherwise block, as the client sends no more until it is
            // answered.
            const auto got = client.read(buffer, (int)sizeof(buffer), false);
            if (got <= 0)
                break;
            request.append(buffer, (size_t)got);
        }
        {
            const juce::ScopedLock lock(requestLock);
            // Without a line end, find gives npos and substr keeps the whole text, so a partial
            // request is still recorded.
            lastRequestLine = juce::String(request.substr(0, request.find("\r\n")));
        }
        const auto body = withSite(reply.body);
        // Announcing more than is sent, such as 4000 bytes for a short list, makes the closing
        // connection look like a download that was cut off.
        const auto length = reply.declaredLength >= 0 ? (size_t)reply.declaredLength : body.size();
        const auto response =
            "HTTP/1.1 " + std::to_string(reply.status) +
            " Reply\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
            "\r\nConnection: close\r\n\r\n" + body;
        client.write(response.data(), (int)response.size());
    }

    Reply reply;
    juce::StreamingSocket listener;
    bool listening = false;
    // Raised by the server thread and polled by the test thread, so it has to be atomic.
    std::atomic<int> acceptedCount{0};
    std::vector<std::unique_ptr<juce::StreamingSocket>> held;
    juce::CriticalSection requestLock;
    juce::String lastRequestLine;
};

// The arguments go into the JSON text without escaping. Callers can thus pass JSON escapes, such
// as a backslash and a t for a tab, and get them decoded by the parser.
std::string releaseList(const juce::String& version, const juce::String& url)
{
    return ("{\"tonic\": {\"version\": \"" + version + "\", \"url\": \"" + url + "\"}}").toStdString();
}

juce::String downloadUrl()
{
    // The fetch thread may replace the link at the same time. The returned string is built before
    // the lock is released.
    const juce::ScopedLock lock(vrl::rel::releaseInfoLock());
    return vrl::rel::releaseDownloadUrl();
}

// Marks both results, so a test sees whether a parse replaced them.
void setSentinelResults()
{
    {
        const juce::ScopedLock lock(vrl::rel::releaseInfoLock());
        vrl::rel::releaseDownloadUrl() = "sentinel";
    }
    vrl::rel::updateAvailable = true;
}

// Runs one fetch on its own thread, without the stamp and cache rules of checkForUpdate, and
// returns the milliseconds it took. The check inside is an EXPECT because an ASSERT cannot be used
// in a function that returns a value.
double runFetch()
{
    FetchThread fetch;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    fetch.startThread();
    EXPECT_TRUE(fetch.waitForThreadToExit(30000));
    return juce::Time::getMillisecondCounterHiRes() - start;
}

// The maker folder in the test home, emptied before and after every test.
class UpdateCheckFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without the application data folder getMakerFolder() returns an empty file, so the
        // parent has to exist before the folder is asked for.
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).createDirectory();
        folder = vrl::rel::getMakerFolder();
        // Stops before the recursive delete when no folder was found.
        ASSERT_NE(folder, juce::File());
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory());
        setSentinelResults();
    }

    // Runs even when an assertion ended the test body early, so the loopback address of one test
    // does not stay set for the next.
    void TearDown() override
    {
        vrl::rel::useMakerUrlForTests({});
        folder.deleteRecursively();
    }

    juce::File file(const char* name) const { return folder.getChildFile(name); }

    // Lists what lies in the folder besides the two known files, directories included, so a
    // temporary file left behind by a write shows up.
    juce::StringArray strayFiles() const
    {
        juce::StringArray names;
        for (const auto& entry :
             juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
            names.add(entry.getFile().getFileName());
        names.removeString("rv.dat");
        names.removeString("rs.dat");
        return names;
    }

    juce::File folder;
};

// Tells only that the file exists. The fetch parses the list separately, so a test that needs the
// parsed results has to wait for those as well.
bool waitForFile(const juce::File& f, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!f.existsAsFile())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(5);
    }
    return true;
}
} // namespace

TEST(UpdateCheck, CompareVersionsTable)
{
    struct Case
    {
        const char *a, *b;
        int expected;
    };
    const Case cases[] = {
        {"1.10", "1.9", 1},      {"1.9", "1.10", -1},
        {"2", "1.1.3", 1},       {"1.1.3.0", "1.1.3", 0},
        {"1.1.3.1", "1.1.3", 1}, {"1.1.3", "1.1.3.1", -1},
        {" 2.0.0 ", "2.0.0", 0}, {"", "", 0},
        {"", "0.0", 0},          {"2.0.0", "", 1},
        {"10.0", "9.99", 1},     {"1..2", "1.0.2", 0},
        {"2.0.0", "2.0.0", 0},   {"3000000000", "2999999999", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vrl::rel::compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateCheck, ParseReleaseListTable)
{
    // A list with arrays after its entry, the deepest this many levels down, the root being the first.
    const auto nestedBelowTheRoot = [](int levels)
    {
        // The root object is level one, so levels - 1 brackets follow: 16 levels means 15 nested
        // arrays.
        return "{\"tonic\": {\"version\": \"9.0.0\"}, \"x\": " +
               juce::String::repeatedString("[", levels - 1) + juce::String::repeatedString("]", levels - 1) +
               "}";
    };
    // With and without the slash: the comparison is always over the whole address with its slash.
    for (const juce::String configured : {"https://maker.test/", "https://maker.test"})
    {
        vrl::rel::useMakerUrlForTests(configured);
        const juce::String site = "https://maker.test/";
        EXPECT_EQ(vrl::rel::getSiteAddress(), site);
        struct Case
        {
            juce::String text;
            bool available;
            juce::String link;
        };
        const Case cases[] = {
            {releaseList("2.1.0", site + "dl/2.1.0"), true, site + "dl/2.1.0"},
            {releaseList("2.0.0", site + "dl/2.0.0"), false, site + "dl/2.0.0"},
            // Newer than the old reference 1.1.3 but older than this build.
            {releaseList("1.2.0", site + "dl"), false, site + "dl"},
            {releaseList("2.0.0.1", site + "dl"), true, site + "dl"},
            {"{\"tonic\": {\"version\": 3, \"url\": \"" + site + "dl\"}}", true, site + "dl"},
            {releaseList("2.1-beta", site + "dl"), false, site + "dl"},
            {releaseList("0.0", site + "dl"), false, site + "dl"},
            {releaseList("", site + "dl"), false, site + "dl"},
            {"{\"other\": {\"version\": \"9.0.0\", \"url\": \"" + site + "dl\"}}", false, site},
            {"{\"tonic\": \"9.0.0\"}", false, site},
            {"{\"tonic\": {\"version\": \"9.0.0\"}}", true, site},
            {releaseList("9.0.0", "https://elsewhere.test/dl"), true, site},
            {releaseList("9.0.0", "https://maker.test.evil.test/dl"), true, site},
            {releaseList("9.0.0", "https://maker.testevil.test/dl"), true, site},
            {releaseList("9.0.0", "HTTPS://MAKER.TEST/dl"), true, site},
            {releaseList("9.0.0", "  " + site + "dl\\t\\n"), true, site + "dl"},
            {releaseList("9.0.0", site + "dl/$(touch pwned)"), true, site},
            {releaseList("9.0.0", site + "dl/\\\"; touch pwned; \\\""), true, site},
            {releaseList("9.0.0", site + "dl/a b"), true, site},
            {releaseList("9.0.0", site + "dl/%24%28x%29?a=1&b=2#top"), true,
             site + "dl/%24%28x%29?a=1&b=2#top"},
            {"[{\"tonic\": {\"version\": \"9.0.0\"}}]", false, site},
            // Sixteen levels are read, seventeen are refused before the recursive parser sees them;
            // brackets inside quotes are text.
            {nestedBelowTheRoot(16), true, site},
            {nestedBelowTheRoot(17), false, site},
            {releaseList("9.0.0", site + "dl/" + juce::String::repeatedString("[", 40)), true,
             site + "dl/" + juce::String::repeatedString("[", 40)},
            {"not json", false, site},
            {"", false, site},
        };
        for (const auto& c : cases)
        {
            setSentinelResults();
            // Starts from the opposite of the expected flag, so a parse that leaves it untouched
            // fails in either direction. This has to follow setSentinelResults(), which sets it to
            // true.
            vrl::rel::updateAvailable = !c.available;
            vrl::rel::parseReleaseList(c.text);
            EXPECT_EQ(vrl::rel::updateAvailable.load(), c.available) << c.text;
            EXPECT_EQ(downloadUrl(), c.link) << c.text;
        }
    }
    // This test has no fixture to reset the address, so it does so itself.
    vrl::rel::useMakerUrlForTests({});
}

TEST(UpdateCheck, MakerFolderNeedsTheApplicationDataFolder)
{
    const auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    const auto aside = base.getSiblingFile(base.getFileName() + "-aside");
    // Created first so that there is something to move away; the folder may not exist yet in a
    // fresh test home.
    base.createDirectory();
    ASSERT_TRUE(base.moveFileTo(aside));
    EXPECT_EQ(vrl::rel::getMakerFolder(), juce::File());

    // Without a folder the check still fetches and parses, but writes nothing anywhere.
    LoopbackServer server({200, releaseList("9.0.0", "x")});
    ASSERT_TRUE(server.isListening());
    vrl::rel::useMakerUrlForTests(server.address());
    setSentinelResults();
    vrl::rel::checkForUpdate();
    EXPECT_TRUE(server.waitForConnections(1, 5000));
    // The check returns while its fetch still runs, so the result is polled for up to 500 * 10 ms,
    // or 5 s.
    for (int i = 0; i < 500 && downloadUrl() == "sentinel"; ++i)
        juce::Thread::sleep(10);
    EXPECT_EQ(downloadUrl(), server.address());
    vrl::rel::useMakerUrlForTests({});
    // Checked before the folder is moved back: the check must not have created it again on its
    // own.
    EXPECT_FALSE(base.exists());

    ASSERT_TRUE(aside.moveFileTo(base));
    EXPECT_EQ(vrl::rel::getMakerFolder(), base.getChildFile("Vorelund Studio"));
}

using UpdateCheckFetch = UpdateCheckFiles;

TEST_F(UpdateCheckFetch, WritesAndParsesOnlyWholeJsonObjectsReceivedWithStatus200)
{
    // Builds a valid list of exactly the given number of bytes by padding an extra string member.
    // The size must be at least that of the unpadded text, as a negative difference would turn
    // into a huge count.
    const auto sized = [](int bytes)
    {
        auto text = releaseList("9.0.0", "https://elsewhere.test/dl");
        const std::string pad = "\"pad\": \"\", ";
        text.insert(1, pad);
        // The pad is inserted after the opening brace, and its last three characters are the
        // closing quote, comma and space. With 11 characters the position is 1 + 11 - 3 = 9, right
        // at that closing quote, so the filler lands inside the string.
        text.insert(1 + pad.size() - 3, (size_t)(bytes - (int)text.size()), 'x');
        return text;
    };
    struct Case
    {
        const char* what;
        LoopbackServer::Reply reply;
        bool written;
        // For a reply that is not written this is true, because the sentinel flag must survive.
        bool available;
        const char* linkPath; // after the site address; the site itself for a refused link
    };
    // The size limit is inclusive: 65536 bytes are taken and 65537 are refused. The refused
    // replies with status 404 and 500 hold a perfectly good list, so the status alone must rule
    // them out.
    const Case cases[] = {
        {"newer", {200, releaseList("2.1.0", "{SITE}dl/2.1.0")}, true, true, "dl/2.1.0"},
        {"same", {200, releaseList("2.0.0", "{SITE}dl/2.0.0")}, true, false, "dl/2.0.0"},
        {"foreign link", {200, releaseList("2.1.0", "https://elsewhere.test/dl")}, true, true, ""},
        {"404 with a list", {404, releaseList("9.0.0", "{SITE}dl")}, false, true, nullptr},
        {"500 with a list", {500, releaseList("9.0.0", "{SITE}dl")}, false, true, nullptr},
        {"junk", {200, "<html>Welcome</html>"}, false, true, nullptr},
        {"array", {200, "[{\"tonic\": {\"version\": \"9.0.0\"}}]"}, false, true, nullptr},
        {"empty", {200, ""}, false, true, nullptr},
        {"cut off", {200, releaseList("9.0.0", "{SITE}dl"), 4000}, false, true, nullptr},
        {"at the size bound", {200, sized(64 * 1024)}, true, true, ""},
        {"past the size bound", {200, sized(64 * 1024 + 1)}, false, true, nullptr},
        {"far past the size bound", {200, sized(1024 * 1024)}, false, true, nullptr},
        // The parser recurses per level: this deep, it would overflow the fetch thread's stack.
        {"nested to the size bound", {200, std::string(64 * 1024, '[')}, false, true, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LoopbackServer server(c.reply);
        ASSERT_TRUE(server.isListening());
        vrl::rel::useMakerUrlForTests(server.address());
        // An earlier cache is put in place so that a refused reply can be seen to leave it whole,
        // not truncated or deleted.
        ASSERT_TRUE(file("rv.dat").replaceWithText("old list"));
        setSentinelResults();

        runFetch();

        EXPECT_EQ(server.requestLine(), "GET /versions.json HTTP/1.1");
        // The bodies written here contain no line breaks, so the cache can be compared directly
        // with what was sent, whatever is done to line ends.
        const auto expectedCache =
            c.written ? juce::String(server.withSite(c.reply.body)) : juce::String("old list");
        EXPECT_TRUE(file("rv.dat").loadFileAsString() == expectedCache);
        EXPECT_EQ(vrl::rel::updateAvailable.load(), c.available);
        // The null link paths belong to unwritten cases, which take the sentinel branch and so do
        // not reach the concatenation.
        EXPECT_EQ(downloadUrl(), c.written ? server.address() + c.linkPath : juce::String("sentinel"));
        // Neither a finished nor a refused download may leave a temporary file next to the cache.
        EXPECT_EQ(strayFiles(), juce::StringArray());
    }
}

TEST_F(UpdateCheckFetch, StoresTheListWithCrLfLineEnds)
{
    struct Case
    {
        // The text the server sends and the bytes expected in the cache file.
        std::string body, stored;
    };
    const Case cases[] = {
        {"{\n \"tonic\": {\n  \"version\": \"2.1.0\",\n  \"url\": \"{SITE}dl\"\n }\n}\n",
         "{\r\n \"tonic\": {\r\n  \"version\": \"2.1.0\",\r\n  \"url\": \"{SITE}dl\"\r\n }\r\n}\r\n"},
        {"{\r\n \"tonic\": {\r\n  \"version\": \"2.1.0\",\r\n  \"url\": \"{SITE}dl\"\r\n }\r\n}\r\n",
         "{\r\n \"tonic\": {\r\n  \"version\": \"2.1.0\",\r\n  \"url\": \"{SITE}dl\"\r\n }\r\n}\r\n"},
        // Mixed: a lone CR stays, a CR LF pair stays one pair, a lone LF gains its CR.
        {"{\r \"tonic\": {\r\n  \"version\": \"2.1.0\",\n  \"url\": \"{SITE}dl\"}}",
         "{\r \"tonic\": {\r\n  \"version\": \"2.1.0\",\r\n  \"url\": \"{SITE}dl\"}}"},
    };
    for (const auto& c : cases)
    {
        LoopbackServer server({200, c.body});
        ASSERT_TRUE(server.isListening());
        vrl::rel::useMakerUrlForTests(server.address());
        setSentinelResults();
        runFetch();

        // Compared as raw bytes, since the line ends are the very thing under test.
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file("rv.dat").loadFileAsData(bytes));
        EXPECT_EQ(bytes.toString().toStdString(), server.withSite(c.stored));
        EXPECT_EQ(downloadUrl(), server.address() + "dl");
    }
}

namespace
{
// Runs a program to its end and returns its exit code, or -1 when it cannot be started.
int runProgram(const juce::StringArray& command, juce::String* output = nullptr)
{
    juce::ChildProcess process;
    if (!process.start(command))
        return -1;
    // Reads to the end of the output before waiting. In the other order a program that fills the
    // pipe would block on writing and not finish.
    const auto text = process.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    process.waitForProcessToFinish(30000);
    return (int)process.getExitCode();
}
} // namespace

TEST_F(UpdateCheckFetch, RefusesAServerWithAnUntrustedCertificate)
{
    // A result of -1 for a program that cannot be started also lands here, so a machine without
    // the tools skips the test instead of failing it.
    if (runProgram({"openssl", "version"}) != 0)
        GTEST_SKIP() << "openssl is not installed; the untrusted-certificate case needs it";
    if (runProgram({"python3", "--version"}) != 0)
        GTEST_SKIP() << "python3 is not installed; the untrusted-certificate case needs it";

    // The key pair is made anew for each run, and the temporary files are deleted when the test
    // ends.
    const juce::TemporaryFile keyFile(".pem"), certFile(".pem");
    // Valid for the loopback address, so the only fault is that nobody trusts the issuer.
    ASSERT_EQ(runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                          keyFile.getFile().getFullPathName(), "-out", certFile.getFile().getFullPathName(),
                          "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}),
              0);

    juce::ChildProcess server;
    // The helper script gets the certificate, the key and the reply to send as arguments, and
    // prints its port as the first line.
    ASSERT_TRUE(server.start(
        juce::StringArray{"python3", juce::String(VORELUND_SOURCE_DIR) + "/tests/core/tls_release_server.py",
                          certFile.getFile().getFullPathName(), keyFile.getFile().getFullPathName(),
                          releaseList("9.0.0", "https://127.0.0.1/dl")}));
    juce::String portLine;
    // Reads one character at a time up to the line end. Reading all output would wait for the
    // server to exit, and it is still waiting for the client.
    for (char ch = 0; server.readProcessOutput(&ch, 1) == 1 && ch != '\n';)
        portLine << ch;
    // Text that is no number gives 0, so a script that failed to start is caught here with its
    // message.
    ASSERT_GT(portLine.getIntValue(), 0) << portLine;

    vrl::rel::useMakerUrlForTests("https://127.0.0.1:" + juce::String(portLine.getIntValue()) + "/");
    runFetch();

    ASSERT_TRUE(server.waitForProcessToFinish(30000));
    const auto report = server.readAllProcessOutput();
    // The server's own report shows that the client did connect and broke off in the handshake.
    // The missing cache alone would also fit a fetch that never got through.
    EXPECT_TRUE(report.contains("handshake failed")) << report;
    EXPECT_FALSE(file("rv.dat").exists());
    EXPECT_EQ(downloadUrl(), "sentinel");
}

// The connection is accepted but no byte comes back. With http the client waits for the reply, and
// with https already for the handshake, so both waits need to be bounded.
TEST_F(UpdateCheckFetch, GivesUpOnAServerThatNeverAnswers)
{
    LoopbackServer server({.silent = true});
    ASSERT_TRUE(server.isListening());
    const auto port = juce::String(server.port());
    for (const auto& scheme : {"http", "https"})
    {
        SCOPED_TRACE(scheme);
        vrl::rel::useMakerUrlForTests(scheme + juce::String("://127.0.0.1:") + port + "/");
        const auto elapsedMs = runFetch();
        // The connection timeout of 10 s, and a little for the machine.
        EXPECT_LT(elapsedMs, 14000.0);
        EXPECT_FALSE(file("rv.dat").exists());
        EXPECT_EQ(downloadUrl(), "sentinel");
    }
    // One connection for each scheme: both fetches reached the server before giving up, and
    // neither tried again.
    EXPECT_EQ(server.accepted(), 2);
}

TEST_F(UpdateCheckFetch, StoppingBreaksOffADownloadAtOnce)
{
    LoopbackServer server({.silent = true});
    ASSERT_TRUE(server.isListening());
    vrl::rel::useMakerUrlForTests(server.address());
    FetchThread fetch;
    fetch.startThread();
    // Stopping before the connection exists would test an idle thread; this makes sure the
    // download is under way.
    ASSERT_TRUE(server.waitForConnections(1, 5000));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(fetch.stop(12000));
    // The bound lies far below the 10 s connection timeout, so a stop that merely waited for the
    // timeout would fail here even though stop() allows 12 s.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 2500.0);
    EXPECT_FALSE(file("rv.dat").exists());
}

using UpdateCheckRules = UpdateCheckFiles;

TEST_F(UpdateCheckRules, TheDayStampDecidesWhetherAFetchStarts)
{
    const auto hourMs = (juce::int64)3600000;
    const auto now = juce::Time::currentTimeMillis();
    struct Case
    {
        const char* what;
        juce::String stamp; // empty: no stamp file
        bool fetches;
    };
    // The limit is tested an hour on either side of 24 hours, as the base time is taken once while
    // the cases run one after another. A stamp in the future fetches too, so a clock that was set
    // back cannot block the check for long. Zero, negative and unreadable stamps count as none.
    const Case cases[] = {
        {"no stamp", {}, true},
        {"an hour ago", juce::String(now - hourMs), false},
        {"an hour ago, after spaces", "  " + juce::String(now - hourMs), false},
        {"23 hours ago", juce::String(now - 23 * hourMs), false},
        {"25 hours ago", juce::String(now - 25 * hourMs), true},
        {"an hour ahead", juce::String(now + hourMs), true},
        {"unreadable", "soon", true},
        {"zero", "0", true},
        {"negative", "-" + juce::String(now - hourMs), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        LoopbackServer server({200, releaseList("2.1.0", "{SITE}dl")});
        ASSERT_TRUE(server.isListening());
        vrl::rel::useMakerUrlForTests(server.address());
        // The fixture cleans up between tests, not between rows. A cache left from the row before
        // would satisfy waitForFile() at once.
        file("rv.dat").deleteFile();
        file("rs.dat").deleteFile();
        if (c.stamp.isNotEmpty())
        {
            ASSERT_TRUE(file("rs.dat").replaceWithText(c.stamp));
        }

        // The times around the call bracket the new stamp, so the test needs no tolerance.
        const auto before = juce::Time::currentTimeMillis();
        vrl::rel::checkForUpdate();
        const auto after = juce::Time::currentTimeMillis();

        const auto stamp = file("rs.dat").loadFileAsString();
        if (c.fetches)
        {
            // Digits only, no line end, and the wall time of the call.
            EXPECT_TRUE(stamp.containsOnly("0123456789")) << stamp;
            EXPECT_GE(stamp.getLargeIntValue(), before);
            EXPECT_LE(stamp.getLargeIntValue(), after);
            EXPECT_TRUE(server.waitForConnections(1, 5000));
            EXPECT_TRUE(waitForFile(file("rv.dat"), 5000));
        }
        else
        {
            // A held-back check must not renew the stamp, or frequent checks would push the next
            // fetch further and further away.
            EXPECT_EQ(stamp, c.stamp);
            // An unwanted fetch would run on another thread, so it is given some time to show
            // itself before the counter is read.
            juce::Thread::sleep(200);
            EXPECT_EQ(server.accepted(), 0);
        }
    }
}

TEST_F(UpdateCheckRules, ACachedListIsShownWithoutFetching)
{
    LoopbackServer server({200, releaseList("2.1.0", "{SITE}dl")});
    ASSERT_TRUE(server.isListening());
    vrl::rel::useMakerUrlForTests(server.address());
    // A stamp one minute old holds back the fetch, so the results can come only from the cache.
    ASSERT_TRUE(file("rs.dat").replaceWithText(juce::String(juce::Time::currentTimeMillis() - 60000)));
    // The cached version and link differ from the ones the server offers, which tells the two
    // sources apart.
    ASSERT_TRUE(file("rv.dat").replaceWithText(server.withSite(releaseList("3.0.0", "{SITE}cached"))));
    vrl::rel::updateAvailable = false;

    vrl::rel::checkForUpdate();

    // Read straight after the call without waiting: the cached list must have been parsed by the
    // time checkForUpdate() returns.
    EXPECT_TRUE(vrl::rel::updateAvailable.load());
    EXPECT_EQ(downloadUrl(), server.address() + "cached");
    juce::Thread::sleep(200);
    EXPECT_EQ(server.accepted(), 0);
}

TEST_F(UpdateCheckRules, OneFetchAnHourButEveryCheckRereadsAChangedCache)
{
    LoopbackServer server({200, releaseList("2.1.0", "{SITE}dl")});
    ASSERT_TRUE(server.isListening());
    vrl::rel::useMakerUrlForTests(server.address());

    vrl::rel::checkForUpdate();
    ASSERT_TRUE(server.waitForConnections(1, 5000));
    ASSERT_TRUE(waitForFile(file("rv.dat"), 5000));
    // The file appears before the parse is known to be done, so the flag is awaited separately,
    // for up to 5 s.
    for (int i = 0; i < 500 && !vrl::rel::updateAvailable.load(); ++i)
        juce::Thread::sleep(10);
    EXPECT_TRUE(vrl::rel::updateAvailable.load());
    // The fetch thread ends right after its parse; a running thread would also hold the check back.
    juce::Thread::sleep(100);

    // Only the hour rule is left to hold back a second fetch.
    ASSERT_TRUE(file("rs.dat").deleteFile());
    ASSERT_TRUE(file("rv.dat").replaceWithText(server.withSite(releaseList("2.0.0", "{SITE}same"))));
    // Two hours back differs clearly from the time the fetch left moments ago, even where file
    // times are coarse. It also makes the file older than an hour, so its age cannot be what holds
    // the second fetch back.
    ASSERT_TRUE(
        file("rv.dat").setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::hours(2)));

    vrl::rel::checkForUpdate();

    // The flag was true and version 2.0.0 turns it off, so the changed cache was read again
    // although no fetch took place.
    EXPECT_FALSE(vrl::rel::updateAvailable.load());
    EXPECT_EQ(downloadUrl(), server.address() + "same");
    // The stamp deleted above would have come back if a second fetch had started.
    EXPECT_FALSE(file("rs.dat").exists());
    juce::Thread::sleep(200);
    EXPECT_EQ(server.accepted(), 1);

    // An unchanged cache is not parsed again.
    setSentinelResults();
    vrl::rel::checkForUpdate();
    // A second parse would have replaced the sentinel with the cached link.
    EXPECT_EQ(downloadUrl(), "sentinel");
}

#if JUCE_LINUX
namespace
{
// The parent test passes the server's port and the marker path to its child process through these
// variables.
const char* const unloadPortVariable = "VORELUND_UNLOAD_TEST_PORT";
const char* const unloadMarkerVariable = "VORELUND_UNLOAD_TEST_MARKER";

juce::File bundleLibrary()
{
    const juce::File bundle(VORELUND_TEST_BUNDLE);
    return bundle.getChildFile("Contents/x86_64-linux")
        .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
}

// The module keeps its own functions hidden; its symbol table still says where they are, so the
// test can call the module's copy of the check rather than the one linked into this program.
std::map<std::string, juce::uint64> findModuleFunctions(const juce::File& library,
                                                        const std::set<std::string>& names)
{
    // Maps each wanted name to its offset within the module. It stays empty when the file cannot
    // be read, is no 64-bit ELF file or has no symbol table, so the caller must check the size.
    std::map<std::string, juce::uint64> found;
    juce::MemoryBlock image;
    if (!library.loadFileAsData(image) || image.getSize() < sizeof(Elf64_Ehdr))
        return found;
    const auto* bytes = static_cast<const char*>(image.getData());
    const auto& header = *reinterpret_cast<const Elf64_Ehdr*>(bytes);
    // The section table is read in place from the loaded bytes, so it must lie within them before
    // the loop may index it.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shoff + (size_t)header.e_shnum * sizeof(Elf64_Shdr) > image.getSize())
        return found;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header.e_shoff);
    for (int i = 0; i < header.e_shnum; ++i)
    {
        if (sections[i].sh_type != SHT_SYMTAB || sections[i].sh_link >= header.e_shnum)
            continue;
        // For a symbol table, sh_link is the index of the section that holds its names.
        const auto& strings = sections[sections[i].sh_link];
        const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + sections[i].sh_offset);
        for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s)
        {
            // Leaves functions that are defined in this module; an undefined symbol has no address
            // here.
            if (ELF64_ST_TYPE(symbols[s].st_info) != STT_FUNC || symbols[s].st_shndx == SHN_UNDEF ||
                symbols[s].st_name >= strings.sh_size)
                continue;
            const char* mangled = bytes + strings.sh_offset + symbols[s].st_name;
            // The mangled form of names inside vrl::rel begins with these 11 characters. Testing
            // them first avoids demangling the many other symbols.
            if (std::strncmp(mangled, "_ZN3vrl3rel", 11) != 0)
                continue;
            int status = 0;
            // The result is allocated with malloc and has to be freed. On failure it is null, so
            // the status is tested before the name is used, and freeing null does nothing.
            char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
            if (status == 0 && names.count(plain) != 0)
                found[plain] = symbols[s].st_value;
            std::free(plain);
        }
    }
    return found;
}
} // namespace

// Run only as the child of the test below: loads the plug-in as a host does, starts a check in
// the module against a server that never answers, and unloads the module while the fetch waits.
TEST(UpdateCheckUnloadChild, DISABLED_LoadCheckAndUnload)
{
    const auto* portText = std::getenv(unloadPortVariable);
    const auto* markerPath = std::getenv(unloadMarkerVariable);
    ASSERT_TRUE(portText != nullptr && markerPath != nullptr);
    // The child is a process of its own, and without this folder the check would write no stamp to
    // look for.
    juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).createDirectory();

    juce::DynamicLibrary module;
    ASSERT_TRUE(module.open(bundleLibrary().getFullPathName()));
    using Entry = bool (*)(void*);
    using Exit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    const auto moduleEntry = (Entry)module.getFunction("ModuleEntry");
    const auto moduleExit = (Exit)module.getFunction("ModuleExit");
    const auto getFactory = (GetFactory)module.getFunction("GetPluginFactory");
    ASSERT_TRUE(moduleEntry != nullptr && moduleExit != nullptr && getFactory != nullptr);
    // A VST3 host calls the module entry with the library handle before it asks for the factory.
    ASSERT_TRUE(moduleEntry(module.getNativeHandle()));

    auto* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    Steinberg::FUnknown* component = nullptr;
    // Takes the first class in the audio processor category. A failed creation leaves the pointer
    // null, and the search goes on.
    for (Steinberg::int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        Steinberg::PClassInfo info{};
        if (factory->getClassInfo(i, &info) == Steinberg::kResultOk &&
            std::strcmp(info.category, "Audio Module Class") == 0)
            factory->createInstance(info.cid, Steinberg::FUnknown_iid, reinterpret_cast<void**>(&component));
    }
    ASSERT_NE(component, nullptr) << "the factory made no processor";

    // These must match the demangler's output letter for letter, including its "const&" style, or
    // the lookup finds nothing.
    const std::string pointAt = "vrl::rel::useMakerUrlForTests(juce::String const&)";
    const std::string check = "vrl::rel::checkForUpdate()";
    const auto offsets = findModuleFunctions(bundleLibrary(), {pointAt, check});
    ASSERT_EQ(offsets.size(), 2u) << "the bundle has no symbol table to find the check in";
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(module.getNativeHandle(), RTLD_DI_LINKMAP, &map), 0);
    // The symbol values are relative to where the module was loaded, so the base address from the
    // link map is added. The casts must agree with the real signatures, as nothing checks them.
    const auto modulePointAt = (void (*)(const juce::String&))(map->l_addr + offsets.at(pointAt));
    const auto moduleCheck = (void (*)())(map->l_addr + offsets.at(check));

    // The address has to be set through the module's own function, because setting it in this
    // program would not reach the module's copy of the check.
    modulePointAt("http://127.0.0.1:" + juce::String(portText) + "/");
    moduleCheck();
    const auto stamp = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                           .getChildFile("Vorelund Studio/rs.dat");
    EXPECT_TRUE(stamp.existsAsFile()) << "the module's check did not start a fetch";
    // The parent's server creates the marker on accepting, so from here on the fetch is waiting
    // for a reply that will not come.
    ASSERT_TRUE(waitForFile(juce::File(markerPath), 10000)) << "the fetch never reached the server";

    // Objects are released first, then the module exit is called, and the library is closed last,
    // since their code lives in it.
    component->release();
    factory->release();
    EXPECT_TRUE(moduleExit());
    const auto closeStart = juce::Time::getMillisecondCounterHiRes();
    module.close();
    const auto closeMs = juce::Time::getMillisecondCounterHiRes() - closeStart;
    // Some systems keep the module mapped until exit; then its statics are destroyed at exit.
    const bool stillMapped =
        dlopen(bundleLibrary().getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
    // The parent finds the numbers by these labels, so the text must match what it searches for.
    std::cout << "unload-ms " << closeMs << " still-mapped " << stillMapped << std::endl;
    // Wall time, because the parent compares it with its own clock. It is printed last, so that
    // what follows is just the end of the process.
    std::cout << "child-done-at " << juce::Time::currentTimeMillis() << std::endl;
}

TEST(UpdateCheckUnload, UnloadingTheModuleMidFetchNeitherCrashesNorHangs)
{
    // A path that does not exist yet, as a leftover file would tell the child that the fetch had
    // connected before it did.
    const auto marker = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("vtonic-unload-marker", "", false);
    LoopbackServer server({.silent = true, .acceptMarker = marker});
    ASSERT_TRUE(server.isListening());
    // Set before the start so that the child inherits them.
    setenv(unloadPortVariable, juce::String(server.port()).toRawUTF8(), 1);
    setenv(unloadMarkerVariable, marker.getFullPathName().toRawUTF8(), 1);

    juce::ChildProcess child;
    // Starts this same test program again, so that a crash during unloading ends the child and not
    // the whole run. The filter picks the one disabled test, which needs the second flag to run.
    ASSERT_TRUE(child.start(
        juce::StringArray{juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
                          "--gtest_filter=UpdateCheckUnloadChild.DISABLED_LoadCheckAndUnload",
                          "--gtest_also_run_disabled_tests"}));
    const bool finished = child.waitForProcessToFinish(60000);
    // Taken before the output is read, so that reading does not count towards the exit time.
    const auto finishedAt = juce::Time::currentTimeMillis();
    // Reading the output lasts until the child closes it, so a child that hangs is killed first.
    if (!finished)
        child.kill();
    const auto output = child.readAllProcessOutput();
    // Cleared before the assertions, since a failing ASSERT leaves the function at once.
    unsetenv(unloadPortVariable);
    unsetenv(unloadMarkerVariable);
    marker.deleteFile();

    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(child.getExitCode(), 0u) << output;
    // The test runner also exits with 0 when its filter matches nothing, so the summary line has
    // to confirm that the child test really ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output;
    EXPECT_GE(server.accepted(), 1);
    // From the end of the child's work to its exit: the fetch thread is stopped there, and a
    // download that is only waited for, not broken off, would take the 10 s connection timeout.
    const auto doneAt = output.fromFirstOccurrenceOf("child-done-at ", false, false).getLargeIntValue();
    // A missing label gives an empty text and so 0, which fails here instead of yielding a
    // meaningless difference.
    ASSERT_GT(doneAt, 0) << output;
    EXPECT_LT(finishedAt - doneAt, 4000) << output;
    const auto unloadMs = output.fromFirstOccurrenceOf("unload-ms ", false, false).getDoubleValue();
    // Checked apart from the exit time: where closing really unmaps the module, the fetch is
    // stopped during the close, and otherwise at process exit.
    EXPECT_LT(unloadMs, 4000.0) << output;
}
#endif
