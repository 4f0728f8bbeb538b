/*
 * Turns a Butterworth specification into a chain of short recursive sections and runs samples
 * through it. The design places the analogue poles, maps them to the z plane and makes one section
 * from each pole it keeps, with the overall gain folded into the first. A caller puts the result
 * in a cascade, whose sections then carry their own filter memory.
 */
#include "assistant/AnalysisFilters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace Assistant
{
namespace
{
using Complex = std::complex<double>;

// Below this a digital pole counts as real (odd orders give one); it then gets a first-order section.
constexpr double realPoleTolerance = 1.0e-9;
} // namespace

std::vector<Section> designButterworth(int order, bool bandPass, double f1, double f2, double sampleRate)
{
    const int n = std::max(1, order);
    const double fs = sampleRate > 0.0 ? sampleRate : 44100.0;
    // The tangent below runs to infinity at half the sample rate, so edges stop just short of it.
    const double nyquistGuard = 0.49999 * fs;
    auto edge = [&](double f) { return std::clamp(f, 1.0e-3, nyquistGuard); };
    double low = edge(f1);
    double high = edge(f2);
    if (bandPass && high < low)
        std::swap(low, high);

    const double twoFs = 2.0 * fs;
    // Prewarping cancels the bilinear transform's bending of frequency, so the edge lands exactly
    // where asked: at 48 kHz, 12 kHz becomes 96000 rad/s, not 75398.
    const double w1 = twoFs * std::tan(std::numbers::pi * low / fs);
    const double w2 = twoFs * std::tan(std::numbers::pi * high / fs);
    const double w0 = std::sqrt(w1 * w2);
    const double bandwidth = w2 - w1;

    std::vector<Complex> analoguePoles;
    for (int k = 0; k < n; ++k)
    {
        const Complex p = std::polar(1.0, std::numbers::pi * (n + 1 + 2 * k) / (2.0 * n));
        if (bandPass)
        {
            // Each prototype pole p becomes the two roots of s * s - p * bandwidth * s + w0 * w0,
            // which doubles the pole count.
            const Complex q = p * bandwidth * 0.5;
            const Complex root = std::sqrt(q * q - w0 * w0);
            analoguePoles.push_back(q + root);
            analoguePoles.push_back(q - root);
        }
        else
        {
            analoguePoles.push_back(w1 * p);
        }
    }
    const double analogueGain = std::pow(bandPass ? bandwidth : w1, n);
    const int analogueZeros = bandPass ? n : 0;

    Complex gain = analogueGain * std::pow(twoFs, analogueZeros);
    for (const auto& s : analoguePoles)
        gain /= twoFs - s;

    // Each upper pole pairs with its conjugate; a band-pass section carries one zero at +1 and one
    // at -1, a low-pass section both at -1.
    const double zeroA = bandPass ? 1.0 : -1.0;
    const double zeroB = -1.0;
    std::vector<Section> sections;
    for (const auto& s : analoguePoles)
    {
        const Complex z = (twoFs + s) / (twoFs - s);
        // The upper partner's section already covers this pole: a low-pass of order 3 gives one
        // pair and one real pole, hence two sections.
        if (z.imag() < -realPoleTolerance)
            continue;
        Section section;
        if (z.imag() <= realPoleTolerance)
        {
            section.b1 = -zeroB;
            section.a1 = -z.real();
        }
        else
        {
            section.b1 = -(zeroA + zeroB);
            section.b2 = zeroA * zeroB;
            section.a1 = -2.0 * z.real();
            section.a2 = std::norm(z);
        }
        sections.push_back(section);
    }
    if (!sections.empty())
    {
        // Conjugate poles cancel the imaginary part, leaving only rounding there.
        const double k = gain.real();
        sections.front().b0 *= k;
        sections.front().b1 *= k;
        sections.front().b2 *= k;
    }
    return sections;
}

void SectionCascade::process(std::span<double> samples)
{
    for (auto& s : sections)
    {
        for (auto& x : samples)
        {
            const double y = s.b0 * x + s.state1;
            // The order matters: state1 needs the old state2, and x must keep the input until both
            // states are updated.
            s.state1 = s.b1 * x - s.a1 * y + s.state2;
            s.state2 = s.b2 * x - s.a2 * y;
            x = y;
        }
    }
}
} // namespace Assistant
