#pragma once

#include "core/WowSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

class VorelundAudioProcessor;

// The WOW switch: swaps the whole harmonics setting for a fixed bright one and back. Whether WOW is
// on and what it saved live in the processor, so a load that brings its own WOW state is what the
// button shows and what switching off restores.
class WowSwitch
{
public:
    WowSwitch(VorelundAudioProcessor& processor, juce::Button& button);
    ~WowSwitch();

    // The button shows the processor's state; called on every tick of the screen.
    void follow();

    // Harmonics parameters in the order that WOW writes them.
    struct Slot
    {
        static constexpr int on = 0, warmth = 1, edge = 2, warmthThd = 3, edgeThd = 4, balance = 5, hard = 6,
                             warmthFilter = 7, edgeFilter = 8, warmthMs = 9, edgeMs = 10, count = 11;
    };
    using Setting = std::array<float, Slot::count>;

    static Setting fromSnapshot(const WowSnapshot& snapshot);
    static WowSnapshot toSnapshot(const Setting& setting);
    static const Setting& wowSetting();

private:
    void clicked();
    Setting current() const;
    void write(const Setting& setting) const;

    VorelundAudioProcessor& processor;
    juce::Button& button;
    std::array<juce::RangedAudioParameter*, Slot::count> parameters{};

    JUCE_DECLARE_NON_COPYABLE(WowSwitch)
};
