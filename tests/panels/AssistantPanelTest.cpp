// The assistant panel over the real controller: what it shows in each state, what its clicks start,
// cancel and switch, the loudness control's re-targets, and one short real run from the button to
// the explanation, the A/B switch and a re-target.
#include "PanelFixtures.h"

#include "assistant/AssistantController.h"
#include "assistant/Explanation.h"
#include "assistant/RunState.h"
#include "core/StateTree.h"
#include "panels/AssistantPanel.h"
#include "ui/UiColours.h"

#include <cmath>
#include <functional>
#include <random>

using namespace panelfixtures;
using State = AssistantController::State;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
const juce::Colour warningAmber{0xffe0a040};

float plainValue(VorelundAudioProcessor& p, const juce::String& id)
{
    return statefixtures::plain(p, id);
}

juce::Image render(juce::Component& c)
{
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

bool near(juce::Colour a, juce::Colour b, int tolerance = 8)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

int countPixels(const juce::Image& image, juce::Rectangle<int> region, juce::Colour colour, int tolerance = 8)
{
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            count += near(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

// A prepared processor with a target curve chosen and the panel shown at its size in the window.
struct Live
{
    explicit Live(int tonalBalance = 2)
    {
        statefixtures::setPlain(processor, ParamIds::tonalBalance, (float)tonalBalance);
        processor.prepareToPlay(sampleRate, blockSize);
        panel.setBounds(0, 0, 156, 380);
        panel.setVisible(true);
    }
    ~Live() { controller().cancel(); }

    AssistantController& controller() { return *processor.assistantController; }

    void click(juce::Button& button)
    {
        button.triggerClick();
        pumpMessages(10);
    }

    // A result as the controller leaves it after a run, without running one: the proposal in slot B
    // and live, a limiter curve of tried thresholds and the passage as it reaches the limiter.
    void finish(int verdict = 1, const juce::String& explanation = "Your mix was fine.", float goal = -10.0f)
    {
        auto& c = controller();
        c.engine = std::make_unique<Assistant::Engine>(sampleRate);
        c.settings.targetLufs = goal;
        c.outcome.ok = true;
        c.outcome.params = {{"mlim_on", 1.0f}, {"mlim_ceiling", -0.5f}, {"mlim_thresh", -3.0f}};
        c.outcome.limiterCurve = {{-3.0f, -12.0f}, {-9.0f, -7.0f}, {-6.0f, -9.0f}};
        c.outcome.explanation = explanation;
        c.outcome.verdict = verdict;
        c.outcome.truePeakDb = -1.04f;
        juce::AudioBuffer<float> passage(2, (int)sampleRate * 4);
        for (int i = 0; i < passage.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                passage.setSample(ch, i, 0.3f * (float)std::sin(0.13 * i + ch));
        c.outcome.preLimiter = passage;
        c.resultLufs.store(-9.96f);
        c.resultTruePeakDb.store(c.outcome.truePeakDb);
        processor.storeABSlot(0);
        processor.applyAssistantOutcome(c.outcome.params, 2, 0.0f);
        c.state.store(State::done);
        panel.timerCallback();
    }

    void waitForRerender()
    {
        for (int i = 0; i < 300 && (controller().isThreadRunning() || controller().rerenderPending.load());
             ++i)
            pumpMessages(20);
    }

    VorelundAudioProcessor processor;
    AssistantPanel panel{processor};
};
} // namespace

// Every tick reads the controller: the button's label and flags, the status line and its colour,
// and which of the result's controls show.
TEST(AssistantPanel, FollowsTheControllerThroughItsStates)
{
    struct Case
    {
        const char* name;
        int tonalBalance, state;
        const char* label;
        bool busy;
        juce::String status;
        juce::Colour colour;
    };
    const juce::String working = "About 11 dB louder is coming -- turn your monitors down";
    const juce::String failed = "The passage was silent";
    const Case cases[] = {
        {"idle", 2, State::idle, "ASSISTANT", false,
         "Play the loudest part of the song, then press ASSISTANT.", uiColours.text},
        {"waiting", 2, State::waiting, "LISTENING\n(click to cancel)", true,
         "Waiting for audio -- play the loudest part of the song.", uiColours.text},
        {"listening", 2, State::listening, "LISTENING\n(click to cancel)", true, "Listening...",
         uiColours.text},
        {"working", 2, State::working, "WORKING\n(click to cancel)", true, working, uiColours.accent},
        {"done", 6, State::done, "ASSISTANT", false, "Target: Orchestral", uiColours.text},
        {"failed", 2, State::failed, "ASSISTANT", false, failed, uiColours.red},
        {"no target, whatever the state", 0, State::working, "WORKING\n(click to cancel)", true,
         "Pick a Tonal Balance target above to enable.", uiColours.textDim},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Live live(c.tonalBalance);
        live.controller().setStatusText(c.state == State::failed ? failed : working);
        live.controller().state.store(c.state);
        live.panel.timerCallback();

        EXPECT_EQ(live.panel.bigButton.label, c.label);
        EXPECT_EQ(live.panel.bigButton.busy, c.busy);
        EXPECT_EQ(live.panel.bigButton.active, c.tonalBalance > 0);
        EXPECT_EQ(live.panel.currentStatus().text, c.status);
        EXPECT_EQ(live.panel.currentStatus().colour, c.colour);
        EXPECT_EQ(live.panel.abButton.isVisible(), c.state == State::done);
        EXPECT_EQ(live.panel.targetSlider.isVisible(), c.state == State::done);
    }
}

TEST(AssistantPanel, AClickWithoutATargetFlashesTheHintAndReachesNothing)
{
    Live live(0);
    const auto slotA = live.processor.abSlots[0].toXmlString();
    live.click(live.panel.bigButton);
    EXPECT_EQ(live.panel.hintFlash, AssistantPanel::hintFlashTicks);
    EXPECT_EQ(live.panel.currentStatus().colour, uiColours.accent);
    EXPECT_EQ(live.controller().state.load(), State::idle);
    EXPECT_EQ(live.processor.abSlots[0].toXmlString(), slotA);

    for (int tick = 0; tick < AssistantPanel::hintFlashTicks; ++tick)
        live.panel.timerCallback();
    EXPECT_EQ(live.panel.currentStatus().colour, uiColours.textDim);
}

// A click starts listening with a goal for the chosen target, keeping the user's live settings in
// slot A only when A is live; in a pass it cancels.
TEST(AssistantPanel, AClickStartsListeningOrCancels)
{
    struct Case
    {
        const char* name;
        int tonalBalance, state, liveSlot;
        int stateAfter;
        float goal;
        bool slotATakesTheLiveSettings;
    };
    const Case cases[] = {
        {"idle with slot A live", 2, State::idle, 0, State::waiting, -10.0f, true},
        {"done with slot B live", 2, State::done, 1, State::waiting, -10.0f, false},
        {"failed, orchestral", 6, State::failed, 0, State::waiting, -16.0f, true},
        {"listening", 2, State::listening, 0, State::idle, 0.0f, false},
        {"working", 2, State::working, 0, State::idle, 0.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Live live(c.tonalBalance);
        live.processor.storeABSlot(0);
        live.processor.storeABSlot(1);
        live.processor.currentABSlot.store(c.liveSlot);
        live.controller().state.store(c.state);
        statefixtures::setPlain(live.processor, ParamIds::outputGain, -2.5f); // an edit in the live slot

        live.click(live.panel.bigButton);
        EXPECT_EQ(live.controller().state.load(), c.stateAfter);
        if (c.stateAfter == State::waiting)
        {
            EXPECT_FLOAT_EQ(live.controller().settings.targetLufs, c.goal);
        }
        const float slotAGain = getParamValue(live.processor.abSlots[0], ParamIds::outputGain, 99.0f);
        EXPECT_EQ(slotAGain == -2.5f, c.slotATakesTheLiveSettings) << slotAGain;
    }
}

// Listening fills the bar's first half by the capture, working the second by the progress.
TEST(AssistantPanel, TheProgressBarFillsHalfByListeningAndTheRestByWorking)
{
    Live live;
    live.click(live.panel.bigButton);
    const int length = live.controller().captureLength();
    ASSERT_GT(length, 0);
    const auto bar =
        live.panel.statusArea.withTrimmedTop(live.panel.statusArea.getHeight() - 8).reduced(4, 0);
    const int row = bar.getCentreY();
    const auto filled = [&](int state, int capturePos, float progress)
    {
        live.controller().state.store(state);
        live.controller().capturePos.store(capturePos);
        live.controller().progress.store(progress);
        return (float)countPixels(render(live.panel), {bar.getX(), row, bar.getWidth(), 1},
                                  uiColours.accent) /
               (float)bar.getWidth();
    };
    EXPECT_NEAR(filled(State::listening, 0, 0.0f), 0.0f, 0.02f);
    EXPECT_NEAR(filled(State::listening, length / 2, 0.0f), 0.25f, 0.03f);
    EXPECT_NEAR(filled(State::listening, length, 0.0f), 0.5f, 0.03f);
    EXPECT_NEAR(filled(State::working, length, 0.5f), 0.75f, 0.03f);
    EXPECT_NEAR(filled(State::waiting, length, 1.0f), 0.0f, 0.02f); // no bar before audio arrives
}

// The result line: one line centred across the panel with the measured loudness and true peak to
// one decimal, "..." only while there is no loudness, a render under way or not.
TEST(AssistantPanel, TheResultLineShowsTheMeasuredLoudnessAndTruePeakCentred)
{
    struct Case
    {
        const char* name;
        float lufs, truePeakDb;
        bool rendering;
        const char* text;
    };
    const Case cases[] = {
        {"measured", -9.96f, -1.04f, false, "-10.0 LUFS   -1.0 dBTP"},
        {"a re-target rendering", -8.04f, -0.96f, true, "-8.0 LUFS   -1.0 dBTP"},
        {"a peak that rounds to zero", -7.0f, -0.04f, false, "-7.0 LUFS   0.0 dBTP"},
        {"none yet", 0.0f, -1.04f, false, "..."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Live live;
        live.finish();
        live.controller().resultLufs.store(c.lufs);
        live.controller().resultTruePeakDb.store(c.truePeakDb);
        live.controller().rerenderPending.store(c.rendering);
        EXPECT_EQ(live.panel.resultText(), c.text);

        // Drawn as one line across the full width, centred, clear of the loudness control.
        const auto& area = live.panel.resultArea;
        EXPECT_EQ(area.getWidth(), live.panel.getWidth() - 4);
        EXPECT_FALSE(area.intersects(live.panel.targetSlider.getBounds()));
        EXPECT_FALSE(area.intersects(live.panel.statusArea));
        const auto shot = render(live.panel);
        int left = shot.getWidth(), right = -1, top = shot.getHeight(), bottom = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (near(shot.getPixelAt(x, y), uiColours.textDim, 40) &&
                    shot.getPixelAt(x, y).getBrightness() > 0.3f)
                {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        ASSERT_GE(right, left) << "nothing drawn";
        EXPECT_LE(bottom - top, 12) << "one line";
        EXPECT_NEAR((left + right) / 2.0, area.getCentreX(), 3.0) << "centred";
        if (juce::String(c.text) != "...")
        {
            EXPECT_GT(right - left, area.getWidth() / 2) << "loudness and true peak on the line";
        }
    }
}

TEST(AssistantPanel, TheExplanationTurnsAmberWhenItSendsTheUserBackToTheMix)
{
    for (const int verdict : {2, 3, 4})
    {
        SCOPED_TRACE(verdict);
        Live live;
        live.finish(verdict, "Your low end is about 7 dB heavier than typical modern masters.");
        const auto shot = render(live.panel);
        const int amber = countPixels(shot, live.panel.explanationArea, warningAmber, 12);
        const int plain = countPixels(shot, live.panel.explanationArea, uiColours.text, 12);
        EXPECT_EQ(amber > 20, verdict >= 3) << amber;
        EXPECT_EQ(plain > 20, verdict < 3) << plain;
    }
}

// The rows of a result fit the panel without overlap, and the longest explanation the assistant
// writes fits below them.
TEST(AssistantPanel, TheLongestExplanationFitsBelowTheLoudnessControl)
{
    Live live;
    live.finish();
    auto& panel = live.panel;
    const juce::Rectangle<int> rows[] = {
        panel.bigButton.getBounds(),    panel.statusArea,           panel.resultArea,
        panel.targetSlider.getBounds(), panel.abButton.getBounds(), panel.explanationArea};
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        EXPECT_TRUE(panel.getLocalBounds().contains(rows[i])) << i;
        for (size_t j = i + 1; j < std::size(rows); ++j)
            EXPECT_FALSE(rows[i].intersects(rows[j])) << i << " " << j;
    }

    // The wordiest of each kind of explanation, for every target.
    using Assistant::ToneFix;
    const std::vector<std::vector<ToneFix>> fixes = {
        {{0, 0, 40.0f, -3.0f},
         {0, 0, 100.0f, -3.0f},
         {0, 0, 300.0f, 3.0f},
         {0, 0, 1000.0f, 3.0f},
         {0, 0, 3000.0f, -3.0f},
         {0, 0, 3000.0f, 3.0f},
         {0, 0, 8000.0f, -3.0f},
         {0, 0, 8000.0f, 3.0f, 0, false, true}},
        {{0, 0, 300.0f, 4.0f, 1, true}},
        {{0, 0, 3000.0f, -4.0f, 1}},
        {{0, 0, 300.0f, 12.0f, 2}},
        {},
    };
    for (int target = 1; target <= 8; ++target)
        for (const auto& f : fixes)
        {
            int verdict = 0;
            const auto text = Assistant::buildExplanation(target, f, true, -10.0f, verdict);
            juce::AttributedString attributed;
            attributed.setWordWrap(juce::AttributedString::byWord);
            attributed.append(text, juce::Font(juce::FontOptions(12.5f)));
            juce::TextLayout layout;
            layout.createLayout(attributed, (float)(panel.explanationArea.getWidth() - 8));
            EXPECT_LE(layout.getHeight(), (float)panel.explanationArea.getHeight()) << text;
        }
}

TEST(AssistantPanel, TheABSwitchSavesTheSlotItLeaves)
{
    Live live;
    live.finish();
    auto& p = live.processor;
    ASSERT_EQ(p.currentABSlot.load(), 1);
    EXPECT_EQ(live.panel.abButton.label, "B: Assistant");

    statefixtures::setPlain(p, ParamIds::outputGain, -3.0f); // an edit of the proposal
    live.click(live.panel.abButton);
    EXPECT_EQ(p.currentABSlot.load(), 0);
    EXPECT_FLOAT_EQ(getParamValue(p.abSlots[1], ParamIds::outputGain, 99.0f), -3.0f);
    EXPECT_FLOAT_EQ(plainValue(p, ParamIds::mlimOn), 0.0f); // the user's own settings
    live.panel.timerCallback();
    EXPECT_EQ(live.panel.abButton.label, "A: Yours");
    EXPECT_FALSE(live.panel.abButton.active);

    statefixtures::setPlain(p, ParamIds::outputGain, -1.0f); // an edit of the user's own
    live.click(live.panel.abButton);
    EXPECT_EQ(p.currentABSlot.load(), 1);
    EXPECT_FLOAT_EQ(getParamValue(p.abSlots[0], ParamIds::outputGain, 99.0f), -1.0f);
    EXPECT_FLOAT_EQ(plainValue(p, ParamIds::outputGain), -3.0f);
    EXPECT_FLOAT_EQ(plainValue(p, ParamIds::mlimThresh), -3.0f);
}

// A typed goal and a reset re-target at once; a drag only when it ends.
TEST(AssistantPanel, TheLoudnessControlReTargetsOnTypedValuesResetsAndDragEnds)
{
    Live live;
    live.finish();
    auto& slider = live.panel.targetSlider;
    auto& p = live.processor;

    typeInto(slider, "-11");
    EXPECT_FLOAT_EQ(live.controller().settings.targetLufs, -11.0f);
    // The curve holds the passage, worked one unit above the goal: -10 LUFS lies two thirds of the way
    // from the point at -12 to the one at -9.
    EXPECT_FLOAT_EQ(plainValue(p, ParamIds::mlimThresh), -5.0f);
    live.waitForRerender();

    const auto from = slider.getLocalBounds().getCentre().toFloat().withY(10.0f);
    slider.mouseDown(mouseEvent(slider, from, from, leftButton));
    for (int step = 1; step <= 10; ++step)
    {
        const auto at = from + juce::Point<float>(0.0f, -8.0f * (float)step);
        slider.mouseDrag(mouseEvent(slider, at, from, leftButton, 1, true));
    }
    ASSERT_GT(slider.getValue(), -11.0);
    EXPECT_FLOAT_EQ(live.controller().settings.targetLufs, -11.0f) << "nothing while the drag goes on";
    EXPECT_FLOAT_EQ(plainValue(p, ParamIds::mlimThresh), -5.0f);
    const auto end = from + juce::Point<float>(0.0f, -80.0f);
    slider.mouseUp(mouseEvent(slider, end, from, juce::ModifierKeys(), 1, true));
    EXPECT_FLOAT_EQ(live.controller().settings.targetLufs, (float)slider.getValue());
    EXPECT_LT(plainValue(p, ParamIds::mlimThresh), -5.0f);
    live.waitForRerender();

    doubleClick(slider);
    EXPECT_FLOAT_EQ((float)slider.getValue(), -10.0f);
    EXPECT_FLOAT_EQ(live.controller().settings.targetLufs, -10.0f);
    live.waitForRerender();
}

// The orchestral goal lies below the other targets' range; the control shows it as it is.
TEST(AssistantPanel, TheLoudnessControlStartsFromTheGoalOfTheResult)
{
    Live live(6);
    live.finish(1, "That is a beautifully balanced recording.", -16.0f);
    EXPECT_FLOAT_EQ((float)live.panel.targetSlider.getValue(), -16.0f);
    EXPECT_FLOAT_EQ(live.controller().settings.targetLufs, -16.0f) << "showing it re-targets nothing";
}

// Hidden, the panel does not tick; shown again it catches up at once.
TEST(AssistantPanel, AHiddenPanelFollowsNothingUntilShown)
{
    Live live;
    live.panel.setVisible(false);
    live.controller().state.store(State::listening);
    pumpMessages(250);
    EXPECT_EQ(live.panel.bigButton.label, "ASSISTANT");
    live.panel.setVisible(true);
    EXPECT_EQ(live.panel.bigButton.label, "LISTENING\n(click to cancel)");
    live.controller().state.store(State::idle);
    pumpMessages(250);
    EXPECT_EQ(live.panel.bigButton.label, "ASSISTANT");
}

namespace
{
// Pink noise with a kick and an off-beat hit: enough for every stage to decide something.
struct Mix
{
    void play(VorelundAudioProcessor& p, double seconds)
    {
        constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
        std::uniform_real_distribution<float> white(-1.0f, 1.0f);
        juce::AudioBuffer<float> block(2, blockSize);
        juce::MidiBuffer midi;
        for (long done = 0; done < (long)(seconds * sampleRate); done += blockSize)
        {
            for (int i = 0; i < blockSize; ++i, ++n)
            {
                const double t = (double)n / sampleRate;
                const double beat = std::fmod(t, 0.5), offBeat = std::fmod(t + 0.25, 0.5);
                const float kick = (float)(std::exp(-beat * 12.0) * std::sin(twoPi * 55.0 * beat));
                const float hit = (float)(std::exp(-offBeat * 30.0) * std::sin(twoPi * 3000.0 * offBeat));
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float w = white(random);
                    pink[ch][0] = 0.997f * pink[ch][0] + 0.1f * w;
                    pink[ch][1] = 0.96f * pink[ch][1] + 0.3f * w;
                    block.setSample(
                        ch, i, 0.03f * (pink[ch][0] + pink[ch][1] + 0.2f * w) + 0.3f * kick + 0.1f * hit);
                }
            }
            p.processBlock(block, midi);
        }
    }

    std::mt19937 random{5};
    long n = 0;
    float pink[2][2] = {};
};
} // namespace

// The whole way through the real controller with audio playing: the button starts a pass, the bar
// follows it, the result brings its loudness, explanation and A/B switch, the switch compares the
// user's settings with the proposal, and a new goal re-renders to a measured loudness.
TEST(AssistantPanel, ARealRunFromTheButtonToTheExplanationTheABSwitchAndARetarget)
{
    Live live;
    auto& p = live.processor;
    auto& c = live.controller();
    statefixtures::setPlain(p, ParamIds::outputGain, -1.5f);
    Mix mix;
    mix.play(p, 1.0);

    live.click(live.panel.bigButton);
    live.panel.timerCallback();
    ASSERT_EQ(c.state.load(), State::waiting);
    EXPECT_TRUE(live.panel.bigButton.busy);

    mix.play(p, 7.5);
    live.panel.timerCallback();
    EXPECT_EQ(c.state.load(), State::listening);
    EXPECT_NEAR(live.panel.progressFraction(), 0.25f, 0.02f);

    mix.play(p, 7.6);
    bool sawWorking = false;
    for (int i = 0; i < 6000 && (c.state.load() == State::working || c.state.load() == State::listening); ++i)
    {
        pumpMessages(20);
        live.panel.timerCallback();
        sawWorking = sawWorking || live.panel.bigButton.label.startsWith("WORKING");
    }
    ASSERT_EQ(c.state.load(), State::done) << c.getStatusText();
    EXPECT_TRUE(sawWorking);

    live.panel.timerCallback();
    EXPECT_EQ(live.panel.currentStatus().text, "Target: Modern");
    EXPECT_TRUE(live.panel.resultText().startsWith(juce::String(c.resultLufs.load(), 1) + " LUFS   "));
    EXPECT_FALSE(c.outcome.explanation.isEmpty());
    const auto shot = render(live.panel);
    EXPECT_GT(countPixels(shot, live.panel.explanationArea,
                          c.outcome.verdict >= 3 ? warningAmber : uiColours.text, 12),
              50);

    // A/B: the user's own settings, as they were, and back to the proposal.
    ASSERT_EQ(p.currentABSlot.load(), 1);
    const float proposedThreshold = plainValue(p, ParamIds::mlimThresh);
    live.click(live.panel.abButton);
    EXPECT_EQ(p.currentABSlot.load(), 0);
    EXPECT_FLOAT_EQ(plainValue(p, ParamIds::outputGain), -1.5f);
    live.click(live.panel.abButton);
    EXPECT_EQ(p.currentABSlot.load(), 1);
    EXPECT_FLOAT_EQ(plainValue(p, ParamIds::mlimThresh), proposedThreshold);

    // A louder goal: the limiter works harder, and the loudness shown and the one the explanation
    // quotes are the re-render's. (The thresholds tried reach a little louder than the result; the
    // goal stays within them.)
    const float before = c.resultLufs.load();
    typeInto(live.panel.targetSlider, "-8");
    live.waitForRerender();
    pumpMessages(250);
    EXPECT_LT(plainValue(p, ParamIds::mlimThresh), proposedThreshold);
    EXPECT_GT(c.resultLufs.load(), before + 0.5f);
    EXPECT_TRUE(live.panel.resultText().startsWith(juce::String(c.resultLufs.load(), 1) + " LUFS   "));
    const juce::String quoted = juce::String((int)std::nearbyint(c.resultLufs.load() - 1.0f)) + " LUFS";
    EXPECT_TRUE(c.outcome.explanation.contains(" to " + quoted)) << c.outcome.explanation;
}
