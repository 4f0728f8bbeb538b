#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A desktop window without a display: the framework's own key, focus and mouse dispatch run through
// its peer as they do for a real window, so a test presses keys as the system delivers them (to the
// focused component, then up through its parents).
class HeadlessWindow final : public juce::Component
{
public:
    explicit HeadlessWindow(juce::Component& content)
    {
        setBounds(content.getLocalBounds());
        addAndMakeVisible(content);
        content.setTopLeftPosition(0, 0);
        addToDesktop(0);
        setVisible(true);
    }
    ~HeadlessWindow() override
    {
        removeAllChildren();
        removeFromDesktop();
    }

    bool pressKey(const juce::KeyPress& key) { return getPeer()->handleKeyPress(key); }

    // A left click at a point of the window, through the mouse source as the system sends it.
    void click(juce::Point<float> at)
    {
        const auto now = juce::Time::currentTimeMillis();
        const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        auto* peer = getPeer();
        peer->handleMouseEvent(mouse, at, {}, 0.0f, 0.0f, now);
        peer->handleMouseEvent(mouse, at, left, 0.0f, 0.0f, now + 1);
        peer->handleMouseEvent(mouse, at, {}, 0.0f, 0.0f, now + 2);
    }

private:
    class Peer final : public juce::ComponentPeer
    {
    public:
        Peer(juce::Component& window, int windowStyle) : ComponentPeer(window, windowStyle) {}

        void* getNativeHandle() const override { return nullptr; }
        void setVisible(bool) override {}
        void setTitle(const juce::String&) override {}
        void setBounds(const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
        juce::Rectangle<int> getBounds() const override { return bounds; }
        juce::Point<float> localToGlobal(juce::Point<float> p) override
        {
            return p + bounds.getPosition().toFloat();
        }
        juce::Point<float> globalToLocal(juce::Point<float> p) override
        {
            return p - bounds.getPosition().toFloat();
        }
        void setMinimised(bool) override {}
        bool isMinimised() const override { return false; }
        bool isShowing() const override { return true; }
        void setFullScreen(bool) override {}
        bool isFullScreen() const override { return false; }
        void setIcon(const juce::Image&) override {}
        bool contains(juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains(p); }
        OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
        juce::BorderSize<int> getFrameSize() const override { return {}; }
        bool setAlwaysOnTop(bool) override { return false; }
        void toFront(bool) override {}
        void toBehind(ComponentPeer*) override {}
        bool isFocused() const override { return true; }
        void grabFocus() override {}
        void repaint(const juce::Rectangle<int>&) override {}
        void performAnyPendingRepaintsNow() override {}
        void setAlpha(float) override {}
        juce::StringArray getAvailableRenderingEngines() override { return {}; }
        void textInputRequired(juce::Point<int>, juce::TextInputTarget&) override {}

    private:
        juce::Rectangle<int> bounds;
    };

    juce::ComponentPeer* createNewPeer(int style, void*) override { return new Peer(*this, style); }
};
