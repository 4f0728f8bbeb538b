/*
 * Holds the parameter tables as constant data and turns them into the layout the processor's value
 * tree state is built with. createParameterLayout walks the global, zone and band tables in that
 * order; specFor fills in the range or default that belongs to one zone or band, and makeParameter
 * maps the finished Spec onto the matching JUCE parameter class. Row order in the tables is
 * therefore the host's parameter order. The cut depth text functions near the end are attached by
 * makeParameter to the float parameters whose Spec asks for them.
 */
#include "core/ParameterLayout.h"

#include "core/NumberText.h"
#include "core/ParameterTable.h"
#include "engine/bands/BandPath.h"
#include "engine/bands/BandStyles.h"
#include "engine/master/MasterCompressor.h"

#include <cmath>

namespace ParamTable
{
namespace
{
// A juce::String cannot be a compile-time constant, but its address can, so the table below stores
// a pointer to it. The pointer is only followed when createParameterLayout runs, which has to be
// after this string is constructed.
const juce::String assistStyle{"assist_style"};

// In these lists the position is the value: choice(slopes, 1) defaults to "12", not to 1. Saved
// state holds the index, so reordering texts changes what old sessions mean. Hosts automate the
// index scaled to 0..1, so appending shifts that too: index 1 of four sits at 1/3, of five at 1/4.
constexpr std::array<const char*, 4> slopes{"6", "12", "18", "24"};
// The order has to agree with the constants in ProcessingMode, where linearPhase is 2, the
// position of "Linear Phase".
constexpr std::array<const char*, 3> processingModes{"Zero Latency", "Natural Phase", "Linear Phase"};
constexpr std::array<const char*, 3> analyzerSpeeds{"Slow", "Medium", "Fast"};
// The index is the exponent of the rate factor: "4x" is index 2 and 1 << 2 is 4. Sizing the array
// from maxOversamplingChoice makes an extra text a compile error, while a missing one would leave
// a null pointer at the end.
constexpr std::array<const char*, maxOversamplingChoice + 1> oversamplingFactors{"Off", "2x", "4x", "8x"};
constexpr std::array<const char*, 3> preChainOrders{"Harmonics > Filters (default)", "Filters > Harmonics",
                                                    "Filters > Pre-EQ > Harmonics"};
constexpr std::array<const char*, 6> masterChainOrders{
    "Clipper > Harm > Comp (default)", "Clipper > Comp > Harm", "Harm > Clipper > Comp",
    "Harm > Comp > Clipper",           "Comp > Clipper > Harm", "Comp > Harm > Clipper"};
constexpr std::array<const char*, 2> assistStyles{"Clean", "Analog"};
// A band's own style list puts "Global" in front of the global styles.
constexpr std::array<const char*, 9> bandEqStyles{"Global",    "Clean",     "Tube",   "British", "American",
                                                  "Console E", "Console G", "Hybrid", "Auto-Q"};
// A view into the same texts, so a global style index is one less than the band index of the same
// style: "Tube" is 1 here and 2 in bandEqStyles. Code that compares the two has to allow for the
// shift.
constexpr auto eqStyles = std::span(bandEqStyles).subspan(1);
constexpr std::array<const char*, 9> tonalBalances{"Off",     "Rock",       "Modern",     "Country", "EDM",
                                                   "Hip-Hop", "Orchestral", "Bass-Heavy", "Vorelund"};
// The master default is given as MasterCompressor::Model::variMu, so the position of "Vari-Mu" has
// to equal that constant. The band list further down differs from this one at index 0.
constexpr std::array<const char*, 5> compressorModels{"Dual", "FET", "Opto", "VCA", "Vari-Mu"};
constexpr std::array<const char*, 5> harmonicsRegions{"Full", "Low", "Mid", "HiMid", "High"};
constexpr std::array<const char*, 3> stereoMidSide{"Stereo", "Mid", "Side"};
constexpr std::array<const char*, 2> tapeSpeeds{"15 ips", "30 ips"};
// BandDefaults::type is used directly as an index into this list, so the positions of the bell and
// the two shelves have to agree with vrl::dsp::BandType.
constexpr std::array<const char*, 6> bandTypes{"Bell", "High Shelf", "Low Shelf", "Notch", "Full", "Auto-Q"};
constexpr std::array<const char*, 3> spectralTargets{"Off", "Mix", "Vocal"};
// The default routing comes from BandPath::Zone::main, which is used as an index here, so this
// order is tied to the zone numbering.
constexpr std::array<const char*, 3> routings{"Pre", "Std", "Post"};
constexpr std::array<const char*, 5> bandCompressorModels{"Standard", "FET", "Opto", "VCA", "Vari-Mu"};

// Short names that keep the band default rows readable while the numbers stay owned by the DSP
// code.
constexpr int bell = vrl::dsp::BandType::bell, highShelf = vrl::dsp::BandType::highShelf,
              lowShelf = vrl::dsp::BandType::lowShelf;
constexpr int mainZone = BandPath::Zone::main;
constexpr int variMu = MasterCompressor::Model::variMu;
} // namespace

// A row's position is its host index, so inserting or moving a row renumbers everything after it.
// numGlobals has to change along with the rows: if it is larger than their count, the last records
// are filled with a null id, which createParameterLayout would dereference. A skew below 1 gives
// the low end more travel: HP Frequency at half travel is 20 + 1980 * 0.5^(1/0.3), about 216 Hz.
constinit const std::array<GlobalParam, numGlobals> globalParams{{
    {&ParamIds::activeBands, "Active Bands", integer(1, 22, 4)},
    {&ParamIds::outputGain, "Output Gain", floating(-24.0f, 24.0f, 0.1f, 0.0f)},
    {&ParamIds::inputGain, "Input Gain", floating(-24.0f, 24.0f, 0.1f, 0.0f)},
    {&ParamIds::analyzerOn, "Analyzer On", toggle(true)},
    {&ParamIds::hpEnabled, "HP Enabled", toggle(false)},
    {&ParamIds::hpFreq, "HP Frequency", floating(20.0f, 2000.0f, 0.1f, 20.0f).withSkew(0.3f)},
    {&ParamIds::hpSlope, "HP Slope", choice(slopes, 1)},
    {&ParamIds::hpQ, "HP Q", floating(0.5f, 2.0f, 0.01f, 0.7071f).withSkew(0.7f)},
    {&ParamIds::lpEnabled, "LP Enabled", toggle(false)},
    {&ParamIds::lpFreq, "LP Frequency", floating(200.0f, 20000.0f, 0.1f, 20000.0f).withSkew(0.4f)},
    {&ParamIds::lpSlope, "LP Slope", choice(slopes, 1)},
    {&ParamIds::lpQ, "LP Q", floating(0.5f, 2.0f, 0.01f, 0.7071f).withSkew(0.7f)},
    {&ParamIds::hpDelta, "HP Delta", toggle(false)},
    {&ParamIds::lpDelta, "LP Delta", toggle(false)},
    {&ParamIds::ihDelta, "IH Delta", toggle(false)},
    {&ParamIds::mhDelta, "MH Delta", toggle(false)},
    {&ParamIds::autoGain, "Auto Gain", toggle(false)},
    {&ParamIds::processingMode, "Processing Mode", choice(processingModes, 0)},
    {&ParamIds::analyzerRange, "Analyzer Range", floating(60.0f, 120.0f, 6.0f, 90.0f)},
    {&ParamIds::analyzerSpeed, "Analyzer Speed", choice(analyzerSpeeds, 1)},
    {&ParamIds::oversamplingMode, "Oversampling", choice(oversamplingFactors, 0)},
    {&ParamIds::preChainOrder, "Pre Chain Order", choice(preChainOrders, 0)},
    {&ParamIds::masterChainOrder, "Master Chain Order", choice(masterChainOrders, 0)},
    {&assistStyle, "Assistant Style", choice(assistStyles, 0)},
    {&ParamIds::globalEqStyle, "EQ Style", choice(eqStyles, 0)},
    {&ParamIds::tonalBalance, "Tonal Balance", choice(tonalBalances, 0)},
    {&ParamIds::multipeakEnabled, "Multi-Peak Enabled", toggle(false)},
    {&ParamIds::mcompOn, "Master Comp On", toggle(false)},
    {&ParamIds::mcompModel, "Master Comp Model", choice(compressorModels, variMu)},
    {&ParamIds::mcompLow, "Master Comp Low", floating(0.0f, 48.0f, 0.1f, 0.0f)},
    {&ParamIds::mcompHigh, "Master Comp High", floating(-48.0f, 0.0f, 0.1f, 0.0f)},
    {&ParamIds::mcompOutput, "Master Comp Output", floating(-24.0f, 24.0f, 0.1f, 0.0f)},
    {&ParamIds::mcompThr, "Master Comp Threshold", floating(0.0f, 48.0f, 0.1f, 0.0f)},
    {&ParamIds::mcompRatio, "Master Comp Ratio", floating(1.0f, 20.0f, 0.1f, 2.0f)},
    {&ParamIds::mcompAtk, "Master Comp Attack", floating(0.1f, 100.0f, 0.1f, 10.0f)},
    {&ParamIds::mcompRel, "Master Comp Release", floating(10.0f, 1000.0f, 1.0f, 150.0f)},
    {&ParamIds::mcompKnee, "Master Comp Knee", floating(0.0f, 24.0f, 0.1f, 6.0f)},
    {&ParamIds::mcompMakeup, "Master Comp Makeup", floating(0.0f, 24.0f, 0.1f, 0.0f)},
    {&ParamIds::mcompMix, "Master Comp Mix", floating(0.0f, 100.0f, 0.1f, 100.0f)},
    {&ParamIds::mcompSchp, "Master Comp SC HP", floating(29.0f, 185.0f, 1.0f, 29.0f)},
    {&ParamIds::mlimOn, "Master Lim On", toggle(false)},
    {&ParamIds::mlimCeiling, "Master Lim Ceiling", floating(-3.0f, 0.0f, 0.1f, 0.0f)},
    {&ParamIds::mlimThresh, "Master Lim Thresh", floating(-20.0f, 0.0f, 0.1f, 0.0f)},
    {&ParamIds::mlimTp, "Master Lim True Peak", toggle(false)},
    {&ParamIds::mclipOn, "Master Clip On", toggle(false)},
    {&ParamIds::mclipDrive, "Master Clip (unused)", floating(0.1f, 10.0f, 0.1f, 2.0f)},
    {&ParamIds::mclipCeiling, "Master Clip Ceiling", floating(-48.0f, 0.0f, 0.1f, -0.1f)},
    {&ParamIds::mclipSoft, "Master Clip Soft", floating(0.0f, 100.0f, 1.0f, 50.0f)},
    {&ParamIds::spaceOn, "Space On", toggle(false)},
    {&ParamIds::spaceWidth, "Space Width", floating(0.0f, 200.0f, 0.1f, 100.0f)},
    {&ParamIds::spaceMonoHz, "Space Mono Below", floating(19.0f, 300.0f, 1.0f, 150.0f).withSkew(0.4f)},
    {&ParamIds::spaceStz, "Space Stereoize", floating(0.0f, 100.0f, 0.1f, 0.0f)},
    {&ParamIds::spaceSize, "Space Size", floating(5.0f, 30.0f, 0.1f, 12.0f)},
    {&ParamIds::spaceWidthHz, "Space Width Up To", floating(500.0f, 20000.0f, 1.0f, 20000.0f).withSkew(0.3f)},
    {&ParamIds::tapeOn, "Tape On", toggle(false)},
    {&ParamIds::tapeDrive, "Tape Drive", floating(-12.0f, 12.0f, 0.1f, -6.0f)},
    {&ParamIds::tapeSpeed, "Tape Speed", choice(tapeSpeeds, 0)},
    {&ParamIds::tapeMix, "Tape Mix", floating(0.0f, 100.0f, 0.1f, 100.0f)},
    {&ParamIds::tapeAuto, "Tape Auto Gain", toggle(true)},
    {&ParamIds::tapeDepth, "Tape Depth", floating(0.0f, 200.0f, 0.1f, 100.0f)},
    {&ParamIds::mgateOn, "Gate On", toggle(false)},
    {&ParamIds::mgateThresh, "Gate Threshold", floating(-80.0f, 0.0f, 0.1f, -43.0f)},
    {&ParamIds::mgateHysteresis, "Gate Hysteresis", floating(0.0f, 20.0f, 0.1f, 3.0f)},
    {&ParamIds::mgateRange, "Gate Range", floating(-80.0f, 0.0f, 0.1f, -40.0f)},
    {&ParamIds::mgateAttack, "Gate Attack", floating(0.1f, 50.0f, 0.1f, 1.0f)},
    {&ParamIds::mgateHold, "Gate Hold", floating(0.0f, 500.0f, 1.0f, 50.0f)},
    {&ParamIds::mgateRelease, "Gate Release", floating(10.0f, 2000.0f, 1.0f, 150.0f)},
    {&ParamIds::mgateRatio, "Gate Ratio", floating(1.0f, 20.0f, 0.1f, 8.0f)},
    {&ParamIds::mgateDbOn, "Gate DeBleed", toggle(false)},
    {&ParamIds::mgateDbAtk, "Gate DeBleed AtkWin", floating(1.0f, 2000.0f, 1.0f, 250.0f).withSkew(0.3f)},
    {&ParamIds::mgateDbThresh, "Gate DeBleed Thresh", floating(-70.0f, 0.0f, 0.1f, -8.0f)},
    {&ParamIds::mharmOn, "Master Harm On", toggle(false)},
    {&ParamIds::mharmWarmth, "Master Harm Warmth", floating(0.0f, 1.0f, 0.01f, 0.0f)},
    {&ParamIds::mharmEdge, "Master Harm Edge", floating(0.0f, 1.0f, 0.01f, 0.0f)},
    {&ParamIds::mharmMix, "Master Harm Mix", floating(0.0f, 1.0f, 0.01f, 1.0f)},
    {&ParamIds::mharmWarmthFilter, "Harm W Filter", choice(harmonicsRegions, 0)},
    {&ParamIds::mharmEdgeFilter, "Harm E Filter", choice(harmonicsRegions, 0)},
    {&ParamIds::mharmWarmthMs, "Harm W Route", choice(stereoMidSide, 0)},
    {&ParamIds::mharmEdgeMs, "Harm E Route", choice(stereoMidSide, 0)},
    {&ParamIds::mharmWarmthThd, "Harm W THD", floating(0.0f, 1.0f, 0.01f, 1.0f)},
    {&ParamIds::mharmEdgeThd, "Harm E THD", floating(0.0f, 1.0f, 0.01f, 1.0f)},
    {&ParamIds::mharmBalance, "Harm Balance", floating(0.0f, 1.0f, 0.01f, 0.5f)},
    {&ParamIds::mharmHardclip, "Harm Hard Clip", toggle(false)},
    {&ParamIds::ihOn, "InHarm On", toggle(false)},
}};

// The frequency row takes its range and default from the zone table below.
constinit const std::array<ZoneParam, numZoneParams> zoneParams{{
    {ihFreqId, " Freq", floating(0.0f, 1.0f, 1.0f, 0.0f).withSkew(0.5f), true},
    {ihDriveId, " Drive", floating(0.0f, 1.0f, 0.01f, 0.0f)},
    {ihMixId, " Mix", floating(0.0f, 1.0f, 0.01f, 1.0f)},
    {ihMsId, " Route", choice(stereoMidSide, 0)},
}};

// Indexed by zone number, in the order createParameterLayout counts zones. Neighbouring ranges
// overlap, so the first two zones can both be set anywhere from 200 to 800 Hz; nothing here keeps
// the zones in ascending order.
constinit const std::array<ZoneFrequency, numZones> zoneFrequencies{{
    {60.0f, 800.0f, 250.0f},
    {200.0f, 3000.0f, 800.0f},
    {1000.0f, 10000.0f, 3500.0f},
    {3000.0f, 16000.0f, 8000.0f},
}};

// One row per band parameter, repeated for each band. Rows with a PerBand tag carry a placeholder
// default that specFor replaces; for the frequency row it is 0, below the 20 Hz minimum, so
// defaults have to be read through specFor and not from the row. The row order is separate from
// the slot order the processor uses for its cached pointers.
constinit const std::array<BandParam, numBandParams> bandParamTable{{
    {bandEnabledId, toggle(true)},
    {bandFreqId, floating(20.0f, 20000.0f, 0.1f, 0.0f).withSkew(0.25f), PerBand::frequency},
    {bandGainId, floating(-18.0f, 18.0f, 0.1f, 0.0f)},
    {bandQId, floating(0.1f, 10.0f, 0.01f, 0.0f).withSkew(0.5f), PerBand::q},
    {bandTypeId, choice(bandTypes, 0), PerBand::type},
    {bandEqStyleId, choice(bandEqStyles, 0)},
    {bandQOverrideId, toggle(false)},
    {bandTypeOverrideId, toggle(false)},
    {bandSpectralId, toggle(false)},
    {bandSpectDensId, floating(0.0f, 1.0f, 0.01f, 0.5f)},
    {bandSpectTiltId, toggle(true)},
    {bandSpectAutoId, toggle(true)},
    {bandMultiModeId, toggle(false)},
    {bandMultiThreshId, floating(-12.0f, 0.0f, 0.1f, 0.0f)},
    {bandMultiAggId, floating(0.0f, 10.0f, 0.1f, 1.0f)},
    {bandMultiBlendId, floating(0.0f, 1.0f, 0.01f, 0.5f)},
    {bandSpecDepthId, floating(0.0f, 18.0f, 0.1f, 1.5f).withText(TextRule::cutDepth)},
    {bandSpecSharpId, floating(0.0f, 10.0f, 0.1f, 10.0f)},
    {bandSpecSelId, floating(0.0f, 20.0f, 0.1f, 6.0f)},
    {bandSpecAtkId, floating(0.5f, 100.0f, 0.1f, 10.0f).withSkew(0.4f)},
    {bandSpecRelId, floating(5.0f, 1000.0f, 1.0f, 200.0f).withSkew(0.4f)},
    {bandSpecTiltDbId, floating(-3.0f, 3.0f, 0.1f, 0.0f)},
    {bandSpecTargetId, choice(spectralTargets, 0)},
    {bandSoloId, toggle(false)},
    {bandSidechainId, toggle(false)},
    {bandRoutingId, choice(routings, mainZone)},
    {bandZoneOrderId, floating(0.0f, 64.0f, 1.0f, 0.0f), PerBand::zoneOrder},
    {bandMsModeId, choice(stereoMidSide, 0)},
    {bandDynOnId, toggle(false)},
    {bandThreshId, floating(-60.0f, 0.0f, 0.1f, 0.0f)},
    {bandRatioId, floating(1.0f, 10.0f, 0.1f, 2.0f).withSkew(0.5f)},
    {bandAttackId, floating(0.1f, 200.0f, 0.1f, 10.0f).withSkew(0.5f)},
    {bandReleaseId, floating(1.0f, 2000.0f, 1.0f, 100.0f).withSkew(0.5f)},
    {bandDynRangeId, floating(0.0f, 18.0f, 0.1f, 3.0f)},
    {bandDynMakeupId, floating(-12.0f, 24.0f, 0.1f, 0.0f)},
    {bandSpecThreshId, floating(-60.0f, 0.0f, 0.1f, 0.0f)},
    {bandDynBoostId, toggle(false)},
    {bandLookaheadId, floating(0.0f, 20.0f, 0.1f, 0.0f)},
    {bandCompModelId, choice(bandCompressorModels, 0)},
}};

// A new instance uses the first four: low shelf, two bells and a high shelf.
constinit const std::array<BandDefaults, numBands> bandDefaults{{
    {100.0f, 0.707f, lowShelf},    {500.0f, 0.5f, bell},     {3000.0f, 1.2f, bell},
    {10000.0f, 0.707f, highShelf}, {200.0f, 0.707f, bell},   {800.0f, 0.707f, bell},
    {5000.0f, 0.707f, bell},       {16000.0f, 0.707f, bell}, {1500.0f, 0.707f, bell},
    {7000.0f, 0.707f, bell},       {60.0f, 0.707f, bell},    {1200.0f, 0.707f, bell},
    {4500.0f, 0.707f, bell},       {18000.0f, 0.707f, bell}, {150.0f, 0.707f, bell},
    {2500.0f, 0.707f, bell},       {6000.0f, 0.707f, bell},  {250.0f, 0.707f, bell},
    {900.0f, 0.707f, bell},        {3500.0f, 0.707f, bell},  {8000.0f, 0.707f, bell},
    {12000.0f, 0.707f, bell},
}};

// Gives the row's Spec as it applies to one zone. The zone is used as an index without a check, so
// it has to lie in 0..numZones - 1.
Spec specFor(const ZoneParam& param, int zone)
{
    // The other zone rows are the same in every zone and need no lookup.
    if (!param.zoneFrequency)
        return param.spec;
    const auto& range = zoneFrequencies[(size_t)zone];
    // Step and skew stay those of the row; only the limits and the default change. Zone 1 turns
    // the 0..1 frequency row into 200..3000 Hz with a default of 800 Hz.
    return param.spec.withRange(range.minimumHz, range.maximumHz, range.defaultHz);
}

// Same idea for bands, but here only the default varies, so every band shares one range. The band
// counts from 0 and is not checked; band 3 gives a frequency default of 10000 Hz and a high shelf
// type.
Spec specFor(const BandParam& param, int band)
{
    const auto& defaults = bandDefaults[(size_t)band];
    switch (param.perBand)
    {
    case PerBand::frequency:
        return param.spec.withDefault(defaults.frequencyHz);
    case PerBand::q:
        return param.spec.withDefault(defaults.q);
    case PerBand::type:
        // Spec keeps every default as a float, so the type index is converted here and cast back
        // to int in makeParameter; small whole numbers survive this exactly.
        return param.spec.withDefault((float)defaults.type);
    case PerBand::zoneOrder:
        // Each band starts with its own index as its order, which gives the 22 bands distinct
        // values from 0 to 21, inside the row's 0..64 range.
        return param.spec.withDefault((float)band);
    case PerBand::none:
        break;
    }
    return param.spec;
}

// Finds the suffix by comparing function pointers: the position of the builder in
// bandParamIdBuilders is also the position of its text in bandParamDisplaySuffixes. The two tables
// have to stay aligned, and a builder listed twice would give the first match.
const char* displaySuffixOf(BandIdBuilder builder)
{
    for (size_t i = 0; i < bandParamIdBuilders.size(); ++i)
        if (bandParamIdBuilders[i] == builder)
            return bandParamDisplaySuffixes[i];
    // Reached when a row of bandParamTable uses a builder that is absent from the builder table.
    // Debug builds stop here; release builds go on with a name that lacks its suffix.
    jassertfalse;
    return "";
}

juce::String cutDepthToText(float depthDb)
{
    // Written as a negated test so that NaN, for which every comparison is false, takes this
    // branch along with zero and negative depths.
    if (!(depthDb > 0.0f))
        return "0.0 dB";
    return NumberText::decimals(-depthDb, 1) + " dB";
}

// Reverses cutDepthToText and accepts what a user may type: leading spaces, either sign and
// trailing text such as a unit. "-1.5 dB", "1.5" and "+1.5" all give 1.5. The result is not
// limited to the parameter's range, so "80" gives 80.
float cutDepthFromText(const juce::String& text)
{
    // Only a plain decimal number counts, so words such as "nan" or "inf" read as no number at all.
    const auto trimmed = text.trimStart();
    const auto isDigit = [&trimmed](int i) { return juce::CharacterFunctions::isDigit(trimmed[i]); };

    // end moves past the characters that belong to the number. It cannot run beyond the text,
    // because it only steps over a character it has just matched and the terminating null matches
    // none of the tests. For "-1.5 dB" it stops at 4, on the space.
    int end = 0;
    if (trimmed[end] == '-' || trimmed[end] == '+')
        ++end;
    bool hasDigits = false;
    for (; isDigit(end); ++end)
        hasDigits = true;
    // Digits may stand on either side of the point, so ".5" and "5." both count, while a lone "."
    // leaves hasDigits false. A decimal comma ends the number: "1,5" reads as 1.
    if (trimmed[end] == '.')
        for (++end; isDigit(end); ++end)
            hasDigits = true;
    if (!hasDigits)
        return 0.0f;

    // An exponent is taken only if a digit follows it, which is why a separate index looks ahead
    // before end moves. "2e1" gives 20, while in "3e" or "3 extra" the number ends after the 3.
    if (trimmed[end] == 'e' || trimmed[end] == 'E')
    {
        int exponent = end + 1;
        if (trimmed[exponent] == '-' || trimmed[exponent] == '+')
            ++exponent;
        if (isDigit(exponent))
        {
            while (isDigit(exponent))
                ++exponent;
            end = exponent;
        }
    }
    // The sign is dropped because a depth is shown as a negative level but stored as a positive
    // amount.
    return std::abs((float)trimmed.substring(0, end).getDoubleValue());
}
} // namespace ParamTable

namespace
{
// Creates the JUCE parameter for one finished Spec; the caller has already applied the zone or
// band values. Each kind but floating returns from inside the switch.
std::unique_ptr<juce::RangedAudioParameter> makeParameter(const juce::String& id, const juce::String& name,
                                                          const ParamTable::Spec& spec)
{
    using ParamTable::Kind;
    const juce::ParameterID parameterId{id, 0};

    switch (spec.kind)
    {
    case Kind::integer:
        // The Spec's floats came from ints in integer(), so these casts lose nothing.
        return std::make_unique<juce::AudioParameterInt>(parameterId, name, (int)spec.minimum,
                                                         (int)spec.maximum, (int)spec.defaultValue);
    case Kind::toggle:
        // A switch's default is stored as exactly 0 or 1; comparing with the midpoint avoids an
        // exact float comparison.
        return std::make_unique<juce::AudioParameterBool>(parameterId, name, spec.defaultValue > 0.5f);
    case Kind::choice:
    {
        // JUCE wants its own string list, so the static texts are copied. The parameter's range
        // follows from their number, and the minimum and maximum in the Spec are not used here.
        juce::StringArray texts;
        for (const auto* text : spec.choices)
            texts.add(text);
        return std::make_unique<juce::AudioParameterChoice>(parameterId, name, texts, (int)spec.defaultValue);
    }
    case Kind::floating:
        break;
    }

    auto attributes = juce::AudioParameterFloatAttributes{};
    // Parameters with the standard rule keep the default attributes and so JUCE's own number text.
    // Both directions are replaced together, since a typed "-1.5 dB" would otherwise be read as a
    // negative depth.
    if (spec.text == ParamTable::TextRule::cutDepth)
        attributes =
            attributes.withStringFromValueFunction([](float v, int) { return ParamTable::cutDepthToText(v); })
                .withValueFromStringFunction(ParamTable::cutDepthFromText);
    // The range snaps values to steps counted from the minimum: Analyzer Range, 60 to 120 in steps
    // of 6, has its default 90 five steps up.
    return std::make_unique<juce::AudioParameterFloat>(
        parameterId, name, juce::NormalisableRange<float>{spec.minimum, spec.maximum, spec.step, spec.skew},
        spec.defaultValue, attributes);
}
} // namespace

// Builds the whole list in host order. Globals take indices 0 to 83, a zone parameter 84 + zone *
// 4 + row, a band parameter 100 + band * 39 + row; the frequency (row 1) of band index 2 is 100 +
// 78 + 1 = 179.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace ParamTable;
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.reserve((size_t)numParameters);

    for (const auto& param : globalParams)
        parameters.push_back(makeParameter(*param.id, param.name, param.spec));

    // The zone is the outer loop, so all parameters of one zone are neighbours in the host's list.
    // Swapping the loops would change their indices.
    for (int zone = 0; zone < numZones; ++zone)
        for (const auto& param : zoneParams)
            parameters.push_back(makeParameter(param.id(zone),
                                               juce::String(ihZoneNames[(size_t)zone]) + param.nameSuffix,
                                               specFor(param, zone)));

    // Ids are built from the zero-based band, while the displayed name counts from 1: band index 0
    // appears as "Band 1".
    for (int band = 0; band < numBands; ++band)
        for (const auto& param : bandParamTable)
            parameters.push_back(makeParameter(param.id(band),
                                               "Band " + juce::String(band + 1) + displaySuffixOf(param.id),
                                               specFor(param, band)));

    // The layout's iterator constructor moves the pointers out of the vector, so ownership passes
    // to the layout and the vector is left with empty pointers.
    return {parameters.begin(), parameters.end()};
}
