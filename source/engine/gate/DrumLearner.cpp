/*
 * Turns each captured hit into one step of learning: its note is found, its opening is compared
 * with the stored templates, and a new hit is stored and measured further if it is the loudest
 * yet. Templates, count and peak build up across calls, so start() has to come before a new set.
 */
#include "engine/gate/DrumLearner.h"

#include "engine/gate/DrumGate.h"
#include "engine/gate/DrumHitAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace vrl::dsp
{
namespace
{
constexpr double templateSamplesAt48k = 4096.0; // about 85 ms: the attack and early ring
constexpr float thresholdBelowPeakDb = 8.0f;
} // namespace

void DrumLearner::start()
{
    stored.clear();
    hits = 0;
    peakDb = -200.0f;
    noteHz = 0.0f;
}

DrumLearner::Step DrumLearner::analyse(DrumGate& gate)
{
    float capturedPeakDb = -200.0f;
    if (!gate.takeCapture(left, right, capturedPeakDb))
        return {};
    return analyse(left, right, capturedPeakDb, gate.sampleRate);
}

DrumLearner::Step DrumLearner::analyse(const std::vector<float>& l, const std::vector<float>& r,
                                       float hitPeakDb, double sampleRate)
{
    Step step;
    step.outcome = Outcome::analysed;
    step.peakDb = hitPeakDb;
    ++hits;
    step.noteHz = DrumHitAnalyzer::findNote(l, r, sampleRate);

    const std::size_t length = std::min(l.size(), r.size());
    const auto n = std::min(length, static_cast<std::size_t>(std::max(
                                        0L, std::lround(sampleRate * templateSamplesAt48k / 48000.0))));
    std::vector<float> hit(n);
    for (std::size_t i = 0; i < n; ++i)
        hit[i] = (r[i] + l[i]) * 0.5f;

    // Compared before it is stored, so a hit cannot match itself, and before the loudness test, so
    // a repeat never replaces the loudest values.
    for (const auto& earlier : stored)
        if (DrumHitAnalyzer::crossCorrelation(hit, earlier, sampleRate) > sameHitSimilarity)
        {
            step.outcome = Outcome::loopClosed;
            return step;
        }
    // Once the store is full, later hits are still judged for loudness but cannot close the loop
    // themselves.
    if (static_cast<int>(stored.size()) < maxTemplates)
        stored.push_back(std::move(hit));

    if (!(hitPeakDb > peakDb + louderByDb))
        return step;
    peakDb = hitPeakDb;
    noteHz = step.noteHz;
    step.outcome = Outcome::loudest;
    // A peak of -6 dB gives a threshold of -14 dB.
    step.deBleedThresholdDb = std::clamp(hitPeakDb - thresholdBelowPeakDb, -70.0f, 0.0f);
    const float level = DrumHitAnalyzer::bandPeakLevel(l, r, sampleRate, step.noteHz);
    step.hasBandLevel = level > 0.0f;
    if (step.hasBandLevel)
        step.bandLevelDb = std::max(20.0f * std::log10(level), -200.0f);
    return step;
}
} // namespace vrl::dsp
