// The audio thread of a stress run: blocks of any length, automation before each, a check of the output.
#include "StressRun.h"

#include "StressSignal.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace stress
{
namespace
{
constexpr int maxChannels = 4;
constexpr int largestBlock = 8192;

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
            if (std::abs(samples[i]) > loudestPlausible && counts.tooLoud++ == 0)
            {
                counts.firstLoudBlock = counts.blocks;
                counts.firstLoudAtMs = run.elapsedMs();
            }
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
} // namespace stress
