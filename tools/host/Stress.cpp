#include "Stress.h"

#include "HostedPlugin.h"
#include "MessageThread.h"
#include "PluginWindow.h"
#include "StressSignal.h"
#include "SyntheticInput.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Milliseconds = std::chrono::milliseconds;

constexpr double defaultSeconds = 60.0;
constexpr int instanceCount = 2;
// Once its time is up a run ends within this, or counts as hung.
constexpr long long windDownLimitMs = 60000;
constexpr int watchdogTickMs = 250;

constexpr int maxChannels = 4;
constexpr double sampleRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
constexpr int blockSizes[] = {1, 32, 37, 64, 128, 256, 480, 512, 1000, 1024, 2048, 4096, 8192};
constexpr int largestBlock = 8192;
constexpr double firstSampleRate = 48000.0;
constexpr int firstBlockSize = 512;

// Automation in audio time, so that its rate does not follow the block size: up to this many
// parameters move at most once per millisecond of audio, and every parameter at once after a
// random stretch of audio.
constexpr int maxParametersPerMove = 24;
constexpr double moveIntervalSeconds = 0.001;
constexpr double shortestSweepSeconds = 0.25, longestSweepSeconds = 2.0;

// The editor's layout in its own design units: at 100 per cent the window is this wide, and the
// three controls that start the assistant sit here (the header's PRE / POST button opens the
// master screen, whose tab row holds MASTER, whose page shows the assistant's big button).
constexpr int editorDesignWidth = 1160;
constexpr juce::Point<int> masterScreenButton{1064, 546}, masterPageTab{824, 546}, assistantButton{80, 169};
// Windows side by side; at the largest interface scale the editor is 1740 pixels wide.
constexpr int windowSpacing = 1760;
const char* const assistantThreadName = "Assistant";
// The assistant listens to this much audio, then starts its thread.
constexpr double assistantCaptureSeconds = 15.0;
constexpr int assistantAttempts = 3;

long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

juce::uint64 streamSeed(juce::uint64 seed, int instance, int stream)
{
    return seed * 1000003u + (juce::uint64)instance * 101u + (juce::uint64)stream;
}

// What one thread is doing, for the watchdog: a fixed text, a number, and when it last moved on.
struct Activity
{
    explicit Activity(std::string threadName) : name(std::move(threadName)) {}

    void set(const char* what, long long number = 0) noexcept
    {
        doing.store(what);
        detail.store(number);
        sinceMs.store(nowMs());
    }

    const std::string name;
    std::atomic<const char*> doing{"starting"};
    std::atomic<long long> detail{0};
    std::atomic<long long> sinceMs{nowMs()};
    std::atomic<bool> finished{false};
};

struct AudioCounts
{
    long long blocks = 0, emptyBlocks = 0, samples = 0, nonFinite = 0;
    long long firstBadBlock = -1, firstBadAtMs = 0;
    int firstBadChannel = 0, firstBadSample = 0;
    float peak = 0.0f;
    std::vector<bool> automated; // by parameter index
};

struct ControlCounts
{
    int saves = 0, restoresOwn = 0, restoresOther = 0, restoresFresh = 0, restoresDamaged = 0;
    int restoresFromThread = 0, programs = 0, prepares = 0, afterRelease = 0, fourChannels = 0;
    int layoutsRefused = 0, offline = 0, texts = 0, parameterSets = 0, queries = 0;
    int opens = 0, closes = 0, closedMidDrag = 0;
    int clicks = 0, doubleClicks = 0, rightClicks = 0, drags = 0, wheels = 0, keys = 0, hovers = 0;
    unsigned ratesUsed = 0, blocksUsed = 0; // bit i: sampleRates[i], blockSizes[i]
};

struct Instance
{
    explicit Instance(int number)
        : index(number), audio("audio " + std::to_string(number + 1)),
          control("control " + std::to_string(number + 1))
    {
    }

    const int index;
    std::unique_ptr<HostedPlugin> hosted;
    std::vector<juce::AudioProcessorParameter*> parameters;
    juce::AudioProcessorParameter *bypass = nullptr, *program = nullptr, *tonalBalance = nullptr;
    juce::MemoryBlock freshState;
    int programs = 1;

    // The audio set-up: the control thread changes it only while the audio thread is paused.
    std::mutex setupLock;
    std::condition_variable setupChanged;
    std::atomic<bool> pauseRequested{false};
    bool paused = false;
    double sampleRate = firstSampleRate;
    int maxBlock = firstBlockSize;
    int channels = 2;

    // While the assistant listens: no silent passage, a target curve, no bypass, no program change.
    std::atomic<bool> holdForAssistant{false};
    std::atomic<float> heldTonalBalance{0.0f};

    std::unique_ptr<PluginWindow> window; // message thread only

    Activity audio, control;
    AudioCounts audioCounts;     // audio thread; read once it has ended
    ControlCounts controlCounts; // control thread; read once it has ended
    std::atomic<long long> samplesProcessed{0};
};

struct SavedState
{
    juce::MemoryBlock data;
    int origin = 0;
};

// What the threads of one run share.
struct Run
{
    explicit Run(const Options& options)
        : seed(options.seed), seconds(options.seconds.value_or(defaultSeconds)), pace(options.pace),
          maxOpenEditors(options.editors), stallLimitMs((long long)(options.stallSeconds * 1000.0))
    {
        for (int i = 0; i < instanceCount; ++i)
            instances.push_back(std::make_unique<Instance>(i));
    }

    const juce::uint64 seed;
    const double seconds;
    const double pace;
    const int maxOpenEditors;
    const long long stallLimitMs;
    int openEditors = 0; // message thread only
    const long long startMs = nowMs();
    std::atomic<bool> stop{false};

    std::vector<std::unique_ptr<Instance>> instances;

    SyntheticInput input;
    std::mutex pointerLock; // one gesture at a time: there is one pointer

    std::mutex statesLock;
    std::vector<SavedState> states;

    // The assistant: when its thread was first and last seen, how often it was started.
    std::atomic<long long> assistantFirstSeenMs{-1}, assistantLastSeenMs{-1};
    std::atomic<int> assistantRuns{0};
    std::atomic<bool> assistantSeenNow{false};
    int assistantAttemptsMade = 0; // first control thread only
    std::atomic<bool> assistantStarted{false};

    long long elapsedMs() const { return nowMs() - startMs; }

    // Sleeps in short steps, so that the end of the run is noticed; false once it has come.
    bool sleepFor(int milliseconds) const
    {
        const auto end = nowMs() + milliseconds;
        while (!stop.load())
        {
            const auto left = end - nowMs();
            if (left <= 0)
                return true;
            std::this_thread::sleep_for(Milliseconds(std::min<long long>(left, 20)));
        }
        return false;
    }
};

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

void noteAssistantThread(Run& run)
{
    const bool exists = assistantThreadExists();
    if (exists)
    {
        const auto elapsed = run.elapsedMs();
        long long unseen = -1;
        run.assistantFirstSeenMs.compare_exchange_strong(unseen, elapsed);
        run.assistantLastSeenMs.store(elapsed);
    }
    if (exists && !run.assistantSeenNow.exchange(true))
        ++run.assistantRuns;
    else if (!exists)
        run.assistantSeenNow.store(false);
}

//==============================================================================
// The audio thread

int pickBlockLength(SeededRandom& random, int maxBlock)
{
    const double r = random.uniform();
    if (r < 0.04)
        return 0; // a host may send a block of no samples to pass on parameter changes
    if (r < 0.10)
        return 1;
    if (r < 0.25)
        return maxBlock;
    return 1 + random.below(maxBlock);
}

// Normalised values through the VST3 parameter interface, set before the block as a host's
// automation is: anywhere in the range, at its ends, or a small step from where it is.
class Automation
{
public:
    Automation(Instance& instanceToAutomate, juce::uint64 seed) : in(instanceToAutomate), random(seed) {}

    void setSampleRate(double newRate) noexcept
    {
        rate = newRate;
        untilMove = 0.0;
        untilSweep = rate * random.between(shortestSweepSeconds, longestSweepSeconds);
    }

    void beforeBlock(int length)
    {
        const int count = (int)in.parameters.size();
        untilMove -= length;
        untilSweep -= length;
        if (untilSweep <= 0.0)
        {
            for (int i = 0; i < count; ++i)
                move(i);
            untilSweep = rate * random.between(shortestSweepSeconds, longestSweepSeconds);
        }
        else if (untilMove <= 0.0)
        {
            for (int k = random.below(maxParametersPerMove + 1); --k >= 0;)
                move(random.below(count));
            untilMove = rate * moveIntervalSeconds;
        }
        if (in.holdForAssistant.load())
        {
            in.tonalBalance->setValue(in.heldTonalBalance.load());
            if (in.bypass != nullptr)
                in.bypass->setValue(0.0f);
        }
    }

private:
    void move(int index)
    {
        auto* parameter = in.parameters[(size_t)index];
        if (parameter == in.program && in.holdForAssistant.load())
            return;
        const double r = random.uniform();
        float value = 0.0f;
        if (r < 0.4)
            value = (float)random.uniform();
        else if (r < 0.6)
            value = random.chance(0.5) ? 0.0f : 1.0f;
        else
            value = juce::jlimit(0.0f, 1.0f, parameter->getValue() + (float)random.between(-0.02, 0.02));
        parameter->setValue(value);
        in.audioCounts.automated[(size_t)index] = true;
    }

    Instance& in;
    SeededRandom random;
    double rate = firstSampleRate, untilMove = 0.0, untilSweep = 0.0;
};

void checkOutput(Run& run, AudioCounts& counts, const juce::AudioBuffer<float>& block)
{
    for (int channel = 0; channel < juce::jmin(2, block.getNumChannels()); ++channel)
    {
        const float* samples = block.getReadPointer(channel);
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            if (!std::isfinite(samples[i]))
            {
                if (counts.nonFinite++ == 0)
                {
                    counts.firstBadBlock = counts.blocks;
                    counts.firstBadChannel = channel;
                    counts.firstBadSample = i;
                    counts.firstBadAtMs = run.elapsedMs();
                }
                continue;
            }
            counts.peak = juce::jmax(counts.peak, std::abs(samples[i]));
        }
    }
}

// Holds the audio thread to `pace` times real time, as a host's audio callback is; 0 lets it
// run as fast as it can.
class Pacer
{
public:
    explicit Pacer(double speed) : pace(speed) {}

    void restart(double newRate) noexcept
    {
        rate = newRate;
        startMs = nowMs();
        samples = 0.0;
    }

    void wait(int length)
    {
        if (pace <= 0.0)
            return;
        samples += length;
        const double aheadMs = samples / rate * 1000.0 / pace - (double)(nowMs() - startMs);
        if (aheadMs > 1.0)
            std::this_thread::sleep_for(std::chrono::microseconds((long long)(aheadMs * 1000.0)));
    }

private:
    const double pace;
    double rate = firstSampleRate, samples = 0.0;
    long long startMs = 0;
};

void runAudio(Run& run, Instance& in)
{
    juce::Thread::setCurrentThreadName(in.audio.name);
    SeededRandom random(streamSeed(run.seed, in.index, 1));
    MusicLikeSignal signal(streamSeed(run.seed, in.index, 2));
    Automation automation(in, streamSeed(run.seed, in.index, 4));
    Pacer pacer(run.pace);
    juce::AudioBuffer<float> storage(maxChannels, largestBlock);
    juce::MidiBuffer midi;
    auto& plugin = in.hosted->instance();
    auto& counts = in.audioCounts;

    int maxBlock = 0, channels = 0;
    const auto takeSetup = [&]
    {
        maxBlock = in.maxBlock;
        channels = in.channels;
        signal.setSampleRate(in.sampleRate);
        automation.setSampleRate(in.sampleRate);
        pacer.restart(in.sampleRate);
    };
    {
        const std::lock_guard lock(in.setupLock);
        takeSetup();
    }

    while (!run.stop.load())
    {
        if (in.pauseRequested.load())
        {
            std::unique_lock lock(in.setupLock);
            in.paused = true;
            in.setupChanged.notify_all();
            while (in.pauseRequested.load() && !run.stop.load())
            {
                in.audio.set("paused while the control thread sets the plug-in up", counts.blocks);
                in.setupChanged.wait_for(lock, Milliseconds(100));
            }
            in.paused = false;
            takeSetup();
            continue;
        }

        const int length = pickBlockLength(random, maxBlock);
        juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), channels, length);
        in.audio.set("generating the input", counts.blocks);
        signal.fill(block, in.holdForAssistant.load());
        in.audio.set("automating parameters", counts.blocks);
        automation.beforeBlock(length);
        in.audio.set("in processBlock", counts.blocks);
        plugin.processBlock(block, midi);
        midi.clear();
        checkOutput(run, counts, block);

        ++counts.blocks;
        counts.emptyBlocks += length == 0 ? 1 : 0;
        counts.samples += length;
        in.samplesProcessed.store(counts.samples);
        in.audio.set("waiting for real time", counts.blocks);
        pacer.wait(length);
    }
    in.audio.set("finished", counts.blocks);
    in.audio.finished.store(true);
}

//==============================================================================
// The control thread's steps

// Holds the audio thread between two blocks, as a host stops its callback before it sets up
// again; the plug-in is never set up during a process call.
class AudioPause
{
public:
    AudioPause(Run& run, Instance& in) : instance(in)
    {
        in.pauseRequested.store(true);
        std::unique_lock lock(in.setupLock);
        while (!in.paused && !run.stop.load())
        {
            in.control.set("waiting for the audio thread to pause");
            in.setupChanged.wait_for(lock, Milliseconds(100));
        }
        isPaused = in.paused;
    }

    ~AudioPause()
    {
        {
            const std::lock_guard lock(instance.setupLock);
            instance.pauseRequested.store(false);
        }
        instance.setupChanged.notify_all();
    }

    bool isPaused = false;

private:
    Instance& instance;
};

template <typename T, size_t N> unsigned bitOf(const T (&items)[N], T value)
{
    for (size_t i = 0; i < N; ++i)
        if (items[i] == value)
            return 1u << i;
    return 0;
}

void prepareAgain(Run& run, Instance& in, double rate, int blockSize, int channels, bool offline,
                  bool releaseFirst, int releasedMs)
{
    AudioPause pause(run, in);
    if (!pause.isPaused)
        return;
    auto& plugin = in.hosted->instance();
    auto& counts = in.controlCounts;
    const bool layoutChanges = channels != in.channels;
    if (releaseFirst || layoutChanges)
    {
        in.control.set("releaseResources on the message thread");
        onMessageThread([&] { plugin.releaseResources(); });
        run.sleepFor(releasedMs);
        ++counts.afterRelease;
    }
    if (layoutChanges)
    {
        in.control.set("changing the input channels", channels);
        if (in.hosted->useInputChannels(channels).failed())
        {
            ++counts.layoutsRefused;
            channels = in.channels;
        }
    }
    in.control.set("prepareToPlay on the message thread", (long long)rate);
    onMessageThread(
        [&]
        {
            plugin.setNonRealtime(offline);
            plugin.prepareToPlay(rate, blockSize);
        });
    {
        const std::lock_guard lock(in.setupLock);
        in.sampleRate = rate;
        in.maxBlock = blockSize;
        in.channels = channels;
    }
    ++counts.prepares;
    counts.fourChannels += channels == 4 ? 1 : 0;
    counts.offline += offline ? 1 : 0;
    counts.ratesUsed |= bitOf(sampleRates, rate);
    counts.blocksUsed |= bitOf(blockSizes, blockSize);
}

void prepareAtRandom(Run& run, Instance& in, SeededRandom& random)
{
    const double rate = random.pick(sampleRates);
    const int blockSize = random.pick(blockSizes);
    const int channels = random.chance(0.3) ? 4 : 2;
    const bool offline = random.chance(0.2);
    const bool releaseFirst = random.chance(0.7);
    prepareAgain(run, in, rate, blockSize, channels, offline, releaseFirst,
                 releaseFirst && random.chance(0.3) ? 50 + random.below(450) : 0);
}

juce::MemoryBlock saveState(Instance& in, bool onOwnThread)
{
    juce::MemoryBlock data;
    in.control.set(onOwnThread ? "getStateInformation on the control thread"
                               : "getStateInformation on the message thread");
    const auto save = [&] { in.hosted->instance().getStateInformation(data); };
    if (onOwnThread)
        save();
    else
        onMessageThread(save);
    ++in.controlCounts.saves;
    return data;
}

void restoreState(Instance& in, const juce::MemoryBlock& data, bool onOwnThread)
{
    in.control.set(onOwnThread ? "setStateInformation on the control thread"
                               : "setStateInformation on the message thread",
                   (long long)data.getSize());
    const auto restore = [&]
    { in.hosted->instance().setStateInformation(data.getData(), (int)data.getSize()); };
    if (onOwnThread)
        restore();
    else
        onMessageThread(restore);
    in.controlCounts.restoresFromThread += onOwnThread ? 1 : 0;
}

void damageBytes(juce::MemoryBlock& bytes, SeededRandom& random)
{
    const int size = (int)bytes.getSize();
    switch (random.below(5))
    {
    case 0: // cut short
        bytes.setSize((size_t)random.below(size + 1));
        break;
    case 1: // a few bytes changed
        for (int i = 1 + random.below(16); --i >= 0 && size > 0;)
            bytes[random.below(size)] = (char)random.below(256);
        break;
    case 2: // a run overwritten with one value
    {
        if (size == 0)
            break;
        const int start = random.below(size), length = juce::jmin(size - start, 1 + random.below(256));
        const char value = random.chance(0.5) ? '\0' : (char)random.below(256);
        for (int i = start; i < start + length; ++i)
            bytes[i] = value;
        break;
    }
    case 3: // noise in place of the whole
        bytes.setSize((size_t)random.below(4096));
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char)random.below(256);
        break;
    default: // a part repeated at the end
    {
        const int start = random.below(size + 1);
        const juce::MemoryBlock part(bytes.begin() + start, (size_t)(size - start));
        bytes.append(part.getData(), part.getSize());
        break;
    }
    }
}

// A state as a host might hand back a damaged one: mostly the module's own part (base64 inside
// the host's XML) altered, now and then the host's wrapping itself cut short.
juce::MemoryBlock damaged(const juce::MemoryBlock& state, SeededRandom& random)
{
    if (state.isEmpty() || random.chance(0.15))
        return juce::MemoryBlock(state.getData(), (size_t)random.below((int)state.getSize() + 1));
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int)state.getSize());
    if (xml == nullptr)
        return state;
    auto* part = xml->getChildByName(random.chance(0.85) ? "IComponent" : "IEditController");
    if (part == nullptr)
        return state;
    juce::MemoryBlock inner;
    inner.fromBase64Encoding(part->getAllSubText());
    damageBytes(inner, random);
    part->deleteAllChildElements();
    part->addTextElement(inner.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(*xml, result);
    return result;
}

void saveOrRestore(Run& run, Instance& in, SeededRandom& random)
{
    auto& counts = in.controlCounts;
    const bool onOwnThread = random.chance(0.5);
    if (random.chance(0.45))
    {
        auto data = saveState(in, onOwnThread);
        const std::lock_guard lock(run.statesLock);
        constexpr size_t keptStates = 12;
        if (run.states.size() < keptStates)
            run.states.push_back({std::move(data), in.index});
        else
            run.states[(size_t)random.below((int)keptStates)] = {std::move(data), in.index};
        return;
    }

    SavedState chosen{in.freshState, in.index};
    const double r = random.uniform();
    if (r >= 0.15)
    {
        const std::lock_guard lock(run.statesLock);
        if (!run.states.empty())
            chosen = run.states[(size_t)random.below((int)run.states.size())];
    }
    if (r < 0.15)
        ++counts.restoresFresh;
    else if (r < 0.45)
    {
        chosen.data = damaged(chosen.data, random);
        ++counts.restoresDamaged;
    }
    else if (chosen.origin == in.index)
        ++counts.restoresOwn;
    else
        ++counts.restoresOther;
    restoreState(in, chosen.data, onOwnThread);
}

void changeProgram(Instance& in, SeededRandom& random)
{
    const int program = random.below(in.programs);
    auto& plugin = in.hosted->instance();
    in.control.set("changing the program on the message thread", program);
    if (random.chance(0.7) || in.program == nullptr)
        onMessageThread(
            [&]
            {
                plugin.setCurrentProgram(program);
                plugin.getProgramName(plugin.getCurrentProgram());
            });
    else
        onMessageThread([&]
                        { in.program->setValueNotifyingHost((float)program / (float)(in.programs - 1)); });
    ++in.controlCounts.programs;
}

// What a host's own parameter list does on the message thread while automation runs: reads
// texts, converts texts back, and moves a few parameters as a user dragging them would.
void useParametersFromMessageThread(Instance& in, SeededRandom& random)
{
    const int count = (int)in.parameters.size();
    if (random.chance(0.5))
    {
        in.control.set("reading parameter texts on the message thread");
        onMessageThread(
            [&]
            {
                for (int i = 0; i < 16; ++i)
                {
                    auto* parameter = in.parameters[(size_t)random.below(count)];
                    const auto text = parameter->getText((float)random.uniform(), 1024);
                    parameter->getValueForText(text);
                    parameter->getCurrentValueAsText();
                    parameter->getLabel();
                }
            });
        ++in.controlCounts.texts;
        return;
    }
    in.control.set("setting parameters on the message thread");
    const bool hold = in.holdForAssistant.load();
    onMessageThread(
        [&]
        {
            for (int i = 1 + random.below(8); --i >= 0;)
            {
                auto* parameter = in.parameters[(size_t)random.below(count)];
                if (hold &&
                    (parameter == in.program || parameter == in.tonalBalance || parameter == in.bypass))
                    continue;
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost((float)random.uniform());
                parameter->endChangeGesture();
            }
        });
    ++in.controlCounts.parameterSets;
}

void queryPlugin(Instance& in)
{
    in.control.set("asking latency, tail and layout on the message thread");
    onMessageThread(
        [&]
        {
            auto& plugin = in.hosted->instance();
            plugin.getLatencySamples();
            plugin.getTailLengthSeconds();
            plugin.getBusesLayout();
            plugin.getNumPrograms();
        });
    ++in.controlCounts.queries;
}

//==============================================================================
// The editor

// At most the run's number of editors are open at once; the assistant's start makes room for
// its own by closing the others, and opens it even when the run allows none.
void openEditor(Run& run, Instance& in, bool makeRoom = false)
{
    in.control.set("opening the editor on the message thread");
    bool opened = false;
    onMessageThread(
        [&]
        {
            if (in.window != nullptr)
                return;
            const int allowed = makeRoom ? std::max(1, run.maxOpenEditors) : run.maxOpenEditors;
            if (makeRoom)
                for (auto& other : run.instances)
                    if (run.openEditors >= allowed && other->window != nullptr)
                    {
                        other->window.reset();
                        --run.openEditors;
                    }
            if (run.openEditors >= allowed)
                return;
            in.window = std::make_unique<PluginWindow>(in.hosted->instance(), nullptr);
            in.window->setTopLeftPosition(in.index * windowSpacing, 0);
            in.window->setVisible(true);
            ++run.openEditors;
            opened = true;
        });
    in.controlCounts.opens += opened ? 1 : 0;
}

void closeEditor(Run& run, Instance& in)
{
    in.control.set("closing the editor on the message thread");
    bool closed = false;
    onMessageThread(
        [&]
        {
            closed = in.window != nullptr;
            in.window.reset();
            run.openEditors -= closed ? 1 : 0;
        });
    in.controlCounts.closes += closed ? 1 : 0;
}

// The editor's place on the screen in pixels, when it is open.
std::optional<juce::Rectangle<int>> editorArea(Instance& in)
{
    std::optional<juce::Rectangle<int>> area;
    onMessageThread(
        [&]
        {
            if (in.window == nullptr || in.window->getContentComponent() == nullptr)
                return;
            const auto bounds = in.window->getContentComponent()->getScreenBounds();
            const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds);
            const double scale = (display != nullptr ? display->scale : 1.0) *
                                 juce::Desktop::getInstance().getGlobalScaleFactor();
            area = (bounds.toDouble() * scale).toNearestInt();
        });
    if (area && area->isEmpty())
        return std::nullopt;
    return area;
}

// Points favour the header's controls and the tab row with the panels under the display.
juce::Point<int> pointIn(juce::Rectangle<int> area, SeededRandom& random)
{
    const double scale = area.getWidth() / (double)editorDesignWidth;
    const double r = random.uniform();
    const double designY = r < 0.25  ? random.between(0.0, 52.0)
                           : r < 0.5 ? random.between(520.0, 720.0)
                                     : random.between(0.0, 720.0);
    return {area.getX() + random.below(area.getWidth()),
            area.getY() + juce::jmin(area.getHeight() - 1, (int)(designY * scale))};
}

void click(Run& run, SyntheticInput::Button button, int holdMs)
{
    run.input.press(button);
    std::this_thread::sleep_for(Milliseconds(holdMs));
    run.input.release(button);
}

void gestures(Run& run, Instance& in, SeededRandom& random)
{
    static const char* const keys[] = {"1",         "2",      "5",      "0",   "minus", "period",
                                       "BackSpace", "Return", "Escape", "Tab", "space", "Up",
                                       "Down",      "Delete", "a",      "z"};
    auto& counts = in.controlCounts;
    for (int g = 1 + random.below(8); --g >= 0 && !run.stop.load();)
    {
        const auto area = editorArea(in);
        if (!area)
            return;
        const std::lock_guard lock(run.pointerLock);
        in.control.set("sending pointer and key events to the editor");
        const auto at = pointIn(*area, random);
        run.input.moveTo(at.x, at.y);
        std::this_thread::sleep_for(Milliseconds(5 + random.below(25)));
        switch (random.below(9))
        {
        case 0:
        case 1:
            click(run, SyntheticInput::left, 10 + random.below(60));
            ++counts.clicks;
            break;
        case 2:
            click(run, SyntheticInput::left, 10);
            std::this_thread::sleep_for(Milliseconds(40));
            click(run, SyntheticInput::left, 10);
            ++counts.doubleClicks;
            break;
        case 3:
            click(run, SyntheticInput::right, 20);
            ++counts.rightClicks;
            break;
        case 4:
        case 5:
        {
            // A drag; now and then the editor is closed under it, before the button comes up.
            run.input.press(SyntheticInput::left);
            for (int step = 2 + random.below(11); --step >= 0;)
            {
                const auto to = pointIn(*area, random);
                const int x = juce::jlimit(area->getX(), area->getRight() - 1, at.x + (to.x - at.x) / 4);
                const int y = juce::jlimit(area->getY(), area->getBottom() - 1, at.y + (to.y - at.y) / 4);
                run.input.moveTo(x, y);
                std::this_thread::sleep_for(Milliseconds(8 + random.below(18)));
            }
            const bool closeUnder = random.chance(0.03);
            if (closeUnder)
            {
                closeEditor(run, in);
                ++counts.closedMidDrag;
            }
            run.input.release(SyntheticInput::left);
            ++counts.drags;
            if (closeUnder)
                return;
            break;
        }
        case 6:
        {
            const auto wheel = random.chance(0.5) ? SyntheticInput::wheelUp : SyntheticInput::wheelDown;
            for (int tick = 1 + random.below(8); --tick >= 0;)
                click(run, wheel, 2);
            ++counts.wheels;
            break;
        }
        case 7:
            for (int k = 1 + random.below(6); --k >= 0;)
                run.input.tapKey(random.pick(keys));
            ++counts.keys;
            break;
        default:
            // Lingering long enough, now and then, for a tooltip to show.
            std::this_thread::sleep_for(Milliseconds(random.chance(0.1) ? 800 : 60));
            ++counts.hovers;
            break;
        }
        std::this_thread::sleep_for(Milliseconds(20 + random.below(80)));
    }
}

//==============================================================================
// The assistant, started from the first instance's window

// As a user does: a target curve chosen and music playing, the master page opened and ASSISTANT
// clicked; the assistant then listens to a whole passage before its thread starts. A fresh
// state brings the window's main view, from which the three clicks lead there. Everything else
// keeps going meanwhile; this instance only keeps its rate, which a capture needs.
bool startAssistant(Run& run, Instance& in, SeededRandom& random)
{
    ++run.assistantAttemptsMade;
    in.heldTonalBalance.store((float)(1 + random.below(8)) / 8.0f);
    in.holdForAssistant.store(true);
    closeEditor(run, in);
    const double rate = random.chance(0.5) ? 44100.0 : 48000.0;
    prepareAgain(run, in, rate, random.chance(0.5) ? 512 : 1024, random.chance(0.3) ? 4 : 2, false, true, 0);
    restoreState(in, in.freshState, false);
    ++in.controlCounts.restoresFresh;

    const auto before = in.samplesProcessed.load();
    while (in.samplesProcessed.load() < before + 4096 && run.sleepFor(10))
        in.control.set("waiting for the held parameters to reach the plug-in");
    openEditor(run, in, true);
    in.control.set("letting the editor show");
    if (!run.sleepFor(1500))
        return false;
    // The window has settled once the message thread answers quickly twice in a row: it is
    // mapped and has painted, which a slow build takes its time over.
    for (int quick = 0, tries = 0; quick < 2 && tries < 100 && !run.stop.load(); ++tries)
    {
        const auto asked = nowMs();
        onMessageThread([] {});
        quick = nowMs() - asked < 100 ? quick + 1 : 0;
        run.sleepFor(100);
    }
    const auto area = editorArea(in);
    if (!area)
        return false;
    const double scale = area->getWidth() / (double)editorDesignWidth;
    {
        const std::lock_guard lock(run.pointerLock);
        for (const auto target : {masterScreenButton, masterPageTab, assistantButton})
        {
            in.control.set("clicking the way to the assistant");
            const auto at = area->getPosition() + (target.toDouble() * scale).roundToInt();
            run.input.moveTo(at.x, at.y);
            std::this_thread::sleep_for(Milliseconds(50));
            click(run, SyntheticInput::left, 40);
            std::this_thread::sleep_for(Milliseconds(300));
            onMessageThread([] {});
        }
    }

    const auto clickedAt = in.samplesProcessed.load();
    const auto enough = (long long)(assistantCaptureSeconds * rate * 1.25);
    long long enoughSinceMs = -1;
    while (run.sleepFor(20))
    {
        noteAssistantThread(run);
        if (run.assistantFirstSeenMs.load() >= 0)
            return true;
        const auto listened = in.samplesProcessed.load() - clickedAt;
        in.control.set("waiting for the Assistant thread; samples since the click", listened);
        if (listened >= enough && enoughSinceMs < 0)
            enoughSinceMs = nowMs();
        if (enoughSinceMs >= 0 && nowMs() - enoughSinceMs > 10000)
            return false;
    }
    return false;
}

void runControl(Run& run, Instance& in)
{
    juce::Thread::setCurrentThreadName(in.control.name);
    SeededRandom random(streamSeed(run.seed, in.index, 3));
    const bool startsAssistant = in.index == 0;
    long long nextAssistantMs = 2000 + random.below(3000);

    while (run.sleepFor(random.below(60)))
    {
        if (startsAssistant && !run.assistantStarted.load() &&
            run.assistantAttemptsMade < assistantAttempts && run.elapsedMs() >= nextAssistantMs)
        {
            const bool started = startAssistant(run, in, random);
            run.assistantStarted.store(started);
            in.holdForAssistant.store(false);
            nextAssistantMs = run.elapsedMs() + 2000;
            continue;
        }

        // Pointer gestures take the longest and share one pointer, so they get a smaller share.
        const int choice = random.below(100);
        if (choice < 30)
            saveOrRestore(run, in, random);
        else if (choice < 40)
            changeProgram(in, random);
        else if (choice < 50)
            prepareAtRandom(run, in, random);
        else if (choice < 55)
        {
            bool open = false;
            onMessageThread([&] { open = in.window != nullptr; });
            if (open)
                closeEditor(run, in);
            else
                openEditor(run, in);
        }
        else if (choice < 75)
        {
            if (!editorArea(in))
                openEditor(run, in);
            else
                gestures(run, in, random);
        }
        else if (choice < 93)
            useParametersFromMessageThread(in, random);
        else
            queryPlugin(in);
        in.control.set("choosing the next step");
    }
    in.control.set("finished");
    in.control.finished.store(true);
}

//==============================================================================
// Watching over the run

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
    void watch()
    {
        juce::Thread::setCurrentThreadName("stress watchdog");
        while (!finished.load())
        {
            std::this_thread::sleep_for(Milliseconds(watchdogTickMs));
            const auto now = nowMs();
            juce::MessageManager::callAsync([beat = messageBeat] { beat->store(nowMs()); });
            noteAssistantThread(run);

            juce::String stalled;
            for (auto& in : run.instances)
                for (const Activity* activity : {&in->audio, &in->control})
                    if (!activity->finished.load() && now - activity->sinceMs.load() > run.stallLimitMs)
                        stalled << activity->name << ", ";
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

    [[noreturn]] void reportAndEnd(const juce::String& stalled, long long now)
    {
        juce::String text;
        text << "vtonic-host: stress run with seed " << juce::String(run.seed) << " made no progress ("
             << stalled << ") " << juce::String((double)run.elapsedMs() / 1000.0, 1)
             << " s into the run; what each thread was doing:\n";
        for (auto& in : run.instances)
            for (const Activity* activity : {&in->audio, &in->control})
                text << "  " << activity->name << ": " << activity->doing.load() << " ("
                     << juce::String(activity->detail.load()) << "), for "
                     << juce::String((double)(now - activity->sinceMs.load()) / 1000.0, 1) << " s\n";
        text << "  message thread: last answered "
             << juce::String((double)(now - messageBeat->load()) / 1000.0, 1) << " s ago\n";
        std::fputs(text.toRawUTF8(), stderr);
        std::fflush(stdout);
        std::fflush(stderr);
        // Where a debugger is installed, every thread's stack too: a hang inside the plug-in or the
        // framework shows there, not in the texts above.
        const auto backtraces = "command -v gdb >/dev/null && gdb -p " + std::to_string(getpid()) +
                                " -batch -ex 'thread apply all bt 30' 1>&2";
        [[maybe_unused]] const int ignored = std::system(backtraces.c_str());
        // Hung threads cannot be joined; the process ends here with them.
        std::_Exit(3);
    }

    Run& run;
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<long long> windDownFromMs{-1};
    // Shared with the calls posted to the message thread, which may run after the watchdog ends.
    std::shared_ptr<std::atomic<long long>> messageBeat = std::make_shared<std::atomic<long long>>(nowMs());
};

//==============================================================================
// Setting up and reporting

int fail(const juce::String& message)
{
    std::fprintf(stderr, "vtonic-host: %s\n", message.toRawUTF8());
    return 1;
}

juce::String load(const Options& options, Instance& in)
{
    juce::String error;
    in.hosted = HostedPlugin::load(options.bundle, firstSampleRate, firstBlockSize, error);
    if (in.hosted == nullptr)
        return error;
    if (const auto result = in.hosted->useInputChannels(2); result.failed())
        return result.getErrorMessage();
    onMessageThread(
        [&]
        {
            auto& plugin = in.hosted->instance();
            plugin.setNonRealtime(false);
            plugin.prepareToPlay(firstSampleRate, firstBlockSize);
            for (auto* parameter : plugin.getParameters())
                in.parameters.push_back(parameter);
            in.bypass = plugin.getBypassParameter();
            in.program = in.hosted->findParameter("Program");
            in.tonalBalance = in.hosted->findParameter("tonal_balance");
            in.programs = juce::jmax(1, plugin.getNumPrograms());
            plugin.getStateInformation(in.freshState);
        });
    in.audioCounts.automated.assign(in.parameters.size(), false);
    if (in.parameters.empty() || in.tonalBalance == nullptr)
        return "the plug-in has no parameter 'tonal_balance' (or none at all), which its assistant needs";
    return {};
}

juce::String listOf(unsigned bits, const double (&values)[5])
{
    juce::StringArray used;
    for (int i = 0; i < 5; ++i)
        if ((bits & (1u << i)) != 0)
            used.add(juce::String(values[i], 0));
    return used.joinIntoString(" ");
}

juce::String describe(const Run& run, const Instance& in)
{
    const auto& a = in.audioCounts;
    const auto& c = in.controlCounts;
    int automated = 0;
    for (const bool moved : a.automated)
        automated += moved ? 1 : 0;
    int largest = 0;
    for (int i = 0; i < (int)std::size(blockSizes); ++i)
        if ((c.blocksUsed & (1u << i)) != 0)
            largest = blockSizes[i];

    juce::String text;
    text << "instance " << in.index + 1 << ": " << a.blocks << " blocks (" << a.emptyBlocks << " empty), "
         << a.samples << " samples, " << a.nonFinite << " not finite, peak "
         << juce::String(juce::Decibels::gainToDecibels(a.peak, -200.0f), 1) << " dBFS; " << automated
         << " of " << (int)a.automated.size() << " parameters automated\n";
    text << "  set-up: " << c.prepares << " prepares (" << c.afterRelease << " after a release, " << c.offline
         << " offline, " << c.fourChannels << " with four inputs, " << c.layoutsRefused
         << " layouts refused), rates " << listOf(c.ratesUsed, sampleRates) << ", blocks up to " << largest
         << "\n";
    text << "  state: " << c.saves << " saved, "
         << c.restoresOwn + c.restoresOther + c.restoresFresh + c.restoresDamaged << " restored ("
         << c.restoresOwn << " its own, " << c.restoresOther << " the other's, " << c.restoresFresh
         << " fresh, " << c.restoresDamaged << " damaged; " << c.restoresFromThread
         << " off the message thread), " << c.programs << " program changes\n";
    text << "  editor: " << c.opens << " opened, " << c.closes << " closed (" << c.closedMidDrag
         << " during a drag); " << c.clicks << " clicks, " << c.doubleClicks << " double, " << c.rightClicks
         << " right, " << c.drags << " drags, " << c.wheels << " wheel turns, " << c.keys << " key runs, "
         << c.hovers << " hovers\n";
    text << "  message thread: " << c.texts << " rounds of parameter texts, " << c.parameterSets
         << " of parameter moves, " << c.queries << " queries\n";
    if (a.nonFinite > 0)
        text << "  FIRST NON-FINITE SAMPLE: block " << a.firstBadBlock << ", channel "
             << a.firstBadChannel + 1 << ", sample " << a.firstBadSample << ", "
             << juce::String((double)a.firstBadAtMs / 1000.0, 2) << " s into the run with seed "
             << juce::String(run.seed) << "\n";
    return text;
}
} // namespace

int runStress(const Options& options)
{
    Run run(options);
    if (!run.input.isAvailable())
        return fail("stress needs the editor's window: " + juce::String(run.input.whyNot()));
    for (auto& in : run.instances)
        if (const auto error = load(options, *in); error.isNotEmpty())
            return fail(error);

    std::vector<std::thread> threads;
    long long slowestMessageMs = 0;
    {
        Watchdog watchdog(run);
        for (auto& in : run.instances)
            threads.emplace_back([&run, &in = *in] { runAudio(run, in); });
        for (auto& in : run.instances)
            threads.emplace_back([&run, &in = *in] { runControl(run, in); });

        run.sleepFor((int)(run.seconds * 1000.0));
        run.stop.store(true);
        watchdog.windDown();
        for (auto& in : run.instances)
            in->setupChanged.notify_all();
        for (auto& thread : threads)
            thread.join();
        onMessageThread(
            [&]
            {
                for (auto& in : run.instances)
                {
                    in->window.reset(); // the editor goes before the plug-in does
                    run.openEditors = 0;
                    in->hosted->instance().releaseResources();
                }
            });
        slowestMessageMs = watchdog.slowestMessageMs.load();
    }

    juce::StringArray failures;
    juce::String text;
    text << "stress: seed " << juce::String(run.seed) << ", " << juce::String(run.seconds, 1) << " s, "
         << instanceCount << " instances of " << run.instances[0]->hosted->description().name << "\n";
    for (auto& in : run.instances)
    {
        text << describe(run, *in);
        if (in->audioCounts.nonFinite > 0)
            failures.add("instance " + juce::String(in->index + 1) + " put out samples that are not finite");
    }
    text << "message thread: answered the watchdog within "
         << juce::String((double)slowestMessageMs / 1000.0, 1) << " s at worst\n";
    const auto firstSeen = run.assistantFirstSeenMs.load();
    if (firstSeen >= 0)
        text << "assistant: its thread ran " << run.assistantRuns.load() << " time(s), first "
             << juce::String((double)firstSeen / 1000.0, 1) << " s into the run, last seen at "
             << juce::String((double)run.assistantLastSeenMs.load() / 1000.0, 1) << " s; "
             << run.assistantAttemptsMade << " start(s) from the window\n";
    else
    {
        text << "assistant: its thread never ran after " << run.assistantAttemptsMade
             << " start(s) from the window\n";
        failures.add("the assistant never ran (its button may have moved, or the run was too short for a "
                     "capture)");
    }
    text << (failures.isEmpty() ? juce::String("stress: passed\n")
                                : "stress: FAILED with seed " + juce::String(run.seed) + ": " +
                                      failures.joinIntoString("; ") + "\n");
    std::fputs(text.toRawUTF8(), stdout);
    std::fflush(stdout);

    // The instances end once the message loop has stopped; should that hang, the process ends all
    // the same, and says so.
    std::thread(
        []
        {
            std::this_thread::sleep_for(Milliseconds(windDownLimitMs));
            std::fputs("vtonic-host: the plug-in instances did not end within 60 s of the run\n", stderr);
            std::_Exit(3);
        })
        .detach();
    return failures.isEmpty() ? 0 : 1;
}
