/*
 * Compares the curve the EQ display draws with the response measured from the processor itself,
 * and checks the display's axis, band numbers and readout text. The comparison tests set
 * parameters on a processor, measure its response at the frequencies of chosen pixel columns, then
 * rebuild the curve and compare it column by column in decibels. The order matters: the display
 * needs its bounds before a column has a frequency, and the curve follows the sample rate the
 * processor was prepared with, so it is rebuilt after the measurement. The remaining tests look at
 * the display alone, through its curve, its hash and its coordinate functions.
 */
#include "EQDisplayFixture.h"
#include "core/ParameterLayout.h"

#include <string>

using namespace eqdisplay_test;
using vrl::dsp::BandType;

namespace
{
// The hand-written cases fill this by position, so the order of the fields is part of their
// meaning. Moving a field, or adding one in the middle, would quietly give those cases other
// settings wherever the types still convert.
struct BandCase
{
    std::string name;
    int type = BandType::bell;
    int styleChoice = 1; // the band's own list: 0 "Global", 1 "Clean" ...
    float gainDb = 0.0f;
    float makeupDb = 0.0f;
    float q = 0.707f;
    float hz = 1000.0f;
    bool dynamic = false;
    bool qOverride = false;
    // Counted without the "Global" entry, going by the case names: British is 2 here and 3 in the
    // band's own list.
    int globalStyle = 0;
    double sampleRate = 48000.0;
    // An index and not a factor: the 2x case passes 1.
    int oversampling = 0;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const BandCase& c, std::ostream* os)
{
    *os << c.name;
}

// Six types by eight styles by two gains make 96 cases, and the hand-written ones add 14. The
// names become test names, so each must be unique and hold only letters, digits and underscores.
std::vector<BandCase> bandCases()
{
    std::vector<BandCase> cases;
    // Indexed by the BandType value, as are the centre frequencies below. Both need an entry for
    // each type up to autoQ, in the same order, or the loop reads the wrong one or runs past the
    // end.
    const char* typeNames[] = {"Bell", "HighShelf", "LowShelf", "Notch", "Full", "AutoQ"};
    const char* styleNames[] = {"Global",   "Clean",    "Tube",   "British",   "American",
                                "ConsoleE", "ConsoleG", "Hybrid", "AutoQStyle"};
    const float centres[] = {1000.0f, 4000.0f, 150.0f, 2500.0f, 1000.0f, 700.0f};
    // Style 0, "Global", is left out of the grid because it has no sound of its own; it gets a
    // separate case below.
    for (int type = 0; type <= BandType::autoQ; ++type)
        for (int style = 1; style <= 8; ++style)
            for (const float gain : {-9.0f, 7.5f})
            {
                BandCase c;
                c.name =
                    std::string(typeNames[type]) + "_" + styleNames[style] + (gain < 0 ? "_cut" : "_boost");
                c.type = type;
                c.styleChoice = style;
                c.gainDb = gain;
                // A Full band plays its make-up and not its gain, so the value goes into both.
                // With the gain alone, the cut and the boost case would test the same flat band.
                c.makeupDb = type == BandType::full ? gain : 0.0f;
                c.hz = centres[type];
                c.q = 1.3f;
                cases.push_back(c);
            }

    // The global style stands in for "Global"; Hybrid resolves by frequency.
    cases.push_back({"Bell_GlobalBritish", BandType::bell, 0, -6.0f, 0, 1.0f, 800.0f, false, false, 2});
    // The grid's highest centre is 4 kHz, so this case takes Hybrid's choice by frequency further
    // up, to 9 kHz.
    cases.push_back({"Bell_HybridHigh", BandType::bell, 7, 6.0f, 0, 1.0f, 9000.0f});
    // What is played, whatever the other parameters say: a Full band at its make-up, a notch as a cut,
    // a dynamic band with its make-up and an Auto-Q band's Q from its own gain.
    cases.push_back({"Full_PlaysMakeupNotGain", BandType::full, 1, 6.0f, -4.0f});
    cases.push_back({"Full_DynamicPlaysMakeup", BandType::full, 1, 6.0f, 3.0f, 0.707f, 1000.0f, true});
    // The gain is +12 dB on purpose: both the curve and the processor have to turn it into a cut.
    cases.push_back({"Notch_PositiveGainCuts", BandType::notch, 1, 12.0f, 0, 0.1f, 3000.0f});
    cases.push_back({"Notch_WidestQ", BandType::notch, 1, -15.0f, 0, 10.0f, 3000.0f});
    cases.push_back({"Bell_DynamicWithMakeup", BandType::bell, 1, -6.0f, 4.0f, 2.0f, 2000.0f, true});
    cases.push_back({"AutoQ_DynamicWithMakeup", BandType::autoQ, 1, -9.0f, 6.0f, 1.0f, 2000.0f, true});
    cases.push_back({"LowShelf_DynamicAmericanCut", BandType::lowShelf, 4, -8.0f, 2.0f, 1.0f, 200.0f, true});
    // The last two values are dynamic and qOverride, so this band is static with its Q taken over
    // by hand.
    cases.push_back({"AutoQ_QOverride", BandType::autoQ, 3, 9.0f, 0, 3.0f, 1500.0f, false, true});
    cases.push_back({"Bell_QOverrideIgnoresStyle", BandType::bell, 2, 9.0f, 0, 4.0f, 1500.0f, false, true});
    cases.push_back(
        {"HighShelf_At96k", BandType::highShelf, 5, -10.0f, 0, 0.8f, 12000.0f, false, false, 0, 96000.0});
    cases.push_back(
        {"Bell_High_At44k", BandType::bell, 1, 9.0f, 0, 2.0f, 15000.0f, false, false, 0, 44100.0});
    // The same bell as in the case before, with only the oversampling changed. At 44.1 kHz its 15
    // kHz centre is not far from the 22.05 kHz Nyquist limit, where a digital filter's shape
    // depends strongly on the rate, so a curve designed for the wrong rate would show.
    cases.push_back(
        {"Bell_High_Oversampled2x", BandType::bell, 1, 9.0f, 0, 2.0f, 15000.0f, false, false, 0, 44100.0, 1});
    return cases;
}

class CurveMatchesProcessor : public ::testing::TestWithParam<BandCase>
{
};

// The drawn curve is what the processor plays in "Zero Latency": the same band rule, styles and
// filter design, at the rate the bands run at.
TEST_P(CurveMatchesProcessor, WithinATenthOfADecibel)
{
    const BandCase& c = GetParam();
    VorelundAudioProcessor p;
    set(p, ParamIds::activeBands, 1);
    set(p, bandTypeId(0), (float)c.type);
    set(p, bandEqStyleId(0), (float)c.styleChoice);
    set(p, ParamIds::globalEqStyle, (float)c.globalStyle);
    set(p, bandGainId(0), c.gainDb);
    set(p, bandDynMakeupId(0), c.makeupDb);
    set(p, bandQId(0), c.q);
    set(p, bandFreqId(0), c.hz);
    set(p, bandDynOnId(0), c.dynamic ? 1.0f : 0.0f);
    set(p, bandQOverrideId(0), c.qOverride ? 1.0f : 0.0f);
    set(p, ParamIds::oversamplingMode, (float)c.oversampling);

    // Filled together, so entry k of one is the frequency of the column in entry k of the other.
    std::vector<double> hz;
    std::vector<int> columns;
    EQDisplay display(p);
    // The frequency axis spans the display's width, so the bounds must be set before the first
    // xToFrequency call.
    display.setBounds(0, 0, displayWidth, displayHeight);
    for (int x = 0; x < displayWidth; x += 8)
    {
        columns.push_back(x);
        hz.push_back(display.xToFrequency((float)x));
    }
    // A dynamic band stays at rest below its threshold, so a quiet impulse measures its static part.
    const auto measured = processorResponseDb(p, c.sampleRate, hz, c.dynamic ? 1.0e-4f : 0.5f);
    // Matches the activeBands value given to the processor, so the curve counts the same bands
    // that were measured.
    display.bandCount = 1;
    display.rebuildCurve();

    const auto& curve = display.getCurveDb();
    ASSERT_EQ((int)curve.size(), displayWidth);
    double worst = 0.0;
    for (size_t k = 0; k < columns.size(); ++k)
    {
        // Deep in a notch a minute difference in level is a large one in decibels: -50 dB is an
        // amplitude of about 0.003. Such columns are left out of both the check and the worst
        // error.
        if (measured[k] < -50.0)
            continue;
        const double error = std::fabs(curve[(size_t)columns[k]] - measured[k]);
        worst = std::max(worst, error);
        EXPECT_LT(error, 0.1) << c.name << " at " << hz[k] << " Hz: drawn " << curve[(size_t)columns[k]]
                              << " dB, played " << measured[k] << " dB";
    }
    // Puts the largest error into the test report, so that a drift towards the 0.1 dB limit can be
    // seen while the test still passes.
    RecordProperty("worstErrorDb", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(EveryShapeAndStyle, CurveMatchesProcessor, ::testing::ValuesIn(bandCases()),
                         [](const auto& tested) { return tested.param.name; });

// One high-pass or low-pass setting; highPass picks which of the two sets of parameters the values
// go to, and the other filter keeps its defaults.
struct FilterCase
{
    std::string name;
    bool highPass;
    float hz;
    // An index and not decibels: the cases named 6, 12, 18 and 24 pass 0, 1, 2 and 3.
    int slope;
    float q;
    double sampleRate;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

// A class of its own because a parameterised fixture has a single parameter type, and these cases
// are not BandCases.
class FilterCurveMatchesProcessor : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(FilterCurveMatchesProcessor, WithinATenthOfADecibel)
{
    const FilterCase& c = GetParam();
    VorelundAudioProcessor p;
    set(p, ParamIds::activeBands, 1);
    set(p, c.highPass ? ParamIds::hpEnabled : ParamIds::lpEnabled, 1.0f);
    set(p, c.highPass ? ParamIds::hpFreq : ParamIds::lpFreq, c.hz);
    set(p, c.highPass ? ParamIds::hpSlope : ParamIds::lpSlope, (float)c.slope);
    set(p, c.highPass ? ParamIds::hpQ : ParamIds::lpQ, c.q);

    EQDisplay display(p);
    display.setBounds(0, 0, displayWidth, displayHeight);
    std::vector<double> hz;
    for (int x = 0; x < displayWidth; x += 8)
        hz.push_back(display.xToFrequency((float)x));
    const auto measured = processorResponseDb(p, c.sampleRate, hz, 0.5f);
    display.bandCount = 1;
    display.rebuildCurve();

    for (size_t k = 0; k < hz.size(); ++k)
    {
        // A steep filter soon leaves the range that can be compared: at 24 dB per octave, a 500 Hz
        // high-pass is some 111 dB down at 20 Hz, while the curve stops at -60 dB.
        if (measured[k] < -50.0)
            continue;
        // The frequencies were taken from every eighth column, so entry 10 belongs to column 80.
        // This factor and the loop's step have to change together.
        EXPECT_NEAR(display.getCurveDb()[k * 8], measured[k], 0.1) << c.name << " at " << hz[k] << " Hz";
    }
}

// The last case asks for 20 kHz at a sample rate of 32 kHz, above the 16 kHz Nyquist limit, so the
// curve has to limit the cutoff just as the processor does.
INSTANTIATE_TEST_SUITE_P(EverySlope, FilterCurveMatchesProcessor,
                         ::testing::Values(FilterCase{"HighPass6", true, 120.0f, 0, 0.7071f, 48000.0},
                                           FilterCase{"HighPass12Resonant", true, 300.0f, 1, 2.0f, 48000.0},
                                           FilterCase{"HighPass18", true, 80.0f, 2, 0.9f, 44100.0},
                                           FilterCase{"HighPass24", true, 500.0f, 3, 0.6f, 48000.0},
                                           FilterCase{"LowPass6", false, 5000.0f, 0, 0.7071f, 48000.0},
                                           FilterCase{"LowPass12", false, 8000.0f, 1, 1.5f, 48000.0},
                                           FilterCase{"LowPass18", false, 3000.0f, 2, 0.7071f, 96000.0},
                                           FilterCase{"LowPass24AboveNyquistClamp", false, 20000.0f, 3,
                                                      0.7071f, 32000.0}),
                         [](const auto& tested) { return tested.param.name; });

// In the phase-linear modes the static bands play through 512 taps, which cannot resolve a low bell:
// the curve shows what they play, not the biquad they were set as. A dynamic band keeps its own
// processor and is drawn as in every mode.
TEST(PhaseLinearCurve, DrawsWhatTheFilterPlays)
{
    struct Case
    {
        const char* name;
        int type;
        float hz, gainDb, q;
        bool dynamic;
    };
    const Case cases[] = {
        {"low bell", BandType::bell, 60.0f, 6.0f, 1.0f, false},
        {"high shelf", BandType::highShelf, 9000.0f, -6.0f, 0.707f, false},
        {"low shelf and a dynamic bell", BandType::lowShelf, 120.0f, 5.0f, 0.707f, true},
    };
    for (const int mode : {ProcessingMode::naturalPhase, ProcessingMode::linearPhase})
        for (const auto& c : cases)
        {
            // A new processor for each of the six mode and case pairs, so that no setting carries
            // over from one to the next.
            VorelundAudioProcessor p;
            set(p, ParamIds::activeBands, c.dynamic ? 2.0f : 1.0f);
            set(p, ParamIds::processingMode, (float)mode);
            set(p, bandTypeId(0), (float)c.type);
            set(p, bandFreqId(0), c.hz);
            set(p, bandGainId(0), c.gainDb);
            set(p, bandQId(0), c.q);
            // The second band sits at 2 kHz, far above the 120 Hz shelf, so an error in either
            // band shows in its own part of the curve.
            if (c.dynamic)
            {
                set(p, bandTypeId(1), (float)BandType::bell);
                set(p, bandFreqId(1), 2000.0f);
                set(p, bandGainId(1), -6.0f);
                set(p, bandQId(1), 2.0f);
                set(p, bandDynOnId(1), 1.0f);
            }

            EQDisplay display(p);
            display.setBounds(0, 0, displayWidth, displayHeight);
            std::vector<double> hz;
            for (int x = 0; x < displayWidth; x += 4)
                hz.push_back(display.xToFrequency((float)x));
            // Quiet enough that the dynamic band rests below its threshold.
            const auto measured = processorResponseDb(p, 48000.0, hz, c.dynamic ? 1.0e-4f : 0.5f);
            display.bandCount = c.dynamic ? 2 : 1;
            display.rebuildCurve();

            // The axis starts at 20 Hz, so the range check at most drops an edge column that
            // rounding puts slightly outside. No floor is needed here, as these bells and shelves
            // stay within a few decibels of zero.
            for (size_t k = 0; k < hz.size(); ++k)
                if (hz[k] >= 20.0 && hz[k] <= 20000.0)
                {
                    // Every fourth column was measured here, hence the factor of 4.
                    EXPECT_NEAR(display.getCurveDb()[k * 4], measured[k], 0.1)
                        << c.name << ", mode " << mode << ", at " << hz[k] << " Hz";
                }
        }
}

// Natural Phase plays each run of static bands between band processors (or the input harmonics)
// as a filter of its own, each truncated to 512 taps: the curve multiplies those filters, not one
// designed from all the static bands.
TEST(PhaseLinearCurve, NaturalPhaseDrawsEachRunAsItsOwnFilter)
{
    struct Case
    {
        const char* name;
        bool harmonicsBetween;
    };
    for (const auto& c : {Case{"a dynamic bell between two low bells", false},
                          Case{"the input harmonics between the pre-EQ zone and the main zone", true}})
    {
        VorelundAudioProcessor p;
        set(p, ParamIds::activeBands, 3.0f);
        set(p, ParamIds::processingMode, (float)ProcessingMode::naturalPhase);
        // The bells at 60 and 45 Hz overlap and pull in opposite directions, +6 and -5 dB. Both
        // are too low for 512 taps to resolve, so cutting each filter short by itself gives
        // another result than one filter for their sum, and the two ways of drawing can be told
        // apart.
        const float hz[] = {60.0f, 2000.0f, 45.0f}, gainDb[] = {6.0f, -6.0f, -5.0f};
        for (int b = 0; b < 3; ++b)
        {
            set(p, bandTypeId(b), (float)BandType::bell);
            set(p, bandFreqId(b), hz[b]);
            set(p, bandGainId(b), gainDb[b]);
            set(p, bandQId(b), 1.0f);
            set(p, bandZoneOrderId(b), (float)b + 1.0f);
        }
        // Two ways to split the same three bands. With the harmonics, the 60 Hz bell moves to the
        // pre-EQ zone and the 2 kHz bell stays static; otherwise the 2 kHz bell turns dynamic and
        // stands between the two low ones.
        if (c.harmonicsBetween)
        {
            set(p, bandRoutingId(0), 0.0f); // pre-EQ
            set(p, ParamIds::preChainOrder, 2.0f);
            set(p, ParamIds::ihOn, 1.0f); // no drive: it passes the sound, yet splits the filter
        }
        else
        {
            set(p, bandDynOnId(1), 1.0f);
        }

        EQDisplay display(p);
        display.setBounds(0, 0, displayWidth, displayHeight);
        display.zoneMode = c.harmonicsBetween; // the view of every zone, where the pre-EQ band shows
        std::vector<double> frequencies;
        for (int x = 0; x < displayWidth; x += 4)
            frequencies.push_back(display.xToFrequency((float)x));
        // Quiet enough that the dynamic band rests below its threshold.
        const auto measured = processorResponseDb(p, 48000.0, frequencies, 1.0e-4f);
        display.bandCount = 3;
        display.rebuildCurve();

        for (size_t k = 0; k < frequencies.size(); ++k)
            if (frequencies[k] >= 20.0 && frequencies[k] <= 20000.0)
            {
                EXPECT_NEAR(display.getCurveDb()[k * 4], measured[k], 0.1)
                    << c.name << ", at " << frequencies[k] << " Hz";
            }
    }
}

// Holds one processor and one display for tests that change a setting, rebuild and look again. The
// display is declared second because it is built from the processor and must be destroyed before
// it.
class CurveUpdate : public ::testing::Test
{
protected:
    VorelundAudioProcessor p;
    EQDisplay display{p};

    void SetUp() override { display.setBounds(0, 0, displayWidth, displayHeight); }
};

TEST_F(CurveUpdate, NothingShownIsFlat)
{
    set(p, bandGainId(0), 6.0f);
    set(p, bandEnabledId(0), 0.0f);
    display.rebuildCurve();
    // Checked first, because an empty curve would pass the loop below without a single comparison.
    ASSERT_EQ((int)display.getCurveDb().size(), displayWidth);
    for (const float v : display.getCurveDb())
        ASSERT_NEAR(v, 0.0f, 1e-4f);
}

// Only what reaches a coefficient rebuilds the curve: a disabled band's gain does not, its enabling,
// a new sample rate or a width does, a height does not.
TEST_F(CurveUpdate, HashFollowsWhatIsPlayed)
{
    display.rebuildCurve();
    const auto initial = display.curveHash;

    set(p, bandEnabledId(1), 0.0f);
    display.rebuildCurve();
    const auto withoutBand1 = display.curveHash;
    set(p, bandGainId(1), 9.0f);
    display.rebuildCurve();
    // The gain was changed while the band was off, so it must not count yet.
    EXPECT_EQ(display.curveHash, withoutBand1);
    set(p, bandEnabledId(1), 1.0f);
    display.rebuildCurve();
    EXPECT_NE(display.curveHash, withoutBand1);
    // Switching the band back on does not bring the first hash back: the 9 dB set in the meantime
    // now counts as well.
    EXPECT_NE(display.curveHash, initial);

    const auto before = display.curveHash;
    display.setBounds(0, 0, displayWidth, displayHeight + 100);
    // The curve holds one decibel value per column, so a taller display only changes where those
    // values are drawn.
    EXPECT_EQ(display.curveHash, before);
    p.prepareToPlay(96000.0, 512);
    display.rebuildCurve();
    EXPECT_NE(display.curveHash, before);
}

TEST_F(CurveUpdate, FiltersLeaveTheCurveInZoneModeAndZoneBandsJoin)
{
    set(p, ParamIds::hpEnabled, 1.0f);
    set(p, ParamIds::hpFreq, 400.0f);
    set(p, bandRoutingId(2), 0.0f); // a pre-zone band
    set(p, bandGainId(2), 6.0f);
    set(p, bandFreqId(2), 5000.0f);
    const int at5k = (int)display.frequencyToX(5000.0f);
    const int at50 = (int)display.frequencyToX(50.0f);

    display.rebuildCurve();
    // 50 Hz lies three octaves below the 400 Hz cutoff. Even a slope of 6 dB per octave gives
    // about -18 dB there, so the limit of -12 holds without setting a slope.
    EXPECT_LT(display.getCurveDb()[(size_t)at50], -12.0f);
    EXPECT_NEAR(display.getCurveDb()[(size_t)at5k], 0.0f, 0.1f);

    display.zoneMode = true;
    // The zone filter uses the same numbers as the routing: 0 shows the band routed to 0 above,
    // and 2 hides it again.
    display.zoneFilter = 0;
    display.rebuildCurve();
    EXPECT_NEAR(display.getCurveDb()[(size_t)at50], 0.0f, 0.1f);
    EXPECT_NEAR(display.getCurveDb()[(size_t)at5k], 6.0f, 0.1f);

    display.zoneFilter = 2;
    display.rebuildCurve();
    EXPECT_NEAR(display.getCurveDb()[(size_t)at5k], 0.0f, 0.1f);
}

TEST_F(CurveUpdate, ClampedToItsRangeWhateverTheAxis)
{
    display.setDbRange(6.0f);
    set(p, ParamIds::hpEnabled, 1.0f);
    set(p, ParamIds::hpFreq, 2000.0f);
    set(p, ParamIds::hpSlope, 3.0f);
    display.rebuildCurve();
    // Column 0 is 20 Hz, a hundredth of the cutoff, where this slope is far below -60 dB. The
    // exact -60 shows that the floor is the curve's own and not the 6 dB of the axis.
    EXPECT_EQ(display.getCurveDb()[0], -60.0f);
}

TEST(EQDisplayRange, ClampedToOneTo24)
{
    VorelundAudioProcessor p;
    EQDisplay display(p);
    for (const auto& [asked, kept] : {std::pair{0.5f, 1.0f}, {30.0f, 24.0f}, {12.0f, 12.0f}})
    {
        display.setDbRange(asked);
        EXPECT_EQ(display.getDbRange(), kept);
    }
    // NaN fails every comparison, so a plain clamp would let it through and spoil each coordinate
    // worked out from the range.
    display.setDbRange(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(display.getDbRange(), 12.0f);
}

TEST(EQDisplayCoordinates, AxisEndsAndLandmarks)
{
    VorelundAudioProcessor p;
    EQDisplay display(p);
    display.setBounds(0, 0, 1000, 414);
    EXPECT_NEAR(display.xToFrequency(0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR(display.xToFrequency(1000.0f), 20000.0f, 0.5f);
    // A purely logarithmic axis from 20 Hz to 20 kHz would put 1 kHz at 0.566 of the width, so
    // this one is not purely logarithmic. Code that places something by frequency has to go
    // through these functions.
    EXPECT_NEAR(display.frequencyToX(1000.0f) / 1000.0f, 0.521f, 0.001f);
    // Zero sits at 200, +18 dB at 0 and -18 dB at 400, so the gain axis takes 400 of the 414
    // pixels and leaves 14 below it.
    EXPECT_NEAR(display.gainToY(0.0f), 200.0f, 1e-4f);
    EXPECT_NEAR(display.gainToY(18.0f), 0.0f, 1e-4f);
    EXPECT_NEAR(display.yToGain(400.0f), -18.0f, 1e-4f);
    EXPECT_NEAR(display.frequencyToX(display.xToFrequency(333.0f)), 333.0f, 1e-2f);
}

// Main bands count from the highest frequency down, zone bands in their running order; disabled
// bands keep their place.
TEST(EQDisplayNumbers, ByFrequencyOrZoneOrder)
{
    VorelundAudioProcessor p;
    set(p, ParamIds::activeBands, 5);
    const float hz[] = {100.0f, 1000.0f, 5000.0f, 300.0f, 700.0f};
    for (int i = 0; i < 5; ++i)
        set(p, bandFreqId(i), hz[i]);
    set(p, bandEnabledId(0), 0.0f);
    set(p, bandRoutingId(3), 2.0f);
    set(p, bandRoutingId(4), 2.0f);
    set(p, bandZoneOrderId(3), 5.0f);
    set(p, bandZoneOrderId(4), 1.0f);

    EQDisplay display(p);
    display.bandCount = 5;
    // Bands 0, 1 and 2 are in the main EQ at 100, 1000 and 5000 Hz, so they count 3, 2, 1, and
    // band 0 keeps its number although it is off. Bands 3 and 4 share a zone with orders 5 and 1,
    // and their count starts again from 1.
    EXPECT_EQ(display.bandDisplayNumber(0), 3);
    EXPECT_EQ(display.bandDisplayNumber(1), 2);
    EXPECT_EQ(display.bandDisplayNumber(2), 1);
    EXPECT_EQ(display.bandDisplayNumber(3), 2);
    EXPECT_EQ(display.bandDisplayNumber(4), 1);
}

TEST(EQDisplayReadout, Text)
{
    EXPECT_EQ(EQDisplay::readoutText(1250.0f, 3.5f, 0.71f), "1.25 kHz  +3.5 dB  Q 0.71");
    EXPECT_EQ(EQDisplay::readoutText(480.0f, -2.0f, 1.0f), "480 Hz  -2.0 dB  Q 1.00");
    // Hertz are cut off and not rounded, so 999.9 reads "999 Hz" and never "1000 Hz". A gain of
    // zero takes the plus sign.
    EXPECT_EQ(EQDisplay::readoutText(999.9f, 0.0f, 10.0f), "999 Hz  +0.0 dB  Q 10.00");
}
} // namespace
