#pragma once

#include "engine/bands/BandStyles.h"
#include "engine/filters/BiquadDesign.h"
#include "engine/filters/LinearPhaseFir.h"

#include <cstdint>
#include <vector>

// The sections that shape the sound, designed exactly as the engine designs them, so that the drawn
// curve is what is heard: a band through the engine's band rule and its main filter, the input
// filters as they run at the host rate. No window needed; the display and its tests share it.
namespace vrl::display
{
struct Section
{
    vrl::dsp::BiquadCoefficients coefficients;
    bool atBandRate = true; // bands run at the processing rate, the input filters at the host rate
};

// The band's shape plus extraGainDb (a dynamic gain) on its main filter, as the band processor
// designs it; the companion filter follows when a style asks for one.
void appendBandSections(const vrl::dsp::BandShape& shape, float extraGainDb, double bandRate,
                        std::vector<Section>& out);

// The gain a band's main filter plays without dynamic gain: what its handle and readout show.
float playedGainDb(const vrl::dsp::BandShape& shape);

// The high-pass or low-pass of the input: slope 0..3 for 6, 12, 18 and 24 dB per octave; q shapes
// the second-order sections only.
void appendInputFilterSections(bool highPass, float frequencyHz, int slope, float q, double hostRate,
                               std::vector<Section>& out);

// The static bands of "Natural Phase" and "Linear Phase" as the 512-tap filter plays them: the
// engine's own design, so that the curve never promises what the length cannot resolve.
class PlayedFir
{
public:
    // Designs the list, unless it, the phase and the rate are those of the last design.
    void update(const std::vector<LinearPhaseFir::Band>& bands, bool minimumPhase, double hostRate);
    // Counts the designs, so that a curve can tell when it is out of date.
    std::uint64_t designCount() const noexcept { return designs; }
    // |H|^2 of the taps at the angle whose cosine and sine are given.
    double magnitudeSquared(double cosW, double sinW) const;

private:
    LinearPhaseFir fir;
    std::vector<LinearPhaseFir::Band> designed;
    bool designedMinimumPhase = false;
    double designedRate = 0.0;
    std::uint64_t designs = 0;
};

// The rate the bands run at: the host rate, times the oversampling factor in "Zero Latency".
double bandProcessingRate(double hostRate, int processingMode, int oversamplingChoice);
} // namespace vrl::display
