#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"
#include "engine/primitives/OnePole.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace vrl::dsp
{
// The harmonics' shelves: RBJ shelving with slope 0.9, the identity below 1e-4 dB of gain.
BiquadCoefficients harmonicsShelf(BiquadShape shape, double frequencyHz, double gainDb, double sampleRate);

// The coefficient k of the one-pole y += k (x - y) whose impulse-invariant corner is at f:
// 1 - exp(-2 pi f / fs).
double cornerCoefficient(double frequencyHz, double sampleRate) noexcept;

// The band-limited source as the harmonic polynomials take it. A full-scale signal takes the sources
// to about 2 at most (a band-pass's overshoot), and up to that the source passes exactly; beyond it
// a rational knee bends it smoothly towards 3, so a hot signal gets harmonics, not its square or cube.
inline double harmonicSource(double o) noexcept
{
    constexpr double exactRange = 2.0, kneeWidth = 1.0;
    const double held = std::clamp(o, -exactRange, exactRange);
    const double excess = o - held;
    return held + excess / (1.0 + std::fabs(excess) / kneeWidth);
}
} // namespace vrl::dsp

// Colour for the master bus by two parallel paths. Warmth: a low shelf at 120 Hz plus an even
// (second-order) term; edge: a high shelf at 1300 Hz plus an odd (third-order) term. Each path makes
// its term from a band-limited copy of the signal, works on left/right, mid or side, and is weighted
// by the balance and its own THD amount. The mix and the delta listen are applied here as well, so
// the caller needs no dry copy.
struct MasterHarmonics
{
    // Band a path's harmonic term is made from ("mharm_warmth_filter", "mharm_edge_filter").
    struct Filter
    {
        static constexpr int full = 0, low = 1, mid = 2, hiMid = 3, high = 4;
    };

    // What a path works on ("mharm_warmth_ms", "mharm_edge_ms"); any other value adds nothing.
    struct Route
    {
        static constexpr int stereo = 0, mid = 1, side = 2;
    };

    // Two first-order low-passes; with the high-pass on, minus their own two-pole low-passed copy,
    // which leaves a gentle band-pass. Also the source filter of the input harmonics' zones, which
    // design the same sections their own way.
    struct BandLimit
    {
        vrl::dsp::BiquadCoefficients lowPass, highPass; // first-order sections, each run twice
        vrl::dsp::BiquadState lowPass1, lowPass2, highPass1, highPass2;
        bool lowPassOn = true, highPassOn = false;

        // Impulse-invariant one-poles, y += (1 - exp(-2 pi f / fs)) (x - y); a high-pass corner not
        // above 1 Hz switches the high-pass off. The states are kept.
        void setOnePoleCorners(double lowPassHz, double highPassHz, double sampleRate) noexcept;
        void reset() noexcept;

        double process(double x) noexcept
        {
            const double s2 = lowPassOn ? lowPass2.process(lowPass1.process(x, lowPass), lowPass) : x;
            if (!highPassOn)
                return s2;
            return s2 - highPass2.process(highPass1.process(s2, highPass), highPass);
        }
    };

    struct Shelf
    {
        vrl::dsp::BiquadCoefficients coefficients;
        vrl::dsp::BiquadState state;
    };

    double sampleRate = 44100.0;
    int numChannels = 2;
    bool enabled = false;
    float warmth = 0.0f, edge = 0.0f;
    float warmthThd = 1.0f, edgeThd = 1.0f;
    float warmthWeight = 1.0f, edgeWeight = 1.0f;
    bool hardClip = false; // limits each harmonic term to -0.1 .. 0.1
    int warmthFilter = Filter::full, edgeFilter = Filter::full;
    int warmthRoute = Route::stereo, edgeRoute = Route::stereo;
    float mix = 1.0f;         // "mharm_mix"; 0.999 and above is fully wet
    bool deltaListen = false; // "mh_delta": the output is only what the stage changes

    BandLimit bandFilters[4];                  // warmth channel 0, 1; edge channel 0, 1
    Shelf shelves[4];                          // warmth shelf channel 0, 1; edge shelf channel 0, 1
    vrl::dsp::OnePole<double> squareSmooth[2]; // 25 Hz mean of the squared warmth source per channel

    // Real-time safe (no allocation), so a rate change may call it from the audio thread.
    void prepare(double sampleRate, int numChannels);

    // Amounts are clamped to 0..1; balance 0.5 weights both paths fully, 1 mutes warmth, 0 mutes edge.
    void setParameters(float warmth, float edge, float warmthThd, float edgeThd, float balance,
                       int warmthFilter, int edgeFilter, int warmthRoute, int edgeRoute, bool hardClip,
                       bool enabled);
    void setMix(float wetShare) noexcept { mix = wetShare; }
    void setDelta(bool delta) noexcept { deltaListen = delta; }

    void updateBandFilters();

    // In place on the first two channels (one channel: the mono form). Untouched when off or when
    // nothing would change, and silent then under the delta listen.
    void process(const juce::dsp::AudioBlock<float>& block);

    double warmthSample(double x, int channel) noexcept;
    double edgeSample(double x, int channel) noexcept;

private:
    float designedWarmth = -1.0f, designedEdge = -1.0f;
    double designedRate = 0.0;

    void designShelves();
    bool isActive() const noexcept;
    double harmonicLimit(double v) const noexcept;
    template <typename Path>
    void contribution(int route, double l, double r, double m, double s, Path&& path, double& dm,
                      double& ds) noexcept;
};
