#pragma once

#include "assistant/AssistantRecords.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <vector>

// The measures of the run's last stages: the true peak of a render, the secant search of the
// limiter threshold for a loudness goal, and the small measures behind the stereo-space and
// clipper decisions. Assistant thread only.

namespace Assistant
{
// The true peak of channels 0 and 1 in dBTP (4x interpolation), up to the buffer's last sample;
// -100 for silence.
float measureTruePeakDb(const juce::AudioBuffer<float>& buffer);

// Loudness of the master rendered with the limiter at a threshold, and the legal value of a
// threshold.
using ThresholdObjective = std::function<float(float thresholdDb)>;
using ThresholdConstraint = std::function<float(float thresholdDb)>;

// Secant search of the threshold whose loudness meets targetLufs within 0.05 LU, from the two
// start points t0 and t1, at most six further steps inside [minThreshold, maxThreshold]. Returns
// every point tried, in order (2 to 8 points); it stops early, after the start points, once cancel
// is set.
std::vector<LimiterPoint> searchLimiterThreshold(ThresholdObjective objective, ThresholdConstraint constraint,
                                                 float t0, float t1, float targetLufs, float minThreshold,
                                                 float maxThreshold,
                                                 const std::atomic<bool>* cancel = nullptr);

// Sum of (v - x) over the values above x.
double sumOfExcess(const std::vector<double>& values, double x);

double sumOfSquares(const std::vector<double>& values);

// The side-to-mid energy ratio in dB when the low part of the side signal is scaled to a width in
// per cent: bound to the side signal, its low-passed copy (lowPassedSide) and the mid energy
// (taken as at least 1e-20).
struct sideToMidDb
{
    const std::vector<double>& side;
    const std::vector<double>& lowSide;
    double midEnergy;

    double operator()(double widthPercent) const;
};

// The part of the side signal that a width change scales: one pole at 2 kHz, from a zero state.
std::vector<double> lowPassedSide(const std::vector<double>& side, double sampleRate);

// 100 x 10^((b - a) / 20) per cent, clamped to lo (first) and hi.
double percentFromDb(double a, double b, double lo, double hi);
} // namespace Assistant
