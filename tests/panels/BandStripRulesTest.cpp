/*
 * Checks the strip's band rules directly on the parameter table, without building a strip. The
 * pure functions are run over their boundary values, and the rules that write are run on a fresh
 * processor whose defaults they depend on. The SPEC and DYN memories, and the watcher that counts
 * state replacements and band count changes, are tested as sequences, because each step relies on
 * what the one before it stored.
 */
#include "PanelFixtures.h"

#include "engine/bands/BandStyles.h"
#include "panels/strip/BandStripRules.h"

using panelfixtures::Bands;
using vrl::dsp::BandType;
using vrl::dsp::EqStyle;

TEST(BandStripRules, SuggestedTypeFollowsStyleAndFrequency)
{
    struct Case
    {
        int style;
        float hz;
        // Empty means that the style suggests nothing at this frequency, which is different from
        // suggesting a Bell.
        std::optional<int> type;
    };
    // Values on both sides of each limit show where it belongs: tube changes at exactly 1000 Hz,
    // and hybrid suggests Auto-Q from 200 Hz up to just below 6000.
    const Case cases[] = {
        {EqStyle::tube, 999.9f, BandType::lowShelf},    {EqStyle::tube, 1000.0f, BandType::bell},
        {EqStyle::british, 500.0f, BandType::lowShelf}, {EqStyle::british, 1000.0f, BandType::highShelf},
        {EqStyle::hybrid, 199.0f, std::nullopt},        {EqStyle::hybrid, 200.0f, BandType::autoQ},
        {EqStyle::hybrid, 5999.0f, BandType::autoQ},    {EqStyle::hybrid, 6000.0f, BandType::bell},
        {EqStyle::clean, 100.0f, std::nullopt},         {EqStyle::american, 5000.0f, std::nullopt},
        {EqStyle::autoQ, 5000.0f, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vrl::strip::suggestBandType(c.style, c.hz), c.type) << c.style << " at " << c.hz;
}

TEST(BandStripRules, NotchWidthSpreadsTheQRangeOverTenToForty)
{
    const std::pair<float, float> pairs[] = {{0.1f, 10.0f}, {5.05f, 25.0f}, {10.0f, 40.0f}};
    for (const auto& [q, knob] : pairs)
    {
        // Each pair is checked both ways, since the strip turns Q into a knob position and back;
        // an error in one direction would make the value drift.
        EXPECT_NEAR(vrl::strip::notchKnobFromQ(q), knob, 1e-4f);
        EXPECT_NEAR(vrl::strip::qFromNotchKnob(knob), q, 1e-4f);
    }
    EXPECT_FLOAT_EQ(vrl::strip::qFromNotchKnob(3.0f), 0.1f); // clamped to the knob's range
    EXPECT_FLOAT_EQ(vrl::strip::qFromNotchKnob(99.0f), 10.0f);
}

TEST(BandStripRules, OnlyOneShelfOfEachKindAmongAllSlots)
{
    VorelundAudioProcessor processor;
    Bands bands(processor);
    // Band 3 is a high shelf by default; band 12 lies beyond the active bands.
    bands.set(BandSlot::type, 12, (float)BandType::highShelf);
    bands.set(BandSlot::type, 5, (float)BandType::highShelf);
    // The caller names the band that keeps the shelf, so the type is set first and bands 3 and 12
    // are then turned into Bells.
    vrl::strip::keepShelfUnique(bands.table, 5, BandType::highShelf);
    EXPECT_EQ(bands.get(BandSlot::type, 3), (float)BandType::bell);
    EXPECT_EQ(bands.get(BandSlot::type, 12), (float)BandType::bell);
    EXPECT_EQ(bands.get(BandSlot::type, 5), (float)BandType::highShelf);
    EXPECT_EQ(bands.get(BandSlot::type, 0), (float)BandType::lowShelf); // the other kind stays
}

TEST(BandStripRules, CleanRestoresDefaultTypeAndQ)
{
    VorelundAudioProcessor processor;
    Bands bands(processor);
    bands.set(BandSlot::type, 0, (float)BandType::bell);
    bands.set(BandSlot::q, 0, 3.0f);
    bands.set(BandSlot::qOverride, 0, 1.0f);
    bands.set(BandSlot::typeOverride, 0, 1.0f);
    vrl::strip::applyCleanCharacter(bands.table, 0, EqStyle::clean);
    EXPECT_EQ(bands.get(BandSlot::type, 0), (float)BandType::lowShelf);
    EXPECT_NEAR(bands.get(BandSlot::q, 0), 0.707f, 0.005f);
    EXPECT_EQ(bands.get(BandSlot::qOverride, 0), 0.0f);
    EXPECT_EQ(bands.get(BandSlot::typeOverride, 0), 0.0f);

    // A low shelf elsewhere keeps band 0 a bell; a Full band keeps its type.
    bands.set(BandSlot::type, 0, (float)BandType::bell);
    bands.set(BandSlot::type, 2, (float)BandType::lowShelf);
    vrl::strip::applyCleanCharacter(bands.table, 0, EqStyle::clean);
    EXPECT_EQ(bands.get(BandSlot::type, 0), (float)BandType::bell);
    bands.set(BandSlot::type, 1, (float)BandType::full);
    // Band 1 is Full here, and Clean must not replace that with the band's default type.
    vrl::strip::applyCleanCharacter(bands.table, 1, EqStyle::clean);
    EXPECT_EQ(bands.get(BandSlot::type, 1), (float)BandType::full);
}

TEST(BandStripRules, SpecAndDynEachKeepTheirOwnDynamics)
{
    VorelundAudioProcessor processor;
    Bands bands(processor);
    vrl::strip::ModeMemories memories;
    const auto setDynamics = [&](float ratio, float attack, float release)
    {
        bands.set(BandSlot::ratio, 1, ratio);
        bands.set(BandSlot::attack, 1, attack);
        bands.set(BandSlot::release, 1, release);
    };
    const auto expectDynamics = [&](float ratio, float attack, float release)
    {
        EXPECT_NEAR(bands.get(BandSlot::ratio, 1), ratio, 1e-3f);
        EXPECT_NEAR(bands.get(BandSlot::attack, 1), attack, 1e-3f);
        EXPECT_NEAR(bands.get(BandSlot::release, 1), release, 1e-3f);
    };

    // The first use of DYN changes nothing.
    setDynamics(4.0f, 20.0f, 300.0f);
    // The switch is written first and the rule called after it, the same order at each change of
    // mode below.
    bands.set(BandSlot::dynamicOn, 1, 1.0f);
    memories.dynSwitched(bands.table, 1, true);
    expectDynamics(4.0f, 20.0f, 300.0f);

    // SPEC on: DYN goes off and remembers; SPEC's own values are set next.
    bands.set(BandSlot::spectral, 1, 1.0f);
    memories.specSwitched(bands.table, 1, true);
    EXPECT_EQ(bands.get(BandSlot::dynamicOn, 1), 0.0f);
    // Written while SPEC is on, so these belong to SPEC; DYN's 4, 20 and 300 are already stored.
    setDynamics(1.5f, 5.0f, 50.0f);

    // DYN on again: SPEC goes off and remembers its values, DYN's come back.
    bands.set(BandSlot::dynamicOn, 1, 1.0f);
    memories.dynSwitched(bands.table, 1, true);
    EXPECT_EQ(bands.get(BandSlot::spectral, 1), 0.0f);
    expectDynamics(4.0f, 20.0f, 300.0f);
    EXPECT_TRUE(memories.spec(1).saved);
    EXPECT_NEAR(memories.spec(1).ratio, 1.5f, 1e-3f);

    bands.set(BandSlot::spectral, 1, 1.0f);
    memories.specSwitched(bands.table, 1, true);
    expectDynamics(1.5f, 5.0f, 50.0f);
    EXPECT_FALSE(memories.dyn(0).saved); // other bands untouched
}

TEST(BandStripRules, MemoriesAreForgottenWhenTheStateOrTheBandsChange)
{
    vrl::strip::ModeMemories memories;
    VorelundAudioProcessor processor;
    Bands bands(processor);
    // Sets the pair of numbers that later calls are compared with.
    memories.forgetUnlessSame(0, 0);
    // Switching DYN off stores the current dynamics, the shortest way to get a memory to lose.
    memories.dynSwitched(bands.table, 2, false);
    ASSERT_TRUE(memories.dyn(2).saved);

    memories.forgetUnlessSame(0, 0);
    EXPECT_TRUE(memories.dyn(2).saved);
    // Each number is changed alone, because either one has to be enough to forget.
    for (const auto& [generation, countChanges] : {std::pair{1, 0}, std::pair{0, 1}})
    {
        // Goes back to the starting pair, as the previous round left another one behind, and only
        // then stores a new memory.
        memories.forgetUnlessSame(0, 0);
        memories.dynSwitched(bands.table, 2, false);
        memories.forgetUnlessSame(generation, countChanges);
        EXPECT_FALSE(memories.dyn(2).saved) << generation << " " << countChanges;
    }
}

TEST(BandStripRules, WatcherCountsReplacementsAndBandCountChanges)
{
    VorelundAudioProcessor processor;
    StateReplacementWatcher watcher(processor);
    const auto blob = statefixtures::save(processor);

    statefixtures::restore(processor, blob);
    processor.recallABSlot(0); // empty before the set-up call: no replacement
    processor.setCurrentProgram(2);
    // The restore and the program change count as one replacement each, and the recall of the
    // empty slot adds none.
    EXPECT_EQ(watcher.stateGeneration(), 2);

    const int before = watcher.stateGeneration();
    const int changes = watcher.bandCountChanges();
    // The count goes up and down again, ending where it began, yet both steps are counted; that is
    // how shifted slots are noticed.
    processor.addBand(1);
    processor.removeBand(0);
    // A write that leaves the count as it is is no change.
    statefixtures::setPlain(processor, ParamIds::activeBands, (float)BandParameters(processor).activeBands());
    EXPECT_EQ(watcher.bandCountChanges(), changes + 2);
    EXPECT_EQ(watcher.stateGeneration(), before);
}
