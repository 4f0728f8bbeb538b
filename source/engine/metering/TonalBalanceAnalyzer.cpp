/*
 * Measures the energy of the mid signal in third-octave bands and fits EQ gains that move it
 * toward a built-in target curve. prepare designs one band-pass per centre and must come before
 * process, which runs the filters and adds up their squared output block by block. getBandLevels
 * turns these sums into levels relative to a mid-range mean. The fit is a free function that takes
 * such levels, turns their distance from the target into a deviation per centre and solves for
 * gains within each band's limits.
 */
#include "engine/metering/TonalBalanceAnalyzer.h"

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"

#include <algorithm>
#include <cmath>

const std::array<float, tonalBandCount> thirdOctaveCentres = {
    100.0f,  125.0f,  160.0f,  200.0f,  250.0f,   315.0f,   400.0f,  500.0f,
    630.0f,  800.0f,  1000.0f, 1250.0f, 1600.0f,  2000.0f,  2500.0f, 3150.0f,
    4000.0f, 5000.0f, 6300.0f, 8000.0f, 10000.0f, 12500.0f, 16000.0f};

// On the same scale as getBandLevels: the entries from 400 Hz to 3150 Hz add up to 0, so levels
// can be subtracted directly. A different sum would shift every deviation before the tolerance is
// applied.
const std::array<float, tonalBandCount> tonalTargetDb = {
    -19.49f, -16.98f, -13.73f, -10.87f, -7.85f, -5.31f, -3.48f,  -0.07f,  1.90f,   0.58f,   1.24f,  2.46f,
    1.72f,   0.88f,   -1.51f,  -3.72f,  -7.25f, -9.17f, -10.78f, -10.36f, -11.78f, -14.40f, -20.23f};

// From 2 kHz upward the tolerance is 0, so there every deviation counts in full.
const std::array<float, tonalBandCount> tonalToleranceDb = {
    2.29f, 2.75f, 3.07f, 3.22f, 3.05f, 2.97f, 2.82f, 2.91f, 2.47f, 2.65f, 2.77f, 2.82f,
    2.31f, 0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f};

namespace
{
// The reference region (400 Hz .. 3150 Hz) whose mean both the levels and the deviations are
// taken relative to.
constexpr int referenceFirst = 6;
constexpr int referenceLast = 15;
constexpr double gateDb = -50.0;
constexpr double ridge = 0.3;       // keeps overlapping bands from taking large opposite gains
constexpr double fitRate = 48000.0; // responses are judged at a fixed rate, whatever the host runs at

// Mean of `values` over the active reference bands; the plain sum when fewer than two are active.
template <typename T> double referenceMean(const T* values, const bool* active)
{
    double sum = 0.0;
    int count = 0;
    for (int j = referenceFirst; j <= referenceLast; ++j)
        if (active[j])
        {
            sum += values[j];
            ++count;
        }
    // With one active band the sum is already the mean, and with none this gives 0 instead of
    // dividing by 0.
    return count >= 2 ? sum / count : sum;
}

vrl::dsp::BiquadShape fitShape(int type)
{
    if (type == (int)vrl::dsp::BiquadShape::bell)
        return vrl::dsp::BiquadShape::bell;
    if (type == (int)vrl::dsp::BiquadShape::highShelf)
        return vrl::dsp::BiquadShape::highShelf;
    return vrl::dsp::BiquadShape::lowShelf;
}

// Solves (A^T A + ridge I) x = A^T r for the columns listed in `columns`, by Gauss-Jordan
// elimination with partial pivoting; a column without a usable pivot keeps x = 0.
void solveRidge(const double response[tonalBandCount][tonalFitMaxBands],
                const double residual[tonalBandCount], const int* columns, int n, double* x)
{
    double m[tonalFitMaxBands][tonalFitMaxBands + 1];
    for (int a = 0; a < n; ++a)
    {
        for (int b = 0; b < n; ++b)
        {
            double s = 0.0;
            for (int j = 0; j < tonalBandCount; ++j)
                s += response[j][columns[a]] * response[j][columns[b]];
            // The ridge also shrinks gains: a lone band with a response of 1 at a single centre
            // and a residual of 3 dB gets 3 / 1.3 = 2.31 dB.
            m[a][b] = s + (a == b ? ridge : 0.0);
        }
        double s = 0.0;
        for (int j = 0; j < tonalBandCount; ++j)
            s += response[j][columns[a]] * residual[j];
        m[a][n] = s;
    }

    bool solved[tonalFitMaxBands] = {};
    for (int c = 0; c < n; ++c)
    {
        int pivot = c;
        for (int row = c + 1; row < n; ++row)
            if (std::fabs(m[row][c]) > std::fabs(m[pivot][c]))
                pivot = row;
        // The negated comparison makes a NaN pivot count as unusable too.
        if (!(std::fabs(m[pivot][c]) >= 1.0e-12))
            continue;
        if (pivot != c)
            for (int k = 0; k <= n; ++k)
                std::swap(m[pivot][k], m[c][k]);
        const double inv = 1.0 / m[c][c];
        for (int k = 0; k <= n; ++k)
            m[c][k] *= inv;
        // Clears the column above and below the pivot, so no back substitution is needed and the
        // last column ends up holding the solution.
        for (int row = 0; row < n; ++row)
        {
            if (row == c || m[row][c] == 0.0)
                continue;
            const double f = m[row][c];
            for (int k = 0; k <= n; ++k)
                m[row][k] -= f * m[c][k];
        }
        solved[c] = true;
    }
    for (int c = 0; c < n; ++c)
        x[c] = solved[c] ? m[c][n] : 0.0;
}
} // namespace

void TonalBalanceAnalyzer::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    // One third of an octave between the -3 dB points.
    const double q = 1.0 / (std::pow(2.0, 1.0 / 6.0) - std::pow(2.0, -1.0 / 6.0));
    for (size_t j = 0; j < tonalBandCount; ++j)
    {
        const double centre = thirdOctaveCentres[j];
        // At 32 kHz the limit is 14400 Hz, so 12.5 kHz stays and 16 kHz drops out. Inactive bands
        // get all-zero coefficients, so process can run them without a test and their energy stays
        // 0.
        bandActive[j] = sampleRate > 0.0 && 0.45 * sampleRate > centre;
        const auto c = bandActive[j] ? vrl::dsp::designBiquad(vrl::dsp::BiquadShape::bandPass, centre, q, 0.0,
                                                              sampleRate)
                                     : vrl::dsp::BiquadCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
        bandB0[j] = c.b0;
        bandA1[j] = c.a1;
        bandA2[j] = c.a2;
    }
    reset();
}

void TonalBalanceAnalyzer::reset()
{
    bandState1.fill(0.0);
    bandState2.fill(0.0);
    bandEnergy.fill(0.0);
    sampleCount = 0;
}

void TonalBalanceAnalyzer::process(const float* left, const float* right, int numSamples)
{
    if (numSamples <= 0 || left == nullptr)
        return;
    if (right == nullptr)
        right = left;

    // Collected locally because the gate can judge the block only after its last sample; a
    // rejected block then leaves bandEnergy untouched.
    std::array<double, tonalBandCount> blockEnergy{};
    double sumOfSquares = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double m =
            0.5 * (static_cast<double>(vrl::dsp::finiteOrZero(left[i])) + vrl::dsp::finiteOrZero(right[i]));
        sumOfSquares += m * m;
        for (size_t j = 0; j < tonalBandCount; ++j)
        {
            // Transposed direct form II without the b1 term. y needs the old bandState1, which in
            // turn is updated from the old bandState2, so the order of these three lines matters.
            const double y = bandB0[j] * m + bandState1[j];
            bandState1[j] = bandState2[j] - bandA1[j] * y;
            bandState2[j] = -bandB0[j] * m - bandA2[j] * y;
            blockEnergy[j] += y * y;
        }
    }

    // Long quiet passages would otherwise leave the states in denormals.
    for (size_t j = 0; j < tonalBandCount; ++j)
        if (std::fabs(bandState1[j]) < 1.0e-30 && std::fabs(bandState2[j]) < 1.0e-30)
            bandState1[j] = bandState2[j] = 0.0;

    // The small constant keeps log10 finite for digital silence, which reads -200 dB.
    if (10.0 * std::log10(sumOfSquares / numSamples + 1.0e-20) <= gateDb)
        return;
    for (size_t j = 0; j < tonalBandCount; ++j)
        bandEnergy[j] += blockEnergy[j];
    sampleCount += numSamples;
}

double TonalBalanceAnalyzer::elapsedSeconds() const
{
    // Gated blocks do not count: 480000 accepted samples at 48 kHz are 10 s, however long the
    // pauses between them were.
    return sampleRate > 0.0 ? static_cast<double>(sampleCount) / sampleRate : 0.0;
}

bool TonalBalanceAnalyzer::getBandLevels(float levels[tonalBandCount]) const
{
    double total = 0.0;
    for (size_t j = 0; j < tonalBandCount; ++j)
        if (bandActive[j])
            total += bandEnergy[j];
    // The negated comparison rejects a NaN total as well as zero.
    if (sampleCount <= 0 || !(total > 0.0))
        return false;

    double level[tonalBandCount] = {};
    for (size_t j = 0; j < tonalBandCount; ++j)
        level[j] = bandActive[j] ? 10.0 * std::log10(bandEnergy[j] / total + 1.0e-20) : 0.0;
    const double mean = referenceMean(level, bandActive.data());
    // With a reference band active, the total cancels out in this subtraction, so a louder copy of
    // the same signal gives practically the same levels.
    for (size_t j = 0; j < tonalBandCount; ++j)
        levels[j] = bandActive[j] ? static_cast<float>(level[j] - mean) : 0.0f;
    return true;
}

void fitBandGainsToTonalTarget(const float levels[tonalBandCount], const bool active[tonalBandCount],
                               const TonalFitBand bands[], int count, float gains[])
{
    // Entries of `gains` past the 32nd are not written, and none are when count is 0 or less.
    const int k = std::min(count, tonalFitMaxBands);
    if (k <= 0)
        return;

    // Deviation outside the corridor, positive where the band asks for a boost.
    double deviation[tonalBandCount] = {};
    for (int j = 0; j < tonalBandCount; ++j)
    {
        if (!active[j] || !std::isfinite(levels[j]))
            continue;
        // At 315 Hz the target is -5.31 and the tolerance 2.97: a level of -10.31 gives x = 5 and
        // a deviation of 2.03 dB.
        const double x = static_cast<double>(tonalTargetDb[static_cast<size_t>(j)]) - levels[j];
        const double outside = std::max(std::fabs(x) - tonalToleranceDb[static_cast<size_t>(j)], 0.0);
        deviation[j] = x < 0.0 ? -outside : outside;
    }
    // Removes the common offset, so the gains go into the shape of the spectrum and not its
    // overall level.
    const double centre = referenceMean(deviation, active);
    for (int j = 0; j < tonalBandCount; ++j)
        if (active[j])
            deviation[j] -= centre;

    // Response of each band in dB per dB of gain at every active third-octave centre.
    double response[tonalBandCount][tonalFitMaxBands] = {};
    double low[tonalFitMaxBands], high[tonalFitMaxBands];
    for (int b = 0; b < k; ++b)
    {
        // Sorted because std::clamp needs the lower bound first; a reversed range works the same.
        low[b] = std::min(bands[b].minGainDb, bands[b].maxGainDb);
        high[b] = std::max(bands[b].minGainDb, bands[b].maxGainDb);
        // Designed at 1 dB and taken as linear, so 3 dB counts as three times this response; that
        // is what allows a linear solve.
        const auto c = vrl::dsp::designBiquad(fitShape(bands[b].type), bands[b].frequency,
                                              std::max(bands[b].q, 0.1f), 1.0, fitRate);
        for (int j = 0; j < tonalBandCount; ++j)
            if (active[j])
                response[j][b] =
                    vrl::dsp::magnitudeDb(c, thirdOctaveCentres[static_cast<size_t>(j)], fitRate);
    }

    // Active set: solve the free bands, clamp the worst offender to the bound it crossed, repeat.
    double g[tonalFitMaxBands] = {};
    bool clamped[tonalFitMaxBands] = {};
    // Each pass fixes at most one more band and none is freed again, so k + 1 passes are enough.
    for (int pass = 0; pass <= k; ++pass)
    {
        double residual[tonalBandCount];
        for (int j = 0; j < tonalBandCount; ++j)
        {
            residual[j] = deviation[j];
            for (int b = 0; b < k; ++b)
                if (clamped[b])
                    residual[j] -= response[j][b] * g[b];
        }

        int freeBands[tonalFitMaxBands];
        int n = 0;
        for (int b = 0; b < k; ++b)
            if (!clamped[b])
                freeBands[n++] = b;
        if (n >= 1)
        {
            double x[tonalFitMaxBands];
            solveRidge(response, residual, freeBands, n, x);
            for (int i = 0; i < n; ++i)
                g[freeBands[i]] = x[i];
        }

        int worst = -1;
        // The small threshold keeps rounding errors from counting as a crossed bound.
        double worstViolation = 1.0e-9;
        for (int i = 0; i < n; ++i)
        {
            const int b = freeBands[i];
            const double violation = std::max(g[b] - high[b], low[b] - g[b]);
            if (violation > worstViolation)
            {
                worst = b;
                worstViolation = violation;
            }
        }
        if (worst < 0)
            break;
        // With ranges of -3 to 3 dB and a solution of 5 and 4 dB, only the first is fixed, at 3;
        // the second is solved again, since its best value depends on the first.
        g[worst] = g[worst] < low[worst] ? low[worst] : high[worst];
        clamped[worst] = true;
    }

    for (int b = 0; b < k; ++b)
        gains[b] = static_cast<float>(std::clamp(g[b], low[b], high[b]));
}
