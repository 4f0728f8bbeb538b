/*
 * Drives the master modules over a block in place and keeps the owner's delta and pre-clip taps
 * aligned with the delayed output. Long blocks are cut into pieces no longer than the prepared
 * size, and processPiece takes each through the stereo space, the three reorderable stages, the
 * tape and the limiter. The taps are filled along the way and then delayed by the latency of the
 * modules still ahead of them. That latency depends on which modules are on, so settings must be
 * applied before the block they belong to. Running flags and delay lines carry over between
 * blocks.
 */
#include "engine/master/MasterChain.h"

#include <algorithm>
#include <cmath>

namespace
{
using Block = juce::dsp::AudioBlock<float>;

// The part of an owner's delta block that serves samples [start, start + length), or an empty
// block when the owner gave none or too short a one.
Block deltaPiece(const Block& delta, size_t start, size_t length)
{
    if (delta.getNumChannels() == 0 || delta.getNumSamples() < start + length)
        return {};
    // At most two channels pass, because delayInPlace indexes a pair of delay lines by channel.
    return delta.getSubBlock(start, length)
        .getSubsetChannelBlock(0, std::min<size_t>(delta.getNumChannels(), 2));
}

float peakOf(const Block& block) noexcept
{
    float peak = 0.0f;
    for (size_t c = 0; c < block.getNumChannels(); ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax(
            block.getChannelPointer(c), static_cast<int>(block.getNumSamples()));
        // The negated minimum covers negative swings: a range of -0.8 to 0.5 gives 0.8. Starting
        // from 0 makes an empty or silent block return 0.
        peak = std::max({peak, -range.getStart(), range.getEnd()});
    }
    return peak;
}

void delayInPlace(const Block& block, std::array<vrl::dsp::DelayLine<float>, 2>& lines, int delay) noexcept
{
    const size_t n = block.getNumSamples();
    for (size_t c = 0; c < block.getNumChannels(); ++c)
    {
        auto& line = lines[c];
        // The delay is set again for every piece, since switching a module changes it. It must not
        // exceed the length given to the line in prepare.
        line.setDelay(delay);
        float* x = block.getChannelPointer(c);
        for (size_t i = 0; i < n; ++i)
            x[i] = line.process(x[i]);
    }
}
} // namespace

void MasterChain::prepare(double sampleRate, int maxBlock, int channels)
{
    maxBlockSize = std::max(1, maxBlock);
    numChannels = std::clamp(channels, 1, 2);
    space.prepare(sampleRate);
    clipper.prepare(sampleRate, maxBlockSize, numChannels);
    harmonics.prepare(sampleRate, numChannels);
    compressor.prepare(sampleRate, maxBlockSize, numChannels);
    tape.prepare(sampleRate);
    limiter.prepare(sampleRate, numChannels);

    // Every module that can follow the stereo space is counted as on, so switching one on later
    // cannot outgrow the lines.
    const int longest = MasterClipper::latencyForRate(sampleRate) + MasterCompressor::delaySamples +
                        TapeStage::latencySamples + MasterLimiter::latencySamples;
    for (auto* lines : {&spaceDeltaDelay, &preClipDelay})
        for (auto& line : *lines)
            line.prepare(longest);
    // Only the limiter comes after the tape, so these lines need its latency alone.
    for (auto& line : tapeDeltaDelay)
        line.prepare(MasterLimiter::latencySamples);
    // With the flags down, the first block that brings a tap also clears that tap's lines.
    spaceDeltaRunning = tapeDeltaRunning = preClipRunning = false;
}

void MasterChain::setSettings(const Settings& s)
{
    using vrl::dsp::applyMasterSettings;
    applyMasterSettings(s, space);
    applyMasterSettings(s, clipper);
    applyMasterSettings(s, harmonics);
    applyMasterSettings(s, compressor);
    applyMasterSettings(s, tape);
    applyMasterSettings(s, limiter);
    // The new order applies from the next piece processed; it also decides which modules
    // latencyFromClipper counts.
    order = vrl::dsp::masterStageOrder(s.chainOrder);
}

int MasterChain::latencySamples() const noexcept
{
    return StereoSpace::latencySamples + clipper.getLatencySamples() + compressor.getLatencySamples() +
           tape.getLatencySamples() + limiter.getLatencySamples();
}

int MasterChain::latencyFor(const Settings& s) const noexcept
{
    // This must match the sum in latencySamples once the settings are applied. The stereo space's
    // constant counts whether or not it is on, and the harmonics add no term. With compressor,
    // tape and limiter on and the clipper off, the modules after the space add 64 + 24 + 195 = 283
    // samples.
    return StereoSpace::latencySamples + (s.clipOn ? clipper.latencyWhenOn() : 0) +
           (s.compOn ? MasterCompressor::delaySamples : 0) + (s.tapeOn ? TapeStage::latencySamples : 0) +
           (s.limOn ? MasterLimiter::latencySamples : 0);
}

void MasterChain::process(juce::AudioBuffer<float>& buffer, const Settings& s)
{
    setSettings(s);
    process(Block(buffer));
}

void MasterChain::process(const Block& block, const Deltas& deltas)
{
    const size_t channels = std::min(block.getNumChannels(), static_cast<size_t>(numChannels));
    const size_t n = block.getNumSamples();
    if (channels == 0 || n == 0)
        return;

    // A delta line that sat idle holds old audio; it starts from silence when asked for again.
    const auto wake = [](bool wanted, bool& running, auto& lines)
    {
        if (wanted && !running)
            for (auto& line : lines)
                line.reset();
        running = wanted;
    };
    wake(deltaPiece(deltas.space, 0, n).getNumChannels() > 0, spaceDeltaRunning, spaceDeltaDelay);
    wake(deltaPiece(deltas.tape, 0, n).getNumChannels() > 0, tapeDeltaRunning, tapeDeltaDelay);
    wake(deltaPiece(deltas.preClip, 0, n).getNumChannels() > 0, preClipRunning, preClipDelay);

    // Cleared once per block, not per piece, so runStage can keep the largest reduction among the
    // pieces.
    lastClipperGrDb = 0.0f;
    const auto step = static_cast<size_t>(maxBlockSize);
    // With a prepared size of 512, a block of 1000 samples runs as pieces of 512 and 488.
    for (size_t start = 0; start < n; start += step)
    {
        const size_t length = std::min(step, n - start);
        processPiece(block.getSubBlock(start, length).getSubsetChannelBlock(0, channels),
                     deltaPiece(deltas.space, start, length), deltaPiece(deltas.tape, start, length),
                     deltaPiece(deltas.preClip, start, length));
    }
}

void MasterChain::processPiece(const Block& block, const Block& spaceDelta, const Block& tapeDelta,
                               const Block& preClip)
{
    const int n = static_cast<int>(block.getNumSamples());
    const size_t spaceDeltaChannels = spaceDelta.getNumChannels();
    // A null pointer stands for a delta channel the owner did not supply. If the space is skipped,
    // its delta is cleared, so the owner reads silence and not leftover samples.
    if (block.getNumChannels() >= 2 && (!skipOffModules || space.enabled))
        space.processBlock(block.getChannelPointer(0), block.getChannelPointer(1), n,
                           spaceDeltaChannels > 0 ? spaceDelta.getChannelPointer(0) : nullptr,
                           spaceDeltaChannels > 1 ? spaceDelta.getChannelPointer(1) : nullptr);
    else
        spaceDelta.clear();

    for (const auto stage : order)
        runStage(stage, block, preClip);

    tape.process(block, tapeDelta);
    // A mono block gives the tape no second channel, so the spare delta channel is silenced before
    // it enters its delay line.
    for (size_t c = block.getNumChannels(); c < tapeDelta.getNumChannels(); ++c)
        tapeDelta.getSingleChannelBlock(c).clear();

    // The delays as this block has them: each module's latency follows its switch at once.
    const int afterTape = limiter.getLatencySamples();
    // The order of the middle stages does not matter here, because all of them come after the
    // space.
    const int afterSpace =
        clipper.getLatencySamples() + compressor.getLatencySamples() + tape.getLatencySamples() + afterTape;
    delayInPlace(spaceDelta, spaceDeltaDelay, afterSpace);
    delayInPlace(tapeDelta, tapeDeltaDelay, afterTape);
    delayInPlace(preClip, preClipDelay, latencyFromClipper());

    // The view refers to the block's own samples, so the limiter works in place without a copy.
    // For mono the second pointer repeats the first, but the view's channel count of one leaves it
    // unused.
    float* channels[2] = {block.getChannelPointer(0),
                          block.getChannelPointer(block.getNumChannels() > 1 ? 1 : 0)};
    juce::AudioBuffer<float> view(channels, static_cast<int>(block.getNumChannels()), n);
    if (!skipOffModules || limiter.enabled)
        limiter.process(view);
}

int MasterChain::latencyFromClipper() const noexcept
{
    // The clipper's own delay, the modules the order puts after it, then tape and limiter.
    int latency = clipper.getLatencySamples() + tape.getLatencySamples() + limiter.getLatencySamples();
    // With clipper, compressor, tape and limiter on, a compressor placed after the clipper gives
    // the clipper's delay plus 283 samples; placed before it, the clipper's delay plus 219.
    bool afterClipper = false;
    for (const auto stage : order)
    {
        if (afterClipper && stage == vrl::dsp::MasterStage::compressor)
            latency += compressor.getLatencySamples();
        afterClipper = afterClipper || stage == vrl::dsp::MasterStage::clipper;
    }
    return latency;
}

void MasterChain::runStage(vrl::dsp::MasterStage stage, const Block& block, const Block& preClip)
{
    switch (stage)
    {
    case vrl::dsp::MasterStage::clipper:
    {
        // The tap is copied before clipping, and also while the clipper is off, so the limiter
        // view keeps its input.
        if (preClip.getNumChannels() > 0)
        {
            const size_t channels = std::min(preClip.getNumChannels(), block.getNumChannels());
            preClip.getSubsetChannelBlock(0, channels).copyFrom(block.getSubsetChannelBlock(0, channels));
        }
        if (!clipper.enabled)
        {
            // The call matters even while off: it clears the clipper's primed flag, so switching
            // on again starts from an empty oversampler.
            clipper.process(block);
            break;
        }
        const float peakIn = peakOf(block);
        clipper.process(block);
        const float peakOut = peakOf(block);
        // The floors keep silence out of the division and the logarithm, and the last test keeps
        // the reduction positive. Peaks of 1.0 in and 0.5 out give about 6.02 dB.
        if (peakIn > 1.0e-9f && peakOut > 1.0e-9f && peakIn > peakOut)
            lastClipperGrDb = std::max(lastClipperGrDb, 20.0f * std::log10(peakIn / peakOut));
        break;
    }
    case vrl::dsp::MasterStage::harmonics:
        harmonics.process(block);
        break;
    case vrl::dsp::MasterStage::compressor:
        compressor.process(block);
        break;
    }
}
