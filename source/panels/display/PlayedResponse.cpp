/*
 * Turns band and input filter settings into biquad sections, appended to the caller's list, and
 * designs a FIR from a set of bands whose squared magnitude can then be read per frequency. The
 * FIR has to be updated before it is asked for a magnitude. Band sections are designed at the rate
 * passed in, which bandProcessingRate can supply, input filter sections at the host rate.
 */
#include "panels/display/PlayedResponse.h"

#include "core/ParameterLayout.h"
#include "engine/input/InputFilters.h"

#include <algorithm>

using vrl::dsp::BiquadShape;

namespace vrl::display
{
float playedGainDb(const vrl::dsp::BandShape& shape)
{
    return shape.gainDb + shape.gainOffsetDb;
}

// extraGainDb goes to the main section only; the companion keeps its own gain.
void appendBandSections(const vrl::dsp::BandShape& shape, float extraGainDb, double bandRate,
                        std::vector<Section>& out)
{
    const auto main = static_cast<BiquadShape>(shape.filterType);
    out.push_back({vrl::dsp::designBiquad(main, shape.frequencyHz, shape.q, playedGainDb(shape) + extraGainDb,
                                          bandRate),
                   true});
    if (shape.companionOn)
        out.push_back(
            {vrl::dsp::designBiquad(static_cast<BiquadShape>(shape.companionType), shape.companionFrequencyHz,
                                    shape.companionQ, shape.companionGainDb, bandRate),
             true});
}

void appendInputFilterSections(bool highPass, float frequencyHz, int slope, float q, double hostRate,
                               std::vector<Section>& out)
{
    const auto d = vrl::dsp::InputFilters::design(highPass, frequencyHz, slope, q, hostRate);
    out.push_back({d.first, false});
    if (d.twoSections)
        out.push_back({d.second, false});
}

void PlayedFir::update(const std::vector<LinearPhaseFir::Band>& bands, bool minimumPhase, double hostRate)
{
    // designs is 0 until the first design, which forces that one whatever the stored fields hold.
    if (designs > 0 && bands == designed && minimumPhase == designedMinimumPhase && hostRate == designedRate)
        return;
    if (hostRate != designedRate || designs == 0)
        fir.prepare(hostRate, 1,
                    minimumPhase ? LinearPhaseFir::Phase::minimum : LinearPhaseFir::Phase::linear);
    if (minimumPhase)
        fir.setBandsMinimumPhase(bands);
    else
        fir.setBands(bands);
    designed = bands;
    designedMinimumPhase = minimumPhase;
    designedRate = hostRate;
    ++designs;
}

double PlayedFir::magnitudeSquared(double cosW, double sinW) const
{
    // Horner's rule in z^-1 from the last tap down.
    const auto& taps = fir.getTaps();
    double re = 0.0, im = 0.0;
    for (auto t = taps.size(); t-- > 0;)
    {
        // r holds the new real part back because the next line still needs the old one. Taps 1, 1
        // give 4 at cosW = 1 and 0 at cosW = -1.
        const double r = re * cosW + im * sinW;
        im = im * cosW - re * sinW;
        re = r + (double)taps[t];
    }
    return re * re + im * im;
}

double bandProcessingRate(double hostRate, int processingMode, int oversamplingChoice)
{
    if (processingMode != ProcessingMode::zeroLatency)
        return hostRate;
    // Each step doubles the rate: 48000 Hz with choice 1 becomes 96000 Hz.
    return hostRate * (1 << std::clamp(oversamplingChoice, 0, maxOversamplingChoice));
}
} // namespace vrl::display
