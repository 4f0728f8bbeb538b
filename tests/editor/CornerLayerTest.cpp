/*
 * Checks when the update badge appears, where it takes the mouse and what a click on it opens.
 * Tests set the process-wide flag and link, then call tickAndPaint so that the layer's timer
 * notices them, and read badgeBounds. Clicks are passed straight to the layer's mouse handlers,
 * and openLink records the address instead of opening it. The dismissal lives in a bool outside
 * the layer, reached through a pointer.
 */
#include "editor/CornerLayer.h"
#include "core/StateFixtures.h"
#include "core/UpdateCheck.h"

#include <gtest/gtest.h>

namespace
{
// The update flag and link are process-wide; each test sets them and puts them back.
class CornerLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The check the layer starts goes to a closed loopback port, never out of the machine.
        vrl::rel::useMakerUrlForTests("http://127.0.0.1:9/");
        vrl::rel::updateAvailable.store(false);
        setLink({});
        // Built after the address is redirected, since the layer starts the check itself.
        layer = std::make_unique<CornerLayer>();
        layer->setBounds(0, 0, 1160, 720);
        layer->anchorBounds = {160, 52, 944, 480};
        layer->dismissedFlag = &dismissed;
        layer->openLink = [this](const juce::String& link) { opened.add(link); };
    }
    void TearDown() override
    {
        // The layer goes first, so its timer can't react to the globals being put back.
        layer.reset();
        vrl::rel::updateAvailable.store(false);
        setLink({});
    }

    static void setLink(const juce::String& link)
    {
        // The link is shared by the whole process, so it is written under its lock.
        const juce::ScopedLock lock(vrl::rel::releaseInfoLock());
        vrl::rel::releaseDownloadUrl() = link;
    }

    // Paints as the window would and lets the layer's timer see the flag.
    void tickAndPaint()
    {
        // The wait has to be longer than the layer's timer interval, or the flag change would go
        // unseen.
        statefixtures::pumpMessages(600);
        layer->createComponentSnapshot(layer->getLocalBounds());
    }

    // Calls the handlers directly and so bypasses hitTest, which the tests check separately. The
    // release event carries the press position as its mouse-down point, as a real drag would.
    void click(juce::Point<int> down, juce::Point<int> up)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto time = juce::Time::getCurrentTime();
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        layer->mouseDown(juce::MouseEvent(source, down.toFloat(), left, 1.0f, 0, 0, 0, 0, layer.get(),
                                          layer.get(), time, down.toFloat(), time, 1, false));
        layer->mouseUp(juce::MouseEvent(source, up.toFloat(), juce::ModifierKeys(), 1.0f, 0, 0, 0, 0,
                                        layer.get(), layer.get(), time, down.toFloat(), time, 1, false));
    }

    // The layer keeps a pointer to this, so it is declared first and outlives the layer.
    bool dismissed = false;
    juce::StringArray opened;
    std::unique_ptr<CornerLayer> layer;
};
} // namespace

TEST_F(CornerLayerTest, WithoutUpdateTheLayerIsInvisibleToTheMouse)
{
    tickAndPaint();
    EXPECT_TRUE(layer->badgeBounds.isEmpty());
    // Starts as true so that the check below can't pass on an untouched variable.
    bool selfClicks = true, childClicks = false;
    layer->getInterceptsMouseClicks(selfClicks, childClicks);
    EXPECT_FALSE(selfClicks);
    // This point lies inside the badge when one is shown, as the next test confirms.
    EXPECT_FALSE(layer->hitTest(1000, 510));
    EXPECT_EQ(layer->getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

TEST_F(CornerLayerTest, FoundUpdateShowsTheBadgeAtTheDisplayCorner)
{
    tickAndPaint();
    vrl::rel::updateAvailable.store(true);
    tickAndPaint();
    // The badge sits 8 pixels in from the anchor's bottom right corner at 1104, 532: 1104 - 8 -
    // 104 = 992 and 532 - 8 - 20 = 504.
    EXPECT_EQ(layer->badgeBounds, juce::Rectangle<int>(992, 504, 104, 20));
    EXPECT_TRUE(layer->hitTest(992, 504));
    EXPECT_FALSE(layer->hitTest(991, 504));
    EXPECT_FALSE(layer->hitTest(500, 300)); // clicks elsewhere reach what lies below
    bool selfClicks = false, childClicks = false;
    layer->getInterceptsMouseClicks(selfClicks, childClicks);
    EXPECT_TRUE(selfClicks);

    const auto image = layer->createComponentSnapshot(layer->getLocalBounds());
    EXPECT_GT(image.getPixelAt(1000, 514).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(500, 300).getAlpha(), 0);
}

TEST_F(CornerLayerTest, ClickOpensTheLinkOrTheSiteAndDismisses)
{
    // The first round has a link to open; the second has none and must fall back to the site
    // address.
    for (const juce::String& link : {juce::String("https://example.test/get/tonic-2.1"), juce::String()})
    {
        dismissed = false;
        opened.clear();
        setLink(link);
        vrl::rel::updateAvailable.store(true);
        tickAndPaint();
        click({1000, 510}, {1000, 510});
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened[0], link.isEmpty() ? vrl::rel::getSiteAddress() : link);
        EXPECT_TRUE(opened[0].endsWith("/") || !link.isEmpty());
        EXPECT_TRUE(dismissed);
        // The badge must be gone at once, before a timer tick, and stay away after one although
        // the flag is still set.
        EXPECT_TRUE(layer->badgeBounds.isEmpty());
        tickAndPaint();
        EXPECT_TRUE(layer->badgeBounds.isEmpty());
    }
}

TEST_F(CornerLayerTest, ReleaseOutsideTheBadgeOpensNothing)
{
    vrl::rel::updateAvailable.store(true);
    tickAndPaint();
    // Pressed on the badge but released left of its edge at 992, which must neither open the link
    // nor dismiss the badge.
    click({1000, 510}, {900, 510});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(dismissed);
}

TEST_F(CornerLayerTest, DismissalHoldsForALaterLayerOfTheSameInstance)
{
    vrl::rel::updateAvailable.store(true);
    dismissed = true;
    tickAndPaint();
    EXPECT_TRUE(layer->badgeBounds.isEmpty());

    // A layer with no flag yet (before the window's first layout) counts as not dismissed.
    CornerLayer fresh;
    // The update flag is still set and dismissedFlag was never assigned, so this also covers the
    // missing pointer.
    EXPECT_TRUE(fresh.badgeDue());
}
