/*
 * Paints JUCE's standard controls in the theme colours. The constructor loads the palette into
 * JUCE's colour ids, and the draw overrides then run whenever JUCE repaints a control. Most of
 * them take their colours and geometry from static helpers that need no graphics context, then
 * issue the drawing calls. Colours read through findColour can be changed for one control, while
 * those read straight from uiColours cannot. State that outlives a paint sits in component
 * properties: two flags are read from there, and drawLabel keeps its measured font height there.
 */
#include "ui/VorelundLookAndFeel.h"

#include "ui/Readout.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float cornerSize = 4.0f;
// Multiplies alpha, so a disabled control fades towards whatever lies behind it: an opaque 255
// becomes 89.
constexpr float disabledFactor = 0.35f;

// Made once: an identifier built from text takes the string pool's lock on every paint.
const juce::Identifier& bigKnobKey()
{
    // A function-local static is built on the first call, not while the program loads, and C++
    // makes that first construction thread-safe.
    static const juce::Identifier key{"bigKnob"};
    return key;
}

const juce::Identifier& coloredEdgeKey()
{
    static const juce::Identifier key{"coloredEdge"};
    return key;
}

// A control that never had the property set reads as false, so unmarked controls get the ordinary
// look without any set-up.
bool property(const juce::Component& component, const juce::Identifier& key)
{
    return static_cast<bool>(component.getProperties().getWithDefault(key, false));
}

// Butt ends stop a stroke exactly at its last point. The knob's value arc relies on this: rounded
// or square ends would reach past the angle that stands for the value.
juce::PathStrokeType thinStroke(float thickness)
{
    return juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}
} // namespace

VorelundLookAndFeel::VorelundLookAndFeel()
{
    const auto transparent = juce::Colour(0x00000000);
    // These are defaults for the whole look: a component's own setColour for the same id wins over
    // them when findColour is called on that component.
    setColour(juce::ResizableWindow::backgroundColourId, uiColours.background);
    setColour(juce::Slider::thumbColourId, uiColours.accent);
    setColour(juce::Slider::trackColourId, uiColours.accentDim);
    setColour(juce::Slider::textBoxTextColourId, uiColours.textDim);
    setColour(juce::Slider::textBoxOutlineColourId, transparent);
    setColour(juce::Slider::textBoxBackgroundColourId, transparent);
    setColour(juce::Label::textColourId, uiColours.text);
    setColour(juce::Label::backgroundColourId, transparent);
    setColour(juce::TextButton::buttonColourId, uiColours.panel);
    setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    // The cast picks the overload that takes alpha from 0 to 255; a plain int would be ambiguous
    // with the float one, which runs from 0 to 1. Here 38 of 255 is about 15% opaque.
    setColour(juce::TextButton::buttonOnColourId, uiColours.accent.withAlpha(static_cast<juce::uint8>(38)));
    setColour(juce::TextButton::textColourOnId, uiColours.accent);
    setColour(juce::ComboBox::backgroundColourId, uiColours.panel);
    setColour(juce::ComboBox::textColourId, uiColours.text);
    setColour(juce::ComboBox::arrowColourId, uiColours.textDim);
    setColour(juce::ComboBox::outlineColourId, uiColours.outline);
    setColour(juce::PopupMenu::backgroundColourId, uiColours.panel);
    setColour(juce::PopupMenu::textColourId, uiColours.text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId,
              uiColours.accent.withAlpha(static_cast<juce::uint8>(31)));
    setColour(juce::PopupMenu::highlightedTextColourId, uiColours.accent);
    setColour(juce::ToggleButton::textColourId, uiColours.textDim);
    setColour(juce::ToggleButton::tickColourId, uiColours.accent);
    setColour(juce::ToggleButton::tickDisabledColourId, uiColours.textMuted);
}

juce::Colour VorelundLookAndFeel::scaleAlpha(juce::Colour colour, float factor)
{
    // The clamp has to come before the cast, because a uint8 wraps: alpha 200 times 2 is 400,
    // which would turn into 144 instead of 255. A negative factor ends at 0.
    const auto alpha = std::min(static_cast<int>(std::lround(colour.getAlpha() * factor)), 255);
    return colour.withAlpha(static_cast<juce::uint8>(std::max(alpha, 0)));
}

juce::Font VorelundLookAndFeel::plainFont(float height)
{
    return juce::Font(juce::FontOptions(height));
}

juce::Font VorelundLookAndFeel::boldFont(float height)
{
    return juce::Font(juce::FontOptions(height, juce::Font::bold));
}

// Picks one fill by priority: toggled on, then pressed, then hovered, then plain. A button that is
// on therefore looks the same whether or not the mouse is over it. The disabled factor goes into
// both fill and edge, so the two fade together.
VorelundLookAndFeel::ButtonLook VorelundLookAndFeel::buttonLook(const juce::Button& button,
                                                                bool isHighlighted, bool isDown)
{
    const float m = button.isEnabled() ? 1.0f : disabledFactor;
    // Taken from the button, so a panel can give one button its own accent. Fill and edge both
    // replace its alpha, which leaves the alpha set in the constructor without effect here.
    const auto onColour = button.findColour(juce::TextButton::buttonOnColourId);
    const bool on = button.getToggleState();

    ButtonLook look;
    if (on)
        look.fill = onColour.withAlpha(0.25f * m);
    else if (isDown)
        look.fill = scaleAlpha(uiColours.knobTrack, m);
    else if (isHighlighted)
        look.fill = scaleAlpha(uiColours.panel.brighter(0.06f), m);
    else
        look.fill = scaleAlpha(uiColours.panel, m);

    // The property gives a button that is off the same coloured, thicker edge as one that is on,
    // while its fill still follows the off states. Disabled, the edge alpha of 115 drops to 40.
    if (on || property(button, coloredEdgeKey()))
    {
        look.edge = scaleAlpha(onColour.withAlpha(static_cast<juce::uint8>(115)), m);
        look.edgeThickness = 1.8f;
    }
    else
    {
        look.edge = scaleAlpha(uiColours.outline, m);
        look.edgeThickness = 0.5f;
    }
    return look;
}

juce::Colour VorelundLookAndFeel::buttonTextColour(const juce::Button& button)
{
    // Both ids can be overridden on a single button; the fade for a disabled one is applied
    // afterwards, so it works on such a colour too.
    const auto colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                                  : juce::TextButton::textColourOffId);
    return button.isEnabled() ? colour : scaleAlpha(colour, disabledFactor);
}

// The background colour JUCE passes in is ignored in favour of buttonLook, so changing
// buttonColourId on one button does not alter its fill, whereas buttonOnColourId does.
void VorelundLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool isHighlighted, bool isDown)
{
    const auto look = buttonLook(button, isHighlighted, isDown);
    const float width = static_cast<float>(button.getWidth());
    const float height = static_cast<float>(button.getHeight());

    g.setColour(look.fill);
    // The fill stays half a pixel inside the bounds, under the edge drawn next. The max keeps a
    // button of zero size from producing a negative width.
    g.fillRoundedRectangle(0.5f, 0.5f, std::max(width - 1.0f, 0.0f), std::max(height - 1.0f, 0.0f),
                           cornerSize);

    // Inset by half the stroke so the edge stays inside the bounds at any thickness.
    const float t = look.edgeThickness;
    g.setColour(look.edge);
    // With a thickness of 1.8 on a button 100 wide, the path runs from 0.9 to 99.1 and the stroke
    // covers 0 to 100.
    g.drawRoundedRectangle(t / 2.0f, t / 2.0f, std::max(width - t, 0.0f), std::max(height - t, 0.0f),
                           cornerSize, t);
}

void VorelundLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont(plainFont(13.0f));
    g.setColour(buttonTextColour(button));
    // Limited to one line: a text that is too long is squeezed horizontally first and shortened
    // with an ellipsis after that.
    g.drawFittedText(button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(),
                     juce::Justification::centred, 1);
}

void VorelundLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
                                                   juce::TextEditor&)
{
    g.setColour(uiColours.panelDark);
    g.fillRect(0, 0, width, height);
}

// The tick column is set aside whether or not an item is ticked, so the texts of a menu line up.
// An area of 200 by 24 at the origin gives a tick column at x 7, 18 wide, a tick box of 10 by 14
// at (11, 5), and a text area from x 25 to 193. In a very narrow item the column takes what there
// is and the text area has no width.
VorelundLookAndFeel::PopupItemLayout VorelundLookAndFeel::popupItemLayout(juce::Rectangle<int> area)
{
    PopupItemLayout layout;
    auto inner = area.reduced(1).reduced(6, 0);
    layout.tickColumn = inner.removeFromLeft(std::min(18, inner.getWidth()));
    layout.tickBox = layout.tickColumn.reduced(4);
    layout.textArea = inner;
    return layout;
}

// The shortcut text and the icon are not drawn. Highlight, tick, arrow and text are painted in
// that order over the same row.
void VorelundLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area,
                                            bool isSeparator, bool isActive, bool isHighlighted,
                                            bool isTicked, bool hasSubMenu, const juce::String& text,
                                            const juce::String&, const juce::Drawable*,
                                            const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour(uiColours.outline);
        g.fillRect(area.getX() + 5, area.getY() + area.getHeight() / 2, std::max(area.getWidth() - 10, 0), 1);
        return;
    }

    const auto r = area.reduced(1);
    juce::Colour colour;
    // An inactive item gets no highlight even under the mouse; it takes the other branch and is
    // drawn at half alpha. A colour given for one item applies there too, but gives way to the
    // highlight colour.
    if (isHighlighted && isActive)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    else
    {
        colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
        colour = scaleAlpha(colour, isActive ? 1.0f : 0.5f);
    }

    g.setFont(getPopupMenuFont());
    g.setColour(colour);
    const auto layout = popupItemLayout(area);

    if (isTicked)
    {
        // For the 10 by 14 box at (11, 5) the tick runs from (11, 12) down to (15, 19) and up to
        // (21, 5).
        const auto box = layout.tickBox.toFloat();
        juce::Path tick;
        tick.startNewSubPath(box.getX(), box.getY() + box.getHeight() / 2.0f);
        tick.lineTo(box.getX() + box.getWidth() / 2.0f - 1.0f, box.getBottom());
        tick.lineTo(box.getRight(), box.getY());
        g.strokePath(tick, thinStroke(2.0f));
    }

    if (hasSubMenu)
    {
        // The arrow scales with the row height. A row 24 high gives e = 7.2, so with the text area
        // ending at 193 the arrow starts at x 185.8 and its tip is at about 190.1, still inside
        // the area.
        const float e = 0.3f * static_cast<float>(area.getHeight());
        const float f = static_cast<float>(layout.textArea.getRight()) - e;
        const float cy = static_cast<float>(area.getY() + area.getHeight() / 2);
        juce::Path arrow;
        arrow.startNewSubPath(f, cy - e / 2.0f);
        arrow.lineTo(f + 0.6f * e, cy);
        arrow.lineTo(f, cy + e / 2.0f);
        g.strokePath(arrow, thinStroke(2.0f));
    }

    g.drawText(text, layout.textArea, juce::Justification::centredLeft, true);
}

juce::Font VorelundLookAndFeel::getPopupMenuFont()
{
    return plainFont(16.0f);
}

// Measured from the right edge, so the arrow keeps its distance when the box is widened. A box of
// 100 by 24 gives (83, 10), (86, 14) and (89, 10); y grows downwards, so the middle point is the
// tip and the arrow points down.
std::array<juce::Point<float>, 3> VorelundLookAndFeel::comboArrowPoints(int width, int height)
{
    const float w = static_cast<float>(width);
    const float mid = static_cast<float>(height) / 2.0f;
    return {juce::Point<float>(w - 17.0f, mid - 2.0f), juce::Point<float>(w - 14.0f, mid + 2.0f),
            juce::Point<float>(w - 11.0f, mid - 2.0f)};
}

// The pressed state and the button rectangle from JUCE are not used; the arrow's place depends on
// width and height alone.
void VorelundLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox&)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    g.setColour(uiColours.panel);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, cornerSize);
    g.setColour(uiColours.outline);
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, cornerSize, 0.5f);

    const auto points = comboArrowPoints(width, height);
    juce::Path arrow;
    arrow.startNewSubPath(points[0]);
    arrow.lineTo(points[1]);
    arrow.lineTo(points[2]);
    g.setColour(uiColours.textDim);
    g.strokePath(arrow,
                 juce::PathStrokeType(1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font VorelundLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    // Shared with the menu, so a choice has the same size in the closed box as in the opened list.
    return getPopupMenuFont();
}

namespace
{
// Measuring, line counting and drawing all start from this area. If one of them used other bounds,
// a text fitted by labelFont could still be cut off when drawn.
juce::Rectangle<float> labelTextArea(const juce::Label& label)
{
    return label.getBorderSize().subtractedFrom(label.getLocalBounds()).toFloat();
}

int labelLines(const juce::Label& label)
{
    // The division is truncated to whole lines: a height of 40 with a 15 high font gives 2. A box
    // lower than its font would give 0, hence the minimum of one line.
    return std::max(1, static_cast<int>(labelTextArea(label).getHeight() / label.getFont().getHeight()));
}

// JUCE takes a minimum scale of 0 to mean the default factor. Resolving it here gives labelFont
// the limit that applies when drawing, and keeps it from dividing by zero.
float labelSqueeze(const juce::Label& label)
{
    return label.getMinimumHorizontalScale() > 0.0f ? label.getMinimumHorizontalScale()
                                                    : juce::Font::getDefaultMinimumHorizontalScaleFactor();
}
} // namespace

juce::Font VorelundLookAndFeel::labelFont(const juce::Label& label)
{
    // Squeezing alone would end a single line, such as a knob's value, in an ellipsis where it is
    // long; a smaller font shows it whole. Longer texts wrap onto their lines as before. The
    // framework squeezes only what is strictly narrower than the box at its limit.
    if (labelLines(label) > 1)
        return label.getFont();
    // The division turns the box width into the widest unsqueezed text that still fits. With 70
    // pixels and a limit of 0.7 that is 100; less 0.1 it is 99.9, which squeezes to 69.93 and so
    // stays strictly below 70.
    return fontFittingWidth(label.getFont(), label.getText(),
                            labelTextArea(label).getWidth() / labelSqueeze(label) - 0.1f);
}

// Lays the text out without painting it. Its arguments have to match those of drawFittedText in
// drawLabel, or the result no longer tells what appears on screen.
juce::GlyphArrangement VorelundLookAndFeel::labelGlyphs(const juce::Label& label, const juce::Font& font)
{
    const auto area = labelTextArea(label);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, label.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                         label.getJustificationType(), labelLines(label), label.getMinimumHorizontalScale());
    return glyphs;
}

void VorelundLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // The editor that replaces the text while typing paints its own background and text.
    if (label.isBeingEdited())
        return;

    // Measuring a text costs more than drawing it, and value boxes repaint with their panels, so
    // the fitted height is kept with the label until its text, width or font changes.
    auto& memo = label.getProperties();
    const auto area = labelTextArea(label);
    // The key joins the inputs with bars. A label that has no entry yet cannot match it, since the
    // key contains two bars, so the first paint measures.
    const juce::String fittedFor = label.getText() + "|" + juce::String(area.getWidth()) + "|" +
                                   juce::String(label.getFont().getHeight());
    if (memo["fittedFor"].toString() != fittedFor)
    {
        memo.set("fittedFor", fittedFor);
        memo.set("fittedHeight", labelFont(label).getHeight());
    }
    g.setColour(label.findColour(juce::Label::textColourId));
    // Just the height is remembered; the rest of the font is read from the label on every paint.
    g.setFont(label.getFont().withHeight(static_cast<float>(memo["fittedHeight"])));
    g.drawFittedText(label.getText(), area.toNearestInt(), label.getJustificationType(), labelLines(label),
                     label.getMinimumHorizontalScale());
}

// Here sliderPos is a pixel position along x, unlike the 0 to 1 proportion that drawRotarySlider
// receives. Styles other than the horizontal one are left to the base class.
void VorelundLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float minSliderPos, float maxSliderPos,
                                           juce::Slider::SliderStyle style, juce::Slider& slider)
{
    juce::ignoreUnused(minSliderPos, maxSliderPos);
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, 0.0f, 0.0f, style, slider);
        return;
    }

    const float left = static_cast<float>(x);
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    g.setColour(uiColours.knobTrack);
    g.fillRoundedRectangle(left, cy - 1.0f, static_cast<float>(width), 2.0f, 1.0f);
    g.setColour(uiColours.accent);
    // With x = 10 and sliderPos = 60 the filled part is 50 long and the thumb spans 55 to 65. A
    // position left of the track gives an empty bar, not a negative width.
    g.fillRoundedRectangle(left, cy - 1.0f, std::max(sliderPos - left, 0.0f), 2.0f, 1.0f);
    g.fillEllipse(sliderPos - 5.0f, cy - 5.0f, 10.0f, 10.0f);
}

// The arc is stroked 2 wide, so a big knob's inset of 1 lets it just touch the bounds. At 60 by 60
// the radii are 29, 27 and 24 for a big knob, and 26, 21 and 18 otherwise. The pointer radius is
// positive only while the shorter side exceeds 12 for a big knob, or 24 for the others.
VorelundLookAndFeel::KnobGeometry VorelundLookAndFeel::knobGeometry(int width, int height, bool big)
{
    KnobGeometry geometry;
    geometry.arcRadius = static_cast<float>(std::min(width, height)) / 2.0f - (big ? 1.0f : 4.0f);
    geometry.bodyRadius = geometry.arcRadius - (big ? 2.0f : 5.0f);
    geometry.pointerRadius = geometry.bodyRadius - 3.0f;
    return geometry;
}

void VorelundLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float startAngle, float endAngle,
                                           juce::Slider& slider)
{
    const auto geometry = knobGeometry(width, height, property(slider, bigKnobKey()));
    const float r = geometry.arcRadius;
    const float cx = static_cast<float>(x) + static_cast<float>(width) / 2.0f;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;
    // JUCE measures these angles in radians, clockwise from the top. With a range from 1.2 pi to
    // 2.8 pi, a position of 0.5 gives 2 pi, which points straight up.
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    const auto thumb = slider.findColour(juce::Slider::thumbColourId);

    juce::Path track;
    // The last argument starts a new sub-path; without it the empty path would begin with a line
    // from the origin to the arc.
    track.addCentredArc(cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour(uiColours.knobTrack);
    g.strokePath(track, thinStroke(2.0f));

    juce::Path value;
    // Same centre and radius as the track and drawn after it, so the value covers the track up to
    // the current angle.
    value.addCentredArc(cx, cy, r, r, 0.0f, startAngle, angle, true);
    g.setColour(thumb);
    g.strokePath(value, thinStroke(2.0f));

    const float k = geometry.bodyRadius;
    g.setColour(uiColours.panel);
    g.fillEllipse(cx - k, cy - k, 2.0f * k, 2.0f * k);
    g.setColour(uiColours.outline);
    g.drawEllipse(cx - k, cy - k, 2.0f * k, 2.0f * k, 0.5f);

    const float p = geometry.pointerRadius;
    g.setColour(thumb);
    // Sine goes with x and minus cosine with y because the angle starts at the top and y grows
    // downwards: at 0 the dot sits above the centre, at pi / 2 to its right. Subtracting 2 centres
    // the dot of 4 pixels.
    g.fillEllipse(cx + std::sin(angle) * p - 2.0f, cy - std::cos(angle) * p - 2.0f, 4.0f, 4.0f);
}
