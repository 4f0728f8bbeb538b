#include "engine/bands/SpectralBalancer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

// The rate-dependent tables of the spectral balancer: FFT sizes, windows, bin weights and the
// response of every band's filter at each processing rate. Built on the set-up thread only.

namespace
{
using Tables = SpectralBalancer::Tables;
using FilterTables = SpectralBalancer::FilterTables;
using BandBins = SpectralBalancer::BandBins;
constexpr int numBands = SpectralBalancer::numBands;

constexpr double filterQ = 5.0;
constexpr double probeCutDb = 0.05;
constexpr double usableLimit = 0.495; // of the processing rate

// Periodic Hann window; returns the sum of its squares.
float makeWindow(std::vector<float>& window, int size)
{
    window.assign(static_cast<size_t>(size), 0.0f);
    float power = 0.0f;
    for (int i = 0; i < size; ++i)
    {
        const float w = static_cast<float>(
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / static_cast<double>(size))));
        window[static_cast<size_t>(i)] = w;
        power += w * w;
    }
    return power;
}

// Triangular weights over the bins within a sixth of an octave of each band centre (at least 1.5
// bins either side, so the lowest bands still see a few bins).
void computeBandBins(const Tables& t, int fftSize, std::array<BandBins, numBands>& table,
                     std::vector<float>& weights)
{
    weights.clear();
    const float binWidth = static_cast<float>(t.sampleRate) / static_cast<float>(fftSize);
    const int lastUsable = fftSize / 2;
    for (int k = 0; k < numBands; ++k)
    {
        const float centre = t.bandFrequency[static_cast<size_t>(k)];
        const float halfWidth = std::max((std::exp2(1.0f / 6.0f) - 1.0f) * centre, 1.5f * binWidth);
        auto limit = [&](int bin) { return std::min(bin <= 0 ? 1 : bin, lastUsable); };
        BandBins bins;
        bins.firstBin = limit(static_cast<int>(std::ceil((centre - halfWidth) / binWidth)));
        bins.lastBin = limit(static_cast<int>(std::floor((centre + halfWidth) / binWidth)));
        bins.weightOffset = static_cast<int>(weights.size());
        float sum = 0.0f;
        for (int j = bins.firstBin; j <= bins.lastBin; ++j)
        {
            const float w =
                std::max(0.0f, 1.0f - std::abs(static_cast<float>(j) * binWidth - centre) / halfWidth);
            weights.push_back(w);
            sum += w;
        }
        bins.weightSum = sum;
        if (bins.lastBin < bins.firstBin || sum <= 0.0f)
        {
            bins.weightSum = 1.0f;
            bins.lastBin = bins.firstBin - 1;
        }
        table[static_cast<size_t>(k)] = bins;
    }
}

void buildFilterTables(FilterTables& f, double rate, const std::array<float, numBands>& bandFrequency)
{
    f.filterRate = rate;
    for (int k = 0; k < numBands; ++k)
    {
        const double centre = bandFrequency[static_cast<size_t>(k)];
        f.usable[static_cast<size_t>(k)] = centre < usableLimit * rate;
        f.probe[static_cast<size_t>(k)] =
            vrl::dsp::designBiquad(vrl::dsp::BiquadShape::bell, centre, filterQ, -probeCutDb, rate);
    }
    for (int k = 0; k < numBands; ++k)
        for (int j = -SpectralBalancer::kernelCentre; j <= SpectralBalancer::kernelCentre; ++j)
            f.responseKernel[static_cast<size_t>(k)]
                            [static_cast<size_t>(j + SpectralBalancer::kernelCentre)] =
                f.normalisedResponse(k, bandFrequency[static_cast<size_t>(k)] * std::exp2(j / 18.0));

    // The most any grid point can collect: from the bands within two octaves (the table part) and
    // from all others (the tails the table leaves out).
    float largestTail = 0.0f;
    float largestCombined = 0.0f;
    for (int p = 0; p < SpectralBalancer::gridPoints; ++p)
    {
        const double frequency = 20.0 * std::exp2(p / 18.0);
        float near = 0.0f;
        float tail = 0.0f;
        for (int m = 0; m < numBands; ++m)
        {
            const int offset = p - 3 * m;
            if (std::abs(offset) <= SpectralBalancer::kernelCentre)
                near += f.responseKernel[static_cast<size_t>(m)]
                                        [static_cast<size_t>(offset + SpectralBalancer::kernelCentre)];
            else
                tail += f.normalisedResponse(m, frequency);
        }
        largestTail = std::max(largestTail, tail);
        largestCombined = std::max(largestCombined, near + tail);
    }
    f.tailResponseMax = 1.05f * largestTail;
    f.combinedResponseMax = largestCombined;
}

Tables buildTables(double rate)
{
    Tables t;
    t.sampleRate = rate;
    // Sizes keep about 93 ms, 23 ms and 5.8 ms at 44.1, 88.2 and 176.4 kHz.
    const int scale = rate <= 66150.0 ? 1 : (rate <= 132300.0 ? 2 : 4);
    t.fftSizeLarge = 4096 * scale;
    t.fftSizeSmall = 1024 * scale;
    t.hopSize = 256 * scale;
    t.windowPowerLarge = makeWindow(t.windowLarge, t.fftSizeLarge);
    t.windowPowerSmall = makeWindow(t.windowSmall, t.fftSizeSmall);

    for (int k = 0; k < numBands; ++k)
    {
        const float centre = 20.0f * std::exp2(static_cast<float>(k) * 0.16666667f);
        t.bandFrequency[static_cast<size_t>(k)] = centre;
        t.highBandBlend[static_cast<size_t>(k)] = std::clamp(std::log2(centre / 400.0f), 0.0f, 1.0f);
    }
    computeBandBins(t, t.fftSizeLarge, t.binsLarge, t.weightsLarge);
    computeBandBins(t, t.fftSizeSmall, t.binsSmall, t.weightsSmall);

    t.displayStart = SpectralBalancer::displayPoints;
    for (int i = SpectralBalancer::displayPoints - 1; i >= 0; --i)
    {
        const float frequency = static_cast<float>(rate) * 0.5f * static_cast<float>(i) / 511.0f;
        if (frequency < 10.0f)
            break;
        t.displayStart = i;
        t.displayPosition[static_cast<size_t>(i)] = 18.0f * std::log2(frequency / 20.0f);
    }

    for (int s = 0; s < Tables::numFactors; ++s)
        buildFilterTables(t.filters[static_cast<size_t>(s)], rate * (1 << s), t.bandFrequency);
    return t;
}
} // namespace

float SpectralBalancer::FilterTables::normalisedResponse(int band, double frequency) const
{
    if (band < 0 || band >= numBands || !usable[static_cast<size_t>(band)] ||
        frequency >= usableLimit * filterRate)
        return 0.0f;
    const double db = vrl::dsp::magnitudeDb(probe[static_cast<size_t>(band)], frequency, filterRate);
    return static_cast<float>(db / -probeCutDb * 1.02 + 0.001);
}

const SpectralBalancer::FilterTables& SpectralBalancer::Tables::forFactor(int factor) const
{
    int stage = 0;
    while (stage + 1 < numFactors && (2 << stage) <= factor)
        ++stage;
    return filters[static_cast<size_t>(stage)];
}

std::shared_ptr<const SpectralBalancer::Tables> SpectralBalancer::Tables::forSampleRate(double rate)
{
    // Process-wide, so the 22 balancers of a processor (and other instances at the same rate) hold
    // one copy; an entry lives as long as some balancer holds it.
    static std::mutex mutex;
    static std::vector<std::pair<double, std::weak_ptr<const Tables>>> cache;

    const std::lock_guard lock(mutex);
    std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
    for (const auto& [cachedRate, entry] : cache)
        if (cachedRate == rate)
            if (auto shared = entry.lock())
                return shared;
    auto built = std::make_shared<const Tables>(buildTables(rate));
    cache.emplace_back(rate, built);
    return built;
}
