#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class AssistantController;
class VorelundAudioProcessor;

// The user's handle on the mastering assistant, in the left column of the master pages: one button
// that starts a listening pass and cancels it, the controller's progress, and once a result is in
// its loudness, a control that re-targets it, a switch between the user's settings (slot A) and the
// assistant's (slot B) and the written explanation. It keeps nothing of the assistant itself; every
// tick reads the controller. Message thread only; the timer runs while the panel is visible.
class AssistantPanel : public juce::Component, private juce::Timer
{
public:
    explicit AssistantPanel(VorelundAudioProcessor& processor);
    ~AssistantPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // One 100 ms step; public so that a test can run it without waiting.
    void timerCallback() override;

    // The large ASSISTANT button; its flags change only how it is drawn.
    class BigButton : public juce::Button
    {
    public:
        BigButton() : juce::Button("assistant") {}
        void paintButton(juce::Graphics& g, bool isOver, bool isDown) override;

        juce::String label{"ASSISTANT"};
        bool active = false; // a tonal-balance target is chosen
        bool busy = false;   // waiting, listening or working
    };

    // The A/B switch shown with a result.
    class SmallButton : public juce::Button
    {
    public:
        SmallButton() : juce::Button("ab") {}
        void paintButton(juce::Graphics& g, bool isOver, bool isDown) override;

        juce::String label;
        bool active = false; // slot B, the assistant's, is live
    };

    // What the status row says, and in which colour.
    struct Status
    {
        juce::String text;
        juce::Colour colour;
    };
    Status currentStatus() const;
    // The result line: its loudness and true peak with one decimal, "..." while there is none.
    juce::String resultText() const;
    // How far the progress bar is filled, 0..1: listening fills the first half, working the second.
    float progressFraction() const;

    static constexpr int tickMs = 100;
    static constexpr int hintFlashTicks = 8;
    // The goals the loudness control offers; the lowest is the orchestral target.
    static constexpr double lowestTargetLufs = -16.0, highestTargetLufs = -6.0, defaultTargetLufs = -10.0;

    BigButton bigButton;
    juce::Slider targetSlider;
    SmallButton abButton;
    juce::Rectangle<int> statusArea, resultArea, explanationArea;
    int hintFlash = 0;

private:
    void assistantClicked();
    void abClicked();
    void targetChanged();
    // Shows the loudness control with a result and hides it otherwise; true when that changed.
    bool followResult(int state);
    bool targetChosen() const;
    int targetIndex() const;
    void paintResult(juce::Graphics& g);
    void paintExplanation(juce::Graphics& g);

    VorelundAudioProcessor& processor;
    AssistantController& controller;
    const std::atomic<float>* tonalBalance = nullptr;
    bool targetDragging = false;

    // The explanation laid out once per text, width and colour, not on every paint.
    juce::TextLayout explanationLayout;
    juce::String laidOutText;
    int laidOutWidth = -1;
    juce::Colour laidOutColour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssistantPanel)
};
