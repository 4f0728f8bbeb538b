// The curve: the sections of every shown band and filter as the engine designs them, and their
// product evaluated once per pixel column whenever a coefficient, a rate or the width changed.
#include "core/BandSlots.h"
#include "core/ParameterLayout.h"
#include "core/PluginProcessor.h"
#include "panels/display/EQDisplay.h"
#include "panels/display/WordHash.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double twoPi = 6.283185307179586;
// Every column of the finished curve is clamped to this range, independent of the display's own dB
// range. A deep null that evaluates to -300 dB is stored as -60.
constexpr float curveFloorDb = -60.0f, curveCeilingDb = 24.0f;

} // namespace

// Tabulates the cosine and sine of w = 2 pi f / rate for each pixel column, once per rate, so that
// evaluating a section needs no trigonometry. Must run before columnMagnitudeDb, which indexes the
// tables without a check. Both rates divide and so must be above zero. At 48 kHz a column at 12
// kHz gets w = pi / 2, stored as cosine 0 and sine 1.
void EQDisplay::updateColumnTrig(int width, double bandRateHz, double hostRateHz)
{
    if (width == trigWidth && bandRateHz == trigBandRate && hostRateHz == trigHostRate)
        return;
    trigWidth = width;
    trigBandRate = bandRateHz;
    trigHostRate = hostRateHz;
    bandRateTrig.resize((size_t)width);
    hostRateTrig.resize((size_t)width);
    for (int i = 0; i < width; ++i)
    {
        const double f = xToFrequency(static_cast<float>(i));
        const double wb = f * twoPi / bandRateHz, wh = f * twoPi / hostRateHz;
        bandRateTrig[(size_t)i] = {std::cos(wb), std::sin(wb)};
        hostRateTrig[(size_t)i] = {std::cos(wh), std::sin(wh)};
    }
}

// The sections play in series, so their squared magnitudes multiply and a single logarithm at the
// end turns the product into dB. Squared gains of 4 and 0.25 give 1, which is 0 dB; an empty list
// gives 0 dB too.
float EQDisplay::columnMagnitudeDb(const std::vector<vrl::display::Section>& sections, int column) const
{
    const auto& atBand = bandRateTrig[(size_t)column];
    const auto& atHost = hostRateTrig[(size_t)column];
    double g = 1.0;
    for (const auto& s : sections)
    {
        // A section's coefficients hold only for the rate they were designed at; read from the
        // other table, its response would appear at the wrong frequency.
        const auto& t = s.atBandRate ? atBand : atHost;
        g *= vrl::dsp::magnitudeSquared(s.coefficients, t.cosW, t.sinW);
    }
    // The lower bound keeps an exact null away from the logarithm of zero: it reads -300 dB
    // instead of minus infinity.
    return static_cast<float>(10.0 * std::log10(std::max(g, 1.0e-30)));
}

// rebuildCurve and collectFirRuns both ask here, so in the phase-linear modes a band is drawn
// either from its sections or from a filter run, never from both.
bool EQDisplay::playsInFir(int band) const noexcept
{
    return vrl::dsp::playsInFir(bandOn(BandSlot::dynamicOn, band), bandOn(BandSlot::spectral, band),
                                bandChoice(BandSlot::msMode, band) == BandPath::StereoMode::stereo);
}

// Sorts the shown static bands into firRuns. With split, a band that plays outside the filter ends
// the current run; without it everything lands in run 0. It only appends, so the caller clears the
// runs first.
void EQDisplay::collectFirRuns(bool split)
{
    // The engine's play order: zone by zone, within a zone by zone order, equal orders by index.
    const int count = shownBandLimit();
    std::array<int, maxBands> order{};
    for (int i = 0; i < count; ++i)
        order[(size_t)i] = i;
    const auto zoneOf = [this](int band) { return std::clamp(bandChoice(BandSlot::routing, band), 0, 2); };
    // Bands 0, 1, 2 in zones 1, 0, 1 with zone orders 2, 5, 1 come out as 1, 2, 0.
    std::stable_sort(order.begin(), order.begin() + count,
                     [&](int a, int b)
                     {
                         if (zoneOf(a) != zoneOf(b))
                             return zoneOf(a) < zoneOf(b);
                         return bandValue(BandSlot::zoneOrder, a) < bandValue(BandSlot::zoneOrder, b);
                     });

    // The harmonics stand between the pre-EQ zone and the main zone when they run there.
    constexpr int harmonicsAfterPreEq = 2;
    const bool harmonicsBetween = static_cast<int>(read(globals.preChainOrder)) == harmonicsAfterPreEq &&
                                  read(globals.harmonicsOn) > 0.5f;
    size_t run = 0;
    bool filling = false; // the run holds a static band, shown or not
    // Moves on only when the current run holds a static band, so two dynamic bands in a row leave
    // no empty run between them. Once the last run is reached, later bands join it.
    const auto endRun = [&]
    {
        if (split && filling && run + 1 < firRuns.size())
            ++run;
        filling = false;
    };
    bool pastPreEq = false;
    for (int k = 0; k < count; ++k)
    {
        const int band = order[(size_t)k];
        // Tested before the enabled check, so even a disabled band can mark the border. The sort
        // guarantees that no pre-EQ band follows.
        if (!pastPreEq && zoneOf(band) > 0)
        {
            pastPreEq = true;
            if (harmonicsBetween)
                endRun();
        }
        if (!bandEnabled(band))
            continue;
        if (!playsInFir(band))
        {
            endRun();
            continue;
        }
        // Set before the shown test: a hidden static band still occupies its run, so the split of
        // the others does not depend on which bands are shown.
        filling = true;
        if (isBandShown(band))
            firRuns[run].push_back(vrl::dsp::firBandOf(bandShape(band)));
    }
}

// Gathers the designs first, hashes them, and evaluates the columns only when the hash or the
// column count differs from last time.
void EQDisplay::rebuildCurve()
{
    const int n = getWidth();
    if (n < 1)
        return;
    const double fsHost = hostRate();
    const double fsBands = bandRate();

    // In the phase-linear modes the static bands play through the 512-tap filter, so they are drawn
    // from its design; the bands with processors of their own are drawn as they play in every mode.
    const int mode = static_cast<int>(read(globals.processingMode));
    const bool phaseLinear = mode == ProcessingMode::naturalPhase || mode == ProcessingMode::linearPhase;
    coefficientSets.clear();
    for (auto& run : firRuns)
        run.clear();
    for (int i = 0; i < shownBandLimit(); ++i)
        if (bandEnabled(i) && isBandShown(i) && !(phaseLinear && playsInFir(i)))
            vrl::display::appendBandSections(bandShape(i), 0.0f, fsBands, coefficientSets);
    if (phaseLinear)
        collectFirRuns(mode == ProcessingMode::naturalPhase);
    bool firDrawn = false;
    // Runs ahead of the hash, which reads the design counts that these updates may change.
    for (size_t r = 0; r < firRuns.size(); ++r)
        if (!firRuns[r].empty())
        {
            playedFirs[r].update(firRuns[r], mode == ProcessingMode::naturalPhase, fsHost);
            firDrawn = true;
        }

    if (!zoneMode)
    {
        if (read(globals.hpEnabled) > 0.5f)
            vrl::display::appendInputFilterSections(true, read(globals.hpFreq),
                                                    static_cast<int>(read(globals.hpSlope)),
                                                    read(globals.hpQ), fsHost, coefficientSets);
        if (read(globals.lpEnabled) > 0.5f)
            vrl::display::appendInputFilterSections(false, read(globals.lpFreq),
                                                    static_cast<int>(read(globals.lpSlope)),
                                                    read(globals.lpQ), fsHost, coefficientSets);
    }

    WordHash hash;
    hash.mix(static_cast<std::uint64_t>(static_cast<std::int64_t>(n)));
    hash.mix(fsHost);
    hash.mix(fsBands);
    for (const auto& s : coefficientSets)
    {
        const auto& c = s.coefficients;
        for (const double v : {c.b0, c.b1, c.b2, c.a1, c.a2})
            hash.mix(v);
        hash.mix(static_cast<std::uint64_t>(s.atBandRate));
    }
    // An empty run mixes in 0, not the count left over from its last design.
    for (size_t r = 0; r < firRuns.size(); ++r)
        hash.mix(firRuns[r].empty() ? 0u : playedFirs[r].designCount());
    // The size test also covers the first call, when curveDb is still empty and the stored hash
    // says nothing.
    if (hash.value == curveHash && static_cast<int>(curveDb.size()) == n)
        return;

    // drawCurve compares this value to tell whether its cached paths still fit.
    curveHash = hash.value;
    curveDb.resize((size_t)n);
    updateColumnTrig(n, fsBands, fsHost);
    for (int i = 0; i < n; ++i)
    {
        float db = columnMagnitudeDb(coefficientSets, i);
        if (firDrawn)
        {
            // The filter runs are evaluated at the host rate they were designed for. Their dB are
            // added to those of the sections, which equals multiplying the responses.
            const auto& t = hostRateTrig[(size_t)i];
            double g = 1.0;
            for (size_t r = 0; r < firRuns.size(); ++r)
                if (!firRuns[r].empty())
                    g *= playedFirs[r].magnitudeSquared(t.cosW, t.sinW);
            db += static_cast<float>(10.0 * std::log10(std::max(g, 1.0e-30)));
        }
        curveDb[(size_t)i] = std::clamp(db, curveFloorDb, curveCeilingDb);
    }
}
