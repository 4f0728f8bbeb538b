#pragma once

#include "core/BandSlots.h"
#include "core/PluginProcessor.h"
#include "engine/bands/BandPath.h"

#include <array>

// The band "_routing" choices: the pre-EQ zone, the main equaliser, the post-EQ zone.
using BandRouting = BandPath::Zone;

// Every band parameter of one processor, resolved once: reads go through the processor's own band
// cache and writes through the parameter objects, so no panel looks a parameter up while it runs.
class BandParameters
{
public:
    static constexpr int numBands = VorelundAudioProcessor::numBands;

    explicit BandParameters(VorelundAudioProcessor& processor);

    // The plain value of a band parameter (a switch reads 0 or 1, a choice its index).
    float value(int slot, int band) const noexcept;
    bool isOn(int slot, int band) const noexcept { return value(slot, band) > 0.5f; }
    int index(int slot, int band) const noexcept { return (int)value(slot, band); }
    float defaultValue(int slot, int band) const noexcept;

    // A host-notified write of a plain value, snapped to the parameter's legal values.
    void write(int slot, int band, float plainValue) const;

    juce::RangedAudioParameter* parameter(int slot, int band) const noexcept;
    juce::String id(int slot, int band) const;

    // "active_bands" as it stands, clamped to the band slots.
    int activeBands() const noexcept;

private:
    VorelundAudioProcessor& processor;
    std::array<std::array<juce::RangedAudioParameter*, numBands>, BandSlot::count> parameters{};
    juce::RangedAudioParameter* activeBandsParameter = nullptr;
};

// Counts the replacements of the whole parameter state (state restores, presets, A/B recalls and the
// calibration's restores) and the changes of "active_bands", so that a rule can tell a value that a
// load or a band removal brought from a user's change. Either may come from a host's thread.
class StateReplacementWatcher : private juce::ValueTree::Listener,
                                private juce::AudioProcessorParameter::Listener
{
public:
    explicit StateReplacementWatcher(VorelundAudioProcessor& processor);
    ~StateReplacementWatcher() override;

    int stateGeneration() const noexcept { return replacements.load(); }
    int bandCountChanges() const noexcept { return countChanges.load(); }

private:
    void valueTreeRedirected(juce::ValueTree&) override { replacements.fetch_add(1); }
    void parameterValueChanged(int, float) override;
    void parameterGestureChanged(int, bool) override {}

    VorelundAudioProcessor& processor;
    juce::RangedAudioParameter* activeBands = nullptr;
    std::atomic<int> replacements{0};
    std::atomic<int> countChanges{0};
    std::atomic<int> lastCount{0};
};
