/*
 * Checks what the window's timer callback does, by calling it directly after changing the
 * processor. The tests cover the calibration offer and its run to the end, analyser settings and
 * meter levels, and the slot buttons of two windows at once. Calibration advances with the audio
 * that is processed, not with real time, so the tests push blocks through the processor and then
 * tick to let the overlay catch up.
 */
#include "EditorFixture.h"

#include "core/FactoryPresets.h"

using namespace editortest;

namespace
{
using EditorTimerTest = EditorTest;

// Finds the first preset with a calibration target and returns its program number, one above its
// index, or -1 when there is none.
int vocalProgram()
{
    for (int i = 0; i < numFactoryPresets; ++i)
        if (presetCalibrationTargetDb(i) > noCalibrationBelowDb)
            return i + 1;
    return -1;
}
} // namespace

TEST_F(EditorTimerTest, ProgramChangeToACalibratingPresetOffersTheCalibration)
{
    const int vocal = vocalProgram();
    ASSERT_GT(vocal, 0);

    // Already current at opening: only shown.
    processor->setCurrentProgram(vocal);
    openEditor();
    probe->tick();
    EXPECT_EQ(probe->presetBox().getSelectedId(), vocal);
    EXPECT_FALSE(probe->calibrationOverlay().isVisible());

    // The detour through program 1 makes the return a real change; the overlay is offered on a
    // change, not for a preset that is merely current.
    processor->setCurrentProgram(1);
    probe->tick();
    EXPECT_FALSE(probe->calibrationOverlay().isVisible());
    processor->setCurrentProgram(vocal);
    probe->tick();
    EXPECT_EQ(probe->presetBox().getSelectedId(), vocal);
    EXPECT_TRUE(probe->calibrationOverlay().isVisible());
    EXPECT_EQ(probe->calibrationOverlay().runState, 1);
}

TEST_F(EditorTimerTest, VocalCalibrationRunsLevelThenToneToTheEnd)
{
    const int vocal = vocalProgram();
    openEditor();
    probe->tick();
    processor->setCurrentProgram(vocal);
    probe->tick();
    auto& overlay = probe->calibrationOverlay();
    ASSERT_TRUE(overlay.isVisible());
    clickButton(overlay.startButton);
    ASSERT_TRUE(processor->calibrating.load());
    EXPECT_EQ(overlay.runLengthMs, 8000);

    // 4.1 s of audio: the level part ends and tone matching takes over, counted from 4 s.
    const int blocksPerSecond = 48000 / 512;
    // Integer division makes a second 93 blocks, so this is 3813 / 10 = 381 blocks, or 195072
    // samples: 4.06 s, just past the 4 s mark. Multiplying first matters: 41 / 10 alone would be 4
    // and give 372 blocks, only 3.97 s.
    playBlocks(blocksPerSecond * 41 / 10);
    probe->tick();
    EXPECT_FALSE(processor->calibrating.load());
    EXPECT_TRUE(processor->toneMatchActive.load());
    EXPECT_GE(overlay.elapsedMs, 4000);
    EXPECT_TRUE(overlay.isVisible());

    // Another 390 blocks, 4.16 s, bring the total to about 8.22 s, past the run length of 8000 ms.
    playBlocks(blocksPerSecond * 42 / 10);
    probe->tick();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.runState, 0);
    EXPECT_FALSE(processor->toneMatchActive.load());
    EXPECT_FALSE(processor->calibrating.load());
}

TEST_F(EditorTimerTest, ARunThatEndedElsewhereClosesTheOverlay)
{
    openEditor();
    probe->tick();
    processor->setCurrentProgram(vocalProgram());
    probe->tick();
    auto& overlay = probe->calibrationOverlay();
    clickButton(overlay.startButton);
    // Cancelled on the processor, not through the overlay, so only the next tick can tell the
    // window.
    processor->cancelCalibration();
    probe->tick();
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.runState, 0);
}

TEST_F(EditorTimerTest, AnalyserSettingsAndLevelsReachTheirReaders)
{
    openEditor();
    const struct
    {
        float speed, fall;
    } speeds[] = {{0, 0.95f}, {1, 0.85f}, {2, 0.7f}};
    for (const auto& s : speeds)
    {
        setPlain(*processor, ParamIds::analyzerSpeed, s.speed);
        setPlain(*processor, ParamIds::analyzerRange, 60.0f);
        probe->tick();
        EXPECT_FLOAT_EQ(processor->spectrumAnalyzer.fallFactor.load(), s.fall);
        EXPECT_FLOAT_EQ(processor->spectrumAnalyzer.displayRangeDb.load(), 60.0f);
    }
    playBlocks(4);
    probe->tick();
    EXPECT_GT(processor->inputLevels.peakLeft.load(), 0.1f);
    // Exact equality holds because no block is processed between the tick and the comparison.
    EXPECT_EQ(probe->inputMeter().levels.peakLeft.load(), processor->inputLevels.peakLeft.load());
    EXPECT_EQ(probe->inputMeter().levels.rmsRight.load(), processor->inputLevels.rmsRight.load());
}

TEST_F(EditorTimerTest, EachWindowFollowsItsOwnSlot)
{
    VorelundAudioProcessor other;
    other.prepareToPlay(48000.0, 512);
    openEditor();
    std::unique_ptr<VorelundAudioProcessorEditor> otherWindow(
        static_cast<VorelundAudioProcessorEditor*>(other.createEditorIfNeeded()));
    EditorProbe otherProbe(*otherWindow);

    // Both windows tick with different slots in their processors. If the last seen slot were
    // shared between windows, it would now read 1 and the other window would miss its own change
    // below.
    processor->recallABSlot(1);
    probe->tick();
    otherProbe.tick();
    probe->tick();
    // The other instance's slot changes behind its window's back, to the value this one shows.
    other.recallABSlot(1);
    otherProbe.tick();
    EXPECT_TRUE(otherProbe.abButtons()[1].getToggleState());
    EXPECT_FALSE(otherProbe.abButtons()[0].getToggleState());
    EXPECT_TRUE(probe->abButtons()[1].getToggleState());

    // The fixture closes only its own window, so this one is detached and destroyed by hand,
    // before its processor leaves scope.
    other.editorBeingDeleted(otherWindow.get());
    otherWindow.reset();
    EXPECT_TRUE(processor->editorAttached.load());
    EXPECT_FALSE(other.editorAttached.load());
}
