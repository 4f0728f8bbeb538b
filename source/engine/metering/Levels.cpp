/*
 * Reduces a block to its peak, its RMS or a set of stereo figures, and turns a left/right pair
 * into mid/side and back. No state survives a call, so a result covers just the block passed in.
 * The two transforms overwrite channels 0 and 1 and belong in pairs, encode before decode: the
 * halving sits in the encoder alone, so running either one twice does not restore the signal.
 */
#include "engine/metering/Levels.h"

#include <algorithm>
#include <cmath>

// A NaN sample leaves the peak as it was, because std::max keeps its first argument when the
// comparison fails.
float peakLevel(const juce::AudioBuffer<float>& b)
{
    const int n = b.getNumSamples();
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        const float* x = b.getReadPointer(ch);
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::fabs(x[i]));
    }
    return peak;
}

float rmsLevel(const juce::AudioBuffer<float>& b)
{
    const int c = b.getNumChannels();
    const int n = b.getNumSamples();
    if (c <= 0 || n <= 0)
        return 0.0f;

    // Summed in double: a long block of quiet samples loses nothing to rounding.
    double sum = 0.0;
    for (int ch = 0; ch < c; ++ch)
    {
        const float* x = b.getReadPointer(ch);
        for (int i = 0; i < n; ++i)
            sum += static_cast<double>(x[i]) * x[i];
    }
    // Dividing by channels times samples averages the power: a channel at 1.0 beside a silent one
    // reads sqrt(0.5) = 0.707.
    return static_cast<float>(std::sqrt(sum / (static_cast<double>(c) * n)));
}

void encodeMidSide(juce::AudioBuffer<float>& b)
{
    if (b.getNumChannels() < 2)
        return;
    float* l = b.getWritePointer(0);
    float* r = b.getWritePointer(1);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        // Both inputs are read before either is overwritten. With 0.8 and 0.2, mid is 0.5 and side
        // 0.3, and decoding gives 0.5 + 0.3 and 0.5 - 0.3 again.
        const float left = l[i];
        const float right = r[i];
        l[i] = (left + right) * 0.5f;
        r[i] = (left - right) * 0.5f;
    }
}

void decodeMidSide(juce::AudioBuffer<float>& b)
{
    if (b.getNumChannels() < 2)
        return;
    float* m = b.getWritePointer(0);
    float* s = b.getWritePointer(1);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float mid = m[i];
        const float side = s[i];
        m[i] = mid + side;
        s[i] = mid - side;
    }
}

StereoLevelValues measureStereo(const juce::AudioBuffer<float>& b)
{
    const int n = b.getNumSamples();
    if (n <= 0 || b.getNumChannels() < 1)
        return {};

    const float* l = b.getReadPointer(0);
    const float* r = b.getReadPointer(b.getNumChannels() >= 2 ? 1 : 0);

    double sumLL = 0.0, sumRR = 0.0, sumLR = 0.0;
    float peakL = 0.0f, peakR = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const double x = l[i];
        const double y = r[i];
        sumLL += x * x;
        sumRR += y * y;
        sumLR += x * y;
        peakL = std::max(peakL, std::fabs(l[i]));
        peakR = std::max(peakR, std::fabs(r[i]));
    }

    const double meanLL = sumLL / n;
    const double meanRR = sumRR / n;
    const double d = std::sqrt(meanLL * meanRR);

    StereoLevelValues v;
    v.rmsLeft = static_cast<float>(std::sqrt(meanLL));
    v.rmsRight = static_cast<float>(std::sqrt(meanRR));
    v.peakLeft = peakL;
    v.peakRight = peakR;
    // d is the product of the two RMS values, so the 1e-10 limit is reached with both sides at
    // 1e-5. The clamp removes rounding excess beyond 1. A mono block reads 1, since both pointers
    // name channel 0.
    v.correlation = d > 1.0e-10 ? static_cast<float>(std::clamp(sumLR / n / d, -1.0, 1.0)) : 0.0f;
    return v;
}
