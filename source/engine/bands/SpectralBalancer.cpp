/*
 * Narrow bell cuts are applied to the audio in place, following requested cuts that are smoothed
 * and limited on the way. process feeds the unfiltered input into one ring per channel, and a full
 * hop of samples calls runHop. At a fixed host-rate interval runControlStage glides requestedCutDb
 * into glidedCutDb, limitDepth turns that into appliedCutDb, and designFilters builds the bells
 * that runFilters plays in series. prepare has to come first, because the tables, the rings and
 * the filter pointer are set there; prepareFilters then changes the oversampling factor without
 * clearing the analysis. Display data leaves through atomics, so a drawing thread can read the
 * curve without a lock.
 */
#include "engine/bands/SpectralBalancer.h"

#include <algorithm>
#include <cmath>

// Lifecycle, settings, the block loop, the control-rate filter bank and the display curve of the
// spectral balancer; the hop-rate analysis and solve are in SpectralBalancerAnalysis.cpp.

namespace
{
// process multiplies this by the oversampling factor, so the time between redesigns stays the
// same: 16 samples at factor 1 and 64 at factor 4 are both a third of a millisecond at a 48 kHz
// host rate.
constexpr int controlInterval = 16; // host-rate samples between two filter redesigns
constexpr double filterQ = 5.0;
constexpr float engageCutDb = 1.0e-4f;  // smaller cuts leave their filter disengaged
constexpr float grabbedCutDb = 0.1f;    // a cut the display counts as a grabbed peak
constexpr float glideFloorDb = 1.0e-5f; // a glided cut below this is 0

// Treats a non-finite sample as silence, so it cannot stay in the rings or the filter states.
inline float finiteOrZero(float x)
{
    // x - x is 0 for a finite x but NaN for infinity and NaN, and NaN compares unequal to 0. The
    // test relies on strict IEEE arithmetic; a fast-math build may fold it to true.
    return x - x == 0.0f ? x : 0.0f;
}

// Non-finite settings fall back to their defaults.
SpectralBalancer::Settings sanitised(SpectralBalancer::Settings s)
{
    // This replaces non-finite values and leaves the ranges to the places of use. It also protects
    // the caches of setParameters: a NaN never equals its stored key, so it would force a rebuild
    // on each call.
    const SpectralBalancer::Settings defaults;
    auto fix = [](float& value, float fallback)
    {
        if (!std::isfinite(value))
            value = fallback;
    };
    fix(s.frequency, defaults.frequency);
    fix(s.lowEdgeHz, defaults.lowEdgeHz);
    fix(s.highEdgeHz, defaults.highEdgeHz);
    fix(s.density, defaults.density);
    fix(s.depthDb, defaults.depthDb);
    fix(s.sharpness, defaults.sharpness);
    fix(s.selectivityDb, defaults.selectivityDb);
    fix(s.attackMs, defaults.attackMs);
    fix(s.releaseMs, defaults.releaseMs);
    fix(s.tiltDbPerOctave, defaults.tiltDbPerOctave);
    return s;
}

// The smallest order whose power of two reaches size: 4096 gives 12, and 4097 would give 13.
int fftOrder(int size)
{
    int order = 0;
    while ((1 << order) < size)
        ++order;
    return order;
}
} // namespace

// The order matters: the tables give the sizes for the buffers, setParameters needs the tables,
// and reset comes last to start from silence. It allocates. It also returns the filters to factor
// 1, so an oversampled caller has to call prepareFilters afterwards.
void SpectralBalancer::prepare(double newSampleRate, int channels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    numChannels = std::clamp(channels, 1, 2);
    tables = Tables::forSampleRate(sampleRate);
    fftSizeLarge = tables->fftSizeLarge;
    fftSizeSmall = tables->fftSizeSmall;
    hopSize = tables->hopSize;

    fftLarge = std::make_unique<vrl::dsp::Fft>(fftOrder(fftSizeLarge));
    fftSmall = std::make_unique<vrl::dsp::Fft>(fftOrder(fftSizeSmall));
    fftRe.assign(static_cast<size_t>(fftSizeLarge), 0.0f);
    fftIm.assign(static_cast<size_t>(fftSizeLarge), 0.0f);
    binPower.assign(static_cast<size_t>(fftSizeLarge / 2 + 1), 0.0f);
    for (auto& ring : rings)
        ring.assign(static_cast<size_t>(fftSizeLarge), 0.0f);
    // The ring position wraps with a bit mask, which works only for a power of two: with 4096
    // samples, (4095 + 1) & 4095 is 0.
    ringMask = fftSizeLarge - 1;

    const auto hopSeconds = static_cast<double>(hopSize) / sampleRate;
    // Fractions of the way moved per hop, for time constants of 200 ms and 20 ms. A hop of 10 ms
    // would give about 0.05 and 0.39.
    smoothingWithTarget = static_cast<float>(1.0 - std::exp(-hopSeconds / 0.2));
    smoothingWithoutTarget = static_cast<float>(1.0 - std::exp(-hopSeconds / 0.02));
    targetCurveCached = -1;
    displaySampleRate.store(sampleRate, std::memory_order_relaxed);

    prepareFilters(sampleRate, 1);

    // Invalid keys make setParameters rebuild the caches for the new tables even when the settings
    // are unchanged. The density, edge and release keys need no such value, since they share a
    // condition with the frequency or attack key.
    sharpnessKey = -1.0f;
    selectivityKey = tiltKey = -1.0e9f;
    frequencyKey = -1.0f;
    attackKey = -1.0f;
    setParameters(settings);
    // A request still pending is dropped, because the reset below already does its work.
    resetRequested.store(false, std::memory_order_relaxed);
    reset();
}

// Prepares just enough for copySignalStateFrom: the shared tables and rings of the matching size.
// It creates no FFTs, analysis buffers or settings caches, so this call alone does not make an
// instance ready for process.
void SpectralBalancer::prepareToHoldState(double newSampleRate, int channels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    numChannels = std::clamp(channels, 1, 2);
    tables = Tables::forSampleRate(sampleRate);
    fftSizeLarge = tables->fftSizeLarge;
    for (auto& ring : rings)
        ring.assign(static_cast<size_t>(fftSizeLarge), 0.0f);
    ringMask = fftSizeLarge - 1;
    filter = &tables->forFactor(1);
    wasActive = false;
}

// Each group of derived values is rebuilt only when one of its inputs differs from its key, so
// repeated calls with the same settings cost little. Before prepare the settings are merely
// stored; prepare applies them through its own call.
void SpectralBalancer::setParameters(const Settings& s)
{
    settings = sanitised(s);
    if (tables == nullptr)
        return;
    const auto& bandFrequency = tables->bandFrequency;

    if (settings.sharpness != sharpnessKey)
    {
        // A Gaussian over band distance: about 9 bands standard deviation at 0, 1.02 at 10.
        const float c =
            std::pow(0.11333334f, std::clamp(settings.sharpness, 0.0f, 10.0f) / 10.0f) * 1.5f / 0.16666667f;
        // The kernel is cut off at three standard deviations, 27 bands at sharpness 0 and 4 at
        // sharpness 10, and then held within the array. Entry 0 stays 0, so the kernel gives the
        // centre band itself no weight.
        referenceKernelWidth = std::clamp(static_cast<int>(std::ceil(3.0f * c)), 1, referenceKernelSize - 1);
        referenceKernel.fill(0.0f);
        for (int i = 1; i <= referenceKernelWidth; ++i)
        {
            const float x = static_cast<float>(i) / c;
            referenceKernel[static_cast<size_t>(i)] = std::exp(-0.5f * x * x);
        }
        sharpnessKey = settings.sharpness;
    }

    if (settings.selectivityDb != selectivityKey || settings.tiltDbPerOctave != tiltKey)
    {
        // The tilt pivots at 1 kHz. With a tilt of 3 dB per octave the offset is 3 dB below the
        // selectivity at 2 kHz and 3 dB above it at 500 Hz.
        for (size_t k = 0; k < numBands; ++k)
            offsetDb[k] =
                settings.selectivityDb - std::log2(bandFrequency[k] / 1000.0f) * settings.tiltDbPerOctave;
        selectivityKey = settings.selectivityDb;
        tiltKey = settings.tiltDbPerOctave;
    }

    if (settings.frequency != frequencyKey || settings.density != densityKey ||
        settings.lowEdgeHz != lowEdgeKey || settings.highEdgeHz != highEdgeKey)
    {
        // Given edges are pulled toward the centre; density narrows the region further, from
        // unlimited at 0 to +-0.1 octave at 1.
        const float v = std::clamp(settings.frequency, 20.0f, 20000.0f);
        // The power 0.45 keeps 45 per cent of the distance in octaves: a low edge of 250 Hz under
        // a centre of 1000 Hz moves from 2 octaves to 0.9 octave away, about 536 Hz. An edge of 0
        // or less counts as not given and becomes a very wide limit.
        float low = settings.lowEdgeHz > 0.0f ? v * std::pow(settings.lowEdgeHz / v, 0.45f) : 10.0f;
        float high = settings.highEdgeHz > 0.0f ? v * std::pow(settings.highEdgeHz / v, 0.45f) : 40000.0f;
        // The half width is 10 * d octaves. Density 0 gives d = 1, which fails the test below and
        // leaves the region unnarrowed; 0.5 gives about 0.53 octave and 1 gives 0.1.
        const float d = std::pow(0.01f, std::pow(std::clamp(settings.density, 0.0f, 1.0f), 0.65f));
        if (10.0f * d < 9.0f)
        {
            low = std::max(low, v * std::exp2(-10.0f * d));
            high = std::min(high, v * std::exp2(10.0f * d));
        }
        size_t nearest = 0;
        float nearestDistance = 1.0e9f;
        for (size_t k = 0; k < numBands; ++k)
        {
            const float f = bandFrequency[k];
            // Distance in octaves to the nearer edge, negative outside the region. The weight is 1
            // up to the edge and fades to 0 a sixth of an octave beyond it, so a band a twelfth of
            // an octave outside gets 0.5.
            const float inside = std::min(std::log2(high / f), std::log2(f / low));
            regionWeight[k] = std::clamp(6.0f * inside + 1.0f, 0.0f, 1.0f);
            const float distance = std::abs(std::log2(f / v));
            if (distance < nearestDistance)
            {
                nearestDistance = distance;
                nearest = k;
            }
        }
        // The band nearest the centre keeps full weight even when a given edge lies past the
        // centre, so the region is never empty.
        regionWeight[nearest] = 1.0f;
        frequencyKey = settings.frequency;
        densityKey = settings.density;
        lowEdgeKey = settings.lowEdgeHz;
        highEdgeKey = settings.highEdgeHz;
    }

    if (settings.attackMs != attackKey || settings.releaseMs != releaseKey)
    {
        // These are the fractions of the remaining distance kept per control step. The host rate
        // is right here under oversampling too, as the control period grows with the factor. At 48
        // kHz an attack of 10 ms gives exp(-0.333 / 10), about 0.967. The lower limits on the
        // times keep the divisors above 0.
        const double step = controlInterval / sampleRate;
        cutAttackCoeff = static_cast<float>(std::exp(-step / (std::max(settings.attackMs, 0.1f) * 0.001)));
        cutReleaseCoeff = static_cast<float>(std::exp(-step / (std::max(settings.releaseMs, 1.0f) * 0.001)));
        attackKey = settings.attackMs;
        releaseKey = settings.releaseMs;
    }
}

void SpectralBalancer::prepareFilters(double newFilterRate, int factor)
{
    if (tables == nullptr)
        return;
    // Rounds the factor down to 1, 2, 4 or 8: 3 becomes 2, 6 becomes 4, 16 becomes 8, and anything
    // below 2 becomes 1.
    int f = 1;
    while (f < 8 && f * 2 <= factor)
        f *= 2;
    oversamplingFactor = f;
    filter = &tables->forFactor(f);
    // The rate passed in is checked in debug builds only; the one used comes from the tables.
    jassert(std::abs(newFilterRate - filter->filterRate) <= 1.0e-6 * filter->filterRate);
    juce::ignoreUnused(newFilterRate);
    filterRate = filter->filterRate;

    // Cuts this rate cannot make are dropped; the rest glide on from where they were.
    for (size_t k = 0; k < numBands; ++k)
        if (!filter->usable[k])
            requestedCutDb[k] = glidedCutDb[k] = appliedCutDb[k] = excessDb[k] = 0.0f;

    // The old states belong to coefficients of another rate. Marking the filters inactive makes
    // designFilters compute new coefficients even where a cut equals its last designed value.
    for (auto& band : filterState)
        band = {};
    filterActive.fill(false);
    coefficients.fill({});
    activeFilterCount = 0;
    decimationCounter = 0;
    // With 0 here the next processed sample starts a control stage, so the cuts kept above get
    // their filters back at once.
    controlCountdown = 0;
}

// Clears the audio history, the measured levels and the cuts, but keeps the settings, their caches
// and the filter tables. process calls it while audio runs, so it fills existing storage and
// allocates nothing.
void SpectralBalancer::reset()
{
    for (auto& ring : rings)
        std::fill(ring.begin(), ring.end(), 0.0f);
    ringWritePos = hopCounter = largeFftCountdown = displayCountdown = decimationCounter = controlCountdown =
        0;
    energyLarge.fill(0.0f);
    smoothedEnergy.fill(0.0f);
    primed = false;
    levelDb.fill(-100.0f);
    excessDb.fill(0.0f);
    requestedCutDb.fill(0.0f);
    glidedCutDb.fill(0.0f);
    appliedCutDb.fill(0.0f);
    for (auto& band : filterState)
        band = {};
    filterActive.fill(false);
    coefficients.fill({});
    activeFilterCount = 0;
    grabbedPeakCount.store(0, std::memory_order_relaxed);
    // An empty curve is all zeros, so the display goes flat instead of holding the last cuts.
    publishDisplay({});
}

void SpectralBalancer::copySignalStateFrom(const SpectralBalancer& other) noexcept
{
    // A balancer that has not played since its last reset holds nothing to copy.
    if (!wasActive && !other.wasActive)
        return;
    // Both sides must have been prepared for the same sample rate, or the ring copy below could
    // run past its destination. If only this side was active, the copy still goes ahead and
    // replaces its old state. Settings and their caches are not copied.
    jassert(tables == other.tables && rings[0].size() == other.rings[0].size());
    for (size_t c = 0; c < rings.size(); ++c)
        std::copy(other.rings[c].begin(), other.rings[c].end(), rings[c].begin());
    wasActive = other.wasActive;
    ringWritePos = other.ringWritePos;
    hopCounter = other.hopCounter;
    largeFftCountdown = other.largeFftCountdown;
    displayCountdown = other.displayCountdown;
    decimationCounter = other.decimationCounter;
    controlCountdown = other.controlCountdown;
    energyLarge = other.energyLarge;
    energySmall = other.energySmall;
    smoothedEnergy = other.smoothedEnergy;
    levelDb = other.levelDb;
    referenceDb = other.referenceDb;
    primed = other.primed;
    excessDb = other.excessDb;
    requestedCutDb = other.requestedCutDb;
    glidedCutDb = other.glidedCutDb;
    appliedCutDb = other.appliedCutDb;
    targetDb = other.targetDb;
    targetCurveCached = other.targetCurveCached;
    // This points into the tables, so it can be shared only because both sides hold the same ones.
    filter = other.filter;
    filterRate = other.filterRate;
    oversamplingFactor = other.oversamplingFactor;
    coefficients = other.coefficients;
    // Has to travel with the coefficients: designFilters skips a redesign when the cut equals this
    // value, and a mismatch would leave the wrong filter in place.
    designedCutDb = other.designedCutDb;
    filterState = other.filterState;
    filterActive = other.filterActive;
    activeFilters = other.activeFilters;
    activeFilterCount = other.activeFilterCount;
}

void SpectralBalancer::process(const juce::dsp::ProcessContextReplacing<float>& context)
{
    // The plain load keeps the costlier exchange out of blocks without a request. The reset itself
    // then runs on the thread that owns the signal state.
    if (resetRequested.load(std::memory_order_relaxed) &&
        resetRequested.exchange(false, std::memory_order_acquire))
        reset();

    if (!settings.enabled)
    {
        // The first disabled block clears the state once and later ones return directly. Enabling
        // again therefore starts with empty rings and no cuts.
        if (wasActive)
        {
            reset();
            wasActive = false;
        }
        return;
    }
    wasActive = true;

    auto& block = context.getOutputBlock();
    const int channels = static_cast<int>(block.getNumChannels());
    const int n = static_cast<int>(block.getNumSamples());
    if (channels == 0 || n == 0 || rings[0].empty() || filter == nullptr)
        return;
    float* x0 = block.getChannelPointer(0);
    float* x1 = channels > 1 ? block.getChannelPointer(1) : nullptr;

    // Stretches between control updates: the analysis reads the unfiltered input, the control
    // stage redesigns at a stretch's first sample, and the cascade then runs the whole stretch.
    const int controlPeriod = controlInterval * oversamplingFactor;
    // controlCountdown counts up the samples since the last redesign and carries over between
    // blocks. With a period of 16, a block of 40 splits into 16, 16 and 8 and leaves it at 8; the
    // next block then begins with 8 samples on the existing filters.
    for (int j = 0; j < n;)
    {
        const int end = std::min(n, j + controlPeriod - controlCountdown);
        int from = j;
        if (controlCountdown == 0)
        {
            // The first sample goes in ahead of the control stage, so a hop that completes on it
            // has run before the redesign.
            feedAnalysis(x0, x1, j, j + 1);
            runControlStage();
            from = j + 1;
        }
        // This must precede runFilters, which overwrites the same samples.
        feedAnalysis(x0, x1, from, end);
        controlCountdown = (controlCountdown + end - j) % controlPeriod;
        // Without an engaged filter the samples are left untouched. A stretch has at most 16 * 8 =
        // 128 samples, which maxSegment has to hold.
        if (activeFilterCount > 0)
            runFilters(x0, x1, j, end - j);
        j = end;
    }
}

void SpectralBalancer::feedAnalysis(const float* x0, const float* x1, int from, int to)
{
    // Under oversampling only every factor-th sample reaches the analysis, which runs at the host rate.
    float* ring0 = rings[0].data();
    float* ring1 = rings[1].data();
    for (int j = from; j < to; ++j)
    {
        if (decimationCounter == 0)
        {
            const float a = finiteOrZero(x0[j]);
            ring0[ringWritePos] = a;
            // Mono input fills both rings with the same sample, so the second never holds stale
            // audio.
            ring1[ringWritePos] = x1 != nullptr ? finiteOrZero(x1[j]) : a;
            ringWritePos = (ringWritePos + 1) & ringMask;
            // By now ringWritePos has moved on to the oldest sample in the ring, the next to be
            // overwritten.
            if (++hopCounter >= hopSize)
            {
                hopCounter = 0;
                runHop();
            }
        }
        // The counter persists between calls, so the spacing of the analysed samples stays even
        // when a stretch is not a multiple of the factor.
        if (++decimationCounter >= oversamplingFactor)
            decimationCounter = 0;
    }
}

void SpectralBalancer::runControlStage()
{
    float largest = 0.0f;
    for (size_t k = 0; k < numBands; ++k)
    {
        const float g = requestedCutDb[k];
        float w = glidedCutDb[k];
        // A one-pole glide, using the attack coefficient while the cut deepens and the release one
        // otherwise. With 0.967, a cut starting at 0 towards 6 dB reaches 6 - 6 * 0.967, about 0.2
        // dB, in its first step.
        w = g + (w - g) * (g > w ? cutAttackCoeff : cutReleaseCoeff);
        // An exponential release only approaches 0; the floor ends it, so that the later stages
        // can skip the band.
        if (w < glideFloorDb)
            w = 0.0f;
        glidedCutDb[k] = w;
        largest = std::max(largest, w);
    }
    limitDepth(largest);
    designFilters();
}

// Overlapping bells add up, so the depth must limit their sum and not the single cuts. A cheap
// upper bound settles the easy case; otherwise the sum is taken on a grid, after reserving
// tailResponseMax for what cuts beyond the kernel's reach may add.
void SpectralBalancer::limitDepth(float largestCut)
{
    const float depth = std::max(settings.depthDb, 0.0f);
    // With no cuts at all both sides can be 0, which also takes this short path and copies the
    // zeros.
    if (depth >= largestCut * filter->combinedResponseMax)
    {
        appliedCutDb = glidedCutDb; // no overlap of these cuts can exceed the depth
        return;
    }

    // Scale each cut by the worst ratio of allowed to summed cut found within two octaves of it.
    const float allowed = std::max(depth - largestCut * filter->tailResponseMax, 0.0f);
    const auto& kernel = filter->responseKernel;
    gridTotal.fill(0.0f);
    for (int m = 0; m < numBands; ++m)
    {
        const float cut = glidedCutDb[static_cast<size_t>(m)];
        if (cut <= 0.0f)
            continue;
        // Band m sits at grid point 3 * m, and its kernel row has its own frequency at
        // kernelCentre. The next band up, at 3 * m + 3, reads entry kernelCentre + 3. The limits
        // clip rows that overhang the grid.
        const int first = std::max(0, 3 * m - kernelCentre);
        const int last = std::min(gridPoints - 1, 3 * m + kernelCentre);
        for (int p = first; p <= last; ++p)
            gridTotal[static_cast<size_t>(p)] +=
                kernel[static_cast<size_t>(m)][static_cast<size_t>(p - 3 * m + kernelCentre)] * cut;
    }
    // If 6 dB is allowed and the cuts add up to 9 dB at a point, its scale is 0.667. The
    // comparison also keeps the divisor above 0, as allowed is never negative.
    for (size_t p = 0; p < gridPoints; ++p)
        gridScale[p] = gridTotal[p] > allowed ? allowed / gridTotal[p] : 1.0f;
    for (int m = 0; m < numBands; ++m)
    {
        const float cut = glidedCutDb[static_cast<size_t>(m)];
        if (cut <= 0.0f)
        {
            appliedCutDb[static_cast<size_t>(m)] = 0.0f;
            continue;
        }
        const int first = std::max(0, 3 * m - kernelCentre);
        const int last = std::min(gridPoints - 1, 3 * m + kernelCentre);
        // Taking the smallest scale within reach means that no cut contributing to a point is
        // scaled by more than that point permits, so for non-negative responses the sum there
        // falls to the allowed value or below.
        float scale = 1.0f;
        for (int p = first; p <= last; ++p)
            scale = std::min(scale, gridScale[static_cast<size_t>(p)]);
        appliedCutDb[static_cast<size_t>(m)] = cut * scale;
    }
}

// Engaged bands are gathered into a dense list in ascending order, so runFilters visits those
// alone.
void SpectralBalancer::designFilters()
{
    const auto& bandFrequency = tables->bandFrequency;
    int count = 0;
    int grabbed = 0;
    for (int k = 0; k < numBands; ++k)
    {
        const auto kk = static_cast<size_t>(k);
        const float cut = appliedCutDb[kk];
        if (cut > engageCutDb && filter->usable[kk])
        {
            // An engaged filter keeps its states across redesigns; an unchanged cut needs none.
            if (!filterActive[kk] || cut != designedCutDb[kk])
            {
                // Cuts are stored as positive dB, so the bell gets the negated value. The design
                // uses the filter rate, which is the oversampled one.
                coefficients[kk] = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::bell, bandFrequency[kk],
                                                          filterQ, -static_cast<double>(cut), filterRate);
                designedCutDb[kk] = cut;
            }
            filterActive[kk] = true;
            activeFilters[static_cast<size_t>(count++)] = k;
            if (cut > grabbedCutDb)
                ++grabbed;
        }
        else if (filterActive[kk])
        {
            // Clearing the states lets a later engagement start from silence instead of from old
            // audio. At a cut this small the filter is nearly transparent, so dropping it barely
            // changes the output.
            filterActive[kk] = false;
            filterState[kk] = {};
            coefficients[kk] = {};
        }
    }
    activeFilterCount = count;
    grabbedPeakCount.store(grabbed, std::memory_order_relaxed);
}

void SpectralBalancer::runFilters(float* x0, float* x1, int start, int count)
{
    // Both channels run through the cascade side by side, in double from input to output.
    std::array<double, maxSegment> y0;
    std::array<double, maxSegment> y1;
    float* a = x0 + start;
    float* b = x1 != nullptr ? x1 + start : nullptr;
    for (int i = 0; i < count; ++i)
    {
        // Cleaning the input here matters because the filters are recursive: one NaN would stay in
        // their states. A missing second channel is run as zeros.
        y0[static_cast<size_t>(i)] = finiteOrZero(a[i]);
        y1[static_cast<size_t>(i)] = b != nullptr ? finiteOrZero(b[i]) : 0.0;
    }

    for (int f = 0; f < activeFilterCount; ++f)
    {
        const auto k = static_cast<size_t>(activeFilters[static_cast<size_t>(f)]);
        const auto& c = coefficients[k];
        auto& s = filterState[k];
        double p1 = s[0].s1, p2 = s[0].s2, q1 = s[1].s1, q2 = s[1].s2;
        for (size_t i = 0; i < static_cast<size_t>(count); ++i)
        {
            const double u = y0[i];
            // Transposed direct form II: the output uses the old p1, and p1 then takes the old p2
            // before p2 is replaced, so these three lines cannot be reordered.
            const double v = c.b0 * u + p1;
            p1 = c.b1 * u - c.a1 * v + p2;
            p2 = c.b2 * u - c.a2 * v;
            y0[i] = v;

            const double w = y1[i];
            const double z = c.b0 * w + q1;
            q1 = c.b1 * w - c.a1 * z + q2;
            q2 = c.b2 * w - c.a2 * z;
            y1[i] = z;
        }
        // The second channel's states are stored only when that channel exists; a mono block
        // leaves them as they were.
        s[0] = {p1, p2};
        if (b != nullptr)
            s[1] = {q1, q2};
    }

    for (int i = 0; i < count; ++i)
        a[i] = static_cast<float>(y0[static_cast<size_t>(i)]);
    if (b != nullptr)
        for (int i = 0; i < count; ++i)
            b[i] = static_cast<float>(y1[static_cast<size_t>(i)]);
}

void SpectralBalancer::computeDisplayCurve()
{
    std::array<int, numBands> cutting{};
    int cuttingCount = 0;
    for (int l = 0; l < numBands; ++l)
        if (appliedCutDb[static_cast<size_t>(l)] > 0.0f)
            cutting[static_cast<size_t>(cuttingCount++)] = l;

    // The sum of every cut's normalised response, interpolated between the table's 1/18 octaves.
    std::array<float, displayPoints> curve{};
    const auto& kernel = filter->responseKernel;
    for (int i = tables->displayStart; i < displayPoints && cuttingCount > 0; ++i)
    {
        // Measured in the grid's steps, where band l sits at 3 * l. Points before displayStart
        // keep the 0 they were initialised with.
        const float position = tables->displayPosition[static_cast<size_t>(i)];
        float sum = 0.0f;
        for (int c = 0; c < cuttingCount; ++c)
        {
            const int l = cutting[static_cast<size_t>(c)];
            const float u = position - static_cast<float>(3 * l);
            // The strict limits keep both index and index + 1 inside the kernel row.
            if (u <= -static_cast<float>(kernelCentre) || u >= static_cast<float>(kernelCentre))
                continue;
            const float lower = std::floor(u);
            // For position 31.25 and band 10, u is 1.25, so the result is 0.75 of entry
            // kernelCentre + 1 plus 0.25 of the entry after it.
            const float t = u - lower;
            const auto index = static_cast<size_t>(static_cast<int>(lower) + kernelCentre);
            const auto& row = kernel[static_cast<size_t>(l)];
            sum += ((1.0f - t) * row[index] + t * row[index + 1]) * appliedCutDb[static_cast<size_t>(l)];
        }
        curve[static_cast<size_t>(i)] = -sum;
    }
    publishDisplay(curve);
}

// The curve is written to the buffer that is not in front, and the release store then makes it the
// front one. The index is read without ordering because the writer alone changes it, so calls must
// not overlap; reset publishes as well.
void SpectralBalancer::publishDisplay(const std::array<float, displayPoints>& curve)
{
    const int back = 1 - displayFront.load(std::memory_order_relaxed);
    auto& target = displayCurves[static_cast<size_t>(back)];
    for (size_t i = 0; i < displayPoints; ++i)
        target[i].store(curve[i], std::memory_order_relaxed);
    displayFront.store(back, std::memory_order_release);
}

// destination must have room for displayPoints values. The acquire load pairs with the release in
// publishDisplay, so the points written before the swap are visible here.
void SpectralBalancer::copyDisplayCurve(float* destination) const noexcept
{
    const auto& front = displayCurves[static_cast<size_t>(displayFront.load(std::memory_order_acquire))];
    for (size_t i = 0; i < displayPoints; ++i)
        destination[i] = front[i].load(std::memory_order_relaxed);
}

float SpectralBalancer::getBandFrequency(int band) const noexcept
{
    // Returns 0 for a band out of range and also before the tables exist.
    if (tables == nullptr || band < 0 || band >= numBands)
        return 0.0f;
    return tables->bandFrequency[static_cast<size_t>(band)];
}

// The cut after the depth limit, in positive dB.
float SpectralBalancer::getAppliedCutDb(int band) const noexcept
{
    return band >= 0 && band < numBands ? appliedCutDb[static_cast<size_t>(band)] : 0.0f;
}

float SpectralBalancer::normalisedResponse(int band, double frequency) const
{
    return filter != nullptr ? filter->normalisedResponse(band, frequency) : 0.0f;
}
