#pragma once

// The cookbook second-order designs and their magnitude response. Every filter of the system that
// is one of these shapes is designed here: bands, FIR design, harmonics, tape, meters, drawn curves.

namespace vrl::dsp
{
enum class BiquadShape
{
    bell = 0,
    highShelf = 1,
    lowShelf = 2,
    notch = 3, // a peaking section: its gain is the (negative) depth, as for the bell
    fullBand = 4,
    lowPass = 5,
    highPass = 6,
    bandPass = 7, // constant 0 dB peak gain
};

// Coefficients normalised by a0; the identity passes audio unchanged.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    bool operator==(const BiquadCoefficients&) const = default;
};

// frequencyHz is limited to 20 Hz .. 0.499 x sampleRate and q to 0.05 .. 20 as the band filters need;
// gainDb at or below -100 is silence for the full-band shape, and bells and shelves never go deeper
// than -100 dB. A non-finite argument or a shape outside the list gives the identity.
BiquadCoefficients designBiquad(BiquadShape shape, double frequencyHz, double q, double gainDb,
                                double sampleRate);

// First-order sections by the bilinear transform with the corner pre-warped (b2 = a2 = 0). The
// corner is limited to 1 Hz .. 0.499 x sampleRate.
BiquadCoefficients designFirstOrderLowPass(double frequencyHz, double sampleRate);
BiquadCoefficients designFirstOrderHighPass(double frequencyHz, double sampleRate);

// |H(e^jw)| of one section at frequencyHz, linear and in dB.
double magnitude(const BiquadCoefficients& c, double frequencyHz, double sampleRate);
double magnitudeDb(const BiquadCoefficients& c, double frequencyHz, double sampleRate);

// |H|^2 from cos w and sin w, for callers that evaluate many sections at one frequency. It sums the
// real and imaginary parts rather than expanding |B|^2, whose terms cancel below double precision for
// a 20 Hz corner at eight times 192 kHz. The denominator is floored at 1e-30.
double magnitudeSquared(const BiquadCoefficients& c, double cosW, double sinW);
} // namespace vrl::dsp
