/*
 * Matches the tone of a voice by listening with selected band gains set flat and then fitting new
 * gains to what was measured. beginToneMatch saves and flattens the gains, feedToneMatch passes
 * audio blocks to the analyser while toneMatchActive is set, and finishToneMatch writes fitted
 * gains or puts the saved ones back. wholeStateLock guards the saved ids, gains and their count,
 * while tonalBalanceLock guards the analyser shared with the audio thread.
 */
#include "core/PluginProcessor.h"

#include <algorithm>

namespace
{
// The numbers are compared with the stored type parameter, so they must keep their values.
enum BandType
{
    bell = 0,
    highShelf = 1,
    lowShelf = 2,
};
constexpr int mainZone = 1;
// Above this a bell shapes presence and air, which the vocal preset voices on purpose.
constexpr float highestMatchedBellHz = 2000.0f;
// Limits the fit both ways: each record allows gains from -3 to +3 dB.
constexpr float matchRangeDb = 3.0f;
// Less than this is too little of the voice to judge its tone by.
constexpr double shortestUsableSeconds = 1.0;

bool isOn(float value)
{
    return value > 0.5f;
}
} // namespace

// Fills the first entries of both arrays, with an id and its record at the same index, and returns
// how many are valid. Entries beyond that count are left untouched.
int VorelundAudioProcessor::collectToneMatchBands(std::array<juce::String, maxToneMatchBands>& ids,
                                                  std::array<TonalFitBand, maxToneMatchBands>& records)
{
    const int bands = std::clamp((int)parameterValue(ParamIds::activeBands, 0.0f), 0, numBands);
    int count = 0;
    for (int band = 0; band < bands && count < maxToneMatchBands; ++band)
    {
        // Only enabled, static bands of the main zone: dynamic and spectral bands move by themselves.
        if (!(parameterValue(bandEnabledId(band), 0.0f) >= 0.5f))
            continue;
        if (isOn(parameterValue(bandDynOnId(band), 0.0f)) || isOn(parameterValue(bandSpectralId(band), 0.0f)))
            continue;
        if (apvts.getRawParameterValue(bandRoutingId(band)) == nullptr ||
            (int)parameterValue(bandRoutingId(band), 0.0f) != mainZone)
            continue;
        const int type = (int)parameterValue(bandTypeId(band), 0.0f);
        const float frequencyHz = parameterValue(bandFreqId(band), 0.0f);
        // A bell passes only below the limit, so 1500 Hz is taken and exactly 2000 Hz is not. Of
        // the other types only a low shelf passes, at any frequency.
        if (type == bell ? !(frequencyHz < highestMatchedBellHz) : type != lowShelf)
            continue;

        ids[(size_t)count] = bandGainId(band);
        auto& record = records[(size_t)count];
        record.type = type;
        record.frequency = frequencyHz;
        record.q = parameterValue(bandQId(band), 0.0f);
        record.minGainDb = -matchRangeDb;
        record.maxGainDb = matchRangeDb;
        ++count;
    }
    return count;
}

void VorelundAudioProcessor::beginToneMatch()
{
    if (!calIsVocalChain.load())
        return;

    const juce::ScopedLock lock(wholeStateLock);
    std::array<TonalFitBand, maxToneMatchBands> records;
    toneMatchCount = collectToneMatchBands(toneMatchParamIds, records);
    // Listening to the bands flat shows the voice's own tone, not the preset's guess at it.
    for (int k = 0; k < toneMatchCount; ++k)
    {
        auto* parameter = apvts.getParameter(toneMatchParamIds[(size_t)k]);
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        // Saved in the parameter's own units, because restoreToneMatchGains hands it back to a
        // setter that takes those rather than a normalised value.
        toneMatchSavedGains[(size_t)k] = range.snapToLegalValue(range.convertFrom0to1(parameter->getValue()));
        setParameterNotifyingHost(toneMatchParamIds[(size_t)k], 0.0f);
    }

    toneMatchSeconds.store(0.0f);
    tonalBalanceResetRequested.store(true);
    // Set last: the audio thread checks this flag first, so once it sees it the reset request is
    // already in place and no block is added to an earlier measurement.
    toneMatchActive.store(true);
}

void VorelundAudioProcessor::finishToneMatch()
{
    const juce::ScopedLock lock(wholeStateLock);
    // Clears the flag and tests it in one step, so a second call finds it false and changes
    // nothing.
    if (!toneMatchActive.exchange(false))
        return;

    std::array<float, tonalBandCount> levels{};
    std::array<bool, tonalBandCount> active{};
    bool usable = false;
    {
        // The audio thread only ever tries this lock, so it is held for the copy alone.
        const juce::SpinLock::ScopedLockType analyserLock(tonalBalanceLock);
        // The checks run left to right, so the levels are only fetched once the analyser has a
        // sample rate and at least one second of audio.
        usable = tonalBalance.sampleRate > 0.0 && tonalBalance.elapsedSeconds() >= shortestUsableSeconds &&
                 tonalBalance.getBandLevels(levels.data());
        active = tonalBalance.bandActive;
    }

    if (!usable || toneMatchCount == 0)
    {
        restoreToneMatchGains();
        return;
    }

    std::array<juce::String, maxToneMatchBands> ids;
    std::array<TonalFitBand, maxToneMatchBands> records;
    // Collected again, so the fit works with the type, frequency and q that the bands have now,
    // not those from the start of listening.
    const int count = collectToneMatchBands(ids, records);
    std::array<float, maxToneMatchBands> gains{};
    fitBandGainsToTonalTarget(levels.data(), active.data(), records.data(), count, gains.data());
    for (int k = 0; k < count; ++k)
        setParameterNotifyingHost(ids[(size_t)k], gains[(size_t)k]);
    // The fitted gains stand: with a count of zero, a later restore has nothing to put back.
    toneMatchCount = 0;
}

// finishToneMatch calls this while holding the same lock, which works because a CriticalSection
// can be entered again by its owner.
void VorelundAudioProcessor::restoreToneMatchGains()
{
    const juce::ScopedLock lock(wholeStateLock);
    for (int k = 0; k < toneMatchCount; ++k)
        setParameterNotifyingHost(toneMatchParamIds[(size_t)k], toneMatchSavedGains[(size_t)k]);
    toneMatchCount = 0;
}

void VorelundAudioProcessor::feedToneMatch(const juce::AudioBuffer<float>& mainView)
{
    if (!toneMatchActive.load())
        return;
    const juce::SpinLock::ScopedTryLockType lock(tonalBalanceLock);
    // A block that meets a held lock is dropped rather than waited for. The reset request is read
    // only after this point, so it stays pending for the next block.
    if (!lock.isLocked())
        return;
    if (tonalBalanceResetRequested.exchange(false))
        tonalBalance.reset();

    const int channels = mainView.getNumChannels();
    if (channels <= 0)
        return;
    // A mono view passes null as its second channel.
    tonalBalance.process(mainView.getReadPointer(0), channels > 1 ? mainView.getReadPointer(1) : nullptr,
                         mainView.getNumSamples());
    toneMatchSeconds.store((float)tonalBalance.elapsedSeconds());
}
