/*
 * Hands the fields of one MasterSettings to the master modules and turns the chain order number
 * into a sequence of stages. It keeps no state, and values go on as they are, so range limits are
 * up to the receiving module.
 */
#include "engine/master/MasterSettings.h"

namespace vrl::dsp
{
// Only these three modules can be reordered; five cases and the default cover their six
// permutations.
std::array<MasterStage, 3> masterStageOrder(int chainOrder) noexcept
{
    using Order = MasterSettings::ChainOrder;
    constexpr auto clip = MasterStage::clipper, harm = MasterStage::harmonics, comp = MasterStage::compressor;
    switch (chainOrder)
    {
    case Order::clipCompHarm:
        return {clip, comp, harm};
    case Order::harmClipComp:
        return {harm, clip, comp};
    case Order::harmCompClip:
        return {harm, comp, clip};
    case Order::compClipHarm:
        return {comp, clip, harm};
    case Order::compHarmClip:
        return {comp, harm, clip};
    // Unknown numbers land here too, so the result always holds each stage once.
    default:
        return {clip, harm, comp};
    }
}

void applyMasterSettings(const MasterSettings& s, StereoSpace& space) noexcept
{
    space.setParameters(s.spaceOn, s.spaceWidth, s.spaceMonoHz, s.spaceStereoize, s.spaceSize,
                        s.spaceWidthHz);
}

void applyMasterSettings(const MasterSettings& s, MasterClipper& clipper) noexcept
{
    clipper.setParameters(s.clipOn, s.clipCeilingDb, s.clipSoft);
}

void applyMasterSettings(const MasterSettings& s, MasterHarmonics& harmonics)
{
    // The arguments are positional and mostly of the same types, so a swapped pair would still
    // compile.
    harmonics.setParameters(s.harmWarmth, s.harmEdge, s.harmWarmthThd, s.harmEdgeThd, s.harmBalance,
                            s.harmWarmthFilter, s.harmEdgeFilter, s.harmWarmthRoute, s.harmEdgeRoute,
                            s.harmHardClip, s.harmOn);
    // Mix and delta listen are not part of setParameters and need their own calls.
    harmonics.setMix(s.harmMix);
    harmonics.setDelta(s.harmDelta);
}

void applyMasterSettings(const MasterSettings& s, MasterCompressor& compressor)
{
    // Designated initialisers have to follow the order in which the fields are declared.
    compressor.setParameters({.on = s.compOn,
                              .model = s.compModel,
                              .thresholdDb = s.compThreshold,
                              .ratio = s.compRatio,
                              .attackMs = s.compAttack,
                              .releaseMs = s.compRelease,
                              .kneeDb = s.compKnee,
                              .makeupDb = s.compMakeup,
                              .mixPercent = s.compMix,
                              .lowDb = s.compLow,
                              .highDb = s.compHigh,
                              .outputDb = s.compOutput,
                              .sidechainHz = s.compSidechainHz});
}

void applyMasterSettings(const MasterSettings& s, TapeStage& tape)
{
    tape.setParameters({.enabled = s.tapeOn,
                        .driveDb = s.tapeDrive,
                        .mixPercent = s.tapeMix,
                        .depthPercent = s.tapeDepth,
                        .speed = s.tapeSpeed,
                        .autoGain = s.tapeAuto});
}

void applyMasterSettings(const MasterSettings& s, MasterLimiter& limiter) noexcept
{
    // Ceiling comes before threshold. For -1 and -10 dB the drive is 9 dB; swapped, the ceiling
    // would clamp to -3 and the drive become -2 dB.
    limiter.setParameters(s.limOn, s.limCeilingDb, s.limThresholdDb);
}
} // namespace vrl::dsp
