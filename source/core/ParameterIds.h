/*
 * Gives the rest of the program one spelling for each parameter identifier, as shared constants
 * for single parameters and as functions for those repeated per band or zone. Callers pass the
 * resulting text to the parameter state: MasterParameters does so once and keeps the pointers it
 * gets back, while the preset loader uses two of the constants to carry user settings over. The
 * two band tables share one order, so an index found in one is valid in the other.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Parameter identifiers are stored in every project and preset: their text never changes.
namespace ParamIds
{
// extern makes each constant a single object shared by all files that include this header. Without
// it, a const without an initialiser here would be a separate, empty string in each of them.
extern const juce::String activeBands;
extern const juce::String outputGain;
extern const juce::String inputGain;
extern const juce::String analyzerOn;
extern const juce::String hpEnabled;
extern const juce::String hpFreq;
extern const juce::String hpSlope;
extern const juce::String hpQ;
extern const juce::String lpEnabled;
extern const juce::String lpFreq;
extern const juce::String lpSlope;
extern const juce::String lpQ;
extern const juce::String hpDelta;
extern const juce::String lpDelta;
// Covers all input-harmonics zones at once; the per-zone identifiers come from the ih functions at
// the end.
extern const juce::String ihDelta;
extern const juce::String mhDelta;
extern const juce::String autoGain;
extern const juce::String processingMode;
// Loading a factory preset collects the current value of this parameter and of analyzerSpeed
// before it replaces the state, because both count as the user's own settings.
extern const juce::String analyzerRange;
extern const juce::String analyzerSpeed;
extern const juce::String oversamplingMode;
extern const juce::String preChainOrder;
// Read as a whole-number choice into the chainOrder of the master settings.
extern const juce::String masterChainOrder;
extern const juce::String globalEqStyle;
extern const juce::String tonalBalance;
extern const juce::String multipeakEnabled;
extern const juce::String mcompOn;
extern const juce::String mcompModel;
extern const juce::String mcompLow;
extern const juce::String mcompHigh;
extern const juce::String mcompOutput;
extern const juce::String mcompThr;
extern const juce::String mcompRatio;
extern const juce::String mcompAtk;
extern const juce::String mcompRel;
extern const juce::String mcompKnee;
extern const juce::String mcompMakeup;
extern const juce::String mcompMix;
extern const juce::String mcompSchp;
extern const juce::String mlimOn;
extern const juce::String mlimCeiling;
extern const juce::String mlimThresh;
extern const juce::String mlimTp;
extern const juce::String mclipOn;
extern const juce::String mclipDrive;
extern const juce::String mclipCeiling;
extern const juce::String mclipSoft;
extern const juce::String spaceOn;
extern const juce::String spaceWidth;
extern const juce::String spaceMonoHz;
extern const juce::String spaceStz;
extern const juce::String spaceSize;
extern const juce::String spaceWidthHz;
extern const juce::String tapeOn;
extern const juce::String tapeDrive;
extern const juce::String tapeSpeed;
extern const juce::String tapeMix;
extern const juce::String tapeAuto;
extern const juce::String tapeDepth;
extern const juce::String mgateOn;
extern const juce::String mgateThresh;
extern const juce::String mgateHysteresis;
extern const juce::String mgateRange;
extern const juce::String mgateAttack;
extern const juce::String mgateHold;
extern const juce::String mgateRelease;
extern const juce::String mgateRatio;
// This and the next two drive the gate's de-bleed stage; mgateDbAtk supplies its window length in
// milliseconds.
extern const juce::String mgateDbOn;
extern const juce::String mgateDbAtk;
extern const juce::String mgateDbThresh;
extern const juce::String mharmOn;
extern const juce::String mharmWarmth;
extern const juce::String mharmEdge;
extern const juce::String mharmMix;
extern const juce::String mharmWarmthFilter;
extern const juce::String mharmEdgeFilter;
// A routing choice, like mharmEdgeMs, despite an ending that looks like a time unit.
extern const juce::String mharmWarmthMs;
extern const juce::String mharmEdgeMs;
extern const juce::String mharmWarmthThd;
extern const juce::String mharmEdgeThd;
extern const juce::String mharmBalance;
extern const juce::String mharmHardclip;
extern const juce::String ihOn;
} // namespace ParamIds

using BandIdBuilder = juce::String (*)(int band);

// Each band function returns a new string, built by joining text on every call. Code that must not
// allocate should resolve the parameter beforehand and keep the pointer, as MasterParameters does
// for its own. The band number goes into the text unchecked, so the caller must keep it within the
// existing bands.
juce::String bandEnabledId(int band);
juce::String bandFreqId(int band);
juce::String bandGainId(int band);
juce::String bandQId(int band);
juce::String bandTypeId(int band);
// Per-band style; globalEqStyle is the separate parameter for the whole equaliser.
juce::String bandEqStyleId(int band);
juce::String bandQOverrideId(int band);
juce::String bandTypeOverrideId(int band);
juce::String bandThreshId(int band);
juce::String bandRatioId(int band);
juce::String bandAttackId(int band);
juce::String bandReleaseId(int band);
juce::String bandDynRangeId(int band);
juce::String bandDynOnId(int band);
juce::String bandDynBoostId(int band);
juce::String bandLookaheadId(int band);
juce::String bandDynMakeupId(int band);
juce::String bandCompModelId(int band);
juce::String bandSpectralId(int band);
juce::String bandSpectDensId(int band);
// Easily confused with bandSpecTiltDbId: the two name different parameters, "_specttilt" and
// "_spectiltdb", with the labels " Spect Tilt" and " Spec Tilt".
juce::String bandSpectTiltId(int band);
juce::String bandSpectAutoId(int band);
juce::String bandMultiModeId(int band);
juce::String bandMultiThreshId(int band);
juce::String bandMultiAggId(int band);
juce::String bandMultiBlendId(int band);
juce::String bandSoloId(int band);
juce::String bandSpecThreshId(int band);
juce::String bandSpecDepthId(int band);
// Labelled " Spec Speed" in bandParamDisplaySuffixes, so the function name and the text the user
// sees differ.
juce::String bandSpecSharpId(int band);
juce::String bandSpecSelId(int band);
juce::String bandSpecAtkId(int band);
juce::String bandSpecRelId(int band);
juce::String bandSpecTiltDbId(int band);
juce::String bandSpecTargetId(int band);
juce::String bandMsModeId(int band);
juce::String bandSidechainId(int band);
juce::String bandRoutingId(int band);
// Last of the 39 builders. A new one also needs an entry in each of the two tables below and a
// larger length in both declarations and both definitions.
juce::String bandZoneOrderId(int band);

// The builders in the order in which a band removal moves a band's parameters.
extern const std::array<BandIdBuilder, 39> bandParamIdBuilders;
// The display suffix of each builder, same order ("Band 3" + suffix).
extern const std::array<const char*, 39> bandParamDisplaySuffixes;

// The zone functions have no table of their own like the band builders; MasterParameters calls all
// four for each zone from 0 upwards.
juce::String ihFreqId(int zone);
juce::String ihDriveId(int zone);
juce::String ihMixId(int zone);
juce::String ihMsId(int zone);

// Zone names begin the display names of the input-harmonics parameters.
extern const std::array<const char*, 4> ihZoneNames;
