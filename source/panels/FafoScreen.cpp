/*
 * Switches the master screen between its pages by showing and hiding full-size groups, paints the
 * column titles and drives the compressor and the wow switch from a 33 ms timer. A page change, a
 * compressor mode change and a change of the screen's own visibility all end in showGroups(),
 * which decides from the page, that visibility and the compressor's expanded state. The timer
 * stops itself once the screen is hidden and the compressor needs no more ticks, and
 * visibilityChanged() starts it again.
 */
#include "panels/FafoScreen.h"

#include "core/PluginProcessor.h"
#include "panels/Showing.h"
#include "panels/master/MasterStyles.h"
#include "ui/UiColours.h"

using namespace vrl::master;

// The wow switch is given a button that belongs to harmonics, so it has to stay declared after
// harmonics: members are built in the order of their declaration.
FafoScreen::FafoScreen(VorelundAudioProcessor& owner)
    : processor(owner), clipper(owner), harmonics(owner), compressor(owner), limiter(owner), space(owner),
      tape(owner), wow(owner, harmonics.wowButton)
{
    for (auto* group : groups())
        addChildComponent(group);
    // onDeltaReset is looked up at the moment of the call, since an owner can assign it only after
    // this constructor has finished.
    harmonics.onDeltaReset = [this]
    {
        if (onDeltaReset)
            onDeltaReset();
    };
    // The expanded compressor takes the harmonics column.
    compressor.onModeChanged = [this]
    {
        showGroups();
        repaint();
    };
    setOpaque(true);
    // A new component is not visible yet, so this sets the page here and in the compressor but
    // shows no group, and onPageSelected has no target to report to.
    setPage(masterPage);
    startTimer(33);
}

FafoScreen::~FafoScreen()
{
    stopTimer();
}

bool FafoScreen::onScreen() const
{
    return isShownInItsWindow(*this);
}

void FafoScreen::showGroups()
{
    // A hidden screen hides its groups too, so that their own timers stop.
    const bool shown = isVisible();
    const bool master = shown && currentPage == masterPage;
    clipper.setVisible(master);
    harmonics.setVisible(master && !compressor.isExpanded());
    compressor.setVisible(master);
    limiter.setVisible(master);
    space.setVisible(shown && currentPage == spacePage);
    tape.setVisible(shown && currentPage == tapePage);
}

void FafoScreen::setPage(int page)
{
    currentPage = page;
    compressor.setPage(page);
    showGroups();
    repaint();
    // Reported last, when the groups already match the page, and also when the same page is picked
    // again.
    if (onPageSelected)
        onPageSelected(page);
}

void FafoScreen::visibilityChanged()
{
    // Hidden, the screen only keeps a running calibration going.
    showGroups();
    if (isVisible())
        startTimer(33);
}

std::array<juce::Component*, 6> FafoScreen::groups()
{
    return {&clipper, &harmonics, &compressor, &limiter, &space, &tape};
}

void FafoScreen::timerCallback()
{
    const bool shown = isVisible() && onScreen();
    if (!shown && !compressor.needsTicksWhileHidden())
    {
        // Only showing the screen itself restarts the timer; a hidden or minimised window does not
        // tell the screen when it comes back, so then the timer idles instead.
        if (!isVisible())
            stopTimer();
        return;
    }
    wow.follow();
    // The compressor gets false on the other pages, and also while the screen is out of sight but
    // still ticking on the compressor's behalf.
    compressor.tick(shown && currentPage == masterPage);
    if (shown && currentPage == masterPage)
        compressor.repaint(compressor.meterArea().withBottom(getHeight()).expanded(2, 0));
}

void FafoScreen::resized()
{
    // With equal bounds a point has the same coordinates in a group and in the screen.
    // timerCallback() and mouseDown() rely on that when they use the compressor's meterArea().
    for (auto* group : groups())
        group->setBounds(getLocalBounds());
}

void FafoScreen::paint(juce::Graphics& g)
{
    const auto p = pageGeometry(getWidth(), getHeight());
    g.fillAll(juce::Colour(0xff1e1e1e));
    g.setColour(juce::Colour(0xff1a1a1a));
    g.fillRect(p.contentArea);

    if (currentPage == prePage || currentPage == postPage)
    {
        g.setColour(juce::Colour(0xff555555));
        g.setFont(juce::Font(juce::FontOptions(13.0f)).italicised());
        g.drawText(currentPage == prePage ? "PRE bands will appear here" : "POST bands will appear here",
                   p.contentArea, juce::Justification::centred, false);
    }
    else if (currentPage == masterPage)
        paintSectionTitles(g);
}

void FafoScreen::paintSectionTitles(juce::Graphics& g) const
{
    const auto p = pageGeometry(getWidth(), getHeight());
    const int top = tabRowHeight + marginY;
    const auto title = [&](const char* text, int x, int w, bool divider)
    {
        g.setColour(uiColours.accent);
        g.setFont(juce::Font(juce::FontOptions(11.0f)));
        g.drawText(text, x, top, std::max(w, 0), std::min(p.innerH, 16), juce::Justification::centred, false);
        if (divider)
        {
            g.setColour(uiColours.outline);
            g.fillRect(x, top, 1, p.innerH);
        }
    };
    title("CLIPPER", p.clipX, p.clipW, false);
    // The expanded compressor has one title across both columns: with widths of 200 and 300 it is
    // 500 pixels wide, with one divider at its left edge instead of two.
    if (compressor.isExpanded())
        title("COMPRESSOR", p.harmX, p.harmW + p.compW, true);
    else
    {
        title("HARMONICS", p.harmX, p.harmW, true);
        title("COMPRESSOR", p.compX, p.compW, true);
    }
    title("LIMITER", p.limX, p.rightEdge - p.limX, true);
}

void FafoScreen::mouseDown(const juce::MouseEvent& e)
{
    if (currentPage != masterPage)
        return;
    const auto p = pageGeometry(getWidth(), getHeight());
    const auto at = e.getPosition();
    // A press beside the controls, outside the harmonics column, ends every listen delta.
    if (onDeltaReset && (at.x < p.harmX || at.y < 0 || at.x >= p.harmX + p.harmW || at.y >= getHeight()))
        onDeltaReset();
    // Tested whether or not the same press ended the deltas; two extra pixels on each side make
    // the meter easier to hit.
    if (compressor.meterArea().expanded(2).contains(at))
        compressor.clearGrHold();
}
