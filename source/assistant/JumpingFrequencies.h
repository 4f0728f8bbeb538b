#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// Narrow bands whose level leaps up on hits against the bands around them, and the statistics the
// run uses around them (percentile, local peaks, how often and how hard a dynamic cut works).
// Double precision; pure functions on the assistant's thread.

namespace Assistant
{
struct JumpCandidate
{
    double hz = 0.0;    // centre of the sixth-octave band
    double score = 0.0; // smoothed jump statistic above the frequency baseline, dB
    double q = 2.0;     // bell Q from the width of the jump, 0.7 .. 6
};

// Sixth-octave analysis bands from 60 Hz: band i at 60 x 2^(i / 6), up to about 10.9 kHz.
inline constexpr int jumpBandCount = 46;

// Linear-interpolated percentile (p in 0..100) of the sorted values; 0 for an empty list.
double percentile(std::vector<double> values, double p);

// Indices of strict local maxima (a plateau counts once, at its middle), thinned so that no two
// kept peaks lie closer than minDistance, taller peaks first. Ascending.
std::vector<int> findLocalPeaks(const std::vector<double>& values, int minDistance);

// Per sixth-octave band: the spread (97th minus 50th percentile) of its level against its
// neighbours two to six bands away, over the frames louder than the quietest 30 per cent. Fills
// bandHz with the band frequencies. Returns an empty list, and bandHz empty, once cancel is set.
std::vector<double> bandJumpStats(const std::vector<double>& samples, double sampleRate,
                                  std::vector<double>& bandHz, const std::atomic<bool>* cancel = nullptr);

// At most four bands that jump out of the passage (fed in at gainDb), ascending in frequency, at
// least two thirds of an octave apart. Uses channels 0 and 1. Empty once cancel is set.
std::vector<JumpCandidate> findJumpingFrequencies(const juce::AudioBuffer<float>& input, double sampleRate,
                                                  double gainDb, const std::atomic<bool>* cancel = nullptr);

// How a dynamic cut with this threshold would work on the band's per-frame levels: the share of
// frames it cuts by more than 0.1 dB, the 99.5th percentile of its cut and its mean cut where it
// works (ratio 2, so the cut is half the excess). An empty list gives 0 for all three.
void activityStats(const std::vector<double>& levelsDb, float thresholdDb, double& share, double& maxDb,
                   double& typicalDb);

// The band that the k-th dynamic cut takes: 4, then 6, 7, 8 ... (band 5 stays free).
inline int dynamicCutBandIndex(int k)
{
    return k == 0 ? 4 : k + 5;
}
} // namespace Assistant
