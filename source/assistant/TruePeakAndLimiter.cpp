/*
 * Measures and small solvers that work on their arguments alone and keep no state between calls.
 * The threshold search drives the renders through its objective, while the side-signal helpers
 * work as a pair: lowPassedSide prepares the band that sideToMidDb then rescales for each trial
 * width. Floors on peak and energy keep the logarithms finite for silence.
 */
#include "assistant/TruePeakAndLimiter.h"

#include "engine/metering/TruePeakDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Assistant
{
namespace
{
// 1e-5 is exactly -100 dB, so the result meets the silent value without a jump and log10 never
// sees zero.
constexpr float silentPeak = 1.0e-5f;
constexpr float silentPeakDb = -100.0f;
constexpr float loudnessTolerance = 0.05f; // LU
constexpr int furtherLimiterSteps = 6;
constexpr double widthLowPassHz = 2000.0;
} // namespace

float measureTruePeakDb(const juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min(2, buffer.getNumChannels());
    if (channels < 1)
        return silentPeakDb;

    TruePeakDetector detector;
    detector.prepare();
    float peak = 0.0f;
    const int n = buffer.getNumSamples();
    // With one channel both pointers lead to channel 0, and the loops read only the first.
    const float* data[2] = {buffer.getReadPointer(0), buffer.getReadPointer(channels - 1)};
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < channels; ++ch)
            peak = std::max(peak, detector.processSample(ch, data[ch][i]));
    // The detector answers for a sample 12 calls later; silence after the buffer brings out the
    // peaks of its last samples too.
    for (int i = 0; i < TruePeakDetector::delaySamples; ++i)
        for (int ch = 0; ch < channels; ++ch)
            peak = std::max(peak, detector.processSample(ch, 0.0f));
    return peak > silentPeak ? 20.0f * std::log10(peak) : silentPeakDb;
}

std::vector<LimiterPoint> searchLimiterThreshold(ThresholdObjective objective, ThresholdConstraint constraint,
                                                 float t0, float t1, float targetLufs, float minThreshold,
                                                 float maxThreshold, const std::atomic<bool>* cancel)
{
    std::vector<LimiterPoint> curve;
    float g = objective(t0);
    curve.push_back({t0, g});
    float h = objective(t1);
    curve.push_back({t1, h});

    // Secant steps on loudness against threshold; the limiter makes the relation smooth but not
    // linear, so a few steps are needed.
    float previous = t0, current = t1;
    for (int step = 0; step < furtherLimiterSteps; ++step)
    {
        if (cancel != nullptr && cancel->load())
            break;
        // Equal loudness at both points leaves the secant without a slope and would divide by zero
        // below.
        if (std::fabs(h - targetLufs) <= loudnessTolerance || h == g)
            break;
        // With -6 dB giving -12 LUFS, -8 dB giving -10.5 and a target of -10, the next threshold
        // is -8 - 2 x 0.5 / 1.5 = -8.67 dB.
        float next = current + (current - previous) * (targetLufs - h) / (h - g);
        // A NaN would pass through the clamp below, since its comparisons are false.
        if (!std::isfinite(next))
            break;
        next = next < minThreshold ? minThreshold : std::min(next, maxThreshold);
        const float u = constraint(next);
        // Clamping and rounding can land on one of the last two points; trying it again would
        // teach nothing.
        if (u == previous || u == current)
            break;
        previous = current;
        current = u;
        g = h;
        h = objective(u);
        curve.push_back({u, h});
    }
    return curve;
}

double sumOfExcess(const std::vector<double>& values, double x)
{
    double sum = 0.0;
    for (double v : values)
        if (v > x)
            sum += v - x;
    return sum;
}

double sumOfSquares(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v * v;
    return sum;
}

double sideToMidDb::operator()(double widthPercent) const
{
    // 100 % gives 0 and leaves the side as it is, 0 % gives -1 and subtracts the whole low part,
    // 150 % adds half of it.
    const double lowScale = widthPercent / 100.0 - 1.0;
    const std::size_t n = std::min(side.size(), lowSide.size());
    double energy = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double s = side[i] + lowScale * lowSide[i];
        energy += s * s;
    }
    return 10.0 * std::log10(energy / std::max(midEnergy, 1.0e-20) + 1.0e-20);
}

std::vector<double> lowPassedSide(const std::vector<double>& side, double sampleRate)
{
    // At 48 kHz this is 1 - exp(-0.262), about 0.23 of the remaining distance per sample.
    const double coefficient = 1.0 - std::exp(-2.0 * std::numbers::pi * widthLowPassHz / sampleRate);
    std::vector<double> low(side.size());
    double state = 0.0;
    for (std::size_t i = 0; i < side.size(); ++i)
    {
        state += coefficient * (side[i] - state);
        low[i] = state;
    }
    return low;
}

double percentFromDb(double a, double b, double lo, double hi)
{
    // For a = -6 and b = -12 this gives 50.1 %; equal levels give 100 %.
    const double percent = 100.0 * std::pow(10.0, (b - a) / 20.0);
    return std::min(std::max(percent, lo), hi);
}
} // namespace Assistant
