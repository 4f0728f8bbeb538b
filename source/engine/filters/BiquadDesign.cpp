/*
 * Turns a shape, frequency, Q and gain into filter coefficients and evaluates the response of such
 * coefficients at a frequency. The design functions reject non-finite input, limit the frequency
 * and scale the result so that a0 is 1. The response functions build on each other, from
 * magnitudeDb through magnitude to magnitudeSquared, and rely on that scaling.
 */
#include "engine/filters/BiquadDesign.h"

#include <algorithm>
#include <cmath>

namespace vrl::dsp
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// a0 must not be zero; it is dropped because the filter recursion assumes it to be 1.
BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2)
{
    const double inv = 1.0 / a0;
    return {b0 * inv, b1 * inv, b2 * inv, a1 * inv, a2 * inv};
}

bool allFinite(double a, double b, double c, double d)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}
} // namespace

BiquadCoefficients designBiquad(BiquadShape shape, double frequencyHz, double q, double gainDb,
                                double sampleRate)
{
    // Has to precede the limits below, since std::min and std::clamp let a NaN through.
    if (!allFinite(frequencyHz, q, gainDb, sampleRate) || sampleRate <= 0.0)
        return {};

    // Staying below half the rate keeps w0 under pi and sin(w0) positive: 30 kHz at 48 kHz becomes
    // 23952 Hz.
    const double f = frequencyHz < 20.0 ? 20.0 : std::min(frequencyHz, 0.499 * sampleRate);
    const double linear = gainDb > -100.0 ? std::pow(10.0, 0.05 * gainDb) : 0.0;
    // Bells and shelves divide by A, so their depth stops at -100 dB instead of reaching zero.
    const double a = std::sqrt(std::max(linear, 1.0e-5));
    const double w0 = twoPi * f / sampleRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * std::clamp(q, 0.05, 20.0));
    const double s = 2.0 * std::sqrt(a) * alpha;

    switch (shape)
    {
    case BiquadShape::bell:
    case BiquadShape::notch:
        // At the centre the gain is (alpha * a) / (alpha / a) = a * a, the requested linear gain.
        // At 0 dB a is 1, and numerator and denominator become equal.
        return normalised(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c,
                          1.0 - alpha / a);
    case BiquadShape::highShelf:
        // Gain is 1 at DC and a * a at half the rate; the low shelf swaps the two ends.
        return normalised(a * ((a + 1.0) + (a - 1.0) * c + s), -2.0 * a * ((a - 1.0) + (a + 1.0) * c),
                          a * ((a + 1.0) + (a - 1.0) * c - s), (a + 1.0) - (a - 1.0) * c + s,
                          2.0 * ((a - 1.0) - (a + 1.0) * c), (a + 1.0) - (a - 1.0) * c - s);
    case BiquadShape::lowShelf:
        return normalised(a * ((a + 1.0) - (a - 1.0) * c + s), 2.0 * a * ((a - 1.0) - (a + 1.0) * c),
                          a * ((a + 1.0) - (a - 1.0) * c - s), (a + 1.0) + (a - 1.0) * c + s,
                          -2.0 * ((a - 1.0) + (a + 1.0) * c), (a + 1.0) + (a - 1.0) * c - s);
    case BiquadShape::fullBand:
        return {linear, 0.0, 0.0, 0.0, 0.0};
    case BiquadShape::lowPass:
        // The gain at the corner equals Q; gainDb has no effect on this and the next two shapes.
        return normalised((1.0 - c) * 0.5, 1.0 - c, (1.0 - c) * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    case BiquadShape::highPass:
        return normalised((1.0 + c) * 0.5, -(1.0 + c), (1.0 + c) * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    case BiquadShape::bandPass:
        return normalised(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
    }
    return {};
}

namespace
{
double prewarped(double frequencyHz, double sampleRate)
{
    return std::tan(pi * std::clamp(frequencyHz, 1.0, 0.499 * sampleRate) / sampleRate);
}
} // namespace

BiquadCoefficients designFirstOrderLowPass(double frequencyHz, double sampleRate)
{
    if (!std::isfinite(frequencyHz) || !std::isfinite(sampleRate) || sampleRate <= 0.0)
        return {};
    const double t = prewarped(frequencyHz, sampleRate);
    const double k = 1.0 / (1.0 + t);
    // A corner at a quarter of the rate gives t = 1, k = 0.5 and the coefficients {0.5, 0.5, 0, 0,
    // 0}.
    return {k * t, k * t, 0.0, (t - 1.0) * k, 0.0};
}

BiquadCoefficients designFirstOrderHighPass(double frequencyHz, double sampleRate)
{
    if (!std::isfinite(frequencyHz) || !std::isfinite(sampleRate) || sampleRate <= 0.0)
        return {};
    const double t = prewarped(frequencyHz, sampleRate);
    const double k = 1.0 / (1.0 + t);
    // Shares its pole with the low-pass, so both at one corner sum to the unchanged input.
    return {k, -k, 0.0, (t - 1.0) * k, 0.0};
}

double magnitudeSquared(const BiquadCoefficients& c, double cosW, double sinW)
{
    // Double-angle identities spare two more trigonometric calls; cosW and sinW must belong to the
    // same angle.
    const double cos2W = cosW * cosW - sinW * sinW;
    const double sin2W = 2.0 * sinW * cosW;
    const double bRe = c.b0 + c.b1 * cosW + c.b2 * cos2W;
    const double bIm = c.b1 * sinW + c.b2 * sin2W;
    const double aRe = 1.0 + c.a1 * cosW + c.a2 * cos2W;
    const double aIm = c.a1 * sinW + c.a2 * sin2W;
    return (bRe * bRe + bIm * bIm) / std::max(aRe * aRe + aIm * aIm, 1.0e-30);
}

double magnitude(const BiquadCoefficients& c, double frequencyHz, double sampleRate)
{
    const double w = twoPi * frequencyHz / sampleRate;
    return std::sqrt(magnitudeSquared(c, std::cos(w), std::sin(w)));
}

double magnitudeDb(const BiquadCoefficients& c, double frequencyHz, double sampleRate)
{
    // The floor turns a zero magnitude into -300 dB instead of minus infinity.
    return 20.0 * std::log10(std::max(magnitude(c, frequencyHz, sampleRate), 1.0e-15));
}
} // namespace vrl::dsp
