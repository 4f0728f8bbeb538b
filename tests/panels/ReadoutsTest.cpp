/*
 * Checks that the numbers and knob texts on the panels are drawn whole and that tiny values read
 * as zero. The tests put a value straight into a meter's field or a slider, then ask the component
 * for the text, font and box it would draw with, so no audio has to run. Glyph counts reveal a
 * shortened text, and glyph bounds reveal one that leaves its box. The helpers that find the knobs
 * walk the component tree, so the root must be given bounds and made visible first.
 */
#include "PanelFixtures.h"

#include "panels/BandListRules.h"
#include "panels/FafoScreen.h"
#include "panels/display/EQDisplay.h"
#include "panels/meters/BandGrMeter.h"
#include "panels/meters/LoudnessDisplay.h"
#include "panels/strip/BandControlStrip.h"
#include "ui/VorelundLookAndFeel.h"

#include <cmath>
#include <functional>

using vrl::master::CompModel;

// Every readout shows its widest value whole in the box it is drawn in; the box does not grow. The
// layout is the editor's design size; the window's scale transforms it whole, so what fits here fits
// at every scale.
namespace
{
struct Screen
{
    Screen()
    {
        screen.setBounds(0, 0, 1104, 188);
        // A JUCE component starts out hidden, and shown() asks every parent up to the root, so
        // without this no knob would be looked at.
        screen.setVisible(true);
    }

    // Must stay above the screen, which is built from it. Members are destroyed in reverse order,
    // so the processor also outlives the screen.
    VorelundAudioProcessor processor;
    FafoScreen screen{processor};
};

// Glyphs that show ink; an ellipsis in place of a text's end changes their number.
int inkedGlyphs(juce::GlyphArrangement glyphs)
{
    int n = 0;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        n += glyphs.getGlyph(i).isWhitespace() ? 0 : 1;
    return n;
}

// Lays the text out with no width limit, so nothing is shortened and the count is the one a fitted
// layout has to reach. The count hangs on the characters and not on the font's size, so a squeezed
// text can be compared with the full-size one.
int inkedGlyphsOfWholeLine(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement whole;
    whole.addLineOfText(font, text, 0.0f, 0.0f);
    return inkedGlyphs(whole);
}

void collectSliders(juce::Component& parent, std::vector<juce::Slider*>& sliders)
{
    for (auto* child : parent.getChildren())
    {
        // The descent stops at a slider, so its own children, such as the value box, are not
        // searched.
        if (auto* slider = dynamic_cast<juce::Slider*>(child))
            sliders.push_back(slider);
        else
            collectSliders(*child, sliders);
    }
}

// Walks the visible flags itself because JUCE's isShowing() is false for a component tree that is
// not on the desktop. Only the component's own size is checked at the end; an empty parent does
// not count as hiding it.
bool shown(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    return !component.getBounds().isEmpty();
}

// The first label among the slider's children, or null for a slider without a text box, so callers
// have to check.
juce::Label* valueBox(juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}
} // namespace

TEST(Readouts, MeterNumbersShowTheirWidestValueWhole)
{
    Screen s;
    auto& limiter = s.screen.limiter;
    auto& compressor = s.screen.compressor;
    BandGrMeter band(s.processor);
    band.setBounds(1104, 562, 56, 156);

    const struct
    {
        const char* readout;
        // Assigns the meter's field and then, after the comma operator, returns the readout built
        // from it, so the value counts at once without any smoothing over time.
        std::function<Readout(float)> show;
        float value;
        const char* text;
    } cases[] = {
        {"limiter", [&](float v) { return (limiter.limGrSmoothed = v, limiter.valueReadout()); }, 9.9f,
         "9.9"},
        {"limiter", [&](float v) { return (limiter.limGrSmoothed = v, limiter.valueReadout()); }, 25.0f,
         "25"},
        {"limiter", [&](float v) { return (limiter.limGrSmoothed = v, limiter.valueReadout()); }, 48.8f,
         "49"},
        {"limiter", [&](float v) { return (limiter.limGrSmoothed = v, limiter.valueReadout()); }, 120.0f,
         "120"},
        {"compressor",
         [&](float v) { return (compressor.compGrSmoothed[1] = v, compressor.reductionReadout()); }, 9.9f,
         "-9.9"},
        {"compressor",
         [&](float v) { return (compressor.compGrSmoothed[1] = v, compressor.reductionReadout()); }, 48.8f,
         "-49"},
        {"compressor",
         [&](float v) { return (compressor.compGrSmoothed[1] = v, compressor.reductionReadout()); }, 120.0f,
         "-120"},
        {"held gain", [&](float v) { return (compressor.compGrHold = v, compressor.holdReadout()); }, 48.8f,
         "49"},
        {"band", [&](float v) { return (band.smoothedGr = v, band.valueReadout()); }, 9.9f, "9.9"},
        {"band", [&](float v) { return (band.smoothedGr = v, band.valueReadout()); }, 60.0f, "60"},
    };
    // Short values keep one decimal and long ones lose it: 9.9 stays "9.9", while 48.8 becomes
    // "49", or "-49" as a compressor reduction. The held gain carries no minus sign.
    for (const auto& c : cases)
    {
        const auto r = c.show(c.value);
        EXPECT_EQ(r.text, c.text) << c.readout << " at " << c.value;
        EXPECT_LE(r.textWidth(), (float)r.box.getWidth()) << c.readout << " at " << c.value;
    }

    // The boxes stay where they were, under their bars; the font only gets smaller where needed.
    limiter.limGrSmoothed = 5.0f;
    // These numbers belong to the 1104 by 188 layout that Screen sets: the box ends at x 1076 and
    // y 182, just inside it. A change of that layout has to be followed here.
    EXPECT_EQ(limiter.valueReadout().box, juce::Rectangle<int>(1054, 168, 22, 14));
    EXPECT_EQ(limiter.valueReadout().font.getHeight(), 13.0f);
    compressor.compGrSmoothed[1] = 5.0f;
    EXPECT_EQ(compressor.reductionReadout().box, juce::Rectangle<int>(846, 168, 30, 14));
}

namespace
{
// Each shown knob of the component at both ends of its range: its value box draws every glyph of
// the text, inside the box. Returns how many knobs it looked at.
int expectKnobValuesWhole(juce::Component& root, const juce::String& where)
{
    std::vector<juce::Slider*> sliders;
    collectSliders(root, sliders);
    int checked = 0;
    for (auto* slider : sliders)
    {
        if (!shown(*slider))
            continue;
        // Counted before the value box is looked up, so a knob without one adds to the total
        // although no text is compared.
        ++checked;
        for (const double value : {slider->getMinimum(), slider->getMaximum()})
        {
            slider->setValue(value, juce::sendNotificationSync);
            auto* box = valueBox(*slider);
            if (box == nullptr)
                continue;
            const auto text = box->getText();
            // The glyphs come from the look and feel's own layout and font choice, so this
            // measures what it would draw and not what the label's plain font would give.
            auto glyphs = VorelundLookAndFeel::labelGlyphs(*box, VorelundLookAndFeel::labelFont(*box));
            const auto area = box->getBorderSize().subtractedFrom(box->getLocalBounds()).toFloat();
            // Starts at glyph 0 and takes them all, as -1 asks for, with whitespace included.
            const auto inked = glyphs.getBoundingBox(0, -1, true);
            const auto what = where + ", " + slider->getTooltip() + " shows " + text;
            EXPECT_EQ(inkedGlyphs(glyphs), inkedGlyphsOfWholeLine(box->getFont(), text)) << what;
            EXPECT_GE(inked.getX(), area.getX() - 0.5f) << what;
            EXPECT_LE(inked.getRight(), area.getRight() + 0.5f) << what;
        }
    }
    return checked;
}
} // namespace

TEST(Readouts, KnobValuesShowWholeAtBothEnds)
{
    Screen s;
    VorelundLookAndFeel lookAndFeel;
    // The screen was declared first and so outlives this look and feel. It has to be set back to
    // null below, before the look and feel is destroyed.
    s.screen.setLookAndFeel(&lookAndFeel);
    int checked = 0;
    for (const auto& [page, model] : {std::pair{FafoScreen::masterPage, CompModel::dual},
                                      std::pair{FafoScreen::masterPage, CompModel::fet},
                                      std::pair{FafoScreen::masterPage, CompModel::variMu},
                                      std::pair{FafoScreen::spacePage, CompModel::variMu},
                                      std::pair{FafoScreen::tapePage, CompModel::variMu}})
    {
        s.screen.setPage(page);
        s.screen.compressor.compModelBox.setSelectedItemIndex(model, juce::sendNotificationSync);
        // Called by hand after the page and model change, because the test runs no message loop
        // that would fire the timer.
        s.screen.timerCallback();
        if (page == FafoScreen::masterPage && model != CompModel::dual && !s.screen.compressor.isExpanded())
            s.screen.compressor.compMoreButton.triggerClick();
        checked +=
            expectKnobValuesWhole(s.screen, "page " + juce::String(page) + ", model " + juce::String(model));
    }
    // Keeps the test from passing on nothing: if shown() turned down every knob, no text would be
    // compared and no check would fail. The total runs over all five page and model pairs, so a
    // knob seen in several counts each time.
    EXPECT_GE(checked, 20);
    s.screen.setLookAndFeel(nullptr);

    BandControlStrip strip(s.processor);
    strip.setLookAndFeel(&lookAndFeel);
    strip.setBounds(0, 0, 1104, 160);
    // The strip has no parent here, so its own flag decides whether shown() finds anything in it.
    strip.setVisible(true);
    EXPECT_GE(expectKnobValuesWhole(strip, "band strip"), 12);
    strip.setLookAndFeel(nullptr);
}

// Whatever rounds to zero reads as zero, without a minus sign, in the master screen's readouts and
// the panels' signed texts.
TEST(Readouts, WhatRoundsToZeroReadsZero)
{
    Screen s;
    auto& compressor = s.screen.compressor;
    // Most inputs round to zero at one decimal; -3.04 and 1.5 check that a real value keeps its
    // sign. Zero is written in each readout's own way: plain for loudness and drive, with a plus
    // for make-up, the band list and the display.
    const struct
    {
        const char* readout;
        // The reduction is held as a positive number and shown with a minus, so 0.04 is the input
        // that could read "-0.0". The true peak text takes a linear level, so -0.04 dB goes in as
        // about 0.9954.
        std::function<juce::String(float)> text;
        float value;
        const char* expected;
    } cases[] = {
        {"compressor reduction",
         [&](float v) { return (compressor.compGrSmoothed[1] = v, compressor.reductionReadout().text); },
         0.0f, "0.0"},
        {"compressor reduction",
         [&](float v) { return (compressor.compGrSmoothed[1] = v, compressor.reductionReadout().text); },
         0.04f, "0.0"},
        {"tape makeup", [](float v) { return TapeGroup::makeupText(v); }, -0.03f, "MAKEUP +0.0 dB"},
        {"tape makeup", [](float v) { return TapeGroup::makeupText(v); }, -3.04f, "MAKEUP -3.0 dB"},
        {"tape drive", [&](float v) { return s.screen.tape.tapeDriveKnob.getTextFromValue(v); }, -0.04f,
         "0.0 dB"},
        {"tape drive", [&](float v) { return s.screen.tape.tapeDriveKnob.getTextFromValue(v); }, 0.04f,
         "0.0 dB"},
        {"tape drive", [&](float v) { return s.screen.tape.tapeDriveKnob.getTextFromValue(v); }, 1.5f,
         "+1.5 dB"},
        {"loudness", [](float v) { return LoudnessDisplay::loudnessText(v); }, -0.04f, "0.0"},
        {"true peak", [](float v) { return LoudnessDisplay::truePeakText(std::pow(10.0f, v / 20.0f)); },
         -0.04f, "0.0"},
        {"band list gain", [](float v) { return vrl::bandlist::gainText(v); }, -0.04f, "+0.0dB"},
        {"display readout", [](float v) { return EQDisplay::readoutText(100.0f, v, 1.0f); }, -0.04f,
         "100 Hz  +0.0 dB  Q 1.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text(c.value), c.expected) << c.readout << " of " << c.value;
}
