/*
 * Holds the text of the fixed parameter identifiers and builds the numbered ones for bands and
 * input-harmonics zones. A numbered identifier is a prefix, the number as given and a suffix, so
 * the same arguments give the same text on each call. Two parallel tables list the band builders
 * and their display suffixes, which lets code walk all parameters of a band by index. The ParamIds
 * strings are created during static initialisation, so a static initialiser in another source file
 * must not rely on them already existing.
 */
#include "core/ParameterIds.h"

namespace ParamIds
{
// A const object at namespace scope is private to its source file by default. The extern
// declarations in the included header give these definitions external linkage, so a new identifier
// needs a line in both places.
const juce::String activeBands{"active_bands"};
const juce::String outputGain{"output_gain"};
const juce::String inputGain{"input_gain"};
const juce::String analyzerOn{"analyzer_on"};
const juce::String hpEnabled{"hp_enabled"};
const juce::String hpFreq{"hp_freq"};
const juce::String hpSlope{"hp_slope"};
const juce::String hpQ{"hp_q"};
const juce::String lpEnabled{"lp_enabled"};
const juce::String lpFreq{"lp_freq"};
const juce::String lpSlope{"lp_slope"};
const juce::String lpQ{"lp_q"};
const juce::String hpDelta{"hp_delta"};
const juce::String lpDelta{"lp_delta"};
// One switch for the whole input-harmonics section, hence no zone number; the zone identifiers put
// a digit right after "ih", as in "ih0_freq".
const juce::String ihDelta{"ih_delta"};
// Belongs with the mharm identifiers further down: MasterParameters reads it into harmDelta.
const juce::String mhDelta{"mh_delta"};
const juce::String autoGain{"auto_gain"};
const juce::String processingMode{"processing_mode"};
const juce::String analyzerRange{"analyzer_range"};
const juce::String analyzerSpeed{"analyzer_speed"};
const juce::String oversamplingMode{"oversampling_mode"};
const juce::String preChainOrder{"pre_chain_order"};
const juce::String masterChainOrder{"master_chain_order"};
// Spelled with underscores between all words, whereas the band counterpart ends in "_eqstyle";
// neither text can be derived from the other.
const juce::String globalEqStyle{"global_eq_style"};
const juce::String tonalBalance{"tonal_balance"};
const juce::String multipeakEnabled{"multipeak_enabled"};
const juce::String mcompOn{"mcomp_on"};
const juce::String mcompModel{"mcomp_model"};
const juce::String mcompLow{"mcomp_low"};
const juce::String mcompHigh{"mcomp_high"};
const juce::String mcompOutput{"mcomp_output"};
const juce::String mcompThr{"mcomp_thr"};
const juce::String mcompRatio{"mcomp_ratio"};
const juce::String mcompAtk{"mcomp_atk"};
const juce::String mcompRel{"mcomp_rel"};
const juce::String mcompKnee{"mcomp_knee"};
const juce::String mcompMakeup{"mcomp_makeup"};
const juce::String mcompMix{"mcomp_mix"};
// MasterParameters reads this into compSidechainHz, so the value is a frequency.
const juce::String mcompSchp{"mcomp_schp"};
const juce::String mlimOn{"mlim_on"};
const juce::String mlimCeiling{"mlim_ceiling"};
const juce::String mlimThresh{"mlim_thresh"};
const juce::String mlimTp{"mlim_tp"};
const juce::String mclipOn{"mclip_on"};
const juce::String mclipDrive{"mclip_drive"};
const juce::String mclipCeiling{"mclip_ceiling"};
const juce::String mclipSoft{"mclip_soft"};
// From here to tapeDepth the C++ names equal member names of MasterParameters, which therefore has
// to qualify them with ParamIds.
const juce::String spaceOn{"space_on"};
const juce::String spaceWidth{"space_width"};
const juce::String spaceMonoHz{"space_mono_hz"};
const juce::String spaceStz{"space_stz"};
const juce::String spaceSize{"space_size"};
const juce::String spaceWidthHz{"space_width_hz"};
const juce::String tapeOn{"tape_on"};
const juce::String tapeDrive{"tape_drive"};
const juce::String tapeSpeed{"tape_speed"};
const juce::String tapeMix{"tape_mix"};
const juce::String tapeAuto{"tape_auto"};
const juce::String tapeDepth{"tape_depth"};
const juce::String mgateOn{"mgate_on"};
const juce::String mgateThresh{"mgate_thresh"};
const juce::String mgateHysteresis{"mgate_hysteresis"};
const juce::String mgateRange{"mgate_range"};
const juce::String mgateAttack{"mgate_attack"};
const juce::String mgateHold{"mgate_hold"};
const juce::String mgateRelease{"mgate_release"};
const juce::String mgateRatio{"mgate_ratio"};
// "db" stands in the text of the three de-bleed parameters and is no unit; the gate's own
// threshold is mgate_thresh.
const juce::String mgateDbOn{"mgate_db_on"};
const juce::String mgateDbAtk{"mgate_db_atk"};
const juce::String mgateDbThresh{"mgate_db_thresh"};
const juce::String mharmOn{"mharm_on"};
const juce::String mharmWarmth{"mharm_warmth"};
const juce::String mharmEdge{"mharm_edge"};
const juce::String mharmMix{"mharm_mix"};
const juce::String mharmWarmthFilter{"mharm_warmth_filter"};
const juce::String mharmEdgeFilter{"mharm_edge_filter"};
// The "_ms" ending marks a route here and in the next line, as it does in the zone identifiers.
// Both are read as whole-number choices.
const juce::String mharmWarmthMs{"mharm_warmth_ms"};
const juce::String mharmEdgeMs{"mharm_edge_ms"};
const juce::String mharmWarmthThd{"mharm_warmth_thd"};
const juce::String mharmEdgeThd{"mharm_edge_thd"};
const juce::String mharmBalance{"mharm_balance"};
const juce::String mharmHardclip{"mharm_hardclip"};
const juce::String ihOn{"ih_on"};
} // namespace ParamIds

juce::String bandEnabledId(int band)
{
    // The number must become a juce::String first: "band" + band would move a char pointer instead
    // of joining text. Band 3 gives "band3_enabled". No builder checks the range, so -1 gives
    // "band-1_enabled", which is text like any other until a lookup fails to find it.
    return "band" + juce::String(band) + "_enabled";
}
juce::String bandFreqId(int band)
{
    return "band" + juce::String(band) + "_freq";
}
juce::String bandGainId(int band)
{
    return "band" + juce::String(band) + "_gain";
}
juce::String bandQId(int band)
{
    // This text is also the beginning of the same band's "_qoverride" identifier, so identifiers
    // have to be compared whole, not by prefix. The same holds for "_type" and "_typeoverride".
    return "band" + juce::String(band) + "_q";
}
juce::String bandTypeId(int band)
{
    return "band" + juce::String(band) + "_type";
}
juce::String bandEqStyleId(int band)
{
    return "band" + juce::String(band) + "_eqstyle";
}
juce::String bandQOverrideId(int band)
{
    return "band" + juce::String(band) + "_qoverride";
}
juce::String bandTypeOverrideId(int band)
{
    return "band" + juce::String(band) + "_typeoverride";
}
juce::String bandThreshId(int band)
{
    // One of three threshold endings for a band, next to "_multithresh" and "_specthresh".
    return "band" + juce::String(band) + "_thresh";
}
juce::String bandRatioId(int band)
{
    return "band" + juce::String(band) + "_ratio";
}
juce::String bandAttackId(int band)
{
    return "band" + juce::String(band) + "_attack";
}
juce::String bandReleaseId(int band)
{
    return "band" + juce::String(band) + "_release";
}
juce::String bandDynRangeId(int band)
{
    return "band" + juce::String(band) + "_dynrange";
}
juce::String bandDynOnId(int band)
{
    // A switch separate from "_enabled"; both exist for each band number.
    return "band" + juce::String(band) + "_dynon";
}
juce::String bandDynBoostId(int band)
{
    return "band" + juce::String(band) + "_dynboost";
}
juce::String bandLookaheadId(int band)
{
    return "band" + juce::String(band) + "_lookahead";
}
juce::String bandDynMakeupId(int band)
{
    return "band" + juce::String(band) + "_dynmakeup";
}
juce::String bandCompModelId(int band)
{
    return "band" + juce::String(band) + "_compmodel";
}
juce::String bandSpectralId(int band)
{
    // Starts the group whose endings begin with "spect": spectral, spectdens, specttilt and
    // spectauto. The later group begins with "spec" only.
    return "band" + juce::String(band) + "_spectral";
}
juce::String bandSpectDensId(int band)
{
    return "band" + juce::String(band) + "_spectdens";
}
juce::String bandSpectTiltId(int band)
{
    // Has a double t, from "spect" and "tilt". The builder bandSpecTiltDbId yields "_spectiltdb"
    // with a single t, which is a different parameter.
    return "band" + juce::String(band) + "_specttilt";
}
juce::String bandSpectAutoId(int band)
{
    return "band" + juce::String(band) + "_spectauto";
}
juce::String bandMultiModeId(int band)
{
    return "band" + juce::String(band) + "_multimode";
}
juce::String bandMultiThreshId(int band)
{
    return "band" + juce::String(band) + "_multithresh";
}
juce::String bandMultiAggId(int band)
{
    return "band" + juce::String(band) + "_multiagg";
}
juce::String bandMultiBlendId(int band)
{
    return "band" + juce::String(band) + "_multiblend";
}
juce::String bandSoloId(int band)
{
    return "band" + juce::String(band) + "_solo";
}
juce::String bandSpecThreshId(int band)
{
    // Reads as "spec" plus "thresh" and so belongs to the second group, as does "_spectarget".
    return "band" + juce::String(band) + "_specthresh";
}
juce::String bandSpecDepthId(int band)
{
    // Shown to the user as " Spec Cut". The next two also differ from their display text:
    // "_specsharp" is " Spec Speed" and "_specsel" is " Spec Range". Search by identifier, not by
    // the label on screen.
    return "band" + juce::String(band) + "_specdepth";
}
juce::String bandSpecSharpId(int band)
{
    return "band" + juce::String(band) + "_specsharp";
}
juce::String bandSpecSelId(int band)
{
    return "band" + juce::String(band) + "_specsel";
}
juce::String bandSpecAtkId(int band)
{
    return "band" + juce::String(band) + "_specatk";
}
juce::String bandSpecRelId(int band)
{
    return "band" + juce::String(band) + "_specrel";
}
juce::String bandSpecTiltDbId(int band)
{
    return "band" + juce::String(band) + "_spectiltdb";
}
juce::String bandSpecTargetId(int band)
{
    return "band" + juce::String(band) + "_spectarget";
}
juce::String bandMsModeId(int band)
{
    return "band" + juce::String(band) + "_msmode";
}
juce::String bandSidechainId(int band)
{
    return "band" + juce::String(band) + "_sidechain";
}
juce::String bandRoutingId(int band)
{
    return "band" + juce::String(band) + "_routing";
}
juce::String bandZoneOrderId(int band)
{
    return "band" + juce::String(band) + "_zoneorder";
}

// Entry 1 called with band 3 gives "band3_freq". The position is the link to
// bandParamDisplaySuffixes, so an insertion must be made at the same place in both tables. The
// length 39 is fixed in the type: an extra entry fails to compile, but a missing one leaves a null
// function pointer at the end.
const std::array<BandIdBuilder, 39> bandParamIdBuilders{
    bandEnabledId,    bandFreqId,      bandGainId,         bandQId,           bandTypeId,
    bandEqStyleId,    bandQOverrideId, bandTypeOverrideId, bandThreshId,      bandRatioId,
    bandAttackId,     bandReleaseId,   bandDynRangeId,     bandDynOnId,       bandDynBoostId,
    bandLookaheadId,  bandDynMakeupId, bandCompModelId,    bandSpectralId,    bandSpectDensId,
    bandSpectTiltId,  bandSpectAutoId, bandMultiModeId,    bandMultiThreshId, bandMultiAggId,
    bandMultiBlendId, bandSoloId,      bandSpecThreshId,   bandSpecDepthId,   bandSpecSharpId,
    bandSpecSelId,    bandSpecAtkId,   bandSpecRelId,      bandSpecTiltDbId,  bandSpecTargetId,
    bandMsModeId,     bandSidechainId, bandRoutingId,      bandZoneOrderId,
};

// The leading space belongs to each suffix, since it is joined directly to the band name: "Band 3"
// and " Freq" give "Band 3 Freq". A missing entry would leave a null pointer at the end, as in the
// builder table.
const std::array<const char*, 39> bandParamDisplaySuffixes{
    " On",
    " Freq",
    " Gain",
    " Q",
    " Type",
    " EQ Style",
    " Q Override",
    " Type Override",
    " Thresh",
    " Ratio",
    " Attack",
    " Release",
    " Dyn Range",
    " Dyn On",
    " Dyn Boost",
    " Lookahead",
    " Dyn Makeup",
    " Comp Model",
    " Spectral",
    " Spect Density",
    " Spect Tilt",
    " Spect Auto",
    " Multi-Peak Mode",
    " Multi-Peak Thresh",
    " Multi-Peak Aggression",
    " Multi-Peak Blend",
    " Solo",
    " Spec Thresh",
    " Spec Cut",
    " Spec Speed",
    " Spec Range",
    " Spec Attack",
    " Spec Release",
    " Spec Tilt",
    " Spec Target",
    " MS Mode",
    " Sidechain",
    " Routing",
    " Zone Order",
};

// The zone is used as given and counts from 0 in MasterParameters, so the first zone's identifier
// is "ih0_freq".
juce::String ihFreqId(int zone)
{
    return "ih" + juce::String(zone) + "_freq";
}
juce::String ihDriveId(int zone)
{
    return "ih" + juce::String(zone) + "_drive";
}
juce::String ihMixId(int zone)
{
    return "ih" + juce::String(zone) + "_mix";
}
// Selects the zone's route; MasterParameters stores it in ihRoute.
juce::String ihMsId(int zone)
{
    return "ih" + juce::String(zone) + "_ms";
}

// Indexed by zone from 0, so entry 3 is "InHarm Presence Edge". The length is written out and not
// tied to InputHarmonics::numZones, which bounds the zone loops in MasterParameters.
const std::array<const char*, 4> ihZoneNames{"InHarm Low Warmth", "InHarm Mid Warmth", "InHarm High Edge",
                                             "InHarm Presence Edge"};
