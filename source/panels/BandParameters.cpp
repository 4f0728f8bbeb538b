/*
 * Resolves the band parameters once into a table indexed by slot and band, then reads plain values
 * from the processor's cached atomics and writes through the parameter objects. A slot or band
 * outside the table reads as 0 or an empty ID, and a write to it does nothing. The watcher at the
 * end listens to the state tree and to the active-band count and turns both into counters, which a
 * reader compares with the values it saw last.
 */
#include "panels/BandParameters.h"

#include <algorithm>

BandParameters::BandParameters(VorelundAudioProcessor& owner) : processor(owner)
{
    // The cache rows are matched by the value they point at, so this table cannot drift from it.
    for (int band = 0; band < numBands; ++band)
        for (const auto buildId : bandParamIdBuilders)
        {
            // A builder whose parameter sits in none of the cache rows adds no entry, and a slot
            // without a match stays null, which the accessors below accept.
            const auto parameterId = buildId(band);
            const auto* raw = processor.apvts.getRawParameterValue(parameterId);
            for (int slot = 0; slot < BandSlot::count; ++slot)
                if (raw != nullptr && processor.bandParams[(size_t)slot][(size_t)band] == raw)
                    parameters[(size_t)slot][(size_t)band] = processor.apvts.getParameter(parameterId);
        }
    activeBandsParameter = processor.apvts.getParameter(ParamIds::activeBands);
}

juce::RangedAudioParameter* BandParameters::parameter(int slot, int band) const noexcept
{
    if (slot < 0 || slot >= BandSlot::count || band < 0 || band >= numBands)
        return nullptr;
    return parameters[(size_t)slot][(size_t)band];
}

float BandParameters::value(int slot, int band) const noexcept
{
    if (slot < 0 || slot >= BandSlot::count || band < 0 || band >= numBands)
        return 0.0f;
    const auto* raw = processor.bandParams[(size_t)slot][(size_t)band];
    return raw == nullptr ? 0.0f : raw->load();
}

float BandParameters::defaultValue(int slot, int band) const noexcept
{
    const auto* p = parameter(slot, band);
    // getDefaultValue() is normalised to 0..1, so it is converted to the plain units that value()
    // returns.
    return p == nullptr ? 0.0f : p->convertFrom0to1(p->getDefaultValue());
}

void BandParameters::write(int slot, int band, float plainValue) const
{
    if (auto* p = parameter(slot, band))
    {
        const auto& range = p->getNormalisableRange();
        // Snapping comes first because it works on plain values, while the host takes the
        // normalised one.
        p->setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue(plainValue)));
    }
}

juce::String BandParameters::id(int slot, int band) const
{
    const auto* p = parameter(slot, band);
    return p == nullptr ? juce::String() : p->getParameterID();
}

int BandParameters::activeBands() const noexcept
{
    if (activeBandsParameter == nullptr)
        return 0;
    const int count = (int)activeBandsParameter->convertFrom0to1(activeBandsParameter->getValue());
    return std::clamp(count, 0, numBands);
}

StateReplacementWatcher::StateReplacementWatcher(VorelundAudioProcessor& owner) : processor(owner)
{
    // A host may replace the state on its own thread; the replacement holds this lock.
    const juce::ScopedLock lock(processor.wholeStateLock);
    processor.apvts.state.addListener(this);
    activeBands = processor.apvts.getParameter(ParamIds::activeBands);
    if (activeBands != nullptr)
    {
        // The count is stored before listening starts, so the first callback is compared with the
        // real count and not with the initial 0.
        lastCount.store((int)activeBands->convertFrom0to1(activeBands->getValue()));
        activeBands->addListener(this);
    }
}

StateReplacementWatcher::~StateReplacementWatcher()
{
    const juce::ScopedLock lock(processor.wholeStateLock);
    if (activeBands != nullptr)
        activeBands->removeListener(this);
    processor.apvts.state.removeListener(this);
}

void StateReplacementWatcher::parameterValueChanged(int, float normalisedValue)
{
    // Writes that leave the count as it was are no change of the bands.
    const int count = activeBands == nullptr ? 0 : (int)activeBands->convertFrom0to1(normalisedValue);
    // exchange() stores the new count and returns the old one in one atomic step: from 5, the
    // writes 5, 6, 6 add one change.
    if (lastCount.exchange(count) != count)
        countChanges.fetch_add(1);
}
