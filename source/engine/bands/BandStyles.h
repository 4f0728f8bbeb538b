#pragma once

// How a band's type, gain, Q and EQ style become the filter that is played. One rule for every
// processing mode and for the drawn curve: shapeBand.

#include "engine/filters/LinearPhaseFir.h"

namespace vrl::dsp
{
// The band "_type" choices.
struct BandType
{
    static constexpr int bell = 0, highShelf = 1, lowShelf = 2, notch = 3, full = 4, autoQ = 5;
};

// The "global_eq_style" choices; a band's own style list has "Global" in front of them.
struct EqStyle
{
    static constexpr int clean = 0, tube = 1, british = 2, american = 3, consoleE = 4, consoleG = 5,
                         hybrid = 6, autoQ = 7;
};

// The style a band plays: its own choice, or the global style when its choice is "Global" (0).
int bandStyle(int bandStyleChoice, int globalStyle);

// A band's inputs as its parameters hold them.
struct BandShapeInput
{
    float frequencyHz = 1000.0f;
    float gainDb = 0.0f;   // "_gain"
    float makeupDb = 0.0f; // "_dynmakeup": the gain of a Full band, the make-up of a dynamic one
    float q = 0.707f;      // "_q"
    int type = BandType::bell;
    int style = EqStyle::clean; // as bandStyle gives it
    bool qOverride = false;
    bool dynamicOn = false;

    bool operator==(const BandShapeInput&) const = default;
};

// What is played: a filter of the SmoothedBiquad shapes 0..4 and the static offset that carries a
// dynamic band's make-up. No style uses the companion filter, so it stays a unity bell; it is here
// so that the band processor is fed from this one place.
struct BandShape
{
    float frequencyHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 0.707f;
    int filterType = 0;
    float gainOffsetDb = 0.0f;

    bool companionOn = false;
    float companionFrequencyHz = 300.0f;
    float companionGainDb = 0.0f;
    float companionQ = 0.7f;
    int companionType = 0;

    bool operator==(const BandShape&) const = default;
};

BandShape shapeBand(const BandShapeInput& band);

// The FIR equaliser of the phase-linear modes holds static stereo shapes only; a band that moves,
// or works on mid or side, keeps its own processor there too.
bool playsInFir(bool dynamicOn, bool spectral, bool stereo);

// The record of a static band in that FIR equaliser: its main filter.
LinearPhaseFir::Band firBandOf(const BandShape& shape);

// The "_q" range 0.1 .. 10 spread over a notch Q of 10 .. 40.
float notchQ(float q);
} // namespace vrl::dsp

// The gain-dependent Q of the Auto-Q type and style: 0.8 at 0 dB, 5 at +18 dB, 8 at -18 dB.
float autoQ(float gainDb);

// The Q a style gives a bell or a shelf of this gain whose own Q is q.
float styleBellQ(int style, float gainDb, float q);
float styleShelfQ(int style, float gainDb, float q);

// The two styles that move a cutting shelf's corner, depth and Q; true when the shape applied.
bool americanShelfCut(int style, int bandType, float& frequency, float& gainDb, float& q);
bool consoleGShelfCut(int style, int bandType, float& frequency, float& gainDb, float& q);

// The style that "Hybrid" stands for on this band; other styles come back unchanged.
int resolveHybridStyle(int style, int bandType, float frequency);
