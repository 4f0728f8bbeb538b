#pragma once

#include "editor/CoveringOverlay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

// The settings sheet over the whole editor: logo, the maker's site, and seven rows of preferences.
// Five rows are parameters (kept in step by attachments), two are per-user files.
class AboutOverlay : public CoveringOverlay
{
public:
    AboutOverlay();
    ~AboutOverlay() override;

    // Once, before the overlay is first shown.
    void init(juce::AudioProcessorValueTreeState& state);

    std::function<void(float)> onDbRangeChanged;
    // The EQ display range in dB as loaded by init and as last picked.
    float dbRange = 18.0f;

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    void visibilityChanged() override;

    static constexpr int numRows = 7;

    juce::ComboBox eqRangeBox, analyzerRangeBox, analyzerSpeedBox, preOrderBox, masterOrderBox,
        assistStyleBox, assistFadeBox;
    juce::TextButton closeButton{"X"};
    // Given its address when built: assigning a URL later copies an empty block through a null
    // pointer inside the framework.
    juce::HyperlinkButton siteLink{juce::URL(VORELUND_MAKER_URL).getDomain(), juce::URL(VORELUND_MAKER_URL)};

    juce::Rectangle<int> getPanelBounds() const { return panelBounds; }
    juce::Rectangle<int> getLogoBounds() const { return logoBounds; }
    juce::Rectangle<int> getTitleBounds() const;
    juce::Rectangle<int> getRowLabelBounds(int row) const;

    // The row-7 item for a fade time, and the fade time of an item.
    static int fadeItemIdFor(float seconds);
    static float fadeSecondsFor(int itemId);
    // The row-1 item for a range, and the range of an item.
    static int rangeItemIdFor(float rangeDb);
    static float rangeDbFor(int itemId);

private:
    std::array<juce::ComboBox*, numRows> rows() noexcept;
    void styleRow(juce::ComboBox& box);

    std::unique_ptr<juce::Drawable> logo;
    juce::Rectangle<int> panelBounds, logoBounds;

    // Declared after the boxes, so they go first.
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>, 5> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutOverlay)
};
