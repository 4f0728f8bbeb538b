/*
 * Drives the master screen over a real processor as a user and a playing track would, then checks
 * layout, knob texts, parameter values, metering and visibility. Tests change parameters or click
 * controls, play audio where they need it, and tick the screen by hand instead of waiting for its
 * timer. Meter readings, calibration steps and loaded states reach the screen through its tick, so
 * checks on them come after one. The processor is the shared state: the screen writes parameters
 * into it, and the tests read them back from there.
 */
#include "PanelFixtures.h"

#include "panels/FafoScreen.h"
#include "panels/Showing.h"

#include <cmath>

using namespace panelfixtures;
using vrl::master::CompModel;

// The master screen as the window holds it, over a processor that plays a sine.
namespace
{
constexpr double sampleRate = 48000.0;
// One block lasts 512 / 48000 s, about 10.7 ms, which is the finest step in which play() can
// measure time.
constexpr int blockSize = 512;

// GoogleTest builds a new fixture for each test, so the chosen model, the remembered settings and
// the sine's phase never carry over from one test to the next.
class MasterScreenTest : public ::testing::Test
{
protected:
    // The size matters: the rectangles and press positions in the tests hold for 1104 by 188
    // alone. No page is chosen here, and the tests count on the screen opening with the master
    // groups shown.
    MasterScreenTest()
    {
        processor.prepareToPlay(sampleRate, blockSize);
        screen = std::make_unique<FafoScreen>(processor);
        screen->setBounds(0, 0, 1104, 188);
        screen->setVisible(true);
    }

    float value(const juce::String& id) { return processor.parameterValue(id, -12345.0f); }
    // Takes the value in the parameter's own units and normalises it, since JUCE parameters are
    // set in the range 0 to 1. Notifying the host also informs the parameter's listeners, as an
    // automation move would.
    void set(const juce::String& id, float plain)
    {
        auto* p = processor.apvts.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(plain));
    }
    CompressorGroup& comp() { return screen->compressor; }

    // Plays a stereo sine through the processor for a while, ticking the screen every 33 ms of audio.
    // Returns the input and output RMS of the last block in dB.
    std::pair<double, double> play(double seconds, float amplitude = 0.5f, double hz = 1000.0)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        // Rounds down to whole blocks: 2.7 s gives 253.125, so 253 blocks are played.
        const int blocks = (int)(seconds * sampleRate / blockSize);
        // 0.033 * 48000 / 512 is 3.09, so the screen ticks on every third block, or every 32 ms of
        // audio. Ticks follow the audio and not the clock, which keeps the result independent of
        // the machine's speed.
        const int ticksEvery = (int)std::lround(0.033 * sampleRate / blockSize);
        double inRms = 0.0, outRms = 0.0;
        for (int b = 0; b < blocks; ++b)
        {
            double in = 0.0;
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = amplitude * (float)std::sin(2.0 * juce::MathConstants<double>::pi * hz *
                                                            (double)phase++ / sampleRate);
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, x);
                in += (double)x * x;
            }
            // The processor overwrites the buffer in place, so the input has to be summed before
            // this call.
            processor.processBlock(buffer, midi);
            double out = 0.0;
            for (int i = 0; i < blockSize; ++i)
                out += (double)buffer.getSample(0, i) * buffer.getSample(0, i);
            // These are mean squares without a root, which is why the return takes 10 * log10 and
            // not 20. A silent block gives minus infinity, so a caller playing amplitude 0 can't
            // use the result.
            inRms = in / blockSize;
            outRms = out / blockSize;
            if (b % ticksEvery == 0)
                tick();
        }
        return {10.0 * std::log10(inRms), 10.0 * std::log10(outRms)};
    }

    // Pending messages are pumped first, so that the callback sees what they changed.
    void tick()
    {
        pumpMessages(0);
        screen->timerCallback();
    }

    void selectModel(int model)
    {
        // The model number doubles as the item index, so the box must list its items in the order
        // of CompModel. The synchronous notification makes the switch happen before this call
        // returns.
        comp().compModelBox.setSelectedItemIndex(model, juce::sendNotificationSync);
        tick();
    }

    // Declared before the screen, and so destroyed after it: the screen is built on a reference to
    // this processor.
    VorelundAudioProcessor processor;
    std::unique_ptr<FafoScreen> screen;
    // Runs on across calls to play(), so a second call continues the sine without a jump that the
    // compressor would react to.
    long long phase = 0;
};
} // namespace

// Pins the closed layout, then the open one. Closed, three knobs 74 wide stand side by side from
// 573 to 795, just left of the meter at 802.
TEST_F(MasterScreenTest, CompressorColumnAtTheWindowsSize)
{
    auto& c = comp();
    selectModel(CompModel::vca);
    EXPECT_EQ(c.meterArea(), juce::Rectangle<int>(802, 42, 84, 122));
    EXPECT_EQ(c.compPowerButton.getBounds(), juce::Rectangle<int>(575, 44, 40, 16));
    EXPECT_EQ(c.compMoreButton.getBounds(), juce::Rectangle<int>(625, 44, 40, 16));
    EXPECT_EQ(c.calButton.getBounds(), juce::Rectangle<int>(675, 44, 40, 16));
    EXPECT_EQ(c.compModelBox.getBounds(), juce::Rectangle<int>(679, 62, 100, 20));
    EXPECT_EQ(c.compThreshKnob.getBounds(), juce::Rectangle<int>(573, 104, 74, 68));
    EXPECT_EQ(c.compScHpKnob.getBounds(), juce::Rectangle<int>(647, 104, 74, 68));
    EXPECT_EQ(c.compMakeupKnob.getBounds(), juce::Rectangle<int>(721, 104, 74, 68));
    EXPECT_FALSE(c.compRatioKnob.isVisible());
    EXPECT_TRUE(screen->harmonics.isVisible());

    // MORE: eight knobs across the harmonics column, which gives way.
    click(c.compMoreButton);
    EXPECT_EQ(c.compMoreButton.getButtonText(), "LESS");
    EXPECT_FALSE(screen->harmonics.isVisible());
    // Listed from left to right as they appear when open. The last one starts at 184 + 76 * 7 =
    // 716 and ends at 792, still clear of the meter.
    juce::Slider* order[]{&c.compThreshKnob, &c.compRatioKnob, &c.compAttackKnob, &c.compReleaseKnob,
                          &c.compKneeKnob,   &c.compScHpKnob,  &c.compMakeupKnob, &c.compMixKnob};
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_TRUE(order[k]->isVisible()) << k;
        EXPECT_EQ(order[k]->getBounds(), juce::Rectangle<int>(184 + 76 * k, 104, 76, 68)) << k;
    }
    // The FET has no knee; Dual shows only its own three knobs and no harmonics cover.
    selectModel(CompModel::fet);
    EXPECT_FALSE(c.compKneeKnob.isVisible());
    // MORE is still open from the click above, yet Dual hides the shared knobs and brings the
    // harmonics back without another click.
    selectModel(CompModel::dual);
    EXPECT_TRUE(c.compLowKnob.isVisible());
    EXPECT_FALSE(c.compThreshKnob.isVisible());
    EXPECT_FALSE(c.calButton.isVisible());
    EXPECT_TRUE(screen->harmonics.isVisible());
}

// The parameters keep one range for all models while the knob's text changes with the model, so
// both directions are checked: value to text, and typed text back to value.
TEST_F(MasterScreenTest, KnobTextsFollowTheModel)
{
    auto& c = comp();
    selectModel(CompModel::fet);
    set(ParamIds::mcompThr, 8.0f);
    set(ParamIds::mcompMakeup, 24.0f);
    // The value is passed in, so the text depends on the selected model and not on where the knob
    // stands.
    EXPECT_EQ(c.compThreshKnob.getTextFromValue(8.0), "40.0");
    EXPECT_EQ(c.compMakeupKnob.getTextFromValue(24.0), "0.0");
    EXPECT_EQ(c.compAttackKnob.getTextFromValue(0.1), "1.0");
    // Typing goes through the inverse mapping: on the FET's scale a 4 lands near 505 in the
    // parameter's units.
    typeInto(c.compReleaseKnob, "4");
    EXPECT_NEAR(value(ParamIds::mcompRel), 505.0f, 0.51f);

    // 29 is the value that means off, and values above it round to whole hertz: 29.6 reads as 30
    // Hz.
    EXPECT_EQ(c.compScHpKnob.getTextFromValue(29.0), "Off");
    EXPECT_EQ(c.compScHpKnob.getTextFromValue(29.6), "30 Hz");
    // Moves the knob away from 29 first, so that the typed word has something to change. The
    // capitals and the trailing space must not matter.
    typeInto(c.compScHpKnob, "120");
    typeInto(c.compScHpKnob, "OFF ");
    EXPECT_FLOAT_EQ(value(ParamIds::mcompSchp), 29.0f);

    selectModel(CompModel::opto);
    EXPECT_NE(c.compThreshKnob.getTextFromValue(8.0), "40.0");
}

// Models share the same parameters, so a switch has to store the old model's values and write the
// new one's. The FET has a threshold of its own, while VCA and Opto share one and differ in ratio.
TEST_F(MasterScreenTest, EachModelKeepsItsSettingsAcrossSwitches)
{
    selectModel(CompModel::vca);
    set(ParamIds::mcompThr, 12.0f);
    set(ParamIds::mcompRatio, 5.0f);

    selectModel(CompModel::fet);
    // On its first use the FET brings its own starting values instead of inheriting the 12 set
    // under VCA.
    EXPECT_FLOAT_EQ(value(ParamIds::mcompThr), 8.0f);
    EXPECT_FLOAT_EQ(value(ParamIds::mcompMakeup), 24.0f);
    EXPECT_FLOAT_EQ(value(ParamIds::mcompAtk), 0.4f);
    set(ParamIds::mcompThr, 30.0f);

    selectModel(CompModel::opto);
    // The 30 set under the FET stays with the FET; Opto gets the 12 that was set under VCA.
    EXPECT_FLOAT_EQ(value(ParamIds::mcompThr), 12.0f); // the shared threshold
    EXPECT_FLOAT_EQ(value(ParamIds::mcompRatio), 3.0f);
    selectModel(CompModel::vca);
    EXPECT_FLOAT_EQ(value(ParamIds::mcompRatio), 5.0f);
    selectModel(CompModel::fet);
    EXPECT_FLOAT_EQ(value(ParamIds::mcompThr), 30.0f);
}

// To the screen a load looks much like a model switch, here from Opto to VCA. It must not answer
// with the VCA ratio of 5 it remembers, but leave the loaded 7 alone.
TEST_F(MasterScreenTest, ALoadIsKeptAndForgetsTheMemoryBeforeIt)
{
    selectModel(CompModel::vca);
    set(ParamIds::mcompRatio, 5.0f);
    selectModel(CompModel::opto);

    // A state saved elsewhere: VCA with its own ratio.
    juce::MemoryBlock saved;
    {
        VorelundAudioProcessor other;
        auto* model = other.apvts.getParameter(ParamIds::mcompModel);
        model->setValueNotifyingHost(model->convertTo0to1((float)CompModel::vca));
        auto* ratio = other.apvts.getParameter(ParamIds::mcompRatio);
        ratio->setValueNotifyingHost(ratio->convertTo0to1(7.0f));
        other.getStateInformation(saved);
    }
    processor.setStateInformation(saved.getData(), (int)saved.getSize());
    // Taken before the first tick, so whatever the screen writes in response to the load shows up
    // as a difference.
    const auto loaded = allParameters(processor);
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ(allParameters(processor), loaded) << differences(allParameters(processor), loaded);

    // Opto was used before the load, but its old settings do not come back over the loaded ones.
    selectModel(CompModel::opto);
    EXPECT_FLOAT_EQ(value(ParamIds::mcompRatio), 3.0f);
    selectModel(CompModel::vca);
    // 7 and not 5: what was remembered for VCA before the load is gone, and the loaded value took
    // its place.
    EXPECT_FLOAT_EQ(value(ParamIds::mcompRatio), 7.0f);
}

// Follows calibration through its steps: waiting for audio, measuring the level to set the
// threshold, measuring the makeup, idle. Each play() call is long enough to finish one measurement
// but not the next.
TEST_F(MasterScreenTest, CalibrationSetsThresholdAndMakeupFromThePlayingTrack)
{
    auto& c = comp();
    set(ParamIds::mcompOn, 1.0f);
    selectModel(CompModel::vca);

    click(c.calButton);
    // No audio has run yet, so ticking alone must not advance the calibration; the button asks for
    // playback instead.
    for (int i = 0; i < 8; ++i)
        tick();
    EXPECT_EQ(c.calButton.getButtonText(), "PLAY");

    play(2.7, 0.25f);
    // Asserted, because the threshold and makeup checks below make sense only if the first
    // measurement has finished.
    ASSERT_EQ(c.calState, CompressorGroup::CalStep::measuringMakeup);
    const float level = processor.masterChain.compressor.topLevelDb.load();
    EXPECT_NEAR(level, -12.04f, 0.5f); // a sine peaking at a quarter of full scale
    // With a level of -12.04 this is 10.54 + 7.34 = 17.88. The louder the track, the smaller the
    // parameter value.
    EXPECT_NEAR(value(ParamIds::mcompThr), -(level + 1.5f) + 7.34f, 0.051f);
    EXPECT_FLOAT_EQ(value(ParamIds::mcompMakeup), 0.0f);
    EXPECT_FLOAT_EQ(value(ParamIds::mcompRatio), 2.0f);

    play(2.7, 0.25f);
    EXPECT_EQ(c.calState, CompressorGroup::CalStep::idle);
    EXPECT_EQ(c.calButton.getButtonText(), "CAL");
    const float measured = processor.masterChain.compressor.makeupDb.load();
    // Makes sure there is a makeup to apply; with 0 the next check would hold even if nothing had
    // been written. A measured 4 dB, for example, is set as 2.8.
    EXPECT_GT(measured, 0.5f);
    EXPECT_NEAR(value(ParamIds::mcompMakeup), 0.7f * measured, 0.051f);

    // A second click while waiting cancels.
    click(c.calButton);
    click(c.calButton);
    EXPECT_EQ(c.calState, CompressorGroup::CalStep::idle);
}

// Compares the meter with the level the audio really loses. Makeup is 0, so that no gain hides
// part of the reduction in the difference between input and output.
TEST_F(MasterScreenTest, MeterShowsTheGainReductionTheAudioLoses)
{
    set(ParamIds::mcompOn, 1.0f);
    selectModel(CompModel::vca);
    set(ParamIds::mcompThr, 20.0f);
    set(ParamIds::mcompRatio, 4.0f);
    set(ParamIds::mcompKnee, 0.0f);
    set(ParamIds::mcompMakeup, 0.0f);
    const auto [in, out] = play(1.5, 0.5f);
    const float lost = (float)(in - out);
    // Without this, a compressor that did nothing and a meter stuck at 0 would agree.
    EXPECT_GT(lost, 5.0f);
    EXPECT_NEAR(comp().compGrSmoothed[1], lost, 0.5f);

    // Idle it reads minus zero, and the Dual's hold clears with a press on the meter.
    set(ParamIds::mcompOn, 0.0f);
    play(2.5, 0.0f);
    EXPECT_LT(comp().compGrSmoothed[1], 0.05f);
    // Written directly, with VCA still selected, so no Dual reduction has to be produced first.
    // The press goes to the screen itself, in whose coordinates the meter area lies.
    comp().compGrHold = 3.0f;
    screen->mouseDown(mouseEvent(*screen, comp().meterArea().getCentre().toFloat(), {}, leftButton));
    EXPECT_FLOAT_EQ(comp().compGrHold, 0.0f);
}

// The presses at y = 95 fall in the gap between the model box, which ends at 82, and the knobs,
// which start at 104, so they reach the screen's background.
TEST_F(MasterScreenTest, PressesBesideTheControlsEndTheDeltas)
{
    int resets = 0;
    screen->onDeltaReset = [&] { ++resets; };
    const auto pressAt = [&](float x, float y) {
        screen->mouseDown(mouseEvent(*screen, {x, y}, {x, y}, leftButton));
    };
    pressAt(100, 60); // clipper
    pressAt(700, 95); // compressor
    pressAt(950, 95); // limiter
    EXPECT_EQ(resets, 3);
    pressAt(300, 95); // harmonics
    EXPECT_EQ(resets, 3);
    // Page 2 is left out because it is the master page, where the same spot does count.
    for (const int page : {0, 1, 3, 4})
    {
        screen->setPage(page);
        pressAt(700, 95);
    }
    EXPECT_EQ(resets, 3);
}

// Checks each page's groups both ways, shown and hidden, so a group left over from the page before
// is caught too.
TEST_F(MasterScreenTest, PagesShowOnlyTheirGroups)
{
    const struct
    {
        int page;
        bool master, space, tape;
    } pages[]{{0, false, false, false},
              {1, false, false, false},
              {2, true, false, false},
              {3, false, true, false},
              {4, false, false, true}};
    std::vector<int> reported;
    screen->onPageSelected = [&](int p) { reported.push_back(p); };
    for (const auto& p : pages)
    {
        screen->setPage(p.page);
        EXPECT_EQ(screen->clipper.isVisible(), p.master) << p.page;
        // isVisible() would report only the button's own flag, which JUCE leaves unchanged when a
        // parent is hidden.
        EXPECT_EQ(isShownInItsWindow(screen->compressor.compPowerButton), p.master) << p.page;
        EXPECT_EQ(screen->limiter.isVisible(), p.master) << p.page;
        EXPECT_EQ(screen->harmonics.isVisible(), p.master) << p.page;
        EXPECT_EQ(screen->space.isVisible(), p.space) << p.page;
        EXPECT_EQ(screen->tape.isVisible(), p.tape) << p.page;
    }
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A hidden screen has no reason to tick, with one exception: calibration advances in the tick, so
// it must go on while the screen is out of sight.
TEST_F(MasterScreenTest, HiddenTheScreenStopsTickingUnlessItCalibrates)
{
    // The groups go with it, so that their own timers stop too.
    screen->setVisible(false);
    tick();
    EXPECT_FALSE(screen->isTicking());
    EXPECT_FALSE(screen->clipper.isVisible());
    EXPECT_FALSE(screen->limiter.isVisible());
    // Changing the page while hidden must not show that page's group; page 2 is then chosen again
    // for the checks after the return.
    screen->setPage(3);
    EXPECT_FALSE(screen->space.isVisible());
    screen->setPage(2);

    screen->setVisible(true);
    EXPECT_TRUE(screen->isTicking());
    EXPECT_TRUE(screen->limiter.isVisible());
    // Dual has no calibration button, so a model that has one is chosen.
    selectModel(CompModel::vca);
    click(comp().calButton);
    screen->setVisible(false);
    tick();
    EXPECT_TRUE(screen->isTicking());
    EXPECT_EQ(comp().calState, CompressorGroup::CalStep::waitingForAudio);
}

// The screen's own visible flag stays true throughout. A tick that stopped the timer because the
// parent was hidden would leave nothing to start it again.
TEST_F(MasterScreenTest, AWindowHiddenAndShownAgainLeavesTheScreenWorking)
{
    // The screen stays visible while what holds it is hidden, so nothing tells it of the return.
    juce::Component editor, window;
    editor.setBounds(screen->getBounds());
    window.setBounds(screen->getBounds());
    editor.addAndMakeVisible(window);
    window.addAndMakeVisible(*screen);
    window.setVisible(false);
    tick();
    window.setVisible(true);

    auto* model = processor.apvts.getParameter(ParamIds::mcompModel);
    model->setValueNotifyingHost(model->convertTo0to1((float)CompModel::vca));
    // Stored directly in place of running audio. The meter takes a negative gain and shows it as a
    // positive reduction.
    processor.masterChain.compressor.grMeterDb.store(-6.0f);
    tick();
    EXPECT_TRUE(screen->isTicking());
    EXPECT_GT(screen->compressor.compGrSmoothed[1], 0.0f);
    // The screen belongs to the fixture, so it is taken out before the local window is destroyed.
    window.removeChildComponent(screen.get());
}

// WOW writes its own harmonics settings and keeps the old ones for switching off. Warmth goes from
// 0.3 to 0.14 and back, while the mix stays at 0.5.
TEST_F(MasterScreenTest, WowSwapsTheHarmonicsAndFollowsTheProcessor)
{
    auto& wow = screen->harmonics.wowButton;
    set(ParamIds::mharmOn, 0.0f);
    set(ParamIds::mharmWarmth, 0.3f);
    set(ParamIds::mharmMix, 0.5f);
    set(ParamIds::mharmEdgeMs, 0.0f);

    click(wow);
    EXPECT_TRUE(processor.wowActive.load());
    EXPECT_FLOAT_EQ(value(ParamIds::mharmOn), 1.0f);
    EXPECT_NEAR(value(ParamIds::mharmWarmth), 0.14f, 1e-3f);
    EXPECT_FLOAT_EQ(value(ParamIds::mharmEdgeMs), 2.0f);
    EXPECT_NEAR(value(ParamIds::mharmMix), 0.5f, 1e-3f);
    set(ParamIds::mharmEdgeFilter, 2.0f);

    click(wow);
    EXPECT_FALSE(processor.wowActive.load());
    EXPECT_FLOAT_EQ(value(ParamIds::mharmOn), 0.0f);
    EXPECT_NEAR(value(ParamIds::mharmWarmth), 0.3f, 1e-3f);
    // The filter was changed to 2 while WOW was on; switching off drops that change as well.
    EXPECT_FLOAT_EQ(value(ParamIds::mharmEdgeFilter), 0.0f);

    // WOW on, then a state without WOW loads: the button goes off and writes nothing.
    juce::MemoryBlock plainState;
    {
        VorelundAudioProcessor other;
        auto* warmth = other.apvts.getParameter(ParamIds::mharmWarmth);
        warmth->setValueNotifyingHost(warmth->convertTo0to1(0.8f));
        other.getStateInformation(plainState);
    }
    click(wow);
    processor.setStateInformation(plainState.getData(), (int)plainState.getSize());
    // Taken before the tick: if the button went off as if clicked, it would write the stored 0.3
    // over the loaded warmth of 0.8.
    const auto loaded = allParameters(processor);
    tick();
    EXPECT_FALSE(wow.getToggleState());
    EXPECT_EQ(allParameters(processor), loaded);

    // A state saved with WOW on: the button shows it, and off restores what that state saved.
    juce::MemoryBlock wowState;
    {
        VorelundAudioProcessor other;
        // WOW is switched on through a screen, so the second processor needs one of its own;
        // declared after it, the screen is destroyed first.
        FafoScreen otherScreen(other);
        auto* warmth = other.apvts.getParameter(ParamIds::mharmWarmth);
        warmth->setValueNotifyingHost(warmth->convertTo0to1(0.6f));
        click(otherScreen.harmonics.wowButton);
        ASSERT_TRUE(other.wowActive.load());
        other.getStateInformation(wowState);
    }
    processor.setStateInformation(wowState.getData(), (int)wowState.getSize());
    tick();
    EXPECT_TRUE(wow.getToggleState());
    click(wow);
    // 0.6 was never set on this processor, so it can only have come with the loaded state.
    EXPECT_NEAR(value(ParamIds::mharmWarmth), 0.6f, 1e-3f);
}
