/*
 * Binds each parameter to its atomic value once, then builds plain settings structs from those
 * values on demand. resolve stores the pointers, and the three read methods load through them with
 * the header's get, on and choice helpers. Each read starts from a default-constructed struct
 * whose own fields serve as fallbacks, so a null pointer yields that field's default. The loads
 * are independent, so a struct read while parameters change can mix older and newer values.
 */
#include "core/MasterParameters.h"

#include "core/ParameterIds.h"

// The stored pointers refer to values owned by the state, which must outlive every later read. The
// pointers themselves are plain members, not atomics, so this must not run while another thread is
// in a read method.
void MasterParameters::resolve(juce::AudioProcessorValueTreeState& state)
{
    // The return type Value adds const to the atomic, so this class can load a parameter but not
    // write it. An identifier the state does not know gives null, which the read methods turn into
    // the default.
    auto v = [&state](const juce::String& id) -> Value { return state.getRawParameterValue(id); };
    using namespace ParamIds;
    // The qualifier is needed: inside a member function the plain name spaceOn means the member
    // pointer, not the identifier. The tape and ih names below clash in the same way, while the
    // m-prefixed identifiers do not.
    spaceOn = v(ParamIds::spaceOn);
    spaceWidth = v(ParamIds::spaceWidth);
    spaceMonoHz = v(ParamIds::spaceMonoHz);
    spaceStz = v(ParamIds::spaceStz);
    spaceSize = v(ParamIds::spaceSize);
    spaceWidthHz = v(ParamIds::spaceWidthHz);
    clipOn = v(mclipOn);
    clipCeiling = v(mclipCeiling);
    clipSoft = v(mclipSoft);
    harmOn = v(mharmOn);
    harmWarmth = v(mharmWarmth);
    harmEdge = v(mharmEdge);
    harmMix = v(mharmMix);
    harmWarmthThd = v(mharmWarmthThd);
    harmEdgeThd = v(mharmEdgeThd);
    harmBalance = v(mharmBalance);
    harmWarmthFilter = v(mharmWarmthFilter);
    harmEdgeFilter = v(mharmEdgeFilter);
    harmWarmthMs = v(mharmWarmthMs);
    harmEdgeMs = v(mharmEdgeMs);
    harmHardClip = v(mharmHardclip);
    // The identifier is mhDelta, without the mharm prefix of its neighbours.
    harmDelta = v(mhDelta);
    compOn = v(mcompOn);
    compModel = v(mcompModel);
    compThr = v(mcompThr);
    compRatio = v(mcompRatio);
    compAtk = v(mcompAtk);
    compRel = v(mcompRel);
    compKnee = v(mcompKnee);
    compMakeup = v(mcompMakeup);
    compMix = v(mcompMix);
    compLow = v(mcompLow);
    compHigh = v(mcompHigh);
    compOutput = v(mcompOutput);
    compSchp = v(mcompSchp);
    limOn = v(mlimOn);
    limCeiling = v(mlimCeiling);
    limThresh = v(mlimThresh);
    tapeOn = v(ParamIds::tapeOn);
    tapeDrive = v(ParamIds::tapeDrive);
    tapeMix = v(ParamIds::tapeMix);
    tapeDepth = v(ParamIds::tapeDepth);
    tapeSpeed = v(ParamIds::tapeSpeed);
    tapeAuto = v(ParamIds::tapeAuto);
    chainOrder = v(masterChainOrder);
    gateOn = v(mgateOn);
    gateThresh = v(mgateThresh);
    gateHysteresis = v(mgateHysteresis);
    gateRange = v(mgateRange);
    gateAttack = v(mgateAttack);
    gateHold = v(mgateHold);
    gateRelease = v(mgateRelease);
    gateRatio = v(mgateRatio);
    // The three mgateDb identifiers feed the de-bleed members; "Db" in them does not mean
    // decibels.
    deBleedOn = v(mgateDbOn);
    deBleedAtk = v(mgateDbAtk);
    deBleedThresh = v(mgateDbThresh);
    ihOn = v(ParamIds::ihOn);
    ihDelta = v(ParamIds::ihDelta);
    // Zones count from 0 in the identifiers as in the arrays: zone 0 resolves "ih0_freq" into
    // ihFreq[0].
    for (int z = 0; z < InputHarmonics::numZones; ++z)
    {
        const auto i = static_cast<size_t>(z);
        ihFreq[i] = v(ihFreqId(z));
        ihDrive[i] = v(ihDriveId(z));
        ihMix[i] = v(ihMixId(z));
        ihRoute[i] = v(ihMsId(z));
    }
}

MasterSettings MasterParameters::readMaster() const noexcept
{
    MasterSettings s;
    // on turns the default into 1 or 0 and tests for more than 0.5, so a stored value of exactly
    // 0.5 reads as off.
    s.spaceOn = on(spaceOn, s.spaceOn);
    s.spaceWidth = get(spaceWidth, s.spaceWidth);
    s.spaceMonoHz = get(spaceMonoHz, s.spaceMonoHz);
    s.spaceStereoize = get(spaceStz, s.spaceStereoize);
    s.spaceSize = get(spaceSize, s.spaceSize);
    s.spaceWidthHz = get(spaceWidthHz, s.spaceWidthHz);

    s.clipOn = on(clipOn, s.clipOn);
    s.clipCeilingDb = get(clipCeiling, s.clipCeilingDb);
    s.clipSoft = get(clipSoft, s.clipSoft);

    s.harmOn = on(harmOn, s.harmOn);
    s.harmWarmth = get(harmWarmth, s.harmWarmth);
    s.harmEdge = get(harmEdge, s.harmEdge);
    s.harmMix = get(harmMix, s.harmMix);
    s.harmWarmthThd = get(harmWarmthThd, s.harmWarmthThd);
    s.harmEdgeThd = get(harmEdgeThd, s.harmEdgeThd);
    s.harmBalance = get(harmBalance, s.harmBalance);
    // choice truncates towards zero: 2.0 selects index 2, and 1.9 would select 1. The result is
    // not checked against the number of options.
    s.harmWarmthFilter = choice(harmWarmthFilter, s.harmWarmthFilter);
    s.harmEdgeFilter = choice(harmEdgeFilter, s.harmEdgeFilter);
    // "Ms" in this parameter is a routing choice read as an index, not a time in milliseconds.
    s.harmWarmthRoute = choice(harmWarmthMs, s.harmWarmthRoute);
    s.harmEdgeRoute = choice(harmEdgeMs, s.harmEdgeRoute);
    s.harmHardClip = on(harmHardClip, s.harmHardClip);
    s.harmDelta = on(harmDelta, s.harmDelta);

    s.compOn = on(compOn, s.compOn);
    s.compModel = choice(compModel, s.compModel);
    s.compThreshold = get(compThr, s.compThreshold);
    s.compRatio = get(compRatio, s.compRatio);
    s.compAttack = get(compAtk, s.compAttack);
    s.compRelease = get(compRel, s.compRelease);
    s.compKnee = get(compKnee, s.compKnee);
    s.compMakeup = get(compMakeup, s.compMakeup);
    s.compMix = get(compMix, s.compMix);
    s.compLow = get(compLow, s.compLow);
    s.compHigh = get(compHigh, s.compHigh);
    s.compOutput = get(compOutput, s.compOutput);
    s.compSidechainHz = get(compSchp, s.compSidechainHz);

    s.limOn = on(limOn, s.limOn);
    s.limCeilingDb = get(limCeiling, s.limCeilingDb);
    s.limThresholdDb = get(limThresh, s.limThresholdDb);

    s.tapeOn = on(tapeOn, s.tapeOn);
    s.tapeDrive = get(tapeDrive, s.tapeDrive);
    s.tapeMix = get(tapeMix, s.tapeMix);
    s.tapeDepth = get(tapeDepth, s.tapeDepth);
    s.tapeSpeed = choice(tapeSpeed, s.tapeSpeed);
    s.tapeAuto = on(tapeAuto, s.tapeAuto);

    s.chainOrder = choice(chainOrder, s.chainOrder);
    return s;
}

// Fields of the settings that are not assigned here leave with their defaults, for the caller to
// fill in.
DrumGate::Settings MasterParameters::readGate() const noexcept
{
    DrumGate::Settings s;
    s.gateOn = on(gateOn, s.gateOn);
    s.thresholdDb = get(gateThresh, s.thresholdDb);
    s.hysteresisDb = get(gateHysteresis, s.hysteresisDb);
    s.rangeDb = get(gateRange, s.rangeDb);
    s.attackMs = get(gateAttack, s.attackMs);
    s.holdMs = get(gateHold, s.holdMs);
    s.releaseMs = get(gateRelease, s.releaseMs);
    s.ratio = get(gateRatio, s.ratio);
    s.deBleedOn = on(deBleedOn, s.deBleedOn);
    // The parameter is named for an attack, yet its value becomes the length of the de-bleed
    // window.
    s.deBleedWindowMs = get(deBleedAtk, s.deBleedWindowMs);
    s.deBleedThresholdDb = get(deBleedThresh, s.deBleedThresholdDb);
    return s;
}

InputHarmonics::Settings MasterParameters::readInputHarmonics() const noexcept
{
    InputHarmonics::Settings s;
    s.enabled = on(ihOn, s.enabled);
    s.delta = on(ihDelta, s.delta);
    // Each zone falls back to its own default, so the zones may have different defaults.
    for (size_t z = 0; z < static_cast<size_t>(InputHarmonics::numZones); ++z)
    {
        s.frequencyHz[z] = get(ihFreq[z], s.frequencyHz[z]);
        s.drive[z] = get(ihDrive[z], s.drive[z]);
        s.mix[z] = get(ihMix[z], s.mix[z]);
        // The route is read from the parameter whose identifier ends in "_ms".
        s.route[z] = choice(ihRoute[z], s.route[z]);
    }
    return s;
}
