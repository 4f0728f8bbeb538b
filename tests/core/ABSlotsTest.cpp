/*
 * Exercises the processor's two settings slots through storing, recalling, copying, prepareToPlay
 * and the assistant's outcome. Storing captures the live parameters in a tree owned by the slot;
 * recalling writes them back, moves currentABSlot and adds one to stateChangeCount. The
 * assistant's outcome lands both in the live parameters and in slot 1, and starts a level fade
 * described by three atomics. The fade test works on a real file in the user's application data
 * folder, so it sets that file up before each processor is built and deletes it at the end.
 */
#include "StateFixtures.h"

#include "core/ParameterIds.h"
#include "core/UserFiles.h"

using namespace statefixtures;

TEST(ABSlots, StoreAndRecallSwitchBetweenTwoSettings)
{
    VorelundAudioProcessor p;
    p.lastView.store(3);
    setPlain(p, ParamIds::outputGain, 3.0f);
    p.storeABSlot(0);
    setPlain(p, ParamIds::outputGain, -5.0f);
    setPlain(p, bandQId(4), 2.5f);
    p.storeABSlot(1);
    // Read after both stores, so the rise of 2 checked below comes from the two recalls alone.
    const int changes = p.stateChangeCount.load();

    p.recallABSlot(0);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::outputGain), 3.0f);
    // Slot 0 was stored before this Q was touched, so recalling it must also bring back parameters
    // that were still at their defaults.
    EXPECT_FLOAT_EQ(plain(p, bandQId(4)), defaultOf(p, bandQId(4)));
    EXPECT_EQ(p.currentABSlot.load(), 0);
    p.recallABSlot(1);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::outputGain), -5.0f);
    EXPECT_FLOAT_EQ(plain(p, bandQId(4)), 2.5f);
    EXPECT_EQ(p.currentABSlot.load(), 1);
    EXPECT_EQ(p.stateChangeCount.load(), changes + 2);
    EXPECT_EQ(p.lastView.load(), 3) << "recall leaves the view alone";

    // The slot keeps its own tree: editing the recalled settings does not reach it.
    setPlain(p, ParamIds::outputGain, 9.0f);
    EXPECT_FLOAT_EQ(getParamValue(slot(p, 1), ParamIds::outputGain, 0.0f), -5.0f);
    p.recallABSlot(1);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::outputGain), -5.0f);
}

TEST(ABSlots, BadIndexesAndEmptySlotsChangeNothing)
{
    VorelundAudioProcessor p;
    setPlain(p, ParamIds::outputGain, 3.0f);
    const auto before = fingerprint(p);
    // Both slots of a new processor are empty, so even the valid indexes 0 and 1 have nothing to
    // recall or copy here.
    p.recallABSlot(1);
    p.recallABSlot(0);
    p.recallABSlot(-1);
    p.storeABSlot(2);
    p.storeABSlot(-1);
    p.copyABSlot(0, 1);
    p.copyABSlot(1, 0);
    p.copyABSlot(0, 2);
    p.copyABSlot(-1, 0);
    EXPECT_EQ(fingerprint(p), before);

    p.storeABSlot(0);
    // Set by hand, so that a recall which moved the index to 1 despite the empty slot would show.
    p.currentABSlot.store(0);
    p.recallABSlot(1);
    EXPECT_EQ(p.currentABSlot.load(), 0) << "an empty slot is never recalled";
    EXPECT_FALSE(slot(p, 1).isValid());
}

TEST(ABSlots, CopiesAreIndependentOfEachOtherAndOfTheLiveState)
{
    VorelundAudioProcessor p;
    setPlain(p, ParamIds::outputGain, -2.0f);
    p.storeABSlot(1);
    p.copyABSlot(0, 1);
    EXPECT_FLOAT_EQ(getParamValue(slot(p, 1), ParamIds::outputGain, 0.0f), -2.0f) << "empty A leaves B";

    // Slot 0 is stored with 4 and copied, then stored again with 7. Slot 1 must still read 4,
    // which it would not if both slots shared one tree. The change count is taken after the first
    // store and stays the same, so neither the copy, the edit nor the second store counts as a
    // state change.
    setPlain(p, ParamIds::outputGain, 4.0f);
    p.storeABSlot(0);
    const int changes = p.stateChangeCount.load();
    p.copyABSlot(0, 1);
    setPlain(p, ParamIds::outputGain, 7.0f);
    p.storeABSlot(0);
    EXPECT_FLOAT_EQ(getParamValue(slot(p, 1), ParamIds::outputGain, 0.0f), 4.0f);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::outputGain), 7.0f) << "copying leaves the live state";
    EXPECT_EQ(p.stateChangeCount.load(), changes);
    EXPECT_EQ(p.currentABSlot.load(), 0);
}

TEST(ABSlots, SetUpSeedsOnlyEmptySlots)
{
    VorelundAudioProcessor p;
    setPlain(p, ParamIds::outputGain, 1.0f);
    p.storeABSlot(1);
    setPlain(p, ParamIds::outputGain, 2.0f);
    // Slot 0 is empty and takes the live gain of 2, while slot 1 keeps the 1 stored earlier.
    // Preparing for playback therefore doesn't overwrite a stored setting.
    p.prepareToPlay(48000.0, 256);
    EXPECT_FLOAT_EQ(getParamValue(slot(p, 0), ParamIds::outputGain, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(getParamValue(slot(p, 1), ParamIds::outputGain, 0.0f), 1.0f);
}

TEST(ABSlots, AssistantOutcomeIsTheDefaultsWithTheProposalAndTheKeptSettings)
{
    VorelundAudioProcessor p;
    p.prepareToPlay(48000.0, 256);
    // The output gain and the band frequency must fall back to their defaults. The two modes and
    // the two analyzer settings must survive, and the tonal balance of 1 must give way to the 4
    // passed with the outcome.
    setPlain(p, ParamIds::outputGain, 5.0f);
    setPlain(p, bandFreqId(1), 3000.0f);
    setPlain(p, ParamIds::processingMode, 2.0f);
    setPlain(p, ParamIds::oversamplingMode, 3.0f);
    setPlain(p, ParamIds::analyzerSpeed, 2.0f);
    setPlain(p, ParamIds::analyzerRange, 66.0f);
    setPlain(p, ParamIds::tonalBalance, 1.0f);
    const int changes = p.stateChangeCount.load();

    // The unknown id must be dropped and the NaN must leave its parameter at the default. However
    // many parameters this call writes, it counts as one state change.
    p.applyAssistantOutcome({{ParamIds::mcompThr, 12.0f},
                             {ParamIds::mlimOn, 1.0f},
                             {"no_such_parameter", 3.0f},
                             {ParamIds::mcompMakeup, std::numeric_limits<float>::quiet_NaN()}},
                            4, 6.0f);

    EXPECT_EQ(p.currentABSlot.load(), 1);
    EXPECT_EQ(p.stateChangeCount.load(), changes + 1);
    const auto slotB = slot(p, 1);
    EXPECT_FALSE(hasParam(slotB, "no_such_parameter"));
    struct Expectation
    {
        juce::String id;
        float value;
    };
    const Expectation expected[] = {
        {ParamIds::mcompThr, 12.0f},
        {ParamIds::mlimOn, 1.0f},
        {ParamIds::mcompMakeup, defaultOf(p, ParamIds::mcompMakeup)},
        {ParamIds::tonalBalance, 4.0f},
        {ParamIds::processingMode, 2.0f},
        {ParamIds::oversamplingMode, 3.0f},
        {ParamIds::analyzerSpeed, 2.0f},
        {ParamIds::analyzerRange, 66.0f},
        {ParamIds::outputGain, defaultOf(p, ParamIds::outputGain)},
        {bandFreqId(1), defaultOf(p, bandFreqId(1))},
    };
    for (const auto& e : expected)
    {
        EXPECT_FLOAT_EQ(plain(p, e.id), e.value) << e.id;
        EXPECT_FLOAT_EQ(getParamValue(slotB, e.id, -1000.0f), e.value) << e.id << " in slot B";
    }
}

TEST(ABSlots, AssistantFadeStartsBelowByTheLevelDifferenceForTheFadeTime)
{
    struct Case
    {
        float levelDifferenceDb;
        const char* fadeFileText; // null: no file
        float startDb;
        int lengthSamples;
    };
    // The start is the negated size of the difference, whatever its sign, and stops at -24 dB: 6
    // gives -6 and -30 gives -24. The length is the file's number in seconds times 48000, so 0.5
    // gives 24000 samples. With no file, with text that is no number, or with 9, it is 2 seconds,
    // or 96000 samples.
    const Case cases[] = {
        {6.0f, nullptr, -6.0f, 96000}, {-30.0f, nullptr, -24.0f, 96000}, {0.0f, nullptr, 0.0f, 96000},
        {-3.0f, "0.5", -3.0f, 24000},  {2.0f, "5", -2.0f, 240000},       {2.0f, "9", -2.0f, 96000},
        {2.0f, "soon", -2.0f, 96000},
    };
    const auto fadeFolder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    ASSERT_TRUE(fadeFolder.createDirectory());
    for (const auto& c : cases)
    {
        const auto file = getAssistFadeFile();
        // A file left by an earlier case or run would change the fade length, so the cases without
        // one delete it.
        if (c.fadeFileText == nullptr)
            file.deleteFile();
        else
            ASSERT_TRUE(file.getParentDirectory().createDirectory() && file.replaceWithText(c.fadeFileText));

        VorelundAudioProcessor p;
        p.prepareToPlay(48000.0, 256);
        p.applyAssistantOutcome({}, 0, c.levelDifferenceDb);
        const auto what =
            juce::String(c.levelDifferenceDb) + " dB, file " + (c.fadeFileText ? c.fadeFileText : "-");
        EXPECT_FLOAT_EQ(p.assistFadeStartDb.load(), c.startDb) << what;
        EXPECT_EQ(p.assistFadeLength.load(), c.lengthSamples) << what;
        // No audio block has been processed yet, so the whole fade is still left.
        EXPECT_EQ(p.assistFadeSamplesLeft.load(), c.lengthSamples) << what;
    }
    getAssistFadeFile().deleteFile();
}
