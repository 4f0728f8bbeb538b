/*
 * Checks the factory presets as host programs: names, documents, and what a load changes or leaves
 * alone. Program 0 means no preset and program n loads document n - 1, so the tests convert
 * between the two counts. The expected values come partly from parsing the same documents and
 * partly from literal tables, which also notice a change in a document itself. Loads run directly
 * through setCurrentProgram, and results are read as soon as it returns.
 */
#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "core/StateTree.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace
{
// An unknown id gives -12345, a value that no expectation here uses, so the comparison fails with
// the id instead of the test crashing on null.
float plainValue(VorelundAudioProcessor& processor, const juce::String& id)
{
    auto* parameter = processor.apvts.getParameter(id);
    return parameter == nullptr ? -12345.0f : parameter->convertFrom0to1(parameter->getValue());
}

// The assertion leaves this helper only; the calling test runs on, with the failure recorded.
void setPlainValue(VorelundAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Moves every parameter away from its default, so that a load which forgets to start from the
// defaults shows up.
void moveEveryParameterOffDefault(VorelundAudioProcessor& processor)
{
    // Works on normalised values: a default below 0.5 goes to 1 and the others to 0, so each
    // parameter moves by at least half its normalised range. output_gain with its default in the
    // middle at 0.5 ends at 0, which is -24.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost(parameter->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
}

std::vector<float> normalisedValues(VorelundAudioProcessor& processor)
{
    // Kept in host order, so two snapshots of one processor can be compared as whole vectors.
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

juce::ValueTree presetTree(int presetIndex)
{
    // Takes the document index, which is one less than the program number. A document that cannot
    // be parsed gives an invalid tree, which the callers' type check or comparisons then expose.
    const auto xml = juce::parseXML(factoryPresetDocument(presetIndex));
    return xml == nullptr ? juce::ValueTree() : juce::ValueTree::fromXml(*xml);
}

// The values a preset's document asks for, after the same migrations that older trees get.
std::map<juce::String, float> listedValues(int presetIndex)
{
    auto tree = presetTree(presetIndex);
    migrateLegacySpecRef(tree);
    migrateLegacyBandParams(tree);
    // Holds the numbers as the document has them, not yet clamped or snapped; the caller does that
    // with the parameter's own range.
    std::map<juce::String, float> values;
    for (const auto& entry : tree)
        values[entry["id"].toString()] = (float)entry["value"];
    return values;
}
} // namespace

TEST(Presets, ProgramsAreNoPresetThenTheEightPresets)
{
    VorelundAudioProcessor processor;
    EXPECT_EQ(processor.getNumPrograms(), 9);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    // Indices on both sides of the list, -1 and 9, read the same as entry 0.
    const std::pair<int, const char*> names[] = {
        {-1, "No preset"},     {0, "No preset"},   {1, "Tom Gate"},  {2, "DUAL COMP"},
        {3, "FET COMP"},       {4, "OPTO COMP"},   {5, "VCA COMP"},  {6, "VARI-MU COMP"},
        {7, "MASTER SECTION"}, {8, "VOCAL CHAIN"}, {9, "No preset"},
    };
    for (const auto& [index, name] : names)
        EXPECT_EQ(processor.getProgramName(index), juce::String(name)) << index;
}

TEST(Presets, DocumentsAreOneLineParameterTreesWithTheirEntries)
{
    struct Case
    {
        int entries;
        int lastView;
        bool hasFafoTab;
    };
    // Rows follow the document index, so the first belongs to program 1.
    const Case cases[numFactoryPresets] = {{279, 2, false}, {291, 3, true}, {291, 3, true}, {291, 3, true},
                                           {291, 3, true},  {291, 3, true}, {291, 3, true}, {796, 0, true}};
    for (int i = 0; i < numFactoryPresets; ++i)
    {
        const auto text = factoryPresetDocument(i);
        EXPECT_TRUE(text.startsWith("<Parameters")) << i;
        EXPECT_FALSE(text.containsAnyOf("\r\n")) << i;
        const auto tree = presetTree(i);
        ASSERT_TRUE(tree.hasType("Parameters")) << i;
        EXPECT_EQ(tree.getNumChildren(), cases[i].entries) << i;
        EXPECT_EQ((int)tree["lastView"], cases[i].lastView) << i;
        EXPECT_EQ(tree.hasProperty("lastFafoTab"), cases[i].hasFafoTab) << i;
        // Together with the checks above, this shows that the tree carries no property besides
        // lastView and, where present, lastFafoTab.
        EXPECT_EQ(tree.getNumProperties(), cases[i].hasFafoTab ? 2 : 1) << i;
    }
    EXPECT_TRUE(factoryPresetDocument(-1).isEmpty());
    EXPECT_TRUE(factoryPresetDocument(8).isEmpty());
}

TEST(Presets, CalibrationTargetOnlyForVocalChain)
{
    // The argument is the document index, not the program number: 7 is the document that program 8
    // loads. Results at or below noCalibrationBelowDb stand for no target.
    for (int i = -1; i < 7; ++i)
        EXPECT_LE(presetCalibrationTargetDb(i), noCalibrationBelowDb) << i;
    EXPECT_FLOAT_EQ(presetCalibrationTargetDb(7), -26.3f);
    EXPECT_FLOAT_EQ(presetCalibrationTargetDb(8), -26.3f);
}

TEST(Presets, ProgramsOutsideTheListChangeNothingAndNoPresetKeepsTheState)
{
    VorelundAudioProcessor processor;
    processor.setCurrentProgram(3);
    // Moves the state away from what program 3 loaded, so an unwanted reload would undo the 5 and
    // show up in the comparison.
    setPlainValue(processor, "output_gain", 5.0f);
    const auto values = normalisedValues(processor);
    // Taken after the load above, which counts as a change itself.
    const int changes = processor.stateChangeCount.load();

    for (const int index : {9, -1, 100})
    {
        processor.setCurrentProgram(index);
        EXPECT_EQ(processor.getCurrentProgram(), 3) << index;
    }
    // Selecting 0 does change the reported program, yet neither the values nor the change counter
    // may move.
    processor.setCurrentProgram(0);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(normalisedValues(processor), values);
    EXPECT_EQ(processor.stateChangeCount.load(), changes);
}

// Every parameter a document lists takes the document's value, brought into its range; every other
// parameter is back at its default, apart from the user's assistant style. The view properties the
// document carries are taken over; slots and the selected slot stay as they were.
TEST(Presets, EachPresetLoadsExactlyWhatItsDocumentLists)
{
    for (int program = 1; program <= numFactoryPresets; ++program)
    {
        SCOPED_TRACE(program);
        VorelundAudioProcessor processor;
        moveEveryParameterOffDefault(processor);
        const float assistStyle = plainValue(processor, "assist_style");
        // The style has to be off its default here, or keeping it and resetting it would look the
        // same below.
        ASSERT_NE(assistStyle, 0.0f);
        // Markers that differ from what the documents carry: their tab is 2 and their views are 2,
        // 3 or 0, so a 4 or 1 afterwards means that nothing was taken over.
        processor.lastFafoTab.store(4);
        processor.lastView.store(1);
        processor.wowActive.store(true);
        processor.storeABSlot(0);
        // Makes the slots differ: the first was stored with a gain of -24 and the second gets -7,
        // so a swapped or overwritten slot is noticed.
        setPlainValue(processor, "output_gain", -7.0f);
        processor.storeABSlot(1);
        processor.currentABSlot.store(1);
        // A ValueTree is a handle to shared data, so without createCopy a slot changed in place
        // would still equal its own snapshot.
        const auto slotA = processor.abSlots[0].createCopy();
        const auto slotB = processor.abSlots[1].createCopy();
        const int changes = processor.stateChangeCount.load();

        processor.setCurrentProgram(program);

        const auto listed = listedValues(program - 1);
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ASSERT_NE(ranged, nullptr);
            const auto id = ranged->getParameterID();
            const float actual = ranged->convertFrom0to1(ranged->getValue());
            // Sending the listed number through 0 to 1 and back applies the range's limits and
            // steps, which the loaded value has been through as well.
            if (const auto it = listed.find(id); it != listed.end())
                EXPECT_FLOAT_EQ(actual, ranged->convertFrom0to1(ranged->convertTo0to1(it->second))) << id;
            else if (id == "assist_style")
                EXPECT_EQ(actual, assistStyle);
            else
                EXPECT_FLOAT_EQ(actual, ranged->convertFrom0to1(ranged->getDefaultValue())) << id;
        }

        const auto document = presetTree(program - 1);
        EXPECT_EQ(processor.getCurrentProgram(), program);
        EXPECT_EQ(processor.lastView.load(), (int)document["lastView"]);
        EXPECT_EQ(processor.lastFafoTab.load(), document.hasProperty("lastFafoTab") ? 2 : 4);
        EXPECT_FALSE(processor.wowActive.load());
        // The whole load counts as one change, however many parameters it moves.
        EXPECT_EQ(processor.stateChangeCount.load(), changes + 1);
        EXPECT_EQ(processor.currentABSlot.load(), 1);
        EXPECT_TRUE(processor.abSlots[0].isEquivalentTo(slotA));
        EXPECT_TRUE(processor.abSlots[1].isEquivalentTo(slotB));
    }
}

TEST(Presets, LoadedValuesFollowThePresetTables)
{
    struct Case
    {
        int program;
        const char* id;
        float value;
    };
    // Rows are grouped by program because the loop loads a preset when the program changes, so
    // each is loaded once and later rows read the same state.
    const Case cases[] = {
        {1, "band0_type", 0},
        {1, "band2_freq", 1000},
        {1, "mgate_thresh", -28.8f},
        {1, "mgate_hysteresis", 3.3f},
        {1, "mgate_db_on", 1},
        {1, "mlim_thresh", -6},
        {1, "hp_enabled", 1},
        {1, "band4_dynrange", 0},
        {1, "band1_q", 0.71f},
        {2, "band0_type", 2},
        {2, "band3_type", 1},
        {2, "mcomp_on", 1},
        {2, "mcomp_thr", 0},
        {2, "mgate_db_atk", 150},
        {2, "mcomp_model", 0},
        {3, "mcomp_model", 1},
        {3, "mcomp_thr", 8},
        {3, "mcomp_makeup", 24},
        {3, "mcomp_knee", 8},
        {3, "band7_freq", 16000},
        {4, "mcomp_atk", 30},
        {4, "mcomp_rel", 300},
        {5, "mcomp_ratio", 2.5f},
        {5, "mcomp_knee", 12},
        {6, "mcomp_model", 4},
        {6, "mcomp_rel", 150},
        {7, "mclip_on", 1},
        {7, "mharm_on", 1},
        {7, "mlim_on", 1},
        {7, "mlim_thresh", -1.1f},
        {7, "mcomp_ratio", 4},
        {7, "band2_q", 1.2f},
        {8, "active_bands", 9},
        {8, "pre_chain_order", 2},
        {8, "global_eq_style", 2},
        {8, "hp_freq", 80},
        {8, "ih_on", 1},
        {8, "ih2_freq", 5000},
        {8, "ih2_drive", 0.15f},
        {8, "ih3_drive", 0.6f},
        {8, "mcomp_thr", 0},
        {8, "mcomp_makeup", 3},
        {8, "mgate_thresh", -48},
        {8, "band0_q", 2.36f},
        {8, "band0_thresh", -39.9f},
        {8, "band3_freq", 9834.8f},
        {8, "band4_routing", 0},
        {8, "band4_specthresh", -1},
        {8, "band4_dynon", 1},
        {8, "band5_spectral", 1},
        {8, "band5_routing", 2},
        {8, "band5_spectarget", 2},
        {8, "band5_dynmakeup", 0},
        {8, "band6_dynmakeup", 2},
        {8, "band6_gain", 0},
        {8, "band7_dynmakeup", 3.2f},
        {8, "band7_gain", 0},
        {8, "band7_zoneorder", 6},
        {8, "band6_compmodel", 1},
        {8, "band8_gain", 1.5f},
        {8, "band21_freq", 12000},
        {8, "band9_dynrange", 3},
    };
    VorelundAudioProcessor processor;
    for (const auto& c : cases)
    {
        if (processor.getCurrentProgram() != c.program)
            processor.setCurrentProgram(c.program);
        EXPECT_NEAR(plainValue(processor, c.id), c.value, 1e-3f) << c.program << " " << c.id;
    }
}

TEST(Presets, UnlistedParameterReturnsToDefaultAndFafoTabStays)
{
    VorelundAudioProcessor processor;
    // Neither parameter is listed by program 1, so both must fall back to their defaults, 0 and
    // 90.
    setPlainValue(processor, "mcomp_thr", 20.0f);
    setPlainValue(processor, "analyzer_range", 60.0f);
    processor.lastFafoTab.store(3);
    processor.setCurrentProgram(1);
    EXPECT_FLOAT_EQ(plainValue(processor, "mcomp_thr"), 0.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "analyzer_range"), 90.0f);
    EXPECT_EQ(processor.lastFafoTab.load(), 3);
}

TEST(Presets, LoadAbandonsCalibrationWithoutRestoringItsSnapshot)
{
    VorelundAudioProcessor processor;
    setPlainValue(processor, "active_bands", 2.0f);
    // Sets up a calibration in progress by hand. The snapshot holds 2 active bands, so a load that
    // restored it would end at 2 instead of the preset's 9.
    processor.calSavedState = processor.apvts.copyState();
    processor.calibrating.store(true);
    processor.toneMatchActive.store(true);

    processor.setCurrentProgram(8);

    EXPECT_FALSE(processor.calibrating.load());
    EXPECT_FALSE(processor.toneMatchActive.load());
    EXPECT_FALSE(processor.calSavedState.isValid());
    EXPECT_FLOAT_EQ(plainValue(processor, "active_bands"), 9.0f);
}

// Hosts select programs from their own threads, for example while loading a project.
TEST(Presets, LoadsOnTheThreadThatSelectsTheProgram)
{
    VorelundAudioProcessor processor;
    std::thread host([&processor] { processor.setCurrentProgram(8); });
    // Waits for the load to finish, which also makes its writes visible here. No messages are
    // pumped afterwards, so the values must be in place when setCurrentProgram returns on the
    // host's thread.
    host.join();
    EXPECT_EQ(processor.getCurrentProgram(), 8);
    EXPECT_FLOAT_EQ(plainValue(processor, "active_bands"), 9.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, "global_eq_style"), 2.0f);
}
