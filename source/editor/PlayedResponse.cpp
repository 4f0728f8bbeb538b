#include "editor/PlayedResponse.h"

#include <algorithm>

using vrl::dsp::BiquadShape;

namespace vrl::display
{
namespace
{
// The input low-pass keeps its corner this far below the host rate, as the engine does.
constexpr double lowPassCornerLimit = 0.49;
constexpr int zeroLatencyMode = 0;
constexpr int maxOversamplingStage = 3;
} // namespace

float playedGainDb(const vrl::dsp::BandShape& shape)
{
    return shape.gainDb + shape.gainOffsetDb;
}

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
    const float corner =
        highPass ? frequencyHz : std::min(frequencyHz, static_cast<float>(lowPassCornerLimit * hostRate));
    const auto secondOrder = [&]
    {
        return vrl::dsp::designBiquad(highPass ? BiquadShape::highPass : BiquadShape::lowPass, corner, q, 0.0,
                                      hostRate);
    };
    const auto firstOrder = [&]
    {
        return highPass ? vrl::dsp::designFirstOrderHighPass(corner, hostRate)
                        : vrl::dsp::designFirstOrderLowPass(corner, hostRate);
    };

    if (slope <= 0)
    {
        out.push_back({firstOrder(), false});
        return;
    }
    out.push_back({secondOrder(), false});
    if (slope == 2)
        out.push_back({firstOrder(), false});
    else if (slope >= 3)
        out.push_back({secondOrder(), false});
}

double bandProcessingRate(double hostRate, int processingMode, int oversamplingChoice)
{
    if (processingMode != zeroLatencyMode)
        return hostRate;
    return hostRate * (1 << std::clamp(oversamplingChoice, 0, maxOversamplingStage));
}
} // namespace vrl::display
