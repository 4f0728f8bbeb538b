// The audio thread of a stress run: blocks of any length, automation before each, a check of the output.
#include "StressRun.h"

#include "StressSignal.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace stress
{
namespace
{
constexpr int maxChannels = 4;

// Automation in audio time, so that its rate does not follow the block size: up to this many
// parameters move at most once per millisecond of audio, and every parameter at once after a
// random stretch of audio.
constexpr int maxParametersPerMove = 24;
constexpr double moveIntervalSeconds = 0.001;
constexpr double shortestSweepSeconds = 0.25, longestSweepSeconds = 2.0;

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
    Automation(Instance& instanceToAutomate, juce::uint64 seed)
        : in(instanceToAutomate), random(seed), boostOf(in.parameters.size(), -1),
          chosen(in.broadbandBoosts.size(), unchosen), held(in.broadbandBoosts.size(), 0.0f)
    {
        for (size_t k = 0; k < in.broadbandBoosts.size(); ++k)
            for (size_t i = 0; i < in.parameters.size(); ++i)
                if (in.parameters[i] == in.broadbandBoosts[k].parameter)
                    boostOf[i] = (int)k;
    }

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
        settleBroadbandBoosts();
        if (in.holdForAssistant.load())
        {
            in.tonalBalance->setValue(in.heldTonalBalance.load());
            if (in.bypass != nullptr)
                in.bypass->setValue(0.0f);
        }
    }

private:
    // Sets each broadband boost once a block, to what the automation chose or what it holds (the
    // message thread, the editor and a restored state set them too), those that are pulled back
    // by one factor once the sum passes the budget. A value set before the budget could reach the
    // plug-in through its controller on the message thread and outlast the correction.
    void settleBroadbandBoosts() noexcept
    {
        double kept = 0.0, pulled = 0.0;
        for (size_t k = 0; k < held.size(); ++k)
        {
            const auto& boost = in.broadbandBoosts[k];
            held[k] = chosen[k] != unchosen ? chosen[k] : boost.parameter->getValue();
            (boost.pulledBack ? pulled : kept) += juce::jmax(0.0, boost.decibelsAt(held[k]));
        }
        const double room = juce::jmax(0.0, broadbandBoostBudgetDb - kept);
        const double scale = pulled > room ? room / pulled : 1.0;
        for (size_t k = 0; k < held.size(); ++k)
        {
            const auto& boost = in.broadbandBoosts[k];
            float value = held[k];
            if (const double db = boost.decibelsAt(value); boost.pulledBack && scale < 1.0 && db > 0.0)
                value = (float)((db * scale - boost.lowestDb) / (boost.highestDb - boost.lowestDb));
            if (chosen[k] != unchosen || value != held[k])
                boost.parameter->setValue(value);
            chosen[k] = unchosen;
        }
    }

    void move(int index)
    {
        auto* parameter = in.parameters[(size_t)index];
        if (parameter == in.program && in.holdForAssistant.load())
            return;
        const int boost = boostOf[(size_t)index];
        const float current =
            boost >= 0 && chosen[(size_t)boost] != unchosen ? chosen[(size_t)boost] : parameter->getValue();
        const double r = random.uniform();
        float value = 0.0f;
        if (r < 0.4)
            value = (float)random.uniform();
        else if (r < 0.6)
            value = random.chance(0.5) ? 0.0f : 1.0f;
        else
            value = juce::jlimit(0.0f, 1.0f, current + (float)random.between(-0.02, 0.02));
        if (boost >= 0)
            chosen[(size_t)boost] = value; // set once the budget has seen it
        else
            parameter->setValue(value);
        in.audioCounts.automated[(size_t)index] = true;
    }

    static constexpr float unchosen = -1.0f;

    Instance& in;
    SeededRandom random;
    double rate = firstSampleRate, untilMove = 0.0, untilSweep = 0.0;
    std::vector<int> boostOf;        // by parameter index: its place among the boosts, or -1
    std::vector<float> chosen, held; // by boost: this block's automated value, the value before the budget
};

// The last heldInputSeconds of input and the block being processed, oldest first when copied out.
class RecentInput
{
public:
    RecentInput() : ring(maxChannels, heldInputCapacity) {}

    void restart(double rate) noexcept
    {
        capacity = juce::jmin(heldInputCapacity, (int)(heldInputSeconds * rate) + largestBlock);
        filled = write = 0;
    }

    // Before processing, which overwrites the block.
    void push(const juce::AudioBuffer<float>& block) noexcept
    {
        const int channels = juce::jmin(maxChannels, block.getNumChannels());
        for (int i = 0; i < block.getNumSamples();)
        {
            const int run = juce::jmin(block.getNumSamples() - i, capacity - write);
            for (int c = 0; c < maxChannels; ++c)
            {
                if (c < channels)
                    ring.copyFrom(c, write, block, c, i, run);
                else
                    ring.clear(c, write, run);
            }
            i += run;
            write = (write + run) % capacity;
            filled = juce::jmin(capacity, filled + run);
        }
    }

    int copyTo(juce::AudioBuffer<float>& out) const noexcept
    {
        const int first = (write - filled + capacity) % capacity;
        const int head = juce::jmin(filled, capacity - first);
        for (int c = 0; c < maxChannels; ++c)
        {
            out.copyFrom(c, 0, ring, c, first, head);
            if (filled > head)
                out.copyFrom(c, head, ring, c, 0, filled - head);
        }
        return filled;
    }

private:
    juce::AudioBuffer<float> ring;
    int capacity = heldInputCapacity, filled = 0, write = 0;
};

// Returns the block's peak over the finite samples of its two outputs.
float checkOutput(Run& run, AudioCounts& counts, const juce::AudioBuffer<float>& block)
{
    float blockPeak = 0.0f;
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
            blockPeak = juce::jmax(blockPeak, std::abs(samples[i]));
            if (std::abs(samples[i]) > loudestPlausible && counts.tooLoud++ == 0)
            {
                counts.firstLoudBlock = counts.blocks;
                counts.firstLoudAtMs = run.elapsedMs();
            }
        }
    }
    counts.peak = juce::jmax(counts.peak, blockPeak);
    return blockPeak;
}

struct Setup
{
    double sampleRate = firstSampleRate;
    int maxBlock = 0, channels = 0;
    bool offline = false;
};

// Keeps what the held check needs of the first loud block of a passage: every parameter's value,
// the input that led to it and the set-up.
void noteLoudness(Run& run, Instance& in, const Setup& setup, const RecentInput& recent, int length,
                  float blockPeak)
{
    auto& counts = in.audioCounts;
    if (blockPeak <= loudestPlausible)
    {
        if (counts.samplesSinceLoud >= 0)
            counts.samplesSinceLoud += length;
        return;
    }
    const bool newPassage = counts.samplesSinceLoud < 0 ||
                            counts.samplesSinceLoud >= (long long)(loudPassageGapSeconds * setup.sampleRate);
    const bool grown = counts.loudTaken > 0 &&
                       blockPeak > counts.loudMoments[(size_t)counts.loudTaken - 1].peak * heldMarginGain();
    counts.samplesSinceLoud = 0;
    if (!newPassage && !grown)
        return;
    if (counts.loudTaken >= (int)counts.loudMoments.size())
        return;
    auto& moment = counts.loudMoments[(size_t)counts.loudTaken++];
    for (size_t i = 0; i < in.parameters.size(); ++i)
        moment.values[i] = in.parameters[i]->getValue();
    moment.inputLength = recent.copyTo(moment.input);
    moment.blockLength = length;
    moment.maxBlock = setup.maxBlock;
    moment.channels = setup.channels;
    moment.sampleRate = setup.sampleRate;
    moment.offline = setup.offline;
    moment.peak = blockPeak;
    moment.block = counts.blocks;
    moment.atMs = run.elapsedMs();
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
} // namespace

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

    RecentInput recent;
    Setup setup;
    const auto takeSetup = [&]
    {
        setup = {in.sampleRate, in.maxBlock, in.channels, in.offline};
        signal.setSampleRate(in.sampleRate);
        automation.setSampleRate(in.sampleRate);
        pacer.restart(in.sampleRate);
        recent.restart(in.sampleRate);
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

        const int length = pickBlockLength(random, setup.maxBlock);
        juce::AudioBuffer<float> block(storage.getArrayOfWritePointers(), setup.channels, length);
        in.audio.set("generating the input", counts.blocks);
        signal.fill(block, in.holdForAssistant.load());
        in.audio.set("automating parameters", counts.blocks);
        automation.beforeBlock(length);
        recent.push(block);
        in.audio.set("in processBlock", counts.blocks);
        plugin.processBlock(block, midi);
        midi.clear();
        noteLoudness(run, in, setup, recent, length, checkOutput(run, counts, block));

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
} // namespace stress
