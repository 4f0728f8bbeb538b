#pragma once

#include "panels/strip/BandControlStrip.h"

// The bindings of the band shown, one per bound control; rebinding replaces them all at once.
struct BandControlStrip::Attachments
{
    using Slider = juce::AudioProcessorValueTreeState::SliderAttachment;
    using Button = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using Combo = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    std::unique_ptr<UserClickButtonAttachment> enabled, spectral, dynamicOn;
    std::unique_ptr<Button> solo, sidechain, dynBoost;
    std::unique_ptr<Slider> frequency, gain, q, threshold, ratio, attack, release, makeup, specDepth,
        specSharp, specSel, specDensity;
    std::unique_ptr<Combo> type, msMode, routing, compModel;
};
