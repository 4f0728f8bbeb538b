/*
 * Runs up to two channels through four parallel zones and adds what each zone changes to the dry
 * signal, or outputs that change alone. The prepare call stores the rate and clears the filter
 * memory, setParameters clamps the controls and redesigns the zones that moved, and process then
 * works from those fields. For each sample, zoneSample gives a zone's filtered signal plus its
 * harmonic term, and process weights the difference from the input by the mix. Call prepare before
 * setParameters, because the frequency clamp and the filter designs depend on the rate.
 */
#include "engine/input/InputHarmonics.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float silent = 1.0e-4f; // a drive or mix at or below this adds nothing
constexpr double smootherHz = 25.0;
// Level of the harmonic term at full drive; a drive of 0.5 scales the term by 0.15.
constexpr double termScale = 0.3;

bool isWarmthZone(int zone)
{
    return zone == InputHarmonics::Zone::lowWarmth || zone == InputHarmonics::Zone::midWarmth;
}
} // namespace

void InputHarmonics::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    // No clamped frequency or drive can equal -1, so the next setParameters redesigns every zone
    // and clamps it against the new rate. Until then the designs below use the values already
    // held.
    std::fill(std::begin(cachedFreq), std::end(cachedFreq), -1.0f);
    std::fill(std::begin(cachedDrive), std::end(cachedDrive), -1.0f);
    updateBandFilters();
    updateDriveFilters();
    resetStates();
}

void InputHarmonics::resetStates()
{
    for (int z = 0; z < numZones; ++z)
        resetZone(z);
}

void InputHarmonics::resetZone(int z)
{
    // Zone 2 owns entries 4 and 5. Both channels are cleared together while the other zones keep
    // their memory.
    for (int i = 2 * z; i < 2 * z + 2; ++i)
    {
        bandLimit[i].reset();
        smoother[i].reset();
        driveFilter[i].state.reset();
    }
}

void InputHarmonics::setParameters(const Settings& s)
{
    enabled = s.enabled;
    deltaListen = s.delta;
    for (int z = 0; z < numZones; ++z)
    {
        zoneFreq[z] = std::clamp(s.frequencyHz[z], 1.0f, static_cast<float>(0.5 * sampleRate));
        zoneDrive[z] = std::clamp(s.drive[z], 0.0f, 1.0f);
        zoneMix[z] = std::clamp(s.mix[z], 0.0f, 1.0f);
        zoneRoute[z] = s.route[z];
        if (zoneFreq[z] != cachedFreq[z])
            updateBandFilter(z);
        if (zoneFreq[z] != cachedFreq[z] || zoneDrive[z] != cachedDrive[z])
            updateDriveFilter(z);
        // The caches are written after both tests; storing the frequency earlier would hide its
        // change from the drive filter's test.
        cachedFreq[z] = zoneFreq[z];
        cachedDrive[z] = zoneDrive[z];
    }
}

void InputHarmonics::updateBandFilters()
{
    for (int z = 0; z < numZones; ++z)
        updateBandFilter(z);
}

void InputHarmonics::updateDriveFilters()
{
    for (int z = 0; z < numZones; ++z)
        updateDriveFilter(z);
}

void InputHarmonics::updateBandFilter(int z)
{
    // Zone 0 below its frequency, zones 1 and 2 from half to twice theirs, zone 3 above its own. The
    // corners are pre-warped bilinear sections, so each band keeps its edges at every rate the stage
    // runs at; zone 3 has no top, which no rate up to eight times could place alike.
    const double f = zoneFreq[z];
    const bool lowPassOn = z != Zone::presenceEdge, highPassOn = z != Zone::lowWarmth;
    // Zone 1 at 800 Hz gets corners at 400 and 1600 Hz. Both sections are designed for every zone,
    // and the flags mark the ones it needs.
    const double lowPassHz = z == Zone::lowWarmth ? f : 2.0 * f;
    const double highPassHz = z == Zone::presenceEdge ? f : 0.5 * f;
    for (int c = 0; c < 2; ++c)
    {
        auto& band = bandLimit[2 * z + c];
        band.lowPassOn = lowPassOn;
        band.highPassOn = highPassOn;
        band.lowPass = vrl::dsp::designFirstOrderLowPass(lowPassHz, sampleRate);
        band.highPass = vrl::dsp::designFirstOrderLowPass(highPassHz, sampleRate);
        smoother[2 * z + c].coefficient = vrl::dsp::cornerCoefficient(smootherHz, sampleRate);
    }
}

void InputHarmonics::updateDriveFilter(int z)
{
    using vrl::dsp::BiquadShape;
    // The parameter clamp allows half the rate, so this cap keeps the design below it: at 48 kHz a
    // setting of 24000 Hz becomes 21600 Hz.
    const double f = std::min(static_cast<double>(zoneFreq[z]), 0.45 * sampleRate);
    // At drive 0.5 a warmth zone gets about 7.8 dB and an edge zone about 5.7 dB; at drive 1 they
    // reach 10 and 8 dB.
    const double drive = zoneDrive[z];
    // The warmth zones take the warmth gain law, the edge zones the edge law.
    const double gainDb = isWarmthZone(z) ? 10.0 * std::pow(drive, 0.35) : 8.0 * std::sqrt(drive);
    vrl::dsp::BiquadCoefficients c;
    if (std::fabs(gainDb) >= 1.0e-4)
    {
        constexpr double bellQ = 0.65;
        if (z == Zone::lowWarmth)
            c = vrl::dsp::harmonicsShelf(BiquadShape::lowShelf, f, gainDb, sampleRate);
        else if (z == Zone::presenceEdge)
            c = vrl::dsp::harmonicsShelf(BiquadShape::highShelf, f, gainDb, sampleRate);
        else
            c = vrl::dsp::designBiquad(BiquadShape::bell, f, bellQ, gainDb, sampleRate);
    }
    driveFilter[2 * z].coefficients = driveFilter[2 * z + 1].coefficients = c;
}

// The result still contains the dry signal; process subtracts the input to isolate the change. A
// call advances the filter memory at 2z + c, so it must run exactly once per sample for an active
// zone and channel.
double InputHarmonics::zoneSample(int z, int c, double x) noexcept
{
    const int i = 2 * z + c;
    const double y = driveFilter[i].state.process(x, driveFilter[i].coefficients);
    const double o = vrl::dsp::harmonicSource(bandLimit[i].process(x));
    const double amount = termScale * zoneDrive[z];
    if (isWarmthZone(z))
    {
        // The squared source minus its 25 Hz mean: even harmonics without the DC they bring.
        const double square = o * o;
        return y + (square - smoother[i].process(square)) * amount;
    }
    // For a full-scale cosine source, cubing gives 0.75 of the fundamental plus 0.25 of the third
    // harmonic, so the subtraction leaves the third harmonic alone. At lower levels some
    // fundamental remains, with inverted sign.
    return y + (o * o * o - 0.75 * o) * amount;
}

void InputHarmonics::process(const juce::dsp::AudioBlock<float>& block)
{
    const int length = static_cast<int>(block.getNumSamples());
    const int channels = std::min(static_cast<int>(block.getNumChannels()), 2);
    bool zoneOn[numZones];
    bool anyZone = false;
    for (int z = 0; z < numZones; ++z)
    {
        zoneOn[z] = zoneDrive[z] > silent && zoneMix[z] > silent;
        anyZone = anyZone || zoneOn[z];
    }
    // An empty block returns before the run flags change, so it neither stops a zone nor causes a
    // reset in the next block.
    if (length == 0 || channels == 0)
        return;
    if (!enabled || !anyZone)
    {
        std::fill(std::begin(zoneRan), std::end(zoneRan), false);
        if (deltaListen)
            for (int k = 0; k < channels; ++k)
                juce::FloatVectorOperations::clear(block.getChannelPointer((size_t)k), length);
        return;
    }
    // A zone that starts (or the stage switching on) begins from silence, not from the states it
    // was left with when it stopped.
    for (int z = 0; z < numZones; ++z)
    {
        if (zoneOn[z] && !zoneRan[z])
            resetZone(z);
        zoneRan[z] = zoneOn[z];
    }

    const double keep = deltaListen ? 0.0 : 1.0;
    if (channels == 1)
    {
        float* x = block.getChannelPointer(0);
        for (int i = 0; i < length; ++i)
        {
            // Non-finite input becomes 0 before it can lodge in the recursive filters, where it
            // would spoil later samples too.
            const double in = vrl::dsp::finiteOrZero(x[i]);
            double d = 0.0;
            for (int z = 0; z < numZones; ++z)
                if (zoneOn[z])
                    d += zoneMix[z] * (zoneSample(z, 0, in) - in);
            x[i] = static_cast<float>(keep * in + d);
        }
        return;
    }

    float* left = block.getChannelPointer(0);
    float* right = block.getChannelPointer(1);
    for (int i = 0; i < length; ++i)
    {
        const double l = vrl::dsp::finiteOrZero(left[i]), r = vrl::dsp::finiteOrZero(right[i]);
        const double m = 0.5 * (l + r), s = 0.5 * (l - r);
        double dm = 0.0, ds = 0.0;
        for (int z = 0; z < numZones; ++z)
        {
            if (!zoneOn[z])
                continue;
            const double w = zoneMix[z];
            switch (zoneRoute[z])
            {
            case Route::stereo:
            {
                // The left and right changes are turned into mid and side so that all routes share
                // one pair of sums. At full mix, dl = 0.2 with dr = 0 gives dm = ds = 0.1, which
                // decodes to 0.2 on the left and 0 on the right.
                const double dl = zoneSample(z, 0, l) - l, dr = zoneSample(z, 1, r) - r;
                dm += w * 0.5 * (dl + dr);
                ds += w * 0.5 * (dl - dr);
                break;
            }
            case Route::mid:
                dm += w * (zoneSample(z, 0, m) - m);
                break;
            case Route::side:
                // Side runs in channel slot 1 and mid in slot 0, the slots that the stereo route
                // uses for right and left.
                ds += w * (zoneSample(z, 1, s) - s);
                break;
            default:
                break;
            }
        }
        left[i] = static_cast<float>(keep * l + dm + ds);
        right[i] = static_cast<float>(keep * r + dm - ds);
    }
}
