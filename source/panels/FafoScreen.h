#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VorelundAudioProcessor;

// The master screen: the pre-EQ and post-EQ zone pages and the master, space and tape pages. The
// window switches to it and follows its page; its controls come with the master section's screen.
class FafoScreen : public juce::Component
{
public:
    explicit FafoScreen(VorelundAudioProcessor& owner);
    ~FafoScreen() override = default;

    // Shows a page (0 pre-EQ, 1 post-EQ, 2 master, 3 space, 4 tape) and reports it.
    void setPage(int page);
    int getPage() const noexcept { return currentPage; }

    void paint(juce::Graphics& g) override;

    std::function<void(int)> onPageSelected;
    std::function<void()> onDeltaReset;

private:
    [[maybe_unused]] VorelundAudioProcessor& processor;
    int currentPage = 2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FafoScreen)
};
