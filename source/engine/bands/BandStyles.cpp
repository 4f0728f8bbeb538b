/*
 * Turns a band's user settings into the frequency, gain, Q and type its filter should have.
 * shapeBand leads: it fixes the sign or source of the gain, picks a Q, lets the style replace that
 * Q and finally lets two styles rewrite shelf cuts. The other functions are stateless curves and
 * rules that it or the callers use.
 */
#include "engine/bands/BandStyles.h"

#include <algorithm>
#include <cmath>

using vrl::dsp::BandType;
using vrl::dsp::EqStyle;

namespace
{
float upTo1(float x)
{
    return std::min(1.0f, x);
}

bool isShelf(int bandType)
{
    return bandType == BandType::highShelf || bandType == BandType::lowShelf;
}

// A shelf cut deeper than this is reshaped; anything shallower counts as flat.
constexpr float cutThresholdDb = -0.01f;
} // namespace

// Narrows the bell as the gain grows: 0.8 at 0 dB, and from 18 dB on 5 for a boost or 8 for a cut.
// A 9 dB boost gives about 1.54.
float autoQ(float gainDb)
{
    const float peakQ = gainDb >= 0.0f ? 5.0f : 8.0f;
    return 0.8f + std::pow(upTo1(std::fabs(gainDb) / 18.0f), 2.5f) * (peakQ - 0.8f);
}

// A style without a case here keeps the caller's Q. The curves run opposite ways: british widens
// from 1 to 0.25 at 12 dB, while american narrows from 0.35 to 0.68 at 13 dB.
float styleBellQ(int style, float gainDb, float q)
{
    const float a = std::fabs(gainDb);
    switch (style)
    {
    case EqStyle::tube:
        return 0.3f;
    case EqStyle::british:
        return 1.0f - 0.75f * std::pow(upTo1(a / 12.0f), 0.61f);
    case EqStyle::american:
        return 0.35f + 0.33f * std::pow(upTo1(a / 13.0f), 0.7f);
    case EqStyle::consoleE:
        return 0.55f + 0.3f * std::pow(upTo1(a / 9.0f), 0.4f);
    case EqStyle::consoleG:
        return 0.56f;
    case EqStyle::autoQ:
        return autoQ(gainDb);
    default:
        return q;
    }
}

float styleShelfQ(int style, float gainDb, float q)
{
    switch (style)
    {
    case EqStyle::tube:
    case EqStyle::british:
        return 0.3f;
    case EqStyle::american:
    case EqStyle::consoleG:
        return 0.707f;
    case EqStyle::consoleE:
        return 0.6f;
    case EqStyle::autoQ:
    {
        // A 9 dB boost gives 0.5 + 0.25 * 0.6 = 0.65; beyond 18 dB the Q stays at its peak.
        const float peakQ = gainDb >= 0.0f ? 1.1f : 1.3f;
        const float m = upTo1(std::fabs(gainDb) / 18.0f);
        return 0.5f + m * m * (peakQ - 0.5f);
    }
    default:
        return q;
    }
}

// Rewrites frequency and Q in place and leaves the gain as it is; false means nothing was touched.
// A high shelf cut at 10 kHz becomes one at 2.7 kHz.
bool americanShelfCut(int style, int bandType, float& frequency, float& gainDb, float& q)
{
    if (style != EqStyle::american || !(gainDb < cutThresholdDb))
        return false;
    if (bandType == BandType::highShelf)
    {
        frequency *= 0.27f;
        q = 0.5f;
        return true;
    }
    if (bandType == BandType::lowShelf)
    {
        frequency *= 0.61f;
        q = 0.19f;
        return true;
    }
    return false;
}

bool consoleGShelfCut(int style, int bandType, float& frequency, float& gainDb, float& q)
{
    if (style != EqStyle::consoleG || !(gainDb < cutThresholdDb))
        return false;
    const float depth = std::min(18.0f, -gainDb);
    if (bandType == BandType::highShelf)
    {
        // Cuts up to 3 dB stay at the start of the curve. The floor at 0 also matters because a
        // negative base with a fractional exponent would give NaN.
        const float y = std::max(0.0f, (depth - 3.0f) / 15.0f);
        frequency *= 0.225f + 0.17f * std::pow(y, 4.0f);
        gainDb *= 0.37f + 0.45f * std::pow(y, 3.6f);
        q = 0.95f;
        return true;
    }
    if (bandType == BandType::lowShelf)
    {
        // Each factor follows the depth: a 10 dB cut moves to 3.392 times the frequency, becomes
        // 8.19 dB deep and gets a Q of 0.679.
        frequency *= 4.732f - 0.134f * depth;
        gainDb *= 0.492f + 0.0327f * depth;
        q = 0.752f - 0.0073f * depth;
        return true;
    }
    return false;
}

int resolveHybridStyle(int style, int bandType, float frequency)
{
    if (style != EqStyle::hybrid)
        return style;
    switch (bandType)
    {
    case BandType::bell:
        return frequency >= 6000.0f ? EqStyle::tube : EqStyle::clean;
    case BandType::highShelf:
        return EqStyle::tube;
    case BandType::lowShelf:
        return EqStyle::consoleG;
    default:
        return EqStyle::clean;
    }
}

namespace vrl::dsp
{
int bandStyle(int bandStyleChoice, int globalStyle)
{
    // A choice of 0 follows the global style; the band's own styles are stored one higher, so 1
    // means style 0.
    return bandStyleChoice <= 0 ? globalStyle : bandStyleChoice - 1;
}

float notchQ(float q)
{
    // Maps Q 0.1 to 10 linearly onto 10 to 40, for example 5.05 to 25.
    return 10.0f + (q - 0.1f) / 9.9f * 30.0f;
}

bool playsInFir(bool dynamicOn, bool spectral, bool stereo)
{
    return !dynamicOn && !spectral && stereo;
}

LinearPhaseFir::Band firBandOf(const BandShape& shape)
{
    // The gain offset is not passed on; shapeBand sets one only for dynamic bands, which
    // playsInFir turns away.
    return {true, shape.frequencyHz, shape.gainDb, shape.q, shape.filterType};
}

BandShape shapeBand(const BandShapeInput& band)
{
    const int type = std::clamp(band.type, BandType::bell, BandType::autoQ);
    float frequency = band.frequencyHz;
    // A full band takes its level from the makeup gain, which is why it gets no offset further
    // down.
    float gain = type == BandType::full ? band.makeupDb : band.gainDb;
    // A notch only cuts: its gain is a depth, whichever sign it carries, in every mode.
    if (type == BandType::notch)
        gain = -std::fabs(gain);
    float q = band.q;

    if (type == BandType::notch)
        q = notchQ(band.q);
    else if (type == BandType::autoQ && !band.qOverride)
        q = ::autoQ(gain);

    // A Q the user set by hand is played as it stands, so the style leaves the band alone.
    if (!band.qOverride)
    {
        const int style = resolveHybridStyle(band.style, type, frequency);
        if (style != EqStyle::clean)
        {
            if (type == BandType::bell)
                q = styleBellQ(style, gain, q);
            else if (isShelf(type))
                q = styleShelfQ(style, gain, q);
        }
        // Must follow the choice of Q, which both calls may overwrite. Each tests for a different
        // style, so at most one acts.
        consoleGShelfCut(style, type, frequency, gain, q);
        americanShelfCut(style, type, frequency, gain, q);
    }

    BandShape shape;
    shape.frequencyHz = frequency;
    shape.gainDb = gain;
    shape.q = q;
    // Changed only here, because the steps above must still tell an autoQ band from a bell.
    shape.filterType = type == BandType::autoQ ? BandType::bell : type;
    const bool takesMakeup = type == BandType::bell || isShelf(type) || type == BandType::autoQ;
    shape.gainOffsetDb = band.dynamicOn && takesMakeup ? band.makeupDb : 0.0f;
    return shape;
}
} // namespace vrl::dsp
