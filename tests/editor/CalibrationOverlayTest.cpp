/*
 * Tests the calibration overlay by itself and then driving a real processor. Chain pairs a
 * processor with seeded noise, so two chains hear the same audio block for block; Overlay counts
 * the start and cancel callbacks until a test replaces them. In the processor tests a press on the
 * start button calls startCalibrationRun, and followCalibrationRun is called after each block to
 * advance the overlay and end the stages. Results are judged by comparing the processors' plain
 * parameter values.
 */
#include "core/StateFixtures.h"
#include "ui/WidgetEvents.h"

#include "core/PluginProcessor.h"
#include "editor/CalibrationOverlay.h"
#include "ui/UiColours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace widgetevents;
using statefixtures::plainDifferences;
using statefixtures::plainValues;

namespace
{
constexpr double rate = 48000.0;
// 4 s is a whole number of these blocks, so a run ends on the same block however it is driven.
constexpr int blockSize = 480;
// This number goes to setCurrentProgram and the next one to the calibration calls. They can't be
// swapped: with 8 as the preset no run starts, as the last test checks.
constexpr int vocalChainProgram = 8;
constexpr int vocalChainPreset = 7;

// The same noise, block after block, for every processor of a test.
struct NoiseSource
{
    // The fixed seed gives each instance the same sequence, which the comparison of two processors
    // depends on.
    juce::Random random{1234};
    juce::AudioBuffer<float> block{2, blockSize};
    // Returns a reference to the one internal block, which the next call overwrites.
    const juce::AudioBuffer<float>& next(float levelDb)
    {
        // Uniform noise between -a and a has an RMS of a / sqrt(3), so the factor makes levelDb
        // the RMS level. For -38 dB: 0.0126 x 1.732 gives an a of about 0.0218.
        const float a = std::pow(10.0f, levelDb / 20.0f) * std::sqrt(3.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                block.setSample(ch, i, a * (2.0f * random.nextFloat() - 1.0f));
        return block;
    }
};

struct Chain
{
    VorelundAudioProcessor processor;
    NoiseSource noise;
    juce::MidiBuffer midi;
    Chain()
    {
        processor.prepareToPlay(rate, blockSize);
        processor.setCurrentProgram(vocalChainProgram);
    }
    void play()
    {
        // auto makes a copy, which processBlock may change in place without touching the source's
        // block.
        auto block = noise.next(-38.0f);
        processor.processBlock(block, midi);
    }
};

// The callbacks capture this, so an instance must stay where it was built and not be copied.
struct Overlay
{
    CalibrationOverlay overlay;
    int starts = 0, cancels = 0;
    Overlay()
    {
        overlay.setBounds(0, 0, 1160, 720);
        overlay.onStart = [this] { ++starts; };
        overlay.onCancel = [this] { ++cancels; };
    }
    // Clicks the middle of the 80 by 26 button, in the button's own coordinates.
    void pressStart() { click(overlay.startButton, {40.0f, 13.0f}); }
};
} // namespace

TEST(CalibrationOverlay, BoxAndButtonGeometryFollowTheState)
{
    Overlay o;
    // The box is centred in the 1160 by 720 area: (1160 - 460) / 2 = 350 and (720 - 90) / 2 = 315.
    // While waiting it is 20 higher to hold the button, so its top moves up by 10.
    EXPECT_EQ(o.overlay.getBoxBounds(), juce::Rectangle<int>(350, 315, 460, 90));
    o.overlay.start();
    EXPECT_TRUE(o.overlay.isVisible());
    EXPECT_TRUE(o.overlay.startButton.isVisible());
    EXPECT_EQ(o.overlay.getBoxBounds(), juce::Rectangle<int>(350, 305, 460, 110));
    EXPECT_EQ(o.overlay.startButton.getBounds(), juce::Rectangle<int>(540, 381, 80, 26));
}

TEST(CalibrationOverlay, StartRunsOnceAndOnlyAPressOutsideTheBoxCancels)
{
    Overlay o;
    press(o.overlay, {100.0f, 100.0f}); // idle: nothing to cancel
    EXPECT_EQ(o.cancels, 0);

    o.overlay.start();
    press(o.overlay, {350.0f, 400.0f}); // inside the waiting box
    EXPECT_EQ(o.cancels, 0);
    o.pressStart();
    // This click reaches the button's handlers although the button is hidden by now, so the
    // overlay itself has to ignore a second start.
    o.pressStart(); // already measuring
    EXPECT_EQ(o.starts, 1);
    EXPECT_EQ(o.overlay.runState, CalibrationOverlay::measuring);
    EXPECT_FALSE(o.overlay.startButton.isVisible());

    // 809 is the last column inside a box that starts at 350 and is 460 wide; 349 below is the
    // first column to its left.
    press(o.overlay, {809.0f, 404.0f}); // inside the measuring box
    EXPECT_EQ(o.cancels, 0);
    press(o.overlay, {349.0f, 400.0f});
    EXPECT_EQ(o.cancels, 1);
    EXPECT_FALSE(o.overlay.isVisible());
    EXPECT_EQ(o.overlay.runState, CalibrationOverlay::idle);
}

TEST(CalibrationOverlay, StatusTextAndProgressBar)
{
    struct Case
    {
        int elapsedMs, runLengthMs;
        bool vocal;
        const char* status;
        float progress;
    };
    // The seconds count down the whole run and round up: 2100 of 4000 ms leaves 1.9 s, shown as
    // 2s, and 3999 of 8000 leaves 4.001 s, shown as 5s. At 4000 ms the vocal run changes its text
    // to the tone stage. Past the end, both the countdown and the progress are clamped.
    const Case cases[] = {{0, 4000, false, "Waiting for audio... press play", 0.0f},
                          {2100, 4000, false, "Measuring input level... 2s", 0.525f},
                          {3999, 8000, true, "Measuring input level... 5s", 0.499875f},
                          {4000, 8000, true, "Matching vocal tone... 4s", 0.5f},
                          {9000, 8000, true, "Matching vocal tone... 0s", 1.0f}};
    for (const auto& c : cases)
    {
        Overlay o;
        o.overlay.start();
        o.pressStart();
        o.overlay.elapsedMs = c.elapsedMs;
        o.overlay.runLengthMs = c.runLengthMs;
        o.overlay.isVocalChain = c.vocal;
        EXPECT_EQ(o.overlay.statusText(), c.status);
        EXPECT_FLOAT_EQ(o.overlay.progress(), c.progress);
    }

    // 0.525 of the 420-pixel bar: accent up to x 590, the empty track after it.
    Overlay o;
    o.overlay.start();
    o.pressStart();
    o.overlay.elapsedMs = 2100;
    const auto image = o.overlay.createComponentSnapshot(o.overlay.getLocalBounds(), true, 1.0f);
    // Alpha is set to 1 on the sampled pixel so that the comparison is about colour alone.
    EXPECT_EQ(image.getPixelAt(560, 387).withAlpha(1.0f), uiColours.accent);
    EXPECT_EQ(image.getPixelAt(600, 387).withAlpha(1.0f), uiColours.panel);
}

// The overlay driven as the editor drives it ends both parts of the vocal run exactly as the
// processor's own operations do when called at the same moments.
TEST(CalibrationOverlay, EditorDrivenVocalRunEndsAsTheProcessorsOwnSteps)
{
    // Both chains get equal noise and equal calls, one through the overlay and one directly, so a
    // difference in the end values comes from the overlay's driving.
    Chain viaOverlay, direct;
    const auto before = plainValues(viaOverlay.processor);

    Overlay o;
    o.overlay.onStart = [&] { startCalibrationRun(viaOverlay.processor, o.overlay, vocalChainPreset); };
    o.overlay.start();
    o.pressStart();
    ASSERT_TRUE(viaOverlay.processor.calibrating.load());
    EXPECT_TRUE(o.overlay.isVocalChain);
    EXPECT_EQ(o.overlay.runLengthMs, CalibrationOverlay::vocalChainRunMs);
    direct.processor.startCalibration(vocalChainPreset);

    int levelBlocks = 0;
    // The limit turns a run that never ends into a failed check instead of a hang.
    while (viaOverlay.processor.calibrating.load() && levelBlocks < 1000)
    {
        viaOverlay.play();
        direct.play();
        ++levelBlocks;
        followCalibrationRun(viaOverlay.processor, o.overlay);
    }
    // 400 blocks of 480 samples at 48 kHz are exactly 4 s, the length of the level stage.
    EXPECT_EQ(levelBlocks, 400);
    ASSERT_TRUE(viaOverlay.processor.toneMatchActive.load());
    EXPECT_EQ(o.overlay.elapsedMs, 4000);
    EXPECT_TRUE(o.overlay.isVisible());
    // The overlay's side finished its level stage in the last followCalibrationRun. The direct
    // side must do so before more audio is played, or the two would no longer match.
    direct.processor.finishCalibration();
    EXPECT_EQ(plainDifferences(plainValues(direct.processor), plainValues(viaOverlay.processor)), "");

    int toneBlocks = 0;
    while (o.overlay.isVisible() && toneBlocks < 1000)
    {
        viaOverlay.play();
        direct.play();
        ++toneBlocks;
        followCalibrationRun(viaOverlay.processor, o.overlay);
    }
    // The end of the tone stage may fall up to two blocks either side of 4 s.
    EXPECT_NEAR(toneBlocks, 400, 2);
    EXPECT_FALSE(viaOverlay.processor.toneMatchActive.load());
    EXPECT_EQ(o.overlay.runState, CalibrationOverlay::idle);
    direct.processor.finishToneMatch();

    const auto after = plainValues(viaOverlay.processor);
    EXPECT_NE(plainDifferences(before, after), "")
        << "the run changed nothing, so the comparison proves nothing";
    EXPECT_EQ(plainDifferences(plainValues(direct.processor), after), "");
}

TEST(CalibrationOverlay, CancellingWhileMeasuringPutsEverySettingBack)
{
    Chain chain;
    const auto before = plainValues(chain.processor);
    Overlay o;
    o.overlay.onStart = [&] { startCalibrationRun(chain.processor, o.overlay, vocalChainPreset); };
    o.overlay.onCancel = [&] { chain.processor.cancelCalibration(); };
    o.overlay.start();
    o.pressStart();
    ASSERT_NE(plainDifferences(before, plainValues(chain.processor)), ""); // modules and dynamics went off
    // 100 blocks are 1 s, so the cancel falls well inside the 4 s level stage.
    for (int i = 0; i < 100; ++i)
    {
        chain.play();
        followCalibrationRun(chain.processor, o.overlay);
    }
    EXPECT_GT(o.overlay.elapsedMs, 0);
    press(o.overlay, {10.0f, 10.0f});
    EXPECT_FALSE(chain.processor.calibrating.load());
    EXPECT_EQ(plainDifferences(before, plainValues(chain.processor)), "");
}

TEST(CalibrationOverlay, StartWithoutACalibratablePresetEndsAtTheNextTick)
{
    Chain chain;
    const auto before = plainValues(chain.processor);
    // None of these presets starts a run, yet the press has already put the overlay into
    // measuring. The next followCalibrationRun finds nothing running and must hide it. One chain
    // serves all three rounds, so the final comparison covers them together.
    for (const int pending : {-1, 0, 8})
    {
        Overlay o;
        o.overlay.onStart = [&] { startCalibrationRun(chain.processor, o.overlay, pending); };
        o.overlay.start();
        o.pressStart();
        EXPECT_FALSE(chain.processor.calibrating.load()) << pending;
        EXPECT_EQ(o.overlay.runLengthMs, chain.processor.calIsVocalChain.load() ? 8000 : 4000);
        followCalibrationRun(chain.processor, o.overlay);
        EXPECT_FALSE(o.overlay.isVisible()) << pending;
        EXPECT_EQ(o.overlay.runState, CalibrationOverlay::idle);
    }
    EXPECT_EQ(plainDifferences(before, plainValues(chain.processor)), "");
}
