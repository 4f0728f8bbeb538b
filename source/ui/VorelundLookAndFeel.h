#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The editor's appearance for every standard control, drawn in the theme colours. Panels vary one
// control through component properties: "bigKnob" on a slider, "coloredEdge" on a button.
class VorelundLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VorelundLookAndFeel();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isHighlighted, bool isDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;

    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;

    void drawLabel(juce::Graphics&, juce::Label&) override;

    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float startAngle, float endAngle, juce::Slider&) override;

    // The drawing decisions, kept apart from the painting so that they can be checked directly.
    struct ButtonLook
    {
        juce::Colour fill, edge;
        float edgeThickness = 0.5f;
    };
    static ButtonLook buttonLook(const juce::Button& button, bool isHighlighted, bool isDown);
    static juce::Colour buttonTextColour(const juce::Button& button);

    struct KnobGeometry
    {
        float arcRadius = 0.0f, bodyRadius = 0.0f, pointerRadius = 0.0f;
    };
    static KnobGeometry knobGeometry(int width, int height, bool big);

    struct PopupItemLayout
    {
        juce::Rectangle<int> tickColumn, tickBox, textArea;
    };
    static PopupItemLayout popupItemLayout(juce::Rectangle<int> area);

    static std::array<juce::Point<float>, 3> comboArrowPoints(int width, int height);

    // Alpha times a factor, rounded and capped at opaque; the colour channels stay.
    static juce::Colour scaleAlpha(juce::Colour colour, float factor);

    // The font drawLabel uses: the label's own, or a smaller one that shows a single line whole;
    // and the text laid out in a font as drawLabel lays it out.
    static juce::Font labelFont(const juce::Label& label);
    static juce::GlyphArrangement labelGlyphs(const juce::Label& label, const juce::Font& font);

    static juce::Font plainFont(float height);
    static juce::Font boldFont(float height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VorelundLookAndFeel)
};
