/*
 * Checks two reactions to state changes: the start values written when the mcomp model is FET
 * while threshold and makeup are both zero, and the atomics that follow drum properties of the
 * live tree. The fallback works through the message queue, so its result is read after
 * pumpMessages, whereas the drum mirrors are read straight after a property is set. Each test
 * builds its own processor.
 */
#include "StateFixtures.h"

#include "core/ParameterIds.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace statefixtures;

namespace
{
// Plain values of the model choice, which are its indices. A fresh instance starts at 4, so a test
// that needs another starting model sets it.
constexpr float dual = 0.0f, fet = 1.0f, opto = 2.0f;
}

TEST(FetStartFallback, SwitchingToFetGivesStartValuesOnlyWhileBothAreZero)
{
    struct Case
    {
        float threshold, makeup, expectedThreshold, expectedMakeup;
    };
    // One non-zero value blocks both start values: with threshold 0.1 the makeup stays 0 instead
    // of becoming 24.
    const Case cases[] = {{0.0f, 0.0f, 8.0f, 24.0f}, {0.1f, 0.0f, 0.1f, 0.0f}, {0.0f, 0.1f, 0.0f, 0.1f}};
    for (const auto& c : cases)
    {
        VorelundAudioProcessor p;
        setPlain(p, ParamIds::mcompModel, dual);
        setPlain(p, ParamIds::mcompThr, c.threshold);
        setPlain(p, ParamIds::mcompMakeup, c.makeup);
        // Lets updates caused by the setup run first, so what follows comes from the switch to
        // FET.
        pumpMessages(10);
        setPlain(p, ParamIds::mcompModel, fet);
        EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompThr), c.threshold) << "applied later, on the message thread";
        pumpMessages();
        EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompThr), c.expectedThreshold) << c.threshold << " " << c.makeup;
        EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompMakeup), c.expectedMakeup) << c.threshold << " " << c.makeup;
    }
}

TEST(FetStartFallback, LeavingFetBeforeTheUpdateRunsChangesNothing)
{
    VorelundAudioProcessor p;
    setPlain(p, ParamIds::mcompModel, dual);
    setPlain(p, ParamIds::mcompModel, fet);
    // The update asked for by the FET step finds Opto when it runs.
    setPlain(p, ParamIds::mcompModel, opto);
    pumpMessages();
    EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompThr), 0.0f);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompMakeup), 0.0f);
}

TEST(FetStartFallback, RestoringAFetStateWithZeroSettingsAppliesIt)
{
    // The model is FET before and after, so only the restore itself can ask for the check.
    VorelundAudioProcessor p;
    setPlain(p, ParamIds::mcompModel, fet);
    pumpMessages();
    // The switch above already gave 8 and 24; moving both to 5 shows that the final 8 and 24 come
    // from a new run.
    setPlain(p, ParamIds::mcompThr, 5.0f);
    setPlain(p, ParamIds::mcompMakeup, 5.0f);
    restore(p, wrapTree(stateWith(
                   {{ParamIds::mcompModel, fet}, {ParamIds::mcompThr, 0.0}, {ParamIds::mcompMakeup, 0.0}})));
    pumpMessages();
    EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompThr), 8.0f);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompMakeup), 24.0f);
}

// A host thread installing a state holds the whole-state lock; the fallback waits for it and judges
// the state it leaves, rather than writing its start values into the middle of the change.
TEST(FetStartFallback, WaitsForAWholeStateChangeInProgress)
{
    VorelundAudioProcessor p;
    setPlain(p, ParamIds::mcompModel, fet);
    pumpMessages();
    // With the model still FET, a handler that did not wait would find two zeros and write 8 and
    // 24.
    setPlain(p, ParamIds::mcompThr, 0.0f);
    setPlain(p, ParamIds::mcompMakeup, 0.0f);

    std::atomic<bool> holding{false};
    std::thread host(
        [&]
        {
            const juce::ScopedLock lock(p.wholeStateLock);
            holding.store(true);
            // The model changes after the sleep, so a handler ignoring the lock would still see
            // FET.
            juce::Thread::sleep(200);
            setPlain(p, ParamIds::mcompModel, opto);
        });
    // Without this wait the handler could take the lock before the host thread does.
    while (!holding.load())
        std::this_thread::yield();
    p.fetStartFallback.handleAsyncUpdate();
    host.join();
    pumpMessages();

    EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompModel), opto);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompThr), 0.0f);
    EXPECT_FLOAT_EQ(plain(p, ParamIds::mcompMakeup), 0.0f);
}

TEST(DrumsLearnSync, MirrorsTheDrumPropertiesOfTheLiveTree)
{
    struct Case
    {
        juce::var learnDb;
        float expectedGain;
    };
    // The gain is 10^(dB/20), so -12 gives 10^-0.6, about 0.251. From -100 down it is exactly 0,
    // as it is for text that is no finite number and for 1000, whose 10^50 exceeds a float.
    const Case cases[] = {{-12.0, std::pow(10.0f, -0.6f)},
                          {0.0, 1.0f},
                          {-99.0, std::pow(10.0f, -99.0f / 20.0f)},
                          {-100.0, 0.0f},
                          {-120.0, 0.0f},
                          {"nan", 0.0f},
                          {"inf", 0.0f},
                          {1000.0, 0.0f}};
    VorelundAudioProcessor p;
    for (const auto& c : cases)
    {
        setLiveTreeProperty(p, StateKeys::drumsLearnDb, c.learnDb);
        EXPECT_NEAR(p.drumLearnGain.load(), c.expectedGain, 1e-6f) << c.learnDb.toString();
    }
    setLiveTreeProperty(p, StateKeys::drumsNoteHz, 64.0);
    setLiveTreeProperty(p, StateKeys::drumsPeakDb, -3.0);
    EXPECT_FLOAT_EQ(p.drumNoteHz.load(), 64.0f);
    EXPECT_FLOAT_EQ(p.drumPeakDb.load(), -3.0f);

    // Other properties and parameter values leave the mirrors alone.
    setLiveTreeProperty(p, StateKeys::drumsLearnDb, -12.0);
    // A marker that differs from the tree's 64, so a needless re-read would show.
    p.drumNoteHz.store(1.0f);
    setLiveTreeProperty(p, "somethingElse", 5.0);
    setPlain(p, ParamIds::outputGain, 3.0f);
    p.apvts.copyState();
    EXPECT_FLOAT_EQ(p.drumNoteHz.load(), 1.0f);

    // A whole-state replacement re-reads them, as defaults when the new tree lacks them.
    restore(p, wrapTree(stateWith({{ParamIds::outputGain, 1.0}})));
    EXPECT_EQ(p.drumLearnGain.load(), 0.0f);
    EXPECT_EQ(p.drumNoteHz.load(), 100.0f);
    EXPECT_EQ(p.drumPeakDb.load(), 0.0f);
}
