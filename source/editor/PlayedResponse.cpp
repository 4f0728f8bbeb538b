/*
 * Turns band and input filter settings into biquad sections for a response curve. The append
 * functions add to the caller's list without clearing it, so several bands and filters can build
 * up one chain. Band sections are designed at the band rate and flagged true, input filter
 * sections at the host rate and flagged false.
 */
#include "editor/PlayedResponse.h"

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

void appendBandSections(const vrl::dsp::BandShape& shape, float extraGainDb, double bandRate,
                        std::vector<Section>& out)
{
    const auto main = static_cast<BiquadShape>(shape.filterType);
    // The extra gain goes to the main section alone; the companion keeps its own gain.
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

double bandProcessingRate(double hostRate, int processingMode, int oversamplingChoice)
{
    if (processingMode != ProcessingMode::zeroLatency)
        return hostRate;
    // The choice is a power of two: 0 keeps the host rate, and 1 turns 48 kHz into 96 kHz. Choices
    // out of range are clamped before the shift.
    return hostRate * (1 << std::clamp(oversamplingChoice, 0, maxOversamplingChoice));
}
} // namespace vrl::display
