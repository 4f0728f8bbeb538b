#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The theme colours by role. Every panel, display and overlay names these entries directly;
// the look-and-feel maps them onto the framework's colour identifiers.
struct UiColourTable
{
    juce::Colour background{0xff0b0d14};
    juce::Colour panelDark{0xff13161f};
    juce::Colour panel{0xff1b1f2c};
    juce::Colour knobTrack{0xff242838};
    juce::Colour outline{0xff323850};
    juce::Colour slate{0xff4a5270};
    juce::Colour textMuted{0xff5a6480};
    juce::Colour textDim{0xff8a95b8};
    juce::Colour textSoft{0xffcad2e8};
    juce::Colour text{0xffe8edf8};
    juce::Colour accent{0xffe2b44a};
    juce::Colour accent2{0xffe2b44a};
    juce::Colour accentDim{0xff8a6c2a};
    juce::Colour green{0xff4ae080};
    juce::Colour red{0xffe05a4a};
    juce::Colour blue{0xff4499dd};
    juce::Colour blueWash{0x221e6aaa};
    juce::Colour textWash{0x10cad2e8};
};

inline const UiColourTable uiColours;

inline constexpr int bandColourCount = 22;

// One colour per band slot: bright HSV hues spread so that neighbouring bands stay apart.
// Stored as the converted ARGB values so that every renderer draws identical bytes.
inline const std::array<juce::Colour, bandColourCount> bandColours{
    juce::Colour(0xff53b2ff), juce::Colour(0xffffcb53), juce::Colour(0xff54ffb4), juce::Colour(0xffff8753),
    juce::Colour(0xff53e6ff), juce::Colour(0xffcbff53), juce::Colour(0xffff538a), juce::Colour(0xff8a68ff),
    juce::Colour(0xff54ffe0), juce::Colour(0xffffae9c), juce::Colour(0xffed53ff), juce::Colour(0xffffed53),
    juce::Colour(0xffff5353), juce::Colour(0xff5378ff), juce::Colour(0xff62ffde), juce::Colour(0xffffb637),
    juce::Colour(0xff66d4ff), juce::Colour(0xffff7ab8), juce::Colour(0xffa4ff6d), juce::Colour(0xffff7b58),
    juce::Colour(0xffa492ff), juce::Colour(0xffffff76)};

// The colour a band is drawn in, wherever it is shown in its own colour.
inline juce::Colour bandColour(int bandIndex)
{
    const int n = ((bandIndex % bandColourCount) + bandColourCount) % bandColourCount;
    return bandColours[static_cast<size_t>(n)];
}
