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
        ++paints;
        painted.add(g.getClipBounds());
        if (onPaint)
            onPaint();
    }
    int paints = 0;
    juce::RectangleList<int> painted;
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

    juce::Component host;
    PaintWitness witness;
};
} // namespace

// An editor whose window cannot be seen, because the host's window around it is hidden, paints
// nothing; when it shows again it paints whole at once, and already from what changed meanwhile.
TEST_F(WindowOutOfSight, PaintsNothingUntilItShowsAgainThenAllOfItCurrent)
{
    playFor(600);
    ASSERT_GT(witness.paints, 0) << "a window in sight paints as the music moves";

    host.setVisible(false);
    playFor(300); // the window learns of it within one of its ticks
    witness.paints = 0;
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
    witness.painted.clear();
    host.setVisible(true);
    runMessages(80); // at once: before the window's own 100 ms tick could notice
    ASSERT_GT(witness.paints, 0);
    EXPECT_TRUE(witness.painted.containsRectangle(editor->getLocalBounds()));
    ASSERT_FALSE(curveAtFirstPaint.empty());
    EXPECT_GT(*std::max_element(curveAtFirstPaint.begin(), curveAtFirstPaint.end()), 8.0f);
}
