#pragma once

// What the threads of a stress run share: its settings, both instances and what each thread has done.

#include "HostedPlugin.h"
#include "Options.h"
#include "PluginWindow.h"
#include "StressSignal.h"
#include "SyntheticInput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stress
{
using Milliseconds = std::chrono::milliseconds;

constexpr double defaultSeconds = 60.0;
constexpr int instanceCount = 2;
// Once its time is up a run ends within this, or counts as hung.
constexpr long long windDownLimitMs = 60000;

// A sample above this fails a run.
constexpr float loudestPlausible = 1.0e6f; // +120 dBFS
// Random settings stack the boosts that act on the whole spectrum (input and output gain, the
// compressor's make-up and output, each band's make-up, which is the whole gain of a band of type
// Full) to several hundred dB when held, 128 dBFS in one run. The automation keeps their sum in
// dB within this, so that with the input's overs of +12 dBFS a sample above +120 dBFS is a fault;
// Input Gain keeps its value and the others share what it leaves.
constexpr double broadbandBoostBudgetDb = 48.0;

// A loud block's report says what its settings give when held in a fresh instance on the same
// input, which tells a stack of settings from a fault; a level more than this above it is the
// latter. The input kept before a loud block lets the held settings settle (the slowest release
// and a 20 Hz resonance fit well within).
constexpr double heldMarginDb = 6.0;
inline float heldMarginGain()
{
    return juce::Decibels::decibelsToGain((float)heldMarginDb);
}
constexpr double heldInputSeconds = 3.0;
// The first loud block of a run is looked at, then the first of each later loud passage (one that
// follows a second of output at or under +120 dBFS) and any block louder by the margin than the
// last one looked at, up to this many.
constexpr int loudMomentsChecked = 4;
constexpr double loudPassageGapSeconds = 1.0;

constexpr double sampleRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
constexpr int blockSizes[] = {1, 32, 37, 64, 128, 256, 480, 512, 1000, 1024, 2048, 4096, 8192};
constexpr double firstSampleRate = 48000.0;
constexpr double highestRate = *std::max_element(std::begin(sampleRates), std::end(sampleRates));
constexpr int largestBlock = *std::max_element(std::begin(blockSizes), std::end(blockSizes));
constexpr int heldInputCapacity = (int)(heldInputSeconds * highestRate) + largestBlock;
constexpr int firstBlockSize = 512;

// The editor's layout in its own design units: at 100 per cent the window is this wide, and the
// three controls that start the assistant sit here (the header's PRE / POST button opens the
// master screen, whose tab row holds MASTER, whose page shows the assistant's big button).
constexpr int editorDesignWidth = 1160;
constexpr juce::Point<int> masterScreenButton{1064, 546}, masterPageTab{824, 546}, assistantButton{80, 169};
// A spot of the header between the oversampling and preset boxes, where a click does nothing.
constexpr juce::Point<int> idleHeaderSpot{596, 26};

inline long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline juce::uint64 streamSeed(juce::uint64 seed, int instance, int stream)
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

// A loud block as the audio thread found it: the settings, the input that led to it, the set-up.
// Sized once for the highest rate, so that taking one allocates nothing.
struct LoudMoment
{
    std::vector<float> values;      // normalised, by parameter index
    juce::AudioBuffer<float> input; // the input that ends with the loud block
    int inputLength = 0, blockLength = 0, maxBlock = 0, channels = 2;
    double sampleRate = firstSampleRate;
    bool offline = false;
    float peak = 0.0f;
    long long block = 0, atMs = 0;
    float heldPeak = -1.0f; // what the settings give held; filled in once the run has ended
};

struct AudioCounts
{
    long long blocks = 0, emptyBlocks = 0, samples = 0, nonFinite = 0, tooLoud = 0;
    long long firstBadBlock = -1, firstBadAtMs = 0, firstLoudBlock = -1, firstLoudAtMs = 0;
    int firstBadChannel = 0, firstBadSample = 0;
    float peak = 0.0f;
    std::vector<bool> automated;         // by parameter index
    std::vector<LoudMoment> loudMoments; // loudMomentsChecked of them; the first loudTaken are used
    int loudTaken = 0;
    long long samplesSinceLoud = -1; // -1 before the first loud block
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

// A parameter that boosts the whole spectrum, and the decibels it shows at both ends of its range.
struct BroadbandBoost
{
    juce::AudioProcessorParameter* parameter = nullptr;
    double lowestDb = 0.0, highestDb = 0.0;
    bool pulledBack = true; // Input Gain is not: hot input into every stage stays covered

    double decibelsAt(float normalised) const noexcept
    {
        return lowestDb + (double)normalised * (highestDb - lowestDb);
    }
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
    std::vector<BroadbandBoost> broadbandBoosts;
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
    bool offline = false;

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

// Each thread's loop, until the run stops.
void runAudio(Run& run, Instance& in);
void runControl(Run& run, Instance& in);

// The editor, from the control thread: opened and closed on the message thread, used through the
// X server.
void openEditor(Run& run, Instance& in, bool makeRoom = false);
void closeEditor(Run& run, Instance& in);
std::optional<juce::Rectangle<int>> editorArea(Instance& in);
void click(Run& run, SyntheticInput::Button button, int holdMs);
void gestures(Run& run, Instance& in, SeededRandom& random);

// Plays each loud moment's input through a fresh instance that holds its settings, and notes
// the peak over the loud block and the stretch before it. Called once the run has ended.
void checkLoudMomentsHeld(const Options& options, Instance& in);

// Records whether the assistant's thread runs now, and when it was first and last seen.
void noteAssistantThread(Run& run);
} // namespace stress
