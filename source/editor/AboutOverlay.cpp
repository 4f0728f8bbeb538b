/*
 * Builds the settings sheet and links its rows to their storage. init() fills the combo boxes,
 * selects the stored values and only then lets picks have an effect: parameter rows work through
 * attachments, a fade pick is written to its file, and an EQ range pick goes to dbRange and
 * onDbRangeChanged. resized() centres the sheet and places the children; painting and the bounds
 * helpers read those positions back, so they depend on it having run. The sheet hides itself on
 * the X button or on a click beside the panel.
 */
#include "editor/AboutOverlay.h"

#include "core/ParameterIds.h"
#include "core/UserFiles.h"
#include "editor/Logo.h"
#include "ui/UiColours.h"
#include "ui/VorelundLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int panelWidth = 500;
// The last of the seven rows starts at 238 + 6 * 34 = 442 and ends at 470, which leaves 46 pixels
// below it. Another row needs 34 of them.
constexpr int panelHeight = 516;
constexpr int firstRowOffset = 238;
constexpr int rowPitch = 34;
constexpr int rowHeight = 28;
// The logo is kept a little shorter than its full box so that the link, the separator and the
// section title all fit above the first row instead of running into its label.
constexpr int logoHeight = 176;
// The link runs from 190 to 210, the separator lies at 216 and the title takes 220 to 234, which
// leaves 4 pixels before the first row at 238. A taller logo pushes all of these down, but not the
// rows.
constexpr int linkTop = 10 + logoHeight + 4;
constexpr int linkHeight = 20;

const juce::Colour sheetFill{0xff0d1528};
const juce::Colour sheetEdge{0xff2a4a8a};

// Same order as rows(): paint() and resized() match label and box by index alone.
const char* const rowLabels[AboutOverlay::numRows] = {"EQ Range",      "Analyzer Range", "Analyzer Speed",
                                                      "Pre-EQ Order",  "Master Order",   "Assistant Style",
                                                      "Assistant Fade"};

// Item ids start at 1, because a combo box uses 0 for no selection, so the choice at index i
// belongs to item i + 1. The item texts in init() must keep the same order as these arrays.
constexpr std::array<float, 3> rangeChoicesDb{18.0f, 12.0f, 6.0f};
constexpr std::array<float, 6> fadeChoicesSeconds{0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
constexpr int defaultFadeItemId = 3;

const juce::String assistStyleId{"assist_style"};
} // namespace

AboutOverlay::AboutOverlay()
{
    setInterceptsMouseClicks(true, true);
    setVisible(false);
}

AboutOverlay::~AboutOverlay()
{
    for (auto& attachment : attachments)
        attachment.reset();
    onDbRangeChanged = nullptr;
}

std::array<juce::ComboBox*, AboutOverlay::numRows> AboutOverlay::rows() noexcept
{
    return {&eqRangeBox,     &analyzerRangeBox, &analyzerSpeedBox, &preOrderBox,
            &masterOrderBox, &assistStyleBox,   &assistFadeBox};
}

void AboutOverlay::styleRow(juce::ComboBox& box)
{
    box.setColour(juce::ComboBox::textColourId, uiColours.text);
    box.setColour(juce::ComboBox::backgroundColourId, uiColours.panel);
    box.setColour(juce::ComboBox::outlineColourId, uiColours.outline);
    addAndMakeVisible(box);
}

int AboutOverlay::rangeItemIdFor(float rangeDb)
{
    // A value between two choices goes to the wider one: 9 dB selects item 2 (12 dB) and 15 dB
    // selects item 1 (18 dB).
    if (rangeDb <= 6.0f)
        return 3;
    if (rangeDb <= 12.0f)
        return 2;
    return 1;
}

float AboutOverlay::rangeDbFor(int itemId)
{
    // The clamp keeps an id of 0, meaning no selection, inside the array: it gives 18 dB, as item
    // 1 does, while item 3 gives 6 dB.
    return rangeChoicesDb[(size_t)std::clamp(itemId - 1, 0, (int)rangeChoicesDb.size() - 1)];
}

int AboutOverlay::fadeItemIdFor(float seconds)
{
    // The tolerance absorbs float rounding from the text file. A time between the choices, such as
    // 2.5 s, matches none of them and shows as item 3, the 2 s default.
    for (int id = (int)fadeChoicesSeconds.size(); id >= 1; --id)
        if (std::abs(fadeChoicesSeconds[(size_t)id - 1] - seconds) < 0.01f)
            return id;
    return defaultFadeItemId;
}

float AboutOverlay::fadeSecondsFor(int itemId)
{
    return fadeChoicesSeconds[(size_t)std::clamp(itemId - 1, 0, (int)fadeChoicesSeconds.size() - 1)];
}

void AboutOverlay::init(juce::AudioProcessorValueTreeState& state)
{
    eqRangeBox.addItemList({juce::String::fromUTF8("\xc2\xb1"
                                                   "18 dB"),
                            juce::String::fromUTF8("\xc2\xb1"
                                                   "12 dB"),
                            juce::String::fromUTF8("\xc2\xb1"
                                                   "6 dB")},
                           1);
    eqRangeBox.setTooltip("EQ display range (vertical zoom)");
    styleRow(eqRangeBox);
    dbRange = loadEqRange();
    // Selected without a notification, and before onChange is set, so that showing the stored
    // range does not count as a pick. The owner can read the loaded value from dbRange.
    eqRangeBox.setSelectedId(rangeItemIdFor(dbRange), juce::dontSendNotification);
    eqRangeBox.onChange = [this]
    {
        dbRange = rangeDbFor(eqRangeBox.getSelectedId());
        if (onDbRangeChanged)
            onDbRangeChanged(dbRange);
    };

    analyzerRangeBox.addItemList({"60 dB", "90 dB", "120 dB"}, 1);
    analyzerSpeedBox.addItemList({"Slow", "Medium", "Fast"}, 1);
    preOrderBox.addItemList(
        {"Harmonics > Filters (default)", "Filters > Harmonics", "Filters > Pre-EQ > Harmonics"}, 1);
    masterOrderBox.addItemList({"Clipper > Harm > Comp (default)", "Clipper > Comp > Harm",
                                "Harm > Clipper > Comp", "Harm > Comp > Clipper", "Comp > Clipper > Harm",
                                "Comp > Harm > Clipper"},
                               1);
    assistStyleBox.addItemList({"Clean", "Analog"}, 1);

    using Attachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    // The items must already be in these boxes: an attachment sets its box from the parameter as
    // soon as it is made, and it spreads the normalised value over the number of items. With three
    // items, 0.5 selects the second.
    const std::array<std::pair<juce::ComboBox*, const juce::String*>, 5> bound{
        {{&analyzerRangeBox, &ParamIds::analyzerRange},
         {&analyzerSpeedBox, &ParamIds::analyzerSpeed},
         {&preOrderBox, &ParamIds::preChainOrder},
         {&masterOrderBox, &ParamIds::masterChainOrder},
         {&assistStyleBox, &assistStyleId}}};
    for (size_t i = 0; i < bound.size(); ++i)
    {
        styleRow(*bound[i].first);
        // If the state has no such parameter, the row still appears, but its box is bound to
        // nothing and its attachment slot stays null.
        if (state.getParameter(*bound[i].second) != nullptr)
            attachments[i] = std::make_unique<Attachment>(state, *bound[i].second, *bound[i].first);
    }

    assistFadeBox.addItemList({"0.5 s", "1 s", "2 s (default)", "3 s", "4 s", "5 s"}, 1);
    assistFadeBox.setTooltip("How long the Assistant result takes to fade up to full volume");
    styleRow(assistFadeBox);
    assistFadeBox.setSelectedId(fadeItemIdFor(loadAssistFadeSeconds()), juce::dontSendNotification);
    // The pick is saved at once, and unlike the EQ range it is announced through no callback.
    assistFadeBox.onChange = [this] { saveAssistFadeSeconds(fadeSecondsFor(assistFadeBox.getSelectedId())); };

    closeButton.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    closeButton.onClick = [this] { setVisible(false); };
    addAndMakeVisible(closeButton);

    siteLink.setTooltip(VORELUND_MAKER_URL);
    siteLink.setColour(juce::HyperlinkButton::textColourId, uiColours.accent);
    addAndMakeVisible(siteLink);

    logo = createLogoDrawable();
    setVisible(false);
    resized();
}

juce::Rectangle<int> AboutOverlay::getTitleBounds() const
{
    // Measured from the link, as the separator in paint() is, so the 6 here and the 6 there must
    // change together.
    const int separatorY = siteLink.getBottom() + 6;
    return {panelBounds.getX() + 20, separatorY + 4, 100, 14};
}

juce::Rectangle<int> AboutOverlay::getRowLabelBounds(int row) const
{
    return {panelBounds.getX() + 20, panelBounds.getY() + firstRowOffset + rowPitch * row, 126, rowHeight};
}

void AboutOverlay::resized()
{
    // In an editor smaller than the panel these turn negative, and the sheet is cut off about
    // equally on both sides.
    const int px = (getWidth() - panelWidth) / 2;
    const int py = (getHeight() - panelHeight) / 2;
    panelBounds = {px, py, panelWidth, panelHeight};
    closeButton.setBounds(px + 468, py + 8, 24, 24);
    logoBounds = {px + 20, py + 10, 460, logoHeight};
    siteLink.setBounds(px, py + linkTop, panelWidth, linkHeight);

    auto boxes = rows();
    // Labels end at 20 + 126 = 146, 4 pixels before the boxes, and the boxes end at 480, which
    // leaves the same 20 pixel margin on the right as on the left.
    for (int i = 0; i < numRows; ++i)
        boxes[(size_t)i]->setBounds(px + 150, py + firstRowOffset + rowPitch * i, 330, rowHeight);
}

void AboutOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xcc000000));

    const auto sheet = panelBounds.toFloat();
    g.setColour(sheetFill);
    g.fillRoundedRectangle(sheet, 10.0f);
    g.setColour(sheetEdge);
    g.drawRoundedRectangle(sheet.getX() + 0.5f, sheet.getY() + 0.5f, sheet.getWidth() - 1.0f,
                           sheet.getHeight() - 1.0f, 10.0f, 1.5f);

    if (logo != nullptr)
        logo->drawWithin(g, logoBounds.toFloat(), juce::RectanglePlacement::centred, 1.0f);

    const int separatorY = siteLink.getBottom() + 6;
    g.setColour(sheetEdge.withAlpha(static_cast<juce::uint8>(0x80)));
    g.fillRect(panelBounds.getX() + 16, separatorY, panelWidth - 32, 1);

    g.setFont(VorelundLookAndFeel::plainFont(12.0f));
    g.setColour(uiColours.textDim);
    for (int i = 0; i < numRows; ++i)
        g.drawText(rowLabels[i], getRowLabelBounds(i), juce::Justification::centredLeft, true);

    g.setFont(VorelundLookAndFeel::plainFont(10.0f));
    g.setColour(uiColours.textMuted);
    g.drawText("SETTINGS", getTitleBounds(), juce::Justification::centredLeft, true);
}

void AboutOverlay::mouseDown(const juce::MouseEvent& event)
{
    // panelBounds is in this component's coordinates, so the click is converted to them before the
    // test.
    if (!panelBounds.contains(event.getEventRelativeTo(this).getPosition()))
        setVisible(false);
}

void AboutOverlay::visibilityChanged()
{
    CoveringOverlay::visibilityChanged();
    if (isVisible())
    {
        // Laid out afresh on each showing, then raised above its siblings; false leaves the
        // keyboard focus where it was.
        resized();
        toFront(false);
    }
}
