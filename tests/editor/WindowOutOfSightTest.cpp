#include "EditorFixture.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

using namespace editortest;

namespace
{
// As a host does: an error that a window raises where no window manager answers is no reason to
// end the program, which the library's own handler would do.
void ignoreWindowSystemErrors()
{
    static void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    using Handler = int (*)(Display*, XErrorEvent*);
    if (auto set = reinterpret_cast<Handler (*)(Handler)>(
            library != nullptr ? dlsym(library, "XSetErrorHandler") : nullptr))
        set([](Display*, XErrorEvent*) { return 0; });
}

// Lies over the whole window, draws nothing and notes each paint the window system asks of it, with
// what the display had to show at that moment.
struct PaintWitness : juce::Component
{
    void paint(juce::Graphics& g) override
    {
        if (paints++ == 0)
            firstPainted = g.getClipBounds();
        if (onPaint)
            onPaint();
    }
    int paints = 0;
    juce::Rectangle<int> firstPainted;
    std::function<void()> onPaint;
};

// Real windows on a display: a host's window with the plug-in's embedded in it, as a host gives
// the plug-in a window of its own to open in. Without a display the test has nothing to show on,
// unless it is run on one on purpose.
class WindowOutOfSight : public EditorTest
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            if (std::getenv("VORELUND_NEEDS_DISPLAY") != nullptr)
                FAIL() << "no display to open windows on";
            GTEST_SKIP() << "no display";
        }
        ignoreWindowSystemErrors();
        EditorTest::SetUp();
        host.setBounds(40, 40, 1200, 800);
        host.setOpaque(true);
        host.addToDesktop(0);
        host.setVisible(true);
        auto& e = openEditor();
        e.addToDesktop(0, host.getPeer()->getNativeHandle());
        e.setTopLeftPosition(0, 0);
        e.setVisible(true);
        witness.setInterceptsMouseClicks(false, false);
        e.addAndMakeVisible(witness);
        witness.setBounds(e.getLocalBounds());
    }

    // Music for a while, as the message thread runs the window's timers and paints meanwhile.
    void playFor(int milliseconds)
    {
        for (int elapsed = 0; elapsed < milliseconds; elapsed += 20)
        {
            playBlocks(2);
            runMessages(20);
        }
    }

    // Hides the host's window and lets the editor learn of it while the music plays.
    void hide()
    {
        host.setVisible(false);
        playFor(300); // the window learns of it within one of its ticks
        witness.paints = 0;
    }

    // Shows the host's window again and waits for the editor's first paint, at most a second.
    void showAgain()
    {
        witness.paints = 0;
        host.setVisible(true);
        for (int waited = 0; witness.paints == 0 && waited < 1000; waited += 5)
            runMessages(5);
    }

    juce::Component host;
    PaintWitness witness;
};
} // namespace

// An editor whose window cannot be seen, because the host's window around it is hidden, paints
// nothing; when it shows again its first paint is whole, and already from what changed meanwhile.
TEST_F(WindowOutOfSight, PaintsNothingUntilItShowsAgainThenAllOfItCurrent)
{
    playFor(600);
    ASSERT_GT(witness.paints, 0) << "a window in sight paints as the music moves";

    hide();
    playFor(1000);
    EXPECT_EQ(witness.paints, 0);

    // A band moved while nobody could see it: the first paint after showing draws the new curve.
    setPlain(*processor, bandGainId(0), 9.0f);
    const auto& curve = probe->eqDisplay().getCurveDb();
    std::vector<float> curveAtFirstPaint;
    witness.onPaint = [&]
    {
        if (curveAtFirstPaint.empty())
            curveAtFirstPaint = curve;
    };
    showAgain();
    ASSERT_GT(witness.paints, 0);
    EXPECT_TRUE(witness.firstPainted.contains(editor->getLocalBounds())) << witness.firstPainted.toString();
    ASSERT_FALSE(curveAtFirstPaint.empty());
    EXPECT_GT(*std::max_element(curveAtFirstPaint.begin(), curveAtFirstPaint.end()), 8.0f);
}

// A reduction meter's fall runs on ticks that stop out of sight; its first paint back shows the
// reduction as it stands, not where the meter stopped nor part of the way to it.
TEST_F(WindowOutOfSight, AReductionMeterShowsTheReductionAsItStandsAtTheFirstPaint)
{
    playFor(300);
    hide();
    auto& meter = probe->bandGrMeter();
    ASSERT_LT(meter.smoothedGr, 1.0f);
    // No block runs from here on, so the band's reduction stays as set.
    processor->dynamicBands[(size_t)meter.bandIndex].currentGainDb.store(-12.0f);
    float shownAtFirstPaint = -1.0f;
    witness.onPaint = [&]
    {
        if (shownAtFirstPaint < 0.0f)
            shownAtFirstPaint = meter.smoothedGr;
    };
    showAgain();
    ASSERT_GT(witness.paints, 0);
    EXPECT_NEAR(shownAtFirstPaint, 12.0f, 0.01f);
}

// A panel whose ticks stop while it cannot be seen takes them up again when the window shows.
TEST_F(WindowOutOfSight, TheGatePanelFollowsItsParametersAgainOnceShown)
{
    clickButton(probe->gateButton());
    ASSERT_TRUE(probe->gatePanel().isVisible());
    playFor(300);
    hide();
    showAgain();
    setPlain(*processor, ParamIds::mgateOn, 1.0f);
    runMessages(300);
    EXPECT_EQ(probe->gatePanel().powerButton.getButtonText(), "ON");
}
