/*
 * Checks the helpers that read and write parameter children of a plug-in state tree, and the
 * migrations that rewrite older states in place. A test builds a small tree by hand, runs the
 * helper or migration on it, and reads the result back through getParamValue and hasParam, so the
 * later tests lean on the lookup rules that the first one pins down. The fallback passed to
 * getParamValue differs from the expected value, so that a missing child cannot pass as a correct
 * one. Migrations are also run a second time, because a migrated state must come through
 * unchanged.
 */
#include "StateFixtures.h"

#include "core/ParameterIds.h"

#include <cmath>

using namespace statefixtures;

TEST(StateTree, OperationsUseTheFirstMatchingChildAndIgnoreInvalidTrees)
{
    // Five children: "a" occurs twice to show which one wins, "b" holds its number as text, and
    // the last two hold text that gives no finite float. 1e300 is a valid double but overflows a
    // float, so reading it must yield the fallback just as "nan" does.
    auto tree = stateWith({{"a", 1.0}, {"b", "2.5"}, {"a", 7.0}, {"broken", "nan"}, {"huge", "1e300"}});
    EXPECT_TRUE(hasParam(tree, "a"));
    EXPECT_FALSE(hasParam(tree, "c"));
    EXPECT_FLOAT_EQ(getParamValue(tree, "a", -1.0f), 1.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, "b", -1.0f), 2.5f);
    EXPECT_FLOAT_EQ(getParamValue(tree, "c", -1.0f), -1.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, "broken", -1.0f), -1.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, "huge", -1.0f), -1.0f);

    // Adding skips "a", which exists, and appends "c"; setting changes "b" but must not create
    // "missing". Five children plus one make the six expected below, with "c" last at index 5.
    addParamIfMissing(tree, "a", 9.0f);
    addParamIfMissing(tree, "c", 3.0f);
    setParamInTree(tree, "b", 4.0f);
    setParamInTree(tree, "missing", 5.0f);
    EXPECT_EQ(tree.getNumChildren(), 6);
    EXPECT_FLOAT_EQ(getParamValue(tree, "a", -1.0f), 1.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, "b", -1.0f), 4.0f);
    EXPECT_EQ(tree.getChild(5).getType().toString(), "PARAM");
    EXPECT_FLOAT_EQ(getParamValue(tree, "c", -1.0f), 3.0f);
    EXPECT_FALSE(hasParam(tree, "missing"));

    // A default-constructed ValueTree refers to no node. Reads must give the fallback, and the
    // writes and migrations must return without turning it into a valid tree.
    juce::ValueTree invalid;
    EXPECT_FALSE(hasParam(invalid, "a"));
    EXPECT_FLOAT_EQ(getParamValue(invalid, "a", -1.0f), -1.0f);
    addParamIfMissing(invalid, "a", 1.0f);
    setParamInTree(invalid, "a", 1.0f);
    migrateLegacySpecRef(invalid);
    migrateLegacyBandParams(invalid);
    EXPECT_FALSE(invalid.isValid());
}

TEST(StateTree, ManyValuesAtOnceEndAsTheSameValuesOneAfterAnother)
{
    // A repeated id in the tree, an id given twice, one the tree lacks and an invalid tree.
    const std::vector<std::pair<juce::String, float>> values{
        {"b", 4.0f}, {"a", 2.0f}, {"missing", 5.0f}, {"b", 6.0f}, {"c", -1.5f}};
    for (const bool valid : {true, false})
    {
        SCOPED_TRACE(valid ? "a valid tree" : "an invalid tree");
        const auto original =
            valid ? stateWith({{"a", 1.0}, {"b", "2.5"}, {"a", 7.0}, {"c", 0.0}}) : juce::ValueTree();
        // Both ways start from their own deep copy, since ValueTree objects otherwise share one
        // underlying node and the second run would see the first run's changes.
        auto oneByOne = original.createCopy();
        for (const auto& [id, value] : values)
            setParamInTree(oneByOne, id, value);
        auto atOnce = original.createCopy();
        setParamsInTree(atOnce, values);
        // Equivalence covers properties, children and their order. The second "b" must therefore
        // win with 6, "missing" must add nothing, and the later "a" child must end the same in
        // both trees.
        EXPECT_TRUE(atOnce.isEquivalentTo(oneByOne)) << atOnce.toXmlString() << oneByOne.toXmlString();
        EXPECT_EQ(atOnce.isValid(), valid);
    }
}

TEST(StateMigration, FullBandGainMovesIntoTheMakeupGain)
{
    // Band 3 is the plain case with type 4, band 5 has another type and must stay as it is, and
    // band 7 shows that a stored 4.9 still counts as type 4. Band 9 has the type but no gain to
    // move.
    auto tree = stateWith({{bandTypeId(3), 4},
                           {bandGainId(3), 6.0},
                           {bandTypeId(5), 0},
                           {bandGainId(5), 6.0},
                           {bandTypeId(7), "4.9"},
                           {bandGainId(7), -3.0},
                           {bandTypeId(9), 4}});
    migrateLegacyBandParams(tree);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandDynMakeupId(3), -99.0f), 6.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandGainId(3), -99.0f), 0.0f);
    EXPECT_FALSE(hasParam(tree, bandDynMakeupId(5)));
    EXPECT_FLOAT_EQ(getParamValue(tree, bandGainId(5), -99.0f), 6.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandDynMakeupId(7), -99.0f), -3.0f);
    EXPECT_FALSE(hasParam(tree, bandDynMakeupId(9))) << "a Full band without a gain child is left alone";

    // A tree that already has one make-up child is of the newer kind and is not migrated (again).
    auto newer = stateWith({{bandTypeId(3), 4}, {bandGainId(3), 6.0}, {bandDynMakeupId(12), 1.0}});
    const auto before = newer.toXmlString();
    migrateLegacyBandParams(newer);
    EXPECT_EQ(newer.toXmlString(), before);
    // The first run left the gain of band 3 at 0. Moving it again would replace the make-up gain
    // of 6 with 0, so the make-up child now present has to stop the second run.
    migrateLegacyBandParams(tree);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandDynMakeupId(3), -99.0f), 6.0f);
}

TEST(StateMigration, SpecRefBecomesTheSpectralTarget)
{
    // The tree starts with a selectivity child but has a target for band 9 alone, so the old
    // reference values must still be converted when one of the new settings is already there.
    juce::ValueTree tree(StateKeys::stateType);
    tree.appendChild(paramChild(bandSpecSelId(0), 6.0), nullptr);
    // Values of 1.0 and 0.5 lie on either side of the on/off decision: bands 2 and 7 become target
    // 1, and the 0.5 bands become 0.
    for (int band = 0; band < 22; ++band)
        tree.appendChild(
            paramChild("band" + juce::String(band) + "_specref", band == 2 || band == 7 ? 1.0 : 0.5),
            nullptr);
    // Band 9 has both an old reference of 0.5 and a target of 2. The existing target must win over
    // the 0 that the old value would give.
    tree.appendChild(paramChild(bandSpecTargetId(9), 2.0), nullptr);
    migrateLegacySpecRef(tree);
    for (int band = 0; band < 22; ++band)
    {
        const float expected = band == 2 || band == 7 ? 1.0f : band == 9 ? 2.0f : 0.0f;
        EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecTargetId(band), -1.0f), expected) << "band " << band;
    }
}

TEST(StateMigration, LegacySpectralBandGetsTheNewSettings)
{
    // Band 2 sets its old values explicitly, band 4 leaves most of them out, and band 5 has a
    // spectral value of 0.4, which counts as off.
    auto tree = stateWith({{ParamIds::tonalBalance, 3},
                           {bandSpectralId(2), 1},
                           {bandSpecThreshId(2), -6.0},
                           {bandDynRangeId(2), 9.0},
                           {bandSpectDensId(2), 0.05},
                           {bandSpectralId(4), 1},
                           {bandSpecAtkId(4), 7.0},
                           {bandSpectralId(5), 0.4}});
    migrateLegacySpecRef(tree);

    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecDepthId(2), -1.0f), 9.0f);
    // For a threshold of -6 this is 12 - 10 * 0.478, about 7.22. It lies between the ends seen
    // further down: 12 for a threshold of 0 and 2 for one of -40.
    EXPECT_NEAR(getParamValue(tree, bandSpecSelId(2), -1.0f), 12.0f - 10.0f * (5.5f / 11.5f), 1e-5);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecAtkId(2), -1.0f), 2.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecRelId(2), -1.0f), 80.0f);
    // The sharpness fits 5 + 5 * density: 0.05 gives 5.25 here, and the default density of 0.5
    // gives 7.5 for band 4.
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecSharpId(2), -1.0f), 5.25f);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecTiltDbId(2), -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecTargetId(2), -1.0f), 1.0f);

    // Band 4 uses the defaults: threshold 0 gives no depth, the widest selectivity, density 0.5.
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecDepthId(4), -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecSelId(4), -1.0f), 12.0f);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecAtkId(4), -1.0f), 7.0f)
        << "an existing child keeps its value";
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecSharpId(4), -1.0f), 7.5f);
    EXPECT_FLOAT_EQ(getParamValue(tree, bandSpecTargetId(4), -1.0f), 0.0f);

    // Bands 0 and 21 have no spectral child and band 5 is below the on threshold. None may gain a
    // selectivity child, as the migration would otherwise fill the state with settings for unused
    // bands.
    for (int band : {0, 5, 21})
        EXPECT_FALSE(hasParam(tree, bandSpecSelId(band))) << "band " << band << " is not spectral";

    // Deep threshold with range above the cap, and a tree that has both new settings already.
    auto deep = stateWith({{bandSpectralId(0), 1}, {bandSpecThreshId(0), -40.0}, {bandDynRangeId(0), 30.0}});
    migrateLegacySpecRef(deep);
    EXPECT_FLOAT_EQ(getParamValue(deep, bandSpecDepthId(0), -1.0f), 18.0f);
    EXPECT_FLOAT_EQ(getParamValue(deep, bandSpecSelId(0), -1.0f), 2.0f);
    // Comparing the whole XML text also catches children that a second run would add or reorder,
    // which single value checks would miss.
    const auto current = deep.toXmlString();
    migrateLegacySpecRef(deep);
    EXPECT_EQ(deep.toXmlString(), current);
}
