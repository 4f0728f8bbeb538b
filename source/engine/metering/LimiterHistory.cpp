/*
 * Cuts blocks of varying length into fixed stretches and pushes one entry of extremes and
 * reductions per stretch. For a block, takePreClip stores the extremes per sample, then write
 * pairs them by index with the output and folds both into the open entry. That entry and its fill
 * count persist between calls, so a stretch may span several blocks.
 */
#include "engine/metering/LimiterHistory.h"

#include <algorithm>
#include <cmath>

void LimiterHistoryWriter::prepare(double sampleRate, int maxBlock)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // At 48000 Hz this is 240 samples. The minimum of 1 matters because write compares an already
    // incremented count with it.
    stretchSamples = std::max(1, static_cast<int>(std::lround(stretchSeconds * rate)));
    preClipMin.assign(static_cast<std::size_t>(std::max(1, maxBlock)), 0.0f);
    preClipMax.assign(static_cast<std::size_t>(std::max(1, maxBlock)), 0.0f);
    reset();
}

void LimiterHistoryWriter::reset() noexcept
{
    havePreClip = false;
    filled = 0;
    current = {};
}

void LimiterHistoryWriter::extremes(const juce::AudioBuffer<float>& block, int i, float& lo,
                                    float& hi) noexcept
{
    lo = hi = block.getReadPointer(0)[i];
    if (block.getNumChannels() > 1)
    {
        const float r = block.getReadPointer(1)[i];
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
}

void LimiterHistoryWriter::takePreClip(const juce::AudioBuffer<float>& block) noexcept
{
    if (block.getNumChannels() <= 0)
        return;
    // Samples beyond the prepared size are not stored, so nothing is allocated here.
    const int n = std::min(block.getNumSamples(), static_cast<int>(preClipMin.size()));
    for (int i = 0; i < n; ++i)
        extremes(block, i, preClipMin[static_cast<std::size_t>(i)], preClipMax[static_cast<std::size_t>(i)]);
    havePreClip = true;
}

void LimiterHistoryWriter::write(LimiterHistory& ring, const juce::AudioBuffer<float>& output,
                                 float limiterGrDb, float clipperGrDb) noexcept
{
    if (output.getNumChannels() <= 0)
        return;
    const int n = output.getNumSamples();
    const int preClipKnown = havePreClip ? static_cast<int>(preClipMin.size()) : 0;
    for (int i = 0; i < n; ++i)
    {
        float lo = 0.0f, hi = 0.0f;
        extremes(output, i, lo, hi);
        float preLo = lo, preHi = hi;
        // Without a stored value the output's own extremes serve as the pre-clip ones.
        if (i < preClipKnown)
        {
            preLo = preClipMin[static_cast<std::size_t>(i)];
            preHi = preClipMax[static_cast<std::size_t>(i)];
        }
        // Seeding from the first sample rather than from zero keeps a stretch that runs from 0.2
        // to 0.5 at a minimum of 0.2.
        if (filled == 0)
            current = {lo, hi, 0.0f, 0.0f, preLo, preHi};
        current.minSample = std::min(current.minSample, lo);
        current.maxSample = std::max(current.maxSample, hi);
        current.preClipMinSample = std::min(current.preClipMinSample, preLo);
        current.preClipMaxSample = std::max(current.preClipMaxSample, preHi);
        current.limiterGrDb = std::max(current.limiterGrDb, std::max(0.0f, limiterGrDb));
        current.clipperGrDb = std::max(current.clipperGrDb, std::max(0.0f, clipperGrDb));
        // With 240-sample stretches, a 512-sample block starting on a boundary pushes two entries
        // and leaves 32 samples in the open one.
        if (++filled == stretchSamples)
        {
            ring.push(current);
            filled = 0;
        }
    }
    // The stored extremes serve one write only; the next block needs its own takePreClip.
    havePreClip = false;
}
