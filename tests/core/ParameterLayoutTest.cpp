/*
 * Pins down the parameter list that hosts and saved states depend on: order, ids, names, ranges,
 * defaults, choice texts and text conversion. The tests compare a freshly built processor with
 * literal tables, so a change to the layout has to be repeated here on purpose. Values travel as
 * normalised 0 to 1 numbers and are converted back to plain ones for the comparison. The last part
 * derives VST3 ids from the string ids and looks for clashes.
 */
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace
{
// Throws on an unknown id, so a misspelt table row ends the test with that id in the message
// instead of dereferencing null. The reference belongs to the processor and must not outlive it.
juce::RangedAudioParameter& parameter(VorelundAudioProcessor& processor, const juce::String& id)
{
    auto* found = processor.apvts.getParameter(id);
    if (found == nullptr)
        throw std::runtime_error(("no parameter " + id).toStdString());
    return *found;
}

// Gives an empty string for a position outside the list or for a parameter without a string id, so
// the caller's comparison fails and shows the position.
juce::String idAt(VorelundAudioProcessor& processor, int position)
{
    const auto* withId =
        dynamic_cast<const juce::AudioProcessorParameterWithID*>(processor.getParameters()[position]);
    return withId != nullptr ? withId->getParameterID() : juce::String{};
}

// Sets a plain value the way a host or the editor does, through the normalised value.
float setPlain(juce::RangedAudioParameter& p, float plain)
{
    p.setValueNotifyingHost(p.convertTo0to1(plain));
    // Reads the value back instead of returning the argument, so the result includes the range's
    // clamping and snapping: 1.26 on a 0.1 step comes back as 1.3.
    return p.convertFrom0to1(p.getValue());
}
} // namespace

TEST(ParameterLayout, ListsEveryParameterOnceInHostOrder)
{
    VorelundAudioProcessor processor;
    const auto& all = processor.getParameters();
    // 100 parameters come before the bands, then 22 bands of 39 each: 100 + 858 = 958. This stops
    // the test on a mismatch because the checks below index by position.
    ASSERT_EQ(all.size(), 958);
    // The list is flat: no parameter sits in a group.
    EXPECT_TRUE(processor.getParameterTree().getSubgroups(false).isEmpty());

    struct Case
    {
        int position;
        const char* id;
        const char* name;
    };
    // Samples from the whole list, with the edges of the blocks among them. Ids count bands from 0
    // and names from 1, so position 100 + 39 * 10 + 1 = 491 is "band10_freq" but "Band 11 Freq".
    const Case cases[] = {
        {0, "active_bands", "Active Bands"},
        {17, "processing_mode", "Processing Mode"},
        {23, "assist_style", "Assistant Style"},
        {24, "global_eq_style", "EQ Style"},
        {28, "mcomp_model", "Master Comp Model"},
        {45, "mclip_drive", "Master Clip (unused)"},
        {69, "mgate_db_atk", "Gate DeBleed AtkWin"},
        {83, "ih_on", "InHarm On"},
        {84, "ih0_freq", "InHarm Low Warmth Freq"},
        {94, "ih2_mix", "InHarm High Edge Mix"},
        {99, "ih3_ms", "InHarm Presence Edge Route"},
        {100, "band0_enabled", "Band 1 On"},
        {110, "band0_specttilt", "Band 1 Spect Tilt"},
        {116, "band0_specdepth", "Band 1 Spec Cut"},
        {117, "band0_specsharp", "Band 1 Spec Speed"},
        {118, "band0_specsel", "Band 1 Spec Range"},
        {121, "band0_spectiltdb", "Band 1 Spec Tilt"},
        {125, "band0_routing", "Band 1 Routing"},
        {139, "band1_enabled", "Band 2 On"},
        {100 + 39 * 9 + 1, "band9_freq", "Band 10 Freq"},
        {100 + 39 * 10 + 1, "band10_freq", "Band 11 Freq"},
        {100 + 39 * 10 + 14, "band10_multiagg", "Band 11 Multi-Peak Aggression"},
        {956, "band21_lookahead", "Band 22 Lookahead"},
        {957, "band21_compmodel", "Band 22 Comp Model"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(idAt(processor, c.position), c.id) << "position " << c.position;
        // 100 is a maximum length, long enough that none of the expected names is cut.
        EXPECT_EQ(all[c.position]->getName(100), c.name) << c.id;
    }

    // Inserting an id that is already present reports false, which exposes a duplicate wherever it
    // stands in the list.
    std::set<juce::String> seen;
    for (int i = 0; i < all.size(); ++i)
    {
        const auto* p = dynamic_cast<const juce::AudioProcessorParameterWithID*>(all[i]);
        // Stops here because the checks that follow dereference the pointer.
        ASSERT_NE(p, nullptr) << i;
        EXPECT_TRUE(seen.insert(p->getParameterID()).second) << "twice: " << p->getParameterID();
        // These attributes are expected to be the same for the whole list, so a parameter created
        // with a different hint, label, category or flag is reported by its id.
        EXPECT_EQ(p->getVersionHint(), 0) << p->getParameterID();
        EXPECT_TRUE(p->getLabel().isEmpty()) << p->getParameterID();
        EXPECT_EQ(p->getCategory(), juce::AudioProcessorParameter::genericParameter) << p->getParameterID();
        EXPECT_TRUE(p->isAutomatable() && !p->isMetaParameter() && !p->isOrientationInverted())
            << p->getParameterID();
    }

    // Every band's block in creation order, which differs from the builder order a removal walks.
    const std::pair<const char*, const char*> bandEntries[39] = {
        {"_enabled", " On"},
        {"_freq", " Freq"},
        {"_gain", " Gain"},
        {"_q", " Q"},
        {"_type", " Type"},
        {"_eqstyle", " EQ Style"},
        {"_qoverride", " Q Override"},
        {"_typeoverride", " Type Override"},
        {"_spectral", " Spectral"},
        {"_spectdens", " Spect Density"},
        {"_specttilt", " Spect Tilt"},
        {"_spectauto", " Spect Auto"},
        {"_multimode", " Multi-Peak Mode"},
        {"_multithresh", " Multi-Peak Thresh"},
        {"_multiagg", " Multi-Peak Aggression"},
        {"_multiblend", " Multi-Peak Blend"},
        {"_specdepth", " Spec Cut"},
        {"_specsharp", " Spec Speed"},
        {"_specsel", " Spec Range"},
        {"_specatk", " Spec Attack"},
        {"_specrel", " Spec Release"},
        {"_spectiltdb", " Spec Tilt"},
        {"_spectarget", " Spec Target"},
        {"_solo", " Solo"},
        {"_sidechain", " Sidechain"},
        {"_routing", " Routing"},
        {"_zoneorder", " Zone Order"},
        {"_msmode", " MS Mode"},
        {"_dynon", " Dyn On"},
        {"_thresh", " Thresh"},
        {"_ratio", " Ratio"},
        {"_attack", " Attack"},
        {"_release", " Release"},
        {"_dynrange", " Dyn Range"},
        {"_dynmakeup", " Dyn Makeup"},
        {"_specthresh", " Spec Thresh"},
        {"_dynboost", " Dyn Boost"},
        {"_lookahead", " Lookahead"},
        {"_compmodel", " Comp Model"},
    };
    // The blocks follow each other without gaps, so band 21 starts at 100 + 39 * 21 = 919 and its
    // last entry, 38, lands on 957, the end of the list.
    for (int band = 0; band < 22; ++band)
    {
        // Collected as a set because the builders come in another order than the entries; what
        // counts here is that each expected id is among them.
        std::set<juce::String> built;
        for (auto* builder : bandParamIdBuilders)
            built.insert(builder(band));
        for (int entry = 0; entry < 39; ++entry)
        {
            const auto position = 100 + 39 * band + entry;
            const auto id = "band" + juce::String(band) + bandEntries[entry].first;
            EXPECT_EQ(idAt(processor, position), id);
            EXPECT_EQ(all[position]->getName(100),
                      "Band " + juce::String(band + 1) + bandEntries[entry].second);
            // A removal walks the builders, so each of them must name a parameter of the band.
            EXPECT_EQ(built.count(id), 1u) << id;
        }
    }
    // The zones take four positions each from 84 on, with the ms parameter last: zone 0 has it at
    // 87 and zone 3 at 84 + 12 + 3 = 99, right before the first band.
    for (int zone = 0; zone < 4; ++zone)
        EXPECT_EQ(idAt(processor, 84 + 4 * zone + 3), ihMsId(zone));
}

TEST(ParameterLayout, KindsRangesAndDefaults)
{
    VorelundAudioProcessor processor;
    // Names the concrete JUCE parameter class that a row expects.
    enum Kind
    {
        floating,
        integer,
        toggle,
        choice
    };
    // One row holds the whole range in plain units. A toggle is written as 0 to 1 with step 1, and
    // a choice runs from 0 to its number of texts minus one, so the four slopes of hp_slope give 0
    // to 3.
    struct Case
    {
        const char* id;
        Kind kind;
        float minimum, maximum, step, skew, defaultValue;
    };
    // Defaults are the values a fresh instance holds, as the audio thread reads them.
    const Case cases[] = {
        {"active_bands", integer, 1, 22, 1, 1, 4},
        {"output_gain", floating, -24, 24, 0.1f, 1, 0},
        {"analyzer_on", toggle, 0, 1, 1, 1, 1},
        {"hp_freq", floating, 20, 2000, 0.1f, 0.3f, 20},
        {"hp_slope", choice, 0, 3, 1, 1, 1},
        {"hp_q", floating, 0.5f, 2, 0.01f, 0.7f, 0.71f}, // 0.7071 lands on the 0.01 step
        {"lp_freq", floating, 200, 20000, 0.1f, 0.4f, 20000},
        {"analyzer_range", floating, 60, 120, 6, 1, 90},
        {"mcomp_model", choice, 0, 4, 1, 1, 4},
        {"mcomp_high", floating, -48, 0, 0.1f, 1, 0},
        {"mcomp_schp", floating, 29, 185, 1, 1, 29},
        {"mclip_ceiling", floating, -48, 0, 0.1f, 1, -0.1f},
        {"space_mono_hz", floating, 19, 300, 1, 0.4f, 150},
        {"space_width_hz", floating, 500, 20000, 1, 0.3f, 20000},
        {"tape_drive", floating, -12, 12, 0.1f, 1, -6},
        {"tape_auto", toggle, 0, 1, 1, 1, 1},
        {"mgate_thresh", floating, -80, 0, 0.1f, 1, -43},
        {"mgate_db_atk", floating, 1, 2000, 1, 0.3f, 250},
        {"mharm_balance", floating, 0, 1, 0.01f, 1, 0.5f},
        {"ih_on", toggle, 0, 1, 1, 1, 0},
        {"ih0_freq", floating, 60, 800, 1, 0.5f, 250},
        {"ih1_freq", floating, 200, 3000, 1, 0.5f, 800},
        {"ih3_freq", floating, 3000, 16000, 1, 0.5f, 8000},
        {"ih2_mix", floating, 0, 1, 0.01f, 1, 1},
        {"ih3_ms", choice, 0, 2, 1, 1, 0},
        {"band0_enabled", toggle, 0, 1, 1, 1, 1},
        {"band21_enabled", toggle, 0, 1, 1, 1, 1},
        {"band0_freq", floating, 20, 20000, 0.1f, 0.25f, 100},
        {"band7_freq", floating, 20, 20000, 0.1f, 0.25f, 16000},
        {"band10_freq", floating, 20, 20000, 0.1f, 0.25f, 60},
        {"band13_freq", floating, 20, 20000, 0.1f, 0.25f, 18000},
        {"band1_q", floating, 0.1f, 10, 0.01f, 0.5f, 0.5f},
        {"band2_q", floating, 0.1f, 10, 0.01f, 0.5f, 1.2f},
        {"band5_q", floating, 0.1f, 10, 0.01f, 0.5f, 0.71f}, // 0.707 lands on the 0.01 step
        {"band0_type", choice, 0, 5, 1, 1, 2},
        {"band3_type", choice, 0, 5, 1, 1, 1},
        {"band4_type", choice, 0, 5, 1, 1, 0},
        {"band0_eqstyle", choice, 0, 8, 1, 1, 0},
        {"band6_specttilt", toggle, 0, 1, 1, 1, 1},
        {"band6_spectauto", toggle, 0, 1, 1, 1, 1},
        {"band8_specdepth", floating, 0, 18, 0.1f, 1, 1.5f},
        {"band8_specatk", floating, 0.5f, 100, 0.1f, 0.4f, 10},
        {"band8_specrel", floating, 5, 1000, 1, 0.4f, 200},
        {"band12_routing", choice, 0, 2, 1, 1, 1},
        {"band0_zoneorder", floating, 0, 64, 1, 1, 0},
        {"band21_zoneorder", floating, 0, 64, 1, 1, 21},
        {"band3_ratio", floating, 1, 10, 0.1f, 0.5f, 2},
        {"band3_release", floating, 1, 2000, 1, 0.5f, 100},
        {"band3_dynmakeup", floating, -12, 24, 0.1f, 1, 0},
        {"band3_compmodel", choice, 0, 4, 1, 1, 0},
    };
    for (const auto& c : cases)
    {
        auto& p = parameter(processor, c.id);
        // The four classes share the base type that parameter() returns, so the dynamic casts tell
        // them apart. Exactly one branch can apply to a row, the one for its expected kind.
        const bool kindMatches = (c.kind == floating && dynamic_cast<juce::AudioParameterFloat*>(&p)) ||
                                 (c.kind == integer && dynamic_cast<juce::AudioParameterInt*>(&p)) ||
                                 (c.kind == toggle && dynamic_cast<juce::AudioParameterBool*>(&p)) ||
                                 (c.kind == choice && dynamic_cast<juce::AudioParameterChoice*>(&p));
        EXPECT_TRUE(kindMatches) << c.id;
        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, c.minimum) << c.id;
        EXPECT_FLOAT_EQ(range.end, c.maximum) << c.id;
        EXPECT_FLOAT_EQ(range.interval, c.step) << c.id;
        EXPECT_FLOAT_EQ(range.skew, c.skew) << c.id;
        // With a symmetric skew the curve would bend around the middle of the range, and the same
        // skew number would map normalised values differently.
        EXPECT_FALSE(range.symmetricSkew) << c.id;
        // The raw value is the plain one. The tolerance grows with the default, since a stored
        // value comes from a conversion through 0 to 1: a default of 20000 may be off by 2, one of
        // 0.5 by 0.0001.
        EXPECT_NEAR(processor.apvts.getRawParameterValue(c.id)->load(), c.defaultValue,
                    1.0e-4f * std::max(1.0f, std::abs(c.defaultValue)))
            << c.id;
    }
}

TEST(ParameterLayout, SnapsAndClampsPlainValues)
{
    VorelundAudioProcessor processor;
    struct Case
    {
        const char* id;
        float plain, expected;
    };
    // Values outside the range end at its nearest edge, and a choice at its last index. Inside it
    // they snap to steps counted from the minimum: analyzer_range starts at 60 with step 6, so 91
    // is 5.17 steps up and becomes 90, while 94 is 5.67 steps up and becomes 96. A tie goes up, as
    // 2.5 to 3 shows.
    const Case cases[] = {
        {"active_bands", 0, 1},       {"active_bands", 30, 22},     {"analyzer_range", 91, 90},
        {"analyzer_range", 94, 96},   {"ih1_freq", 100, 200},       {"ih1_freq", 5000, 3000},
        {"band0_zoneorder", 2.4f, 2}, {"band0_zoneorder", 2.5f, 3}, {"output_gain", 1.26f, 1.3f},
        {"mcomp_thr", -5, 0},         {"tonal_balance", 8, 8},      {"band3_type", 9, 5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(setPlain(parameter(processor, c.id), c.plain), c.expected, 1.0e-4f)
            << c.id << " set to " << c.plain;

    struct SkewCase
    {
        const char* id;
        float normalised, expected;
    };
    // The plain value is minimum + (maximum - minimum) * normalised^(1 / skew), then snapped to
    // the step. For ih0_freq, 60 + 740 * 0.5^2 gives 245. For band0_freq, 20 + 19980 * 0.4^4 gives
    // 531.488, which the 0.1 step turns into 531.5.
    const SkewCase skewed[] = {
        {"hp_freq", 0.5f, 216.4f}, {"lp_freq", 0.5f, 3700.2f}, {"band0_freq", 0.4f, 531.5f},
        {"band0_q", 0.4f, 1.68f},  {"ih0_freq", 0.5f, 245.0f}, {"mgate_db_atk", 0.0f, 1.0f},
    };
    for (const auto& c : skewed)
    {
        auto& p = parameter(processor, c.id);
        // Sets the normalised number directly, because going through a plain value would apply the
        // curve in both directions and cancel an error in the skew.
        p.setValueNotifyingHost(c.normalised);
        EXPECT_NEAR(p.convertFrom0to1(p.getValue()), c.expected, 1.0e-3f) << c.id;
    }
}

TEST(ParameterLayout, ChoiceTexts)
{
    VorelundAudioProcessor processor;
    struct Case
    {
        const char* id;
        juce::StringArray texts;
    };
    // A choice's plain value is its position in the list, so inserting or reordering a text gives
    // existing numbers another meaning. The band's eqstyle puts "Global" in front of the styles
    // that global_eq_style has, which shifts them by one: "British" is 2 globally and 3 in a band.
    const Case cases[] = {
        {"hp_slope", {"6", "12", "18", "24"}},
        {"lp_slope", {"6", "12", "18", "24"}},
        {"processing_mode", {"Zero Latency", "Natural Phase", "Linear Phase"}},
        {"analyzer_speed", {"Slow", "Medium", "Fast"}},
        {"oversampling_mode", {"Off", "2x", "4x", "8x"}},
        {"pre_chain_order",
         {"Harmonics > Filters (default)", "Filters > Harmonics", "Filters > Pre-EQ > Harmonics"}},
        {"master_chain_order",
         {"Clipper > Harm > Comp (default)", "Clipper > Comp > Harm", "Harm > Clipper > Comp",
          "Harm > Comp > Clipper", "Comp > Clipper > Harm", "Comp > Harm > Clipper"}},
        {"assist_style", {"Clean", "Analog"}},
        {"global_eq_style",
         {"Clean", "Tube", "British", "American", "Console E", "Console G", "Hybrid", "Auto-Q"}},
        {"tonal_balance",
         {"Off", "Rock", "Modern", "Country", "EDM", "Hip-Hop", "Orchestral", "Bass-Heavy", "Vorelund"}},
        {"mcomp_model", {"Dual", "FET", "Opto", "VCA", "Vari-Mu"}},
        {"tape_speed", {"15 ips", "30 ips"}},
        {"mharm_warmth_filter", {"Full", "Low", "Mid", "HiMid", "High"}},
        {"mharm_edge_filter", {"Full", "Low", "Mid", "HiMid", "High"}},
        {"mharm_warmth_ms", {"Stereo", "Mid", "Side"}},
        {"mharm_edge_ms", {"Stereo", "Mid", "Side"}},
        {"ih2_ms", {"Stereo", "Mid", "Side"}},
        {"band4_type", {"Bell", "High Shelf", "Low Shelf", "Notch", "Full", "Auto-Q"}},
        {"band4_eqstyle",
         {"Global", "Clean", "Tube", "British", "American", "Console E", "Console G", "Hybrid", "Auto-Q"}},
        {"band4_spectarget", {"Off", "Mix", "Vocal"}},
        {"band4_routing", {"Pre", "Std", "Post"}},
        {"band4_msmode", {"Stereo", "Mid", "Side"}},
        {"band4_compmodel", {"Standard", "FET", "Opto", "VCA", "Vari-Mu"}},
    };
    for (const auto& c : cases)
    {
        auto* p = dynamic_cast<juce::AudioParameterChoice*>(&parameter(processor, c.id));
        // A row that names a parameter of another kind stops the test before its choices are read.
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->choices, c.texts) << c.id;
    }

    // The last index of a list checks the way from a plain number through the normalised value to
    // the text: 8 of 8 becomes 1.0 and must come back as the ninth text.
    auto& tonal = parameter(processor, "tonal_balance");
    EXPECT_EQ(tonal.getText(tonal.convertTo0to1(8), 0), "Vorelund");
    auto& chain = parameter(processor, "master_chain_order");
    EXPECT_EQ(chain.getText(chain.convertTo0to1(5), 0), "Comp > Harm > Clipper");
    // Nothing has set this parameter, so the text is that of its default, index 4.
    EXPECT_EQ(parameter(processor, "mcomp_model").getCurrentValueAsText(), "Vari-Mu");
}

TEST(ParameterLayout, FrameworkTextShowsTheStepsDecimals)
{
    VorelundAudioProcessor processor;
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // The number of decimals follows the step of the range: output_gain steps by 0.1 and shows
    // -3.26 as -3.3, while analyzer_range steps by 6 and shows 72 without decimals. Toggles read
    // as words.
    const Case cases[] = {
        {"output_gain", -3.26f, "-3.3"}, {"analyzer_range", 72, "72"},    {"mharm_mix", 0.5f, "0.50"},
        {"mcomp_rel", 150, "150"},       {"band0_specsharp", 10, "10.0"}, {"band0_zoneorder", 7, "7"},
        {"band0_enabled", 0, "Off"},     {"band0_enabled", 1, "On"},      {"active_bands", 12, "12"},
    };
    for (const auto& c : cases)
    {
        auto& p = parameter(processor, c.id);
        // Formats the value passed in and leaves the parameter unchanged. The 0 stands for a
        // maximum length and must not shorten the text.
        EXPECT_EQ(p.getText(p.convertTo0to1(c.plain), 0), c.text) << c.id;
    }
}

TEST(ParameterLayout, CutDepthShownAsNegativeLevelAndReadBackAsDepth)
{
    VorelundAudioProcessor processor;
    for (int band = 0; band < 22; ++band)
    {
        auto& p = parameter(processor, bandSpecDepthId(band));
        // Read before anything is set, so it also fixes the default depth of 1.5 for each of the
        // 22 bands.
        EXPECT_EQ(p.getCurrentValueAsText(), "-1.5 dB") << band;
    }

    auto& depth = parameter(processor, "band5_specdepth");
    // The depth is stored as a positive number from 0 to 18 and shown with a minus sign, apart
    // from zero, which has none.
    struct ToText
    {
        float depthDb;
        const char* text;
    };
    // A host's short maximum length does not cut the text.
    for (const auto& c : {ToText{1.5f, "-1.5 dB"}, ToText{18, "-18.0 dB"}, ToText{0, "0.0 dB"},
                          ToText{0.1f, "-0.1 dB"}, ToText{6, "-6.0 dB"}})
        EXPECT_EQ(depth.getText(depth.convertTo0to1(c.depthDb), 3), c.text) << c.depthDb;

    struct FromText
    {
        const char* text;
        float depthDb;
    };
    // The sign is dropped and the result clamped and snapped, so "-20" gives 18 and "3.14" gives
    // 3.1. Reading stops at the first character that no longer fits the number: "1e" counts as 1
    // because the exponent has no digits, and "-.5e1 dB" is 0.5 * 10 = 5. Text that does not start
    // with a number gives 0, and so do "nan" and "-inf", whereas "1e999" is a number too large and
    // ends at 18.
    const FromText typed[] = {
        {"-20", 18},     {"3.14", 3.1f}, {"-6 dB", 6}, {"6", 6},     {"  +2.5dB", 2.5f}, {".5", 0.5f},
        {"-.5e1 dB", 5}, {"1e1", 10},    {"1e", 1},    {"2e+0x", 2}, {"abc", 0},         {"", 0},
        {"-", 0},        {".", 0},       {"dB 4", 0},  {"nan", 0},   {"-inf", 0},        {"1e999", 18},
    };
    for (const auto& c : typed)
    {
        depth.setValueNotifyingHost(depth.convertTo0to1(9)); // away from every expected value
        // getValueForText returns a normalised value, so it goes to the parameter without another
        // conversion, as when a host passes on typed text.
        depth.setValueNotifyingHost(depth.getValueForText(c.text));
        EXPECT_NEAR(depth.convertFrom0to1(depth.getValue()), c.depthDb, 1.0e-4f) << '"' << c.text << '"';
    }
}

namespace
{
// The VST3 wrapper's own parameter ids: bypass ('byps'), program ('prst') and, were MIDI input
// enabled, 16 channels x 130 controller parameters from 'mdm\0'.
bool isReservedVst3Id(uint32_t id)
{
    constexpr uint32_t bypass = 0x62797073, program = 0x70727374, midiControllers = 0x6d636d00;
    // The controller block covers 16 * 130 = 2080 ids with an exclusive end, so the id at start +
    // 2080 is free again.
    return id == bypass || id == program || (id >= midiControllers && id < midiControllers + 16 * 130);
}

// The wrapper names a parameter by its identifier's hash, made positive for hosts that drop negative
// ids; two identifiers with the same hash share one host id and the later one wins silently.
// Distinct positive hashes imply distinct full hashes, so this covers both wrapper settings.
std::vector<juce::String> vst3IdClashes(const juce::StringArray& ids)
{
    // Holds one readable message per clash, so an empty result means that the ids passed.
    std::vector<juce::String> clashes;
    // Remembers which identifier took an id first; later ones with the same id are reported
    // against it.
    std::map<uint32_t, juce::String> owners;
    for (const auto& id : ids)
    {
        // The second argument asks for the positive form of the hash.
        const auto vstId = juce::VST3ClientExtensions::convertJuceParameterId(id, true);
        // A reserved id is reported at once and gets no owner. Otherwise emplace leaves an
        // existing entry as it is, so three identifiers sharing one id give two messages, both
        // naming the first.
        if (isReservedVst3Id(vstId))
            clashes.push_back(id + " takes a reserved id");
        else if (const auto [it, inserted] = owners.emplace(vstId, id); !inserted)
            clashes.push_back(id + " and " + it->second);
    }
    return clashes;
}
} // namespace

TEST(ParameterLayout, Vst3IdsAreUniqueAndFreeOfReservedIds)
{
    // The check itself finds a clash: both strings hash to 2112.
    EXPECT_EQ(vst3IdClashes({"Aa", "BB"}).size(), 1u);

    VorelundAudioProcessor processor;
    juce::StringArray ids;
    for (auto* p : processor.getParameters())
        ids.add(dynamic_cast<juce::AudioProcessorParameterWithID*>(p)->getParameterID());
    // Makes sure the whole list was collected; an empty one would pass the clash check without
    // testing anything.
    ASSERT_EQ(ids.size(), 958);

    const auto clashes = vst3IdClashes(ids);
    // Reports each clash as its own failure, so one run lists them all instead of stopping at the
    // first.
    for (const auto& clash : clashes)
        ADD_FAILURE() << clash;
    EXPECT_TRUE(clashes.empty());
}
