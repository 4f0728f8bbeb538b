#include "editor/PaintPacer.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace
{
// A window part whose paint takes as long as it is told, on a clock the test moves.
struct TimedPainting : juce::Component
{
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colours::red);
        ++paints;
        *clockMs += paintMs;
    }
    double* clockMs = nullptr;
    double paintMs = 0.0;
    int paints = 0;
};

// Stands for the host's window: records what reaches it from the paced part.
struct WindowAbove : juce::CachedComponentImage
{
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++wholeRepaints;
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        reached.add(area);
        return false;
    }
    void releaseResources() override {}
    void forget()
    {
        reached.clear();
        wholeRepaints = 0;
    }
    juce::RectangleList<int> reached;
    int wholeRepaints = 0;
};

class PaintPacerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setBounds(0, 0, 400, 300);
        window.setVisible(true);
        above = new WindowAbove();
        window.setCachedComponentImage(above);
        paced.clockMs = &clockMs;
        paced.setBounds(20, 10, 200, 100);
        window.addAndMakeVisible(paced);
        paced.addAndMakeVisible(inner);
        inner.setBounds(50, 40, 30, 20);
        pacer = new PaintPacer(paced, [this] { return clockMs; });
        paced.setCachedComponentImage(pacer);
    }

    // The window paints the paced part as a host's paint would reach it.
    juce::Image paintWindow()
    {
        juce::Image image(juce::Image::ARGB, 400, 300, true);
        juce::Graphics g(image);
        window.paintEntireComponent(g, false);
        return image;
    }

    double clockMs = 1000.0;
    juce::Component window, inner;
    TimedPainting paced;
    WindowAbove* above = nullptr; // owned by the window
    PaintPacer* pacer = nullptr;  // owned by the paced part
};
} // namespace

TEST_F(PaintPacerTest, APaintWaitsOutTwiceTheTimeTheLastOneTook)
{
    // The panels' timers ask for a repaint every 33 ms.
    struct Case
    {
        double paintMs, askedAfterMs, heldUntilMs;
    };
    for (const auto& c : {Case{1.0, 33.0, 0.0}, Case{15.0, 33.0, 0.0}, Case{30.0, 33.0, 60.0},
                          Case{300.0, 33.0, 600.0}, Case{300.0, 599.0, 600.0}, Case{300.0, 601.0, 0.0}})
    {
        SCOPED_TRACE(juce::String(c.paintMs) + " ms paint, asked after " + juce::String(c.askedAfterMs));
        paced.paintMs = c.paintMs;
        const int paintsBefore = paced.paints;
        paintWindow();
        ASSERT_EQ(paced.paints, paintsBefore + 1);
        const double paintEndMs = clockMs;
        above->forget();

        clockMs = paintEndMs + c.askedAfterMs;
        inner.repaint();
        paced.repaint(5, 5, 10, 10);
        const juce::Rectangle<int> innerArea{70, 50, 30, 20}, ownArea{25, 15, 10, 10}; // in the window
        if (c.heldUntilMs <= 0.0)
        {
            EXPECT_TRUE(above->reached.containsRectangle(innerArea));
            EXPECT_TRUE(above->reached.containsRectangle(ownArea));
            EXPECT_FALSE(pacer->isHolding());
            continue;
        }
        EXPECT_TRUE(above->reached.isEmpty());
        EXPECT_TRUE(pacer->isHolding());

        // Not a moment early; then everything held goes on at once and nothing is left behind.
        clockMs = paintEndMs + c.heldUntilMs - 0.5;
        pacer->releaseHeldAreasIfDue();
        EXPECT_TRUE(above->reached.isEmpty());
        clockMs = paintEndMs + c.heldUntilMs;
        pacer->releaseHeldAreasIfDue();
        EXPECT_TRUE(above->reached.containsRectangle(innerArea));
        EXPECT_TRUE(above->reached.containsRectangle(ownArea));
        EXPECT_FALSE(pacer->isHolding());
        clockMs += 1000.0;
    }
}

TEST_F(PaintPacerTest, HeldAreasStayHeldTogetherAndThePacedPartPaintsAsItselfMeanwhile)
{
    paced.paintMs = 100.0;
    paintWindow();
    const double paintEndMs = clockMs;
    above->forget();

    // A later area joins the held ones even once the wait is over, so none overtakes another.
    clockMs = paintEndMs + 50.0;
    inner.repaint();
    clockMs = paintEndMs + 250.0;
    paced.repaint();
    EXPECT_TRUE(above->reached.isEmpty());
    EXPECT_EQ(above->wholeRepaints, 0);

    // A paint that comes anyway (the window uncovered) draws the part as it is.
    paced.paintMs = 0.0;
    const auto image = paintWindow();
    EXPECT_EQ(image.getPixelAt(100, 50), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(300, 200).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(19, 50).getAlpha(), 0);

    pacer->releaseHeldAreasIfDue();
    EXPECT_TRUE(above->reached.containsRectangle({20, 10, 200, 100}));
    EXPECT_FALSE(pacer->isHolding());
}

// What is held when the part is hidden or taken out of the window is dropped, and the part is
// repainted whole once it shows again, even while a wait is still running.
TEST_F(PaintPacerTest, APartHiddenOrRemovedWhileHoldingIsRepaintedWholeWhenItShowsAgain)
{
    const std::pair<const char*, std::function<void(bool)>> ways[] = {
        {"hidden", [this](bool show) { paced.setVisible(show); }},
        {"removed",
         [this](bool show) { show ? window.addAndMakeVisible(paced) : window.removeChildComponent(&paced); }},
    };
    for (const auto& [how, setShown] : ways)
    {
        SCOPED_TRACE(how);
        paced.paintMs = 100.0;
        paintWindow();
        const double paintEndMs = clockMs;
        inner.repaint();
        ASSERT_TRUE(pacer->isHolding());

        setShown(false);
        EXPECT_FALSE(pacer->isHolding());
        above->forget();
        clockMs = paintEndMs + 50.0;
        setShown(true);
        clockMs = paintEndMs + 200.0;
        pacer->releaseHeldAreasIfDue();
        EXPECT_TRUE(above->reached.containsRectangle({20, 10, 200, 100}));
        EXPECT_FALSE(pacer->isHolding());
        clockMs += 1000.0;
    }
}
