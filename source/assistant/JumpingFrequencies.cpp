/*
 * Finds frequencies whose level now and then leaps above the bands around them, and measures how
 * hard a ratio 2 cut would work on a list of levels. findJumpingFrequencies mixes the input to
 * mono and has bandJumpStats split it into sixth-octave bands, follow their levels and reduce each
 * band to one jump figure. It then subtracts a frequency-dependent baseline, smooths across bands,
 * and keeps the strongest peaks that lie far enough apart, with jumpQ supplying a width.
 * activityStats stands apart and works on levels from its caller. A raised cancel flag ends the
 * analysis between filter passes, and empty results carry that back.
 */
#include "assistant/JumpingFrequencies.h"

#include "assistant/AnalysisFilters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace Assistant
{
namespace
{
constexpr double lowestBandHz = 60.0;
constexpr double envelopeCutoffHz = 12.0;
constexpr double framesPerSecond = 100.0;
// As a level this is -200 dB, a floor that also keeps the logarithm away from zero.
constexpr double silentPower = 1.0e-20;

// Frames louder than this percentile of the loudest band's level count; the quiet rest would
// only dilute the statistic.
constexpr double activeFramePercentile = 30.0;
// The band itself and its direct neighbours stay out of the surrounding average, because a
// resonance spills into adjacent bands and would raise the very level it is measured against.
constexpr int nearestNeighbour = 2, farthestNeighbour = 6;

// How far above the frequency baseline a band must jump, and how far apart the chosen bands lie.
constexpr double smallestScore = 1.5;
constexpr std::size_t mostCandidates = 4;
// Stricter than peakSpacingBands: two peaks three bands, or half an octave, apart both survive
// findLocalPeaks, and the weaker one is then dropped by this limit.
constexpr double closestOctaves = 2.0 / 3.0;
constexpr int peakSpacingBands = 3;

double bandFrequency(int band)
{
    // Six bands make an octave, so band 6 lies at 120 Hz and band 12 at 240 Hz.
    return lowestBandHz * std::exp2(band / 6.0);
}

// The jump statistic that an ordinary mix shows at a frequency, fitted over log2(f / 1 kHz).
double frequencyBaseline(double hz)
{
    // A cubic in d, evaluated from the highest power inwards. It gives about 4.86 at 500 Hz, 3.40
    // at 1 kHz and 2.29 at 2 kHz, so over that range the same jump scores higher the higher it
    // lies.
    const double d = std::log2(hz / 1000.0);
    return ((0.0046439002529876745 * d + 0.17778994547169985) * d - 1.2904716190449927) * d +
           3.399554426753743;
}

// One transposed direct-form II step of a section.
inline double step(Section& s, double x)
{
    // The order matters: state1 needs the old state2, so state2 is updated last.
    const double y = s.b0 * x + s.state1;
    s.state1 = s.b1 * x - s.a1 * y + s.state2;
    s.state2 = s.b2 * x - s.a2 * y;
    return y;
}

// Bands whose filters run side by side in one pass over the signal; their recursions are
// independent, so the processor overlaps them.
constexpr int bandsPerPass = 8;

// One band's filters: the sixth-octave band-pass (two sections) and the 12 Hz smoothing of its
// power (one section), as designButterworth gives them for order 2.
struct BandEnvelopeFilter
{
    std::array<Section, 2> bandPass;
    Section smoothing;

    BandEnvelopeFilter(double hz, double sampleRate)
    {
        // A twelfth of an octave to either side makes the band a sixth wide; around 120 Hz it runs
        // from about 113.3 to 127.1 Hz.
        const double halfBand = std::exp2(1.0 / 12.0);
        const auto bp = designButterworth(2, true, hz / halfBand, hz * halfBand, sampleRate);
        const auto lp = designButterworth(2, false, envelopeCutoffHz, 0.0, sampleRate);
        std::copy_n(bp.begin(), bandPass.size(), bandPass.begin());
        smoothing = lp.front();
    }

    double process(double x)
    {
        x = step(bandPass[1], step(bandPass[0], x));
        return step(smoothing, x * x);
    }
};

// The level envelopes in dB of bands first..last-1, one value per frame: band-passed, squared,
// smoothed. The sections run sample by sample, as a cascade over the whole signal would.
void bandEnvelopesDb(const std::vector<double>& samples, double sampleRate, int first, int last, int hop,
                     std::vector<std::vector<double>>& levels)
{
    // The range must hold at most bandsPerPass bands, because the two arrays below have fixed room
    // for that many.
    std::vector<BandEnvelopeFilter> filters;
    for (int band = first; band < last; ++band)
        filters.emplace_back(bandFrequency(band), sampleRate);
    const std::size_t count = filters.size();

    // After a sudden drop the smoothing filter undershoots below zero. That is not silence: read
    // as silence, it would make the neighbouring bands seem to jump. It reads as the frame before.
    std::array<double, bandsPerPass> previous;
    previous.fill(10.0 * std::log10(silentPower));
    std::array<double, bandsPerPass> power{};
    const auto frameHop = static_cast<std::size_t>(hop);
    for (std::size_t n = 0; n < samples.size(); ++n)
    {
        const double x = samples[n];
        // The filters carry state, so they have to see each sample even though their output is
        // read just once per hop.
        for (std::size_t b = 0; b < count; ++b)
            power[b] = filters[b].process(x);
        if (n % frameHop != 0)
            continue;
        for (std::size_t b = 0; b < count; ++b)
        {
            if (power[b] > 0.0)
                previous[b] = 10.0 * std::log10(std::max(silentPower, power[b]));
            levels[static_cast<std::size_t>(first) + b].push_back(previous[b]);
        }
    }
}

// Measures how far a band's loud moments stand out from its usual balance: the 97th percentile of
// its level relative to its neighbours, minus the median. A band that is steadily 6 dB louder than
// its surroundings therefore scores 0, while one usually at 1 dB that reaches 9 dB scores 8.
double jumpStatistic(const std::vector<std::vector<double>>& levels, const std::vector<bool>& active,
                     int band)
{
    const int bands = static_cast<int>(levels.size());
    std::vector<double> relative;
    for (std::size_t k = 0; k < active.size(); ++k)
    {
        if (!active[k])
            continue;
        double sum = 0.0;
        int count = 0;
        for (int l = band - farthestNeighbour; l <= band + farthestNeighbour; ++l)
        {
            // Bands near the ends average fewer neighbours; band 0 has just bands 2 to 6.
            if (l < 0 || l >= bands || std::abs(l - band) < nearestNeighbour)
                continue;
            sum += levels[static_cast<std::size_t>(l)][k];
            ++count;
        }
        const double around = count > 0 ? sum / count : 0.0;
        relative.push_back(levels[static_cast<std::size_t>(band)][k] - around);
    }
    // No frame passed the gate, as with a single frame, whose level equals the gate.
    if (relative.empty())
        return 0.0;
    return percentile(relative, 97.0) - percentile(relative, 50.0);
}

// The suggested Q from how many neighbouring bands share at least half the band's jump.
double jumpQ(const std::vector<double>& raw, std::size_t band)
{
    // The median over the bands serves as the ground level from which the peak's half height is
    // taken. The band was chosen on smoothed values, so its raw value may not exceed the median; a
    // fixed Q is returned then.
    const double median = percentile(raw, 50.0);
    if (!(raw[band] > median))
        return 2.0;
    const double half = median + (raw[band] - median) * 0.5;
    std::size_t left = band, right = band;
    while (left > 0 && raw[left - 1] > half)
        --left;
    while (right + 1 < raw.size() && raw[right + 1] > half)
        ++right;
    // Converts the width in octaves to Q. Three bands are half an octave and give about 2.87; a
    // single band gives about 8.65, which is clamped to 6. At least one band is counted, so the
    // divisor stays above zero.
    const double octaves = static_cast<double>(right - left + 1) / 6.0;
    const double b = std::exp2(octaves);
    return std::clamp(std::sqrt(b) / (b - 1.0), 0.7, 6.0);
}
} // namespace

// Takes its list by value because it sorts it. Positions between two elements are interpolated:
// the 30th percentile of 0 and 10 is 3.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const double x = std::clamp(p / 100.0, 0.0, 1.0) * static_cast<double>(values.size() - 1);
    const auto k = static_cast<std::size_t>(std::floor(x));
    if (k + 1 >= values.size())
        return values[k];
    const double t = x - static_cast<double>(k);
    return values[k] * (1.0 - t) + values[k + 1] * t;
}

// Returns the indices of local peaks in ascending order, with weaker ones closer than minDistance
// to a kept peak removed. The first and last elements cannot be peaks, since both sides must be
// lower.
std::vector<int> findLocalPeaks(const std::vector<double>& values, int minDistance)
{
    const int n = static_cast<int>(values.size());
    const auto at = [&](int i) { return values[static_cast<std::size_t>(i)]; };

    std::vector<int> peaks;
    for (int i = 1; i + 1 < n;)
    {
        if (!(at(i) > at(i - 1)))
        {
            ++i;
            continue;
        }
        // Walks to the end of a plateau, which counts as one peak at its middle, rounded down: 0,
        // 3, 3, 1 gives index 1.
        int j = i;
        while (j + 1 < n && at(j + 1) == at(i))
            ++j;
        if (j + 1 < n && at(i) > at(j + 1))
            peaks.push_back((i + j) / 2);
        i = j + 1;
    }

    std::vector<int> byHeight = peaks;
    // Going from the highest down lets a strong peak remove its weaker neighbours; among equals
    // the lower index wins.
    std::stable_sort(byHeight.begin(), byHeight.end(), [&](int a, int b) { return at(a) > at(b); });
    std::vector<bool> kept(static_cast<std::size_t>(n), false);
    for (int p : peaks)
        kept[static_cast<std::size_t>(p)] = true;
    for (int p : byHeight)
    {
        // A peak already removed must not remove others. With minDistance 3 and falling heights at
        // 5, 7 and 9, peak 5 removes 7, and 9 survives.
        if (!kept[static_cast<std::size_t>(p)])
            continue;
        for (int d = 1; d < minDistance; ++d)
        {
            if (p - d >= 0)
                kept[static_cast<std::size_t>(p - d)] = false;
            if (p + d < n)
                kept[static_cast<std::size_t>(p + d)] = false;
        }
    }

    std::vector<int> result;
    for (int p : peaks)
        if (kept[static_cast<std::size_t>(p)])
            result.push_back(p);
    return result;
}

std::vector<double> bandJumpStats(const std::vector<double>& samples, double sampleRate,
                                  std::vector<double>& bandHz, const std::atomic<bool>* cancel)
{
    bandHz.clear();
    // At 48000 Hz this is 480 samples. The lower bound of 1 keeps the modulo in bandEnvelopesDb
    // from dividing by zero.
    const int hop = std::max(1, static_cast<int>(sampleRate / framesPerSecond));

    for (int band = 0; band < jumpBandCount; ++band)
        bandHz.push_back(bandFrequency(band));
    std::vector<std::vector<double>> levels(jumpBandCount);
    for (int first = 0; first < jumpBandCount; first += bandsPerPass)
    {
        // Checked once per pass of up to eight bands. Both the result and bandHz come back empty,
        // so a caller cannot mistake a partial run for a finished one.
        if (cancel != nullptr && cancel->load())
        {
            bandHz.clear();
            return {};
        }
        bandEnvelopesDb(samples, sampleRate, first, std::min(first + bandsPerPass, jumpBandCount), hop,
                        levels);
    }

    const std::size_t frames = levels.front().size();
    std::vector<double> frameMax(frames, -1.0e9);
    for (const auto& band : levels)
        for (std::size_t k = 0; k < frames; ++k)
            frameMax[k] = std::max(frameMax[k], band[k]);
    // The comparison below is strict, so frames exactly at the gate do not count. Of 101 frames
    // with distinct levels, the 70 loudest remain.
    const double gate = percentile(frameMax, activeFramePercentile);
    std::vector<bool> active(frames);
    for (std::size_t k = 0; k < frames; ++k)
        active[k] = frameMax[k] > gate;

    std::vector<double> stats(jumpBandCount);
    for (int band = 0; band < jumpBandCount; ++band)
        stats[static_cast<std::size_t>(band)] = jumpStatistic(levels, active, band);
    return stats;
}

std::vector<JumpCandidate> findJumpingFrequencies(const juce::AudioBuffer<float>& input, double sampleRate,
                                                  double gainDb, const std::atomic<bool>* cancel)
{
    const int channels = input.getNumChannels();
    if (channels < 1)
        return {};
    const float* left = input.getReadPointer(0);
    // A mono input is read twice, and the factor 0.5 in the gain brings the sum back to its
    // original level.
    const float* right = input.getReadPointer(std::min(1, channels - 1));
    const double gain = 0.5 * std::pow(10.0, gainDb / 20.0);
    std::vector<double> mono(static_cast<std::size_t>(input.getNumSamples()));
    for (std::size_t n = 0; n < mono.size(); ++n)
        mono[n] = (static_cast<double>(left[n]) + static_cast<double>(right[n])) * gain;

    std::vector<double> bandHz;
    const auto stats = bandJumpStats(mono, sampleRate, bandHz, cancel);
    if (stats.empty())
        return {};

    const std::size_t n = stats.size();
    std::vector<double> raw(n), smooth(n);
    for (std::size_t i = 0; i < n; ++i)
        raw[i] = stats[i] - frequencyBaseline(bandHz[i]);
    for (std::size_t i = 0; i < n; ++i)
    {
        // An end band stands in for its missing neighbour, so the weights still add up to 1. A
        // lone jump of 4 between zeros becomes 2 and passes smallestScore; one of 2.8 becomes 1.4
        // and fails.
        const double below = i > 0 ? raw[i - 1] : raw[i];
        const double above = i + 1 < n ? raw[i + 1] : raw[i];
        smooth[i] = 0.5 * raw[i] + 0.25 * below + 0.25 * above;
    }

    auto peaks = findLocalPeaks(smooth, peakSpacingBands);
    std::stable_sort(peaks.begin(), peaks.end(),
                     [&](int a, int b)
                     { return smooth[static_cast<std::size_t>(a)] > smooth[static_cast<std::size_t>(b)]; });
    std::vector<int> chosen;
    for (int p : peaks)
    {
        const auto i = static_cast<std::size_t>(p);
        if (smooth[i] < smallestScore)
            continue;
        if (chosen.size() >= mostCandidates)
            break;
        const bool tooClose = std::any_of(
            chosen.begin(), chosen.end(),
            [&](int c) {
                return std::fabs(std::log2(bandHz[i] / bandHz[static_cast<std::size_t>(c)])) < closestOctaves;
            });
        if (!tooClose)
            chosen.push_back(p);
    }
    // Selection ran by strength; the result is handed out in ascending frequency.
    std::sort(chosen.begin(), chosen.end());

    std::vector<JumpCandidate> candidates;
    for (int c : chosen)
    {
        const auto i = static_cast<std::size_t>(c);
        // The score is the smoothed value, but the width comes from the raw ones, because
        // smoothing would broaden the peak and lower its Q.
        candidates.push_back({bandHz[i], smooth[i], jumpQ(raw, i)});
    }
    return candidates;
}

void activityStats(const std::vector<double>& levelsDb, float thresholdDb, double& share, double& maxDb,
                   double& typicalDb)
{
    // Ratio 2: the cut is half of the level over the threshold.
    constexpr double workingCutDb = 0.1;
    std::vector<double> cuts;
    cuts.reserve(levelsDb.size());
    double workingSum = 0.0;
    std::size_t working = 0;
    for (double level : levelsDb)
    {
        // A level of -10 dB over a threshold of -16 dB gives a cut of 3 dB; levels below the
        // threshold give 0.
        const double e = std::max(level - static_cast<double>(thresholdDb), 0.0) * 0.5;
        cuts.push_back(e);
        // Frames count as working from just above 0.2 dB over the threshold. The share relates
        // them to the whole list, while the typical cut averages the working frames alone.
        if (e > workingCutDb)
        {
            workingSum += e;
            ++working;
        }
    }
    share = levelsDb.empty() ? 0.0 : static_cast<double>(working) / static_cast<double>(levelsDb.size());
    // A high percentile stands in for the true maximum, so in a long list a few stray peaks do not
    // set it. The zero cuts are part of this list too.
    maxDb = percentile(cuts, 99.5);
    typicalDb = working > 0 ? workingSum / static_cast<double>(working) : 0.0;
}
} // namespace Assistant
