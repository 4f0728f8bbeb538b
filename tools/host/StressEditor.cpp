// The editor in a stress run: opened and closed on the message thread, clicked and typed at through X.
#include "StressRun.h"

#include "MessageThread.h"
#include "PluginWindow.h"
#include "SyntheticInput.h"

#include <mutex>
#include <thread>

namespace stress
{
namespace
{
// Windows side by side; at the largest interface scale the editor is 1740 pixels wide.
constexpr int windowSpacing = 1760;

// Points favour the header's controls and the tab row with the panels under the display.
juce::Point<int> pointIn(juce::Rectangle<int> area, SeededRandom& random)
{
    const double scale = area.getWidth() / (double)editorDesignWidth;
    const double r = random.uniform();
    const double designY = r < 0.25  ? random.between(0.0, 52.0)
                           : r < 0.5 ? random.between(520.0, 720.0)
                                     : random.between(0.0, 720.0);
    return {area.getX() + random.below(area.getWidth()),
            area.getY() + juce::jmin(area.getHeight() - 1, (int)(designY * scale))};
}
} // namespace

// At most the run's number of editors are open at once; the assistant's start makes room for
// its own by closing the others, and opens it even when the run allows none. It waits for the
// other thread's gesture to end first: a window closed under a held button leaves the plug-in
// taking the button for still down, so that it swallows the next press in any of its windows,
// which would be the first click on the way to the assistant.
void openEditor(Run& run, Instance& in, bool makeRoom)
{
    std::unique_lock<std::mutex> pointer;
    if (makeRoom)
    {
        in.control.set("waiting for the pointer to be free before making room for the editor");
        pointer = std::unique_lock(run.pointerLock);
    }
    in.control.set("opening the editor on the message thread");
    bool opened = false;
    onMessageThread(
        [&]
        {
            if (in.window != nullptr)
                return;
            const int allowed = makeRoom ? std::max(1, run.maxOpenEditors) : run.maxOpenEditors;
            if (makeRoom)
                for (auto& other : run.instances)
                    if (run.openEditors >= allowed && other->window != nullptr)
                    {
                        other->window.reset();
                        --run.openEditors;
                    }
            if (run.openEditors >= allowed)
                return;
            in.window = std::make_unique<PluginWindow>(in.hosted->instance(), nullptr);
            in.window->setTopLeftPosition(in.index * windowSpacing, 0);
            in.window->setVisible(true);
            ++run.openEditors;
            opened = true;
        });
    in.controlCounts.opens += opened ? 1 : 0;
}

void closeEditor(Run& run, Instance& in)
{
    in.control.set("closing the editor on the message thread");
    bool closed = false;
    onMessageThread(
        [&]
        {
            closed = in.window != nullptr;
            in.window.reset();
            run.openEditors -= closed ? 1 : 0;
        });
    in.controlCounts.closes += closed ? 1 : 0;
}

// The editor's place on the screen in pixels, when it is open.
std::optional<juce::Rectangle<int>> editorArea(Instance& in)
{
    std::optional<juce::Rectangle<int>> area;
    onMessageThread(
        [&]
        {
            if (in.window == nullptr || in.window->getContentComponent() == nullptr)
                return;
            const auto bounds = in.window->getContentComponent()->getScreenBounds();
            const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(bounds);
            const double scale = (display != nullptr ? display->scale : 1.0) *
                                 juce::Desktop::getInstance().getGlobalScaleFactor();
            area = (bounds.toDouble() * scale).toNearestInt();
        });
    if (area && area->isEmpty())
        return std::nullopt;
    return area;
}

void click(Run& run, SyntheticInput::Button button, int holdMs)
{
    run.input.press(button);
    std::this_thread::sleep_for(Milliseconds(holdMs));
    run.input.release(button);
}

void gestures(Run& run, Instance& in, SeededRandom& random)
{
    static const char* const keys[] = {"1",         "2",      "5",      "0",   "minus", "period",
                                       "BackSpace", "Return", "Escape", "Tab", "space", "Up",
                                       "Down",      "Delete", "a",      "z"};
    auto& counts = in.controlCounts;
    for (int g = 1 + random.below(8); --g >= 0 && !run.stop.load();)
    {
        const auto area = editorArea(in);
        if (!area)
            return;
        const std::lock_guard lock(run.pointerLock);
        in.control.set("sending pointer and key events to the editor");
        const auto at = pointIn(*area, random);
        run.input.moveTo(at.x, at.y);
        std::this_thread::sleep_for(Milliseconds(5 + random.below(25)));
        switch (random.below(9))
        {
        case 0:
        case 1:
            click(run, SyntheticInput::left, 10 + random.below(60));
            ++counts.clicks;
            break;
        case 2:
            click(run, SyntheticInput::left, 10);
            std::this_thread::sleep_for(Milliseconds(40));
            click(run, SyntheticInput::left, 10);
            ++counts.doubleClicks;
            break;
        case 3:
            click(run, SyntheticInput::right, 20);
            ++counts.rightClicks;
            break;
        case 4:
        case 5:
        {
            // A drag; now and then the editor is closed under it, before the button comes up.
            run.input.press(SyntheticInput::left);
            for (int step = 2 + random.below(11); --step >= 0;)
            {
                const auto to = pointIn(*area, random);
                const int x = juce::jlimit(area->getX(), area->getRight() - 1, at.x + (to.x - at.x) / 4);
                const int y = juce::jlimit(area->getY(), area->getBottom() - 1, at.y + (to.y - at.y) / 4);
                run.input.moveTo(x, y);
                std::this_thread::sleep_for(Milliseconds(8 + random.below(18)));
            }
            const bool closeUnder = random.chance(0.03);
            if (closeUnder)
            {
                closeEditor(run, in);
                ++counts.closedMidDrag;
            }
            run.input.release(SyntheticInput::left);
            ++counts.drags;
            if (closeUnder)
                return;
            break;
        }
        case 6:
        {
            const auto wheel = random.chance(0.5) ? SyntheticInput::wheelUp : SyntheticInput::wheelDown;
            for (int tick = 1 + random.below(8); --tick >= 0;)
                click(run, wheel, 2);
            ++counts.wheels;
            break;
        }
        case 7:
            for (int k = 1 + random.below(6); --k >= 0;)
                run.input.tapKey(random.pick(keys));
            ++counts.keys;
            break;
        default:
            // Lingering long enough, now and then, for a tooltip to show.
            std::this_thread::sleep_for(Milliseconds(random.chance(0.1) ? 800 : 60));
            ++counts.hovers;
            break;
        }
        std::this_thread::sleep_for(Milliseconds(20 + random.below(80)));
    }
}
} // namespace stress
