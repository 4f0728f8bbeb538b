#include "core/PluginProcessor.h"

#include <array>

namespace
{
using Zone = BandPath::Zone;

// A stored routing value, truncated as the band path reads it.
int zoneOfStoredRouting(float routing)
{
    const auto truncated = (int)routing;
    if (truncated == Zone::pre)
        return Zone::pre;
    if (truncated == Zone::main)
        return Zone::main;
    return Zone::post;
}

// A requested zone: anything but pre-EQ or post-EQ asks for the main zone, and lands there too.
int requestedZone(int routing)
{
    if (routing == Zone::pre)
        return Zone::pre;
    if (routing == Zone::post)
        return Zone::post;
    return Zone::main;
}

void setPlainValueNotifyingHost(juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost(parameter.convertTo0to1(plainValue));
}
} // namespace

int VorelundAudioProcessor::zoneCapacity(int routing) noexcept
{
    return requestedZone(routing) == Zone::main ? 7 : 6;
}

void VorelundAudioProcessor::addBand(int routing)
{
    // A preset or state that a host installs meanwhile must not be mixed with this band's values.
    const juce::ScopedLock lock(wholeStateLock);
    auto* activeBands = dynamic_cast<juce::AudioParameterInt*>(apvts.getParameter(ParamIds::activeBands));
    if (activeBands == nullptr)
        return;
    const int count = activeBands->get();
    if (count >= numBands)
        return;

    std::array<int, 3> bandsInZone{};
    for (int band = 0; band < count; ++band)
        if (const auto* stored = apvts.getRawParameterValue(bandRoutingId(band)))
            ++bandsInZone[(size_t)zoneOfStoredRouting(stored->load())];

    const auto zone = requestedZone(routing);
    if (bandsInZone[(size_t)zone] >= zoneCapacity(zone))
        return;

    // Written for the main zone too: a slot vacated by a removal may still hold another zone.
    if (auto* slotRouting = apvts.getParameter(bandRoutingId(count)))
        setPlainValueNotifyingHost(*slotRouting, (float)zone);
    if (auto* enabled = apvts.getParameter(bandEnabledId(count)))
        if (enabled->convertFrom0to1(enabled->getValue()) < 0.5f)
            setPlainValueNotifyingHost(*enabled, 1.0f);
    setPlainValueNotifyingHost(*activeBands, (float)(count + 1));
}

void VorelundAudioProcessor::removeBand(int index)
{
    const juce::ScopedLock lock(wholeStateLock);
    auto* activeBands = dynamic_cast<juce::AudioParameterInt*>(apvts.getParameter(ParamIds::activeBands));
    if (activeBands == nullptr)
        return;
    const int count = activeBands->get();
    if (count < 2)
        return;

    // Normalised values move unchanged: every band slot has the same ranges.
    if (index >= 0 && index < count)
        for (int slot = index; slot < count - 1; ++slot)
            for (const auto buildId : bandParamIdBuilders)
            {
                auto* target = apvts.getParameter(buildId(slot));
                const auto* source = apvts.getParameter(buildId(slot + 1));
                if (target != nullptr && source != nullptr)
                    target->setValueNotifyingHost(source->getValue());
            }

    setPlainValueNotifyingHost(*activeBands, (float)(count - 1));
}
