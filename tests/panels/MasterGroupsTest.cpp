/*
 * Checks the controls of five screen groups against the processor's parameters, its atomics and
 * the audio it renders. In one direction a test clicks or drags a control and reads the parameter
 * or atomic, or the level of the sine blocks rendered afterwards. In the other it changes the
 * processor's side and calls the group's timerCallback itself, so the test decides when the
 * control follows. Controls sit on numbered pages: 2 holds the clipper, limiter and harmonics, 3
 * the space group and 4 the tape group. A page has to be selected before its controls can be hit.
 */
#include "PanelFixtures.h"

#include "panels/FafoScreen.h"
#include "ui/UiColours.h"

#include <cmath>
#include <set>

using namespace panelfixtures;
using statefixtures::plain;
using statefixtures::setPlain;

// The clipper, limiter, harmonics, space and tape groups of the master screen, driven through the
// real screen with the processor playing.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Tests alternate play, clicks and timerCallback on one thread, so what a click stores is there
// for the next block to read.
struct Playing
{
    Playing()
    {
        processor.prepareToPlay(sampleRate, blockSize);
        processor.editorAttached.store(true);
        screen.setBounds(0, 0, 1104, 188);
        // JUCE finds no component at a point inside an invisible parent, so onTop would fail for
        // every control without this.
        screen.setVisible(true);
    }

    // Plays blocks of a sine, `left` and `right` its amplitudes in the two channels; returns the RMS
    // of the last block's output. Multiples of 93.75 Hz fit whole periods into a block, so that a
    // block's RMS is the sine's.
    struct Result
    {
        double rmsLeft = 0.0, rmsRight = 0.0;
    };
    // The block count must be at least 1, because the RMS is read from the buffer that the last
    // processBlock call leaves behind. The default frequency fits 468.75 / 93.75 = 5 periods into
    // a block.
    Result play(int blocks, float left, float right, float hz = 468.75f)
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        Result r;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // The sample counter runs on across blocks and across calls, so the sine has no
                // phase jump where one call to play ends and the next begins. A jump would add a
                // click that the measured stage reacts to.
                const float s =
                    std::sin(2.0f * juce::MathConstants<float>::pi * hz * (float)(n++) / 48000.0f);
                buffer.setSample(0, i, left * s);
                buffer.setSample(1, i, right * s);
            }
            processor.processBlock(buffer, midi);
        }
        // processBlock works in place, so the buffer now holds output. Earlier blocks were
        // overwritten, which leaves start-up and switching transients out of the measurement.
        double ll = 0.0, rr = 0.0;
        for (int i = 0; i < blockSize; ++i)
        {
            const double l = buffer.getSample(0, i), rt = buffer.getSample(1, i);
            ll += l * l;
            rr += rt * rt;
        }
        r.rmsLeft = std::sqrt(ll / blockSize);
        r.rmsRight = std::sqrt(rr / blockSize);
        return r;
    }

    VorelundAudioProcessor processor;
    // Built from the processor, so it is declared after it and destroyed before it.
    FafoScreen screen{processor};
    long n = 0;
};

// The component that a press at the centre of `control` reaches, from the screen down.
bool onTop(FafoScreen& screen, juce::Component& control)
{
    const auto centre = screen.getLocalPoint(&control, control.getLocalBounds().getCentre());
    auto* hit = screen.getComponentAt(centre);
    // A slider or combo box may have a child, such as its text label, under its centre, and a
    // press there still counts as reaching the control. If nothing is hit, the pointer is null and
    // the result is false.
    return hit == &control || control.isParentOf(hit);
}
} // namespace

// No page is selected here, so setting the bounds alone has to place the controls of all the
// groups, shown or not.
TEST(MasterGroups, LayoutAtTheEditorSize)
{
    VorelundAudioProcessor processor;
    FafoScreen screen(processor);
    screen.setBounds(0, 0, 1104, 188);
    auto& c = screen.clipper;
    auto& l = screen.limiter;
    auto& h = screen.harmonics;
    auto& s = screen.space;
    auto& t = screen.tape;
    // The space and tape areas are centred in the 1104 px width: 277 + 550 = 827 leaves 277 on the
    // right, and 241 + 622 = 863 leaves 241. Their rightmost knobs end on those same edges, as in
    // 753 + 110 = 863.
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> cases[] = {
        {c.clipPowerButton.getBounds(), {22, 50, 40, 20}},
        {c.clipSoftKnob.getBounds(), {20, 104, 74, 68}},
        {c.clipCeilingKnob.getBounds(), {94, 104, 74, 68}},
        {l.limMeterArea, {1054, 48, 38, 116}},
        {l.limPowerButton.getBounds(), {904, 50, 40, 20}},
        {l.limCeilingKnob.getBounds(), {902, 104, 73, 68}},
        {l.limThreshKnob.getBounds(), {975, 104, 73, 68}},
        {h.harmPowerButton.getBounds(), {186, 42, 40, 18}},
        {h.harmDeltaButton.getBounds(), {230, 42, 32, 18}},
        {h.wowButton.getBounds(), {467, 42, 40, 18}},
        {h.hardClipButton.getBounds(), {511, 42, 44, 18}},
        {h.warmthFilterBox.getBounds(), {184, 62, 91, 20}},
        {h.warmthRouteBox.getBounds(), {279, 62, 91, 20}},
        {h.edgeFilterBox.getBounds(), {370, 62, 91, 20}},
        {h.edgeRouteBox.getBounds(), {465, 62, 91, 20}},
        {h.warmthKnob.getBounds(), {184, 104, 62, 68}},
        {h.harmMixKnob.getBounds(), {494, 104, 62, 68}},
        {s.spaceArea, {277, 30, 550, 156}},
        {s.spacePowerButton.getBounds(), {279, 50, 40, 20}},
        {s.monoListenButton.getBounds(), {681, 50, 44, 20}},
        {s.sideListenButton.getBounds(), {729, 50, 44, 20}},
        {s.deltaListenButton.getBounds(), {777, 50, 48, 20}},
        {s.spaceWidthKnob.getBounds(), {277, 104, 110, 68}},
        {s.spaceSizeKnob.getBounds(), {717, 104, 110, 68}},
        {t.tapeArea, {241, 30, 622, 156}},
        {t.vuArea, {241, 78, 170, 108}},
        {t.tapePowerButton.getBounds(), {243, 50, 40, 20}},
        {t.tapeAutoButton.getBounds(), {761, 50, 48, 20}},
        {t.tapeDeltaButton.getBounds(), {813, 50, 48, 20}},
        {t.tapeDriveKnob.getBounds(), {423, 104, 110, 68}},
        {t.tapeDepthKnob.getBounds(), {643, 104, 110, 68}},
        {t.tapeMixKnob.getBounds(), {753, 104, 110, 68}},
        {t.tapeSpeedBox.getBounds(), {543, 127, 90, 22}},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected) << actual.toString() << " vs " << expected.toString();
}

TEST(MasterGroups, EveryControlIsOnTopAndMovesItsParameter)
{
    Playing live;
    auto& screen = live.screen;
    auto& p = live.processor;
    struct Switch
    {
        int page;
        juce::Button* button;
        juce::String id;
    };
    // The harmonics delta comes before the harmonics power switch on purpose: the power click
    // turns the stage off, after which the delta switch could no longer be relied on to take a
    // click.
    const Switch switches[] = {
        {2, &screen.clipper.clipPowerButton, ParamIds::mclipOn},
        {2, &screen.limiter.limPowerButton, ParamIds::mlimOn},
        {2, &screen.harmonics.harmDeltaButton, ParamIds::mhDelta},
        {2, &screen.harmonics.harmPowerButton, ParamIds::mharmOn},
        {2, &screen.harmonics.hardClipButton, ParamIds::mharmHardclip},
        {3, &screen.space.spacePowerButton, ParamIds::spaceOn},
        {4, &screen.tape.tapePowerButton, ParamIds::tapeOn},
        {4, &screen.tape.tapeAutoButton, ParamIds::tapeAuto},
    };
    setPlain(p, ParamIds::mharmOn, 1.0f); // the delta switch works while harmonics is on
    for (const auto& s : switches)
    {
        SCOPED_TRACE(s.id.toRawUTF8());
        screen.setPage(s.page);
        // The tick lets the group see that harmonics is on and enable its delta switch before the
        // click.
        screen.harmonics.timerCallback();
        ASSERT_TRUE(onTop(screen, *s.button));
        const float before = plain(p, s.id);
        click(*s.button);
        // Written as a flip because the starting values differ: harmonics power begins at 1 and
        // must end at 0.
        EXPECT_EQ(plain(p, s.id), 1.0f - before);
        EXPECT_EQ(s.button->getToggleState(), plain(p, s.id) > 0.5f);
    }

    struct Knob
    {
        int page;
        juce::Slider* knob;
        juce::String id;
    };
    auto& h = screen.harmonics;
    const Knob knobs[] = {
        {2, &screen.clipper.clipSoftKnob, ParamIds::mclipSoft},
        {2, &screen.clipper.clipCeilingKnob, ParamIds::mclipCeiling},
        {2, &screen.limiter.limCeilingKnob, ParamIds::mlimCeiling},
        {2, &screen.limiter.limThreshKnob, ParamIds::mlimThresh},
        {2, &h.warmthKnob, ParamIds::mharmWarmth},
        {2, &h.warmthThdKnob, ParamIds::mharmWarmthThd},
        {2, &h.balanceKnob, ParamIds::mharmBalance},
        {2, &h.edgeThdKnob, ParamIds::mharmEdgeThd},
        {2, &h.edgeKnob, ParamIds::mharmEdge},
        {2, &h.harmMixKnob, ParamIds::mharmMix},
        {3, &screen.space.spaceWidthKnob, ParamIds::spaceWidth},
        {3, &screen.space.spaceWidthUpToKnob, ParamIds::spaceWidthHz},
        {3, &screen.space.spaceMonoBelowKnob, ParamIds::spaceMonoHz},
        {3, &screen.space.spaceStereoizeKnob, ParamIds::spaceStz},
        {3, &screen.space.spaceSizeKnob, ParamIds::spaceSize},
        {4, &screen.tape.tapeDriveKnob, ParamIds::tapeDrive},
        {4, &screen.tape.tapeMixKnob, ParamIds::tapeMix},
        {4, &screen.tape.tapeDepthKnob, ParamIds::tapeDepth},
    };
    for (const auto& k : knobs)
    {
        SCOPED_TRACE(k.id.toRawUTF8());
        screen.setPage(k.page);
        ASSERT_TRUE(onTop(screen, *k.knob));
        // Half-way first, so that either direction has room.
        setPlain(p, k.id, (float)(k.knob->getMinimum() + k.knob->getMaximum()) / 2.0f);
        const float before = plain(p, k.id);
        // Negative is upwards on the screen, which raises a rotary knob's value.
        drag(*k.knob, k.knob->getLocalBounds().getCentre().toFloat(), -40.0f);
        EXPECT_GT(plain(p, k.id), before);
    }

    struct Box
    {
        int page;
        juce::ComboBox* box;
        juce::String id;
    };
    const Box boxes[] = {
        {2, &h.warmthFilterBox, ParamIds::mharmWarmthFilter}, {2, &h.warmthRouteBox, ParamIds::mharmWarmthMs},
        {2, &h.edgeFilterBox, ParamIds::mharmEdgeFilter},     {2, &h.edgeRouteBox, ParamIds::mharmEdgeMs},
        {4, &screen.tape.tapeSpeedBox, ParamIds::tapeSpeed},
    };
    for (const auto& b : boxes)
    {
        SCOPED_TRACE(b.id.toRawUTF8());
        screen.setPage(b.page);
        ASSERT_TRUE(onTop(screen, *b.box));
        // Id 2 is the second item, and the parameter counts from 0, hence the 1 expected below.
        b.box->setSelectedId(2, juce::sendNotificationSync);
        EXPECT_EQ(plain(p, b.id), 1.0f);
    }

    screen.setPage(3);
    // These switches store a listening mode in the processor rather than a parameter, so only
    // their reach is checked here; SpaceListen covers what they do.
    for (auto* button :
         {&screen.space.monoListenButton, &screen.space.sideListenButton, &screen.space.deltaListenButton})
        EXPECT_TRUE(onTop(screen, *button));
    screen.setPage(4);
    EXPECT_TRUE(onTop(screen, screen.tape.tapeDeltaButton));
}

TEST(SpaceListen, OneModeAtATimeAndTheOutputFollows)
{
    Playing live;
    live.screen.setPage(3);
    live.processor.spaceViewActive.store(true);
    auto& space = live.screen.space;
    struct Step
    {
        juce::TextButton* pressed;
        int mode;
        double left, right; // RMS expected of sines of 0.5 on the left and 0.25 on the right
    };
    const double rms = 1.0 / std::sqrt(2.0);
    // Mid is half the sum, (0.5 + 0.25) / 2 = 0.375, and side half the difference, (0.5 - 0.25) /
    // 2 = 0.125. As RMS that is about 0.265 and 0.088. RMS carries no sign, so the polarity of the
    // side signal in either channel is not tested.
    const double mid = 0.375 * rms, side = 0.125 * rms;
    // The order matters, since each step starts from the mode the one before left. Pressing the
    // active side switch again returns to mode 0, while pressing a different switch moves straight
    // to its mode, as from delta to mono.
    const Step steps[] = {
        {&space.monoListenButton, 1, mid, mid},
        {&space.sideListenButton, 2, side, side},
        {&space.sideListenButton, 0, 0.5 * rms, 0.25 * rms},
        {&space.deltaListenButton, 3, 0.0, 0.0}, // the module at neutral changes nothing
        {&space.monoListenButton, 1, mid, mid},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.pressed->getButtonText().toRawUTF8());
        click(*step.pressed);
        EXPECT_EQ(live.processor.spaceListenMode.load(), step.mode);
        EXPECT_EQ(space.monoListenButton.getToggleState(), step.mode == 1);
        EXPECT_EQ(space.sideListenButton.getToggleState(), step.mode == 2);
        EXPECT_EQ(space.deltaListenButton.getToggleState(), step.mode == 3);
        // Twenty blocks are about 213 ms, and only the last one is measured, so the change of mode
        // has time to pass.
        const auto out = live.play(20, 0.5f, 0.25f);
        EXPECT_NEAR(out.rmsLeft, step.left, 0.005);
        EXPECT_NEAR(out.rmsRight, step.right, 0.005);
    }

    // The window clears the mode when the page is left; the switches follow on the next tick.
    live.processor.spaceListenMode.store(0);
    space.timerCallback();
    EXPECT_FALSE(space.monoListenButton.getToggleState());
}

TEST(TapeDelta, TheSwitchPlaysOnlyWhatTheTapeChanges)
{
    Playing live;
    live.screen.setPage(4);
    live.processor.tapeViewActive.store(true);
    setPlain(live.processor, ParamIds::tapeOn, 1.0f);
    setPlain(live.processor, ParamIds::tapeDrive, 12.0f);
    auto& tape = live.screen.tape;

    // 300 blocks of 512 samples at 48 kHz are 3.2 s. The reference level must be taken after this,
    // or the comparison at the end would also measure the gain still moving.
    live.play(300, 0.5f, 0.5f, 93.75f); // the automatic gain settles
    const auto printed = live.play(40, 0.5f, 0.5f, 93.75f);
    click(tape.tapeDeltaButton);
    EXPECT_TRUE(live.processor.tapeDeltaListen.load());
    EXPECT_TRUE(tape.tapeDeltaButton.getToggleState());
    const auto delta = live.play(40, 0.5f, 0.5f, 93.75f);
    // The lower bound shows that something is heard, the upper one that it is not simply the full
    // output.
    EXPECT_GT(delta.rmsLeft, 0.002);
    EXPECT_LT(delta.rmsLeft, 0.5 * printed.rmsLeft);

    click(tape.tapeDeltaButton);
    EXPECT_FALSE(live.processor.tapeDeltaListen.load());
    // Switching the delta off must bring back the earlier level to within 1 %, so listening leaves
    // no lasting change in the sound.
    EXPECT_NEAR(live.play(40, 0.5f, 0.5f, 93.75f).rmsLeft, printed.rmsLeft, 0.01 * printed.rmsLeft);

    // Cleared by the window on leaving the page: the switch follows.
    click(tape.tapeDeltaButton);
    live.processor.tapeDeltaListen.store(false);
    tape.timerCallback();
    EXPECT_FALSE(tape.tapeDeltaButton.getToggleState());
}

TEST(SpaceAndTapeTexts, ShownAndTyped)
{
    VorelundAudioProcessor processor;
    FafoScreen screen(processor);
    auto& s = screen.space;
    auto& t = screen.tape;
    struct Shown
    {
        juce::Slider* knob;
        double value;
        const char* text;
    };
    // The ends of two ranges read as words: 19 is Off and 20000 is Full. From the kilohertz range
    // the unit changes, percentages are rounded (99.6 gives 100), and the drive shows a plus sign
    // above zero but none at zero.
    const Shown shown[] = {
        {&s.spaceMonoBelowKnob, 19.0, "Off"},     {&s.spaceMonoBelowKnob, 150.0, "150 Hz"},
        {&s.spaceWidthUpToKnob, 20000.0, "Full"}, {&s.spaceWidthUpToKnob, 4500.0, "4.5 kHz"},
        {&s.spaceWidthUpToKnob, 800.0, "800 Hz"}, {&s.spaceWidthKnob, 99.6, "100 %"},
        {&s.spaceSizeKnob, 12.0, "12.0 ms"},      {&t.tapeDriveKnob, 0.0, "0.0 dB"},
        {&t.tapeDriveKnob, 1.5, "+1.5 dB"},       {&t.tapeDriveKnob, -6.0, "-6.0 dB"},
        {&t.tapeDepthKnob, 200.0, "200 %"},
    };
    for (const auto& c : shown)
        EXPECT_EQ(c.knob->getTextFromValue(c.value), juce::String(c.text));

    struct Typed
    {
        juce::Slider* knob;
        const char* text;
        double value;
    };
    // Typing accepts the same words in either case and with leading spaces, a k that multiplies by
    // 1000, and a number followed by its unit.
    const Typed typed[] = {
        {&s.spaceMonoBelowKnob, " OFF", 19.0},   {&s.spaceWidthUpToKnob, "full", 20000.0},
        {&s.spaceWidthUpToKnob, "2.5k", 2500.0}, {&s.spaceWidthUpToKnob, "700", 700.0},
        {&t.tapeDriveKnob, "+3 dB", 3.0},
    };
    for (const auto& c : typed)
        EXPECT_DOUBLE_EQ(c.knob->getValueFromText(c.text), c.value) << c.text;

    // A text that reads as not-a-number leaves the knob where it is.
    s.spaceSizeKnob.setValue(20.0);
    // The current value serves as the fallback, which is why the knob is first set to a known 20.
    EXPECT_DOUBLE_EQ(s.spaceSizeKnob.getValueFromText("nan"), 20.0);
}

TEST(LimiterMeter, ReadsTheReductionTheLimiterMeasures)
{
    Playing live;
    live.screen.setPage(2);
    auto& p = live.processor;
    setPlain(p, ParamIds::mlimOn, 1.0f);
    setPlain(p, ParamIds::mlimThresh, -10.0f);
    auto& meter = live.screen.limiter;
    // Thirty rounds of three blocks, about a second of audio, let the smoothed meter value come
    // within 0.05 dB of the processor's reading.
    for (int tick = 0; tick < 30; ++tick)
    {
        live.play(3, 0.5f, 0.5f, 937.5f);
        meter.timerCallback();
    }
    // A -6 dBFS sine driven 10 dB into a 0 dB ceiling is held about 4 dB down.
    const float engine = p.limiterGrDb.load();
    EXPECT_NEAR(engine, 4.0f, 0.5f);
    EXPECT_NEAR(meter.limGrSmoothed, engine, 0.05f);

    // Hidden, the meter keeps its last value and costs no work.
    live.screen.setPage(3);
    EXPECT_FALSE(meter.isVisible());
    // The limiter is changed while the meter is hidden so that an unchanged reading means the tick
    // really skipped its work.
    setPlain(p, ParamIds::mlimOn, 0.0f);
    live.play(20, 0.5f, 0.5f, 937.5f);
    meter.timerCallback();
    EXPECT_NEAR(meter.limGrSmoothed, engine, 0.05f);

    // The colour for 3 dB is still green, so that limit belongs to the lower band.
    const std::pair<float, juce::Colour> colours[] = {
        {2.0f, uiColours.green}, {3.0f, uiColours.green}, {5.0f, uiColours.accent}, {8.0f, uiColours.red}};
    for (const auto& [db, colour] : colours)
        EXPECT_EQ(LimiterGroup::meterColour(db), colour) << db;
}

TEST(TapeLamp, APeakIsHeldForTwelveTicks)
{
    VorelundAudioProcessor processor;
    FafoScreen screen(processor);
    screen.setPage(4);
    auto& tape = screen.tape;
    // No audio is played in this test, so the peak holds just what the test stores.
    auto& peak = processor.masterChain.tape.saturationPeakDb;
    peak.store(12.0f);
    tape.timerCallback();
    for (int tick = 0; tick < 12; ++tick)
    {
        // Stored again before each tick, so the result does not depend on what the previous tick
        // left in the atomic.
        peak.store(0.5f);
        tape.timerCallback();
        EXPECT_EQ(TapeGroup::lampColour(true, tape.satHold), juce::Colour(0xffff3b2f)) << tick;
    }
    peak.store(0.5f);
    tape.timerCallback();
    // The thirteenth tick after the peak drops straight to the current 0.5 dB instead of fading
    // down.
    EXPECT_FLOAT_EQ(tape.satHold, 0.5f);
    EXPECT_EQ(TapeGroup::lampColour(true, tape.satHold), juce::Colour(0xff4a4438));
    EXPECT_EQ(TapeGroup::lampColour(true, 5.0f), juce::Colour(0xffffb020));
    // With the first argument false the lamp stays dark, however high the level.
    EXPECT_EQ(TapeGroup::lampColour(false, 20.0f), juce::Colour(0xff4a4438));

    // Needle angles: -48 degrees at the left end, 0 VU at about +20, +3 dB at +48, then the stop.
    EXPECT_NEAR(juce::radiansToDegrees(TapeGroup::vuAngle(0.0f)), -48.0, 1e-3);
    // These points lie on a straight line in amplitude: -3 dB is 0.708, and -48 + 96 * 0.708 is
    // about 19.9 degrees.
    EXPECT_NEAR(juce::radiansToDegrees(TapeGroup::vuAngle(std::pow(10.0f, -3.0f / 20.0f))), 19.9, 0.1);
    EXPECT_NEAR(juce::radiansToDegrees(TapeGroup::vuAngle(1.0f)), 48.0, 1e-3);
    // Both inputs are past the stop, so they must give the same angle.
    EXPECT_FLOAT_EQ(TapeGroup::vuAngle(2.0f), TapeGroup::vuAngle(1.06f));
}

TEST(HarmonicsDelta, TheUsersSwitchOffEndsEveryDeltaALoadKeepsIt)
{
    VorelundAudioProcessor processor;
    FafoScreen screen(processor);
    screen.setBounds(0, 0, 1104, 188);
    screen.setPage(2);
    auto& h = screen.harmonics;
    int resets = 0;
    // Counts the requests to end every delta, which separates the user's click from a restored
    // state below.
    screen.onDeltaReset = [&resets] { ++resets; };

    setPlain(processor, ParamIds::mharmOn, 1.0f);
    h.timerCallback();
    click(h.harmDeltaButton);
    EXPECT_EQ(plain(processor, ParamIds::mhDelta), 1.0f);
    click(h.harmPowerButton);
    EXPECT_EQ(plain(processor, ParamIds::mharmOn), 0.0f);
    EXPECT_EQ(plain(processor, ParamIds::mhDelta), 0.0f);
    EXPECT_EQ(resets, 1);
    h.timerCallback();
    EXPECT_FALSE(h.harmDeltaButton.isEnabled()) << "nothing to listen to";

    // A state saved with harmonics off and its delta on plays as saved; the lit delta stays
    // switchable so that its silence can be ended.
    setPlain(processor, ParamIds::mhDelta, 1.0f);
    const auto saved = statefixtures::save(processor);
    // The live state is made the opposite of the saved one and ticked, so the restore really turns
    // harmonics off. That is the change the group must not mistake for the user's click.
    setPlain(processor, ParamIds::mharmOn, 1.0f);
    setPlain(processor, ParamIds::mhDelta, 0.0f);
    h.timerCallback();
    statefixtures::restore(processor, saved);
    // Several ticks, because a reset triggered by polling would only show after the restore.
    for (int tick = 0; tick < 5; ++tick)
        h.timerCallback();
    EXPECT_EQ(plain(processor, ParamIds::mhDelta), 1.0f);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(h.harmDeltaButton.isEnabled());
    click(h.harmDeltaButton);
    EXPECT_EQ(plain(processor, ParamIds::mhDelta), 0.0f);

    // The delta blinks with a 660 ms period while on.
    setPlain(processor, ParamIds::mharmOn, 1.0f);
    setPlain(processor, ParamIds::mhDelta, 1.0f);
    std::set<juce::uint32> fills;
    for (int tick = 0; tick < 20; ++tick)
    {
        h.timerCallback();
        fills.insert(h.harmDeltaButton.findColour(juce::TextButton::buttonOnColourId).getARGB());
    }
    // Exactly two colours mean that the switch jumps between a pair of looks, without shades in
    // between, and that twenty ticks include at least one change.
    EXPECT_EQ(fills.size(), 2u);
}
