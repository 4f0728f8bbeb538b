/*
 * Polls the update check twice a second and paints a small badge while an update waits
 * undismissed. Painting records where the badge lies, and the hit test, the cursor and the click
 * read that rectangle, so the layer takes no click before its first paint or after a dismissal. A
 * click marks the badge dismissed, where a flag is set, and opens the download address.
 */
#include "editor/CornerLayer.h"

#include "core/UpdateCheck.h"

CornerLayer::CornerLayer()
{
    openLink = [](const juce::String& address) { juce::URL(address).launchInDefaultBrowser(); };
    vrl::rel::checkForUpdate();
    setInterceptsMouseClicks(badgeDue(), true);
    startTimer(500);
}

CornerLayer::~CornerLayer()
{
    stopTimer();
}

bool CornerLayer::badgeDue() const
{
    return vrl::rel::updateAvailable.load() && !(dismissedFlag != nullptr && *dismissedFlag);
}

void CornerLayer::timerCallback()
{
    const bool due = badgeDue();
    setInterceptsMouseClicks(due, true);
    // A repaint is asked for when the badge appears or goes, so the ticks in between draw nothing.
    if (due != lastShown)
    {
        lastShown = due;
        repaint();
    }
}

void CornerLayer::paint(juce::Graphics& g)
{
    if (!badgeDue())
    {
        badgeBounds = {};
        return;
    }
    const auto base =
        anchorBounds.getWidth() >= 1 && anchorBounds.getHeight() >= 1 ? anchorBounds : getLocalBounds();
    // With an anchor ending at 1000 by 600, the badge spans 888 to 992 and 572 to 592, 8 pixels
    // clear of both edges.
    badgeBounds = {base.getRight() - 112, base.getBottom() - 28, 104, 20};

    const auto pill = badgeBounds.toFloat();
    g.setColour(juce::Colour(0xf0141720));
    g.fillRoundedRectangle(pill, 10.0f);
    g.setColour(juce::Colour(0x2600c8ff));
    g.fillRoundedRectangle(pill, 10.0f);
    g.setColour(juce::Colour(0xff00c8ff));
    g.drawRoundedRectangle(pill.getX() + 0.5f, pill.getY() + 0.5f, 103.0f, 19.0f, 10.0f, 0.5f);
    g.setFont(juce::FontOptions(11.0f));
    g.drawText("Update available", badgeBounds, juce::Justification::centred, true);
}

bool CornerLayer::hitTest(int x, int y)
{
    return badgeBounds.contains(x, y);
}

juce::MouseCursor CornerLayer::getMouseCursor()
{
    const auto mouse = getMouseXYRelative();
    return badgeBounds.contains(mouse) ? juce::MouseCursor::PointingHandCursor
                                       : juce::MouseCursor::NormalCursor;
}

void CornerLayer::mouseUp(const juce::MouseEvent& e)
{
    if (!badgeDue() || !badgeBounds.contains(e.getPosition()))
        return;
    juce::String link;
    {
        // The lock covers just the copy, so the browser launch below runs without holding it.
        const juce::ScopedLock lock(vrl::rel::releaseInfoLock());
        link = vrl::rel::releaseDownloadUrl();
    }
    if (link.isEmpty())
        link = vrl::rel::getSiteAddress();
    if (dismissedFlag != nullptr)
        *dismissedFlag = true;
    badgeBounds = {};
    setInterceptsMouseClicks(false, true);
    repaint();
    if (openLink)
        openLink(link);
}
