/*
 * Adds low-shelf warmth with second harmonics and high-shelf edge with third harmonics to mono or
 * stereo audio, in place. Each path returns its full output for a sample; process works with the
 * difference from the input, weights it by balance, THD and mix, and adds it back or plays it
 * alone. Warmth uses filter slots 0 and 1, edge uses 2 and 3, and the second slot of each pair
 * serves the right channel or the side signal. setParameters and prepare refresh the filter
 * designs, so they must come before process and not run alongside it.
 */
#include "engine/master/MasterHarmonics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr float silent = 1.0e-4f; // an amount at or below this adds nothing
constexpr double warmthShelfHz = 120.0;
constexpr double edgeShelfHz = 1300.0;
constexpr double smootherHz = 25.0;
constexpr double termScale = 0.3;
// Bounds the harmonic term of one path while hard clip is on; the shelf's share of the change is
// not limited.
constexpr double termLimit = 0.1;

struct Band
{
    double lowPassHz, highPassHz;
};

// Low-pass and high-pass corners of "Full", "Low", "Mid", "HiMid" and "High"; 0 = no high-pass.
constexpr Band bands[] = {{22000.0, 0.0}, {675.0, 0.0}, {4400.0, 150.0}, {4500.0, 440.0}, {5600.0, 610.0}};
} // namespace

namespace vrl::dsp
{
// The step k of y += k * (x - y). For 25 Hz at 44100 Hz it is about 0.00356, and it stays below 1
// however high the frequency.
double cornerCoefficient(double frequencyHz, double sampleRate) noexcept
{
    return 1.0 - std::exp(-2.0 * std::numbers::pi * frequencyHz / sampleRate);
}

BiquadCoefficients harmonicsShelf(BiquadShape shape, double frequencyHz, double gainDb, double sampleRate)
{
    if (std::fabs(gainDb) < 1.0e-4)
        return {};
    // A shelf slope S is the Q that the shared design takes by 1/Q = sqrt((A + 1/A)(1/S - 1) + 2).
    constexpr double slope = 0.9;
    // A is the square root of the linear shelf gain. For 10 dB, A is 1.778 and q comes out at
    // about 0.665; at small gains q approaches 0.707.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double q = 1.0 / std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
    return designBiquad(shape, frequencyHz, q, gainDb, sampleRate);
}
} // namespace vrl::dsp

// Both corners get the same one-pole low-pass form, y = k * x + (1 - k) * y1, which has unity gain
// at DC. The filter states are kept, so a change of corner does not restart the signal.
void MasterHarmonics::BandLimit::setOnePoleCorners(double lowPassHz, double highPassHz, double rate) noexcept
{
    const auto onePole = [rate](double frequencyHz) -> vrl::dsp::BiquadCoefficients
    {
        const double k = vrl::dsp::cornerCoefficient(frequencyHz, rate);
        return {k, 0.0, 0.0, k - 1.0, 0.0};
    };
    lowPassOn = true;
    lowPass = onePole(lowPassHz);
    // A corner of 0 marks a band without a high-pass. The flag switches it off, and the old
    // coefficients stay behind unused.
    highPassOn = highPassHz > 1.0;
    if (highPassOn)
        highPass = onePole(highPassHz);
}

void MasterHarmonics::BandLimit::reset() noexcept
{
    lowPass1.reset();
    lowPass2.reset();
    highPass1.reset();
    highPass2.reset();
}

void MasterHarmonics::prepare(double rate, int channels)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    numChannels = std::clamp(channels, 1, 2);
    // Needed here because setParameters redoes the band filters only when a filter choice changes,
    // which would leave them tuned to the old rate. designShelves compares the rate by itself.
    updateBandFilters();
    designShelves();
    for (auto& b : bandFilters)
        b.reset();
    for (auto& s : shelves)
        s.state.reset();
    for (auto& s : squareSmooth)
        s.reset();
}

void MasterHarmonics::setParameters(float warmthAmount, float edgeAmount, float warmthThdAmount,
                                    float edgeThdAmount, float balance, int warmthFilterChoice,
                                    int edgeFilterChoice, int warmthRouteChoice, int edgeRouteChoice,
                                    bool hardClipOn, bool on)
{
    enabled = on;
    warmth = std::clamp(warmthAmount, 0.0f, 1.0f);
    edge = std::clamp(edgeAmount, 0.0f, 1.0f);
    warmthThd = std::clamp(warmthThdAmount, 0.0f, 1.0f);
    edgeThd = std::clamp(edgeThdAmount, 0.0f, 1.0f);
    const float b = std::clamp(balance, 0.0f, 1.0f);
    // Both paths have full weight at the centre, and moving away fades only the opposite one:
    // balance 0.25 gives warmth 1 and edge 0.5, balance 0.75 gives warmth 0.5 and edge 1.
    warmthWeight = b <= 0.5f ? 1.0f : 1.0f - 2.0f * (b - 0.5f);
    edgeWeight = b >= 0.5f ? 1.0f : 2.0f * b;
    // The comparison has to come before the two assignments below, or a change would go unnoticed.
    const bool filterChanged = warmthFilterChoice != warmthFilter || edgeFilterChoice != edgeFilter;
    warmthFilter = warmthFilterChoice;
    edgeFilter = edgeFilterChoice;
    warmthRoute = warmthRouteChoice;
    edgeRoute = edgeRouteChoice;
    hardClip = hardClipOn;
    if (filterChanged)
        updateBandFilters();
    designShelves();
}

void MasterHarmonics::updateBandFilters()
{
    // A choice outside 1 to 4 falls back to "Full", so the table is never read out of bounds.
    const auto bandOf = [](int choice) { return bands[choice >= 1 && choice <= 4 ? choice : 0]; };
    const Band w = bandOf(warmthFilter), e = bandOf(edgeFilter);
    for (int k = 0; k < 2; ++k)
    {
        bandFilters[k].setOnePoleCorners(w.lowPassHz, w.highPassHz, sampleRate);
        bandFilters[2 + k].setOnePoleCorners(e.lowPassHz, e.highPassHz, sampleRate);
        squareSmooth[k].coefficient = vrl::dsp::cornerCoefficient(smootherHz, sampleRate);
    }
}

void MasterHarmonics::designShelves()
{
    // Shelf gains only move with the amounts; unchanged ones keep their coefficients.
    if (warmth == designedWarmth && edge == designedEdge && sampleRate == designedRate)
        return;
    using vrl::dsp::BiquadShape;
    // The curves rise steeply at small amounts: a warmth of 0.25 already gives about 6.2 of the 10
    // dB, and an edge of 0.25 gives 4 of the 8 dB.
    const auto low = vrl::dsp::harmonicsShelf(BiquadShape::lowShelf, warmthShelfHz,
                                              10.0 * std::pow(static_cast<double>(warmth), 0.35), sampleRate);
    const auto high = vrl::dsp::harmonicsShelf(BiquadShape::highShelf, edgeShelfHz,
                                               8.0 * std::sqrt(static_cast<double>(edge)), sampleRate);
    for (int k = 0; k < 2; ++k)
    {
        shelves[k].coefficients = low;
        shelves[2 + k].coefficients = high;
    }
    designedWarmth = warmth;
    designedEdge = edge;
    designedRate = sampleRate;
}

double MasterHarmonics::harmonicLimit(double v) const noexcept
{
    return hardClip ? std::clamp(v, -termLimit, termLimit) : v;
}

// k selects a filter slot, not necessarily a channel. Each call advances the shelf, band filter
// and smoother of that slot, so it must run once per sample and slot.
double MasterHarmonics::warmthSample(double x, int k) noexcept
{
    const double y = shelves[k].state.process(x, shelves[k].coefficients);
    const double o = vrl::dsp::harmonicSource(bandFilters[k].process(x));
    const double square = o * o;
    // The squared source minus its 25 Hz mean: the second harmonic without the DC it brings.
    const double m = squareSmooth[k].process(square);
    // The limit applies after scaling: at full warmth a difference of 0.5 becomes 0.15, which hard
    // clip cuts to 0.1.
    return y + harmonicLimit((square - m) * termScale * warmth);
}

double MasterHarmonics::edgeSample(double x, int k) noexcept
{
    const double y = shelves[2 + k].state.process(x, shelves[2 + k].coefficients);
    const double o = vrl::dsp::harmonicSource(bandFilters[2 + k].process(x));
    // o^3 - 0.75 o is a quarter of the third Chebyshev polynomial: at full scale a pure third harmonic.
    return y + harmonicLimit((o * o * o - 0.75 * o) * termScale * edge);
}

// The amounts and the THD settings are tested separately, so with warmth up and both THD values at
// zero the whole stage is bypassed.
bool MasterHarmonics::isActive() const noexcept
{
    return enabled && (warmth > silent || edge > silent) && (warmthThd > silent || edgeThd > silent);
}

// Expresses a path's change as mid and side parts, whichever signal the path ran on. In stereo, a
// change of 0.2 on the left alone gives dm = ds = 0.1, which process turns back into 0.2 on the
// left and 0 on the right.
template <typename Path>
void MasterHarmonics::contribution(int route, double l, double r, double m, double s, Path&& path, double& dm,
                                   double& ds) noexcept
{
    switch (route)
    {
    case Route::stereo:
    {
        const double dl = path(l, 0) - l, dr = path(r, 1) - r;
        dm = 0.5 * (dl + dr);
        ds = 0.5 * (dl - dr);
        return;
    }
    case Route::mid:
        dm = path(m, 0) - m;
        ds = 0.0;
        return;
    case Route::side:
        dm = 0.0;
        ds = path(s, 1) - s;
        return;
    // An unknown route adds nothing, and since path is not called its filter states stand still.
    default:
        dm = ds = 0.0;
    }
}

void MasterHarmonics::process(const juce::dsp::AudioBlock<float>& block)
{
    const int length = static_cast<int>(block.getNumSamples());
    const int channels = std::min({static_cast<int>(block.getNumChannels()), numChannels, 2});
    if (length == 0 || channels == 0)
        return;
    // While inactive the input passes unchanged, so the change that delta listening plays is
    // silence.
    if (!isActive())
    {
        if (deltaListen)
            for (int k = 0; k < channels; ++k)
                juce::FloatVectorOperations::clear(block.getChannelPointer((size_t)k), length);
        return;
    }

    // A path with an amount keeps its filters running even at zero weight, so that moving the
    // balance or THD back up continues from the present signal instead of stale states.
    const bool runWarmth = warmth > silent, runEdge = edge > silent;
    // An amount above the silent level with zero weight gives gain 0 here, yet the path still runs
    // below.
    const double gw = runWarmth ? static_cast<double>(warmthWeight) * warmthThd : 0.0;
    const double ge = runEdge ? static_cast<double>(edgeWeight) * edgeThd : 0.0;
    const double wet = mix < 0.999f ? std::clamp(static_cast<double>(mix), 0.0, 1.0) : 1.0;
    // The output is the input plus this share of the change, or the change alone when listening to it.
    const double keep = deltaListen ? 0.0 : 1.0;
    const auto warmthPath = [this](double x, int k) { return warmthSample(x, k); };
    const auto edgePath = [this](double x, int k) { return edgeSample(x, k); };

    // A single channel has no mid or side, so the route settings are ignored and slot 0 is used
    // for both paths.
    if (channels == 1)
    {
        float* x = block.getChannelPointer(0);
        for (int i = 0; i < length; ++i)
        {
            const double in = vrl::dsp::finiteOrZero(x[i]);
            double d = 0.0;
            if (runWarmth)
                d += gw * (warmthSample(in, 0) - in);
            if (runEdge)
                d += ge * (edgeSample(in, 0) - in);
            x[i] = static_cast<float>(keep * in + wet * d);
        }
        return;
    }

    float* left = block.getChannelPointer(0);
    float* right = block.getChannelPointer(1);
    for (int i = 0; i < length; ++i)
    {
        const double l = vrl::dsp::finiteOrZero(left[i]), r = vrl::dsp::finiteOrZero(right[i]);
        const double m = 0.5 * (l + r), s = 0.5 * (l - r);
        double wm = 0.0, ws = 0.0, em = 0.0, es = 0.0;
        if (runWarmth)
            contribution(warmthRoute, l, r, m, s, warmthPath, wm, ws);
        if (runEdge)
            contribution(edgeRoute, l, r, m, s, edgePath, em, es);
        // Changes to mid and side, added to left and right so that an untouched part stays bit-exact.
        const double dm = wet * (gw * wm + ge * em), ds = wet * (gw * ws + ge * es);
        // Left takes mid plus side and right takes mid minus side, the inverse of the 0.5 * (l +
        // r) and 0.5 * (l - r) split above.
        left[i] = static_cast<float>(keep * l + dm + ds);
        right[i] = static_cast<float>(keep * r + dm - ds);
    }
}
