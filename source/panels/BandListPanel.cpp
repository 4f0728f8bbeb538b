/*
 * Keeps listedBands, which maps each row to a band index, and turns mouse and label input into
 * parameter writes. A 50 ms tick reads the parameters, rebuilds that list, refreshes the labels
 * and lays the rows out again when they changed. The mouse handlers and paint look bands up by
 * row, so the tick stands still while a label is edited or a row is dragged. Written values reach
 * the labels on a later tick; the handlers set no label text themselves.
 */
#include "panels/BandListPanel.h"

#include "core/PluginProcessor.h"
#include "ui/UiColours.h"

#include <algorithm>

namespace
{
// The inset centres the dot in its row: 11 + 14 + 11 = 36, the row height.
constexpr int dotX = 8, dotSize = 14, dotInset = 11;
constexpr float dragThresholdPx = 5.0f;

const juce::Colour gainUpColour{0xe64ae080};
const juce::Colour gainDownColour{0xffe8943a};
} // namespace

BandListPanel::BandListPanel(VorelundAudioProcessor& owner)
    : processor(owner), bands(owner), stateWatcher(owner)
{
    const auto setUpLabel = [this](juce::Label& label, float fontHeight)
    {
        label.setFont(juce::Font(juce::FontOptions(fontHeight)));
        // One click opens the editor, and losing focus commits the text instead of discarding it.
        label.setEditable(true, true, false);
        label.setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
        label.setColour(juce::Label::outlineWhenEditingColourId, uiColours.accent);
        label.setColour(juce::Label::textWhenEditingColourId, uiColours.text);
        label.setColour(juce::Label::backgroundWhenEditingColourId, uiColours.panel);
        label.setColour(juce::TextEditor::textColourId, uiColours.text);
        label.setColour(juce::TextEditor::backgroundColourId, uiColours.panel);
        label.addListener(this);
        // Clicks on a label also reach this panel's mouse handlers, with coordinates relative to
        // the label; the handlers therefore convert positions with getEventRelativeTo(this).
        label.addMouseListener(this, false);
        addAndMakeVisible(label);
    };
    for (auto& label : freqLabels)
    {
        setUpLabel(label, 18.0f);
        label.setColour(juce::Label::textColourId, uiColours.text);
    }
    for (auto& label : gainLabels)
        setUpLabel(label, 14.0f);

    // The items must be in the box before the attachment is made, because the attachment selects
    // one of them from the parameter's value at once. Ids start at 1, as JUCE keeps 0 for "nothing
    // selected".
    eqStyleBox.addItemList(
        {"Clean", "Tube", "British", "American", "Console E", "Console G", "Hybrid", "Auto-Q"}, 1);
    eqStyleBox.setTooltip(juce::String::fromUTF8("Global EQ character style \xe2\x80\x94 affects all bands"));
    eqStyleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        processor.apvts, ParamIds::globalEqStyle, eqStyleBox);
    // Set after the attachment, so the initial selection finds no callback and cannot rewrite the
    // bands when the panel opens.
    eqStyleBox.onStyleChosen = [this] { applyGlobalStyle(); };
    globalStyle = processor.apvts.getRawParameterValue(ParamIds::globalEqStyle);

    startTimer(50);
}

BandListPanel::~BandListPanel()
{
    stopTimer();
    // The callback captures this, and the box is declared before bands, so it outlives bands
    // during destruction.
    eqStyleBox.onStyleChosen = nullptr;
}

void BandListPanel::applyGlobalStyle()
{
    vrl::bandlist::applyGlobalStyle(bands, globalStyle == nullptr ? 0 : (int)globalStyle->load());
}

void BandListPanel::setZoneOrder(int band, float order)
{
    bands.write(BandSlot::zoneOrder, band, order);
}

// Labels belong to bands, not rows: all are hidden first, then those of listed bands are moved to
// their row and shown. A band that left the list would otherwise leave its texts behind.
void BandListPanel::layoutRows()
{
    for (auto* labels : {&freqLabels, &gainLabels})
        for (auto& label : *labels)
            label.setVisible(false);
    for (size_t row = 0; row < listedBands.size(); ++row)
    {
        const int band = listedBands[row];
        if (band < 0 || band >= (int)freqLabels.size())
            continue;
        // 26 is the header height plus 2, which centres the 32 px labels in a 36 px row: row 2
        // starts at 96, its labels at 98.
        const int y = 26 + rowHeight * (int)row;
        freqLabels[(size_t)band].setBounds(60, y, 52, 32);
        gainLabels[(size_t)band].setBounds(114, y, 44, 32);
        freqLabels[(size_t)band].setVisible(true);
        gainLabels[(size_t)band].setVisible(true);
    }
}

// Restarts the timer that timerCallback stopped and runs one step at once, so no stale rows show
// for the first 50 ms. The timer starts first because the step may stop it again if the panel is
// still out of sight.
void BandListPanel::catchUpOnSight()
{
    if (!isTimerRunning())
        startTimer(50);
    timerCallback();
}

void BandListPanel::timerCallback()
{
    // Out of sight the list waits; the window catches it up when it shows again.
    if (isInWindowOutOfSight(*this))
    {
        stopTimer();
        return;
    }
    // A rebuild now could change what dragFromRow and dragToRow refer to, and setText on a label
    // closes its open editor and drops the typed text.
    if (editing || dragging)
        return;

    {
        // A host restoring a state on its own thread holds this lock: routings are seen whole.
        const juce::ScopedLock lock(processor.wholeStateLock);
        // Runs before rebuildList, so a band that just joined a zone already has its place at the
        // end when the rows are sorted.
        zoneOrderKeeper.update(bands, stateWatcher.stateGeneration(), stateWatcher.bandCountChanges(),
                               bands.activeBands());
    }
    rebuildList();
    updateTexts();

    // Three numbers per row: band, on/off and type. Together with the row order they decide
    // whether to lay out and repaint; frequency and gain changes need neither, since the labels
    // redraw themselves.
    rowSnapshot.clear();
    for (const int band : listedBands)
    {
        rowSnapshot.push_back(band);
        rowSnapshot.push_back(bands.isOn(BandSlot::enabled, band) ? 1 : 0);
        rowSnapshot.push_back(bands.index(BandSlot::type, band));
    }
    if (rowSnapshot != lastRowSnapshot)
    {
        lastRowSnapshot = rowSnapshot;
        layoutRows();
        repaint();
    }
}

// The main view sorts by falling frequency, a zone view by rising zone order. A negative
// zoneFilter in zone mode leaves the list empty.
void BandListPanel::rebuildList()
{
    listedBands.clear();
    // bandCount is a public field, so it is limited here before it serves as a bound for parameter
    // slots.
    const int count = std::clamp(bandCount, 0, BandParameters::numBands);
    if (!zoneMode)
    {
        for (int band = 0; band < count; ++band)
            if (bands.index(BandSlot::routing, band) == BandRouting::main)
                listedBands.push_back(band);
        std::sort(listedBands.begin(), listedBands.end(),
                  [this](int a, int b)
                  { return bands.value(BandSlot::frequency, a) > bands.value(BandSlot::frequency, b); });
    }
    else if (zoneFilter >= 0)
    {
        for (int band = 0; band < count; ++band)
            if (bands.index(BandSlot::routing, band) == zoneFilter)
                listedBands.push_back(band);
        std::sort(listedBands.begin(), listedBands.end(),
                  [this](int a, int b)
                  { return bands.value(BandSlot::zoneOrder, a) < bands.value(BandSlot::zoneOrder, b); });
    }
}

// Texts are set without notification. Otherwise labelTextChanged would write the rounded text
// back: 1234 Hz shows as "1.2k" and would become 1200 Hz.
void BandListPanel::updateTexts()
{
    for (const int band : listedBands)
    {
        const bool enabled = bands.isOn(BandSlot::enabled, band);
        const float gain = bands.value(vrl::bandlist::levelSlot(bands, band), band);
        auto& freqLabel = freqLabels[(size_t)band];
        freqLabel.setText(vrl::bandlist::frequencyText(bands.value(BandSlot::frequency, band)),
                          juce::dontSendNotification);
        freqLabel.setColour(juce::Label::textColourId, enabled ? uiColours.text : uiColours.textMuted);
        auto& gainLabel = gainLabels[(size_t)band];
        gainLabel.setText(vrl::bandlist::gainText(gain), juce::dontSendNotification);
        // Gains within 0.01 dB of zero count as flat and get the muted colour.
        gainLabel.setColour(juce::Label::textColourId,
                            gain > 0.01f ? gainUpColour
                                         : (gain < -0.01f ? gainDownColour : uiColours.textMuted));
    }
}

// Returns -1 for the header and for the space below the last row. The header needs its own test
// because integer division rounds towards zero: y = 10 gives (10 - 24) / 36 = 0, which would be
// row 0.
int BandListPanel::rowAt(juce::Point<float> position) const
{
    if (position.y < (float)headerHeight)
        return -1;
    const int row = ((int)position.y - headerHeight) / rowHeight;
    return row < (int)listedBands.size() ? row : -1;
}

// The hit area is the dot's bounding square: for row 1, x from 8 up to 22 and y from 71 up to 85,
// upper ends excluded.
int BandListPanel::dotRowAt(juce::Point<float> position) const
{
    const int row = rowAt(position);
    if (row < 0)
        return -1;
    const float top = (float)(headerHeight + rowHeight * row + dotInset);
    const bool onDot = position.x >= (float)dotX && position.x < (float)(dotX + dotSize) &&
                       position.y >= top && position.y < top + (float)dotSize;
    return onDot ? row : -1;
}

// Returns the band index, not the row, or -1 for a component that is neither kind of label.
int BandListPanel::slotOfLabel(const juce::Component* component) const
{
    for (size_t slot = 0; slot < freqLabels.size(); ++slot)
        if (component == &freqLabels[slot] || component == &gainLabels[slot])
            return (int)slot;
    return -1;
}

// Tries the dot, then a label, then the row itself. A dot click toggles the band without selecting
// it, and dot and label clicks return with dragFromRow at -1, so neither can start a drag.
void BandListPanel::mouseDown(const juce::MouseEvent& event)
{
    dragFromRow = -1;
    dragging = false;
    const auto position = event.getEventRelativeTo(this).position;

    if (const int row = dotRowAt(position); row >= 0)
    {
        if (auto* enabled = bands.parameter(BandSlot::enabled, listedBands[(size_t)row]))
            enabled->setValueNotifyingHost(enabled->getValue() > 0.5f ? 0.0f : 1.0f);
        repaint();
        return;
    }

    if (const int slot = slotOfLabel(event.eventComponent); slot >= 0)
    {
        // Reports only a real change, so that editorShown, which follows when the click opens the
        // editor, does not report the same band twice.
        if (slot != selectedBand)
        {
            selectedBand = slot;
            if (onBandSelected)
                onBandSelected(slot);
            repaint();
        }
        return;
    }

    const int row = rowAt(position);
    if (row >= 0)
    {
        selectedBand = listedBands[(size_t)row];
        if (onBandSelected)
            onBandSelected(selectedBand);
        repaint();
    }
    // Only zone views can be reordered, as the main view is sorted by frequency. A press below the
    // rows gives -1 and starts nothing.
    dragFromRow = zoneMode ? row : -1;
}

void BandListPanel::mouseDrag(const juce::MouseEvent& event)
{
    if (!zoneMode || dragFromRow < 0 || listedBands.empty())
        return;
    const auto relative = event.getEventRelativeTo(this);
    if (!dragging)
    {
        // Rounded movement below 5 px still counts as a click: 4.4 px does not start a drag, 4.6
        // px does. Once started, a drag goes on even if the pointer returns.
        if (std::abs(std::round(relative.position.y - relative.mouseDownPosition.y)) < dragThresholdPx)
            return;
        dragging = true;
    }
    const float y = relative.position.y;
    const int lastRow = (int)listedBands.size() - 1;
    // Positions in the header or above mean the first row, those past the end the last: with three
    // rows, y = 204 gives min(5, 2) = 2.
    dragToRow = y < (float)headerHeight ? 0 : std::min(((int)y - headerHeight) / rowHeight, lastRow);
    repaint();
}

void BandListPanel::mouseUp(const juce::MouseEvent&)
{
    const int rows = (int)listedBands.size();
    if (dragging && zoneMode && dragFromRow >= 0 && dragToRow >= 0 && dragFromRow < rows &&
        dragToRow < rows && dragFromRow != dragToRow)
    {
        // The moved band ends up at index dragToRow of the new list. With rows A B C D, dragging 0
        // to 2 gives B C A D, and 3 to 1 gives A D B C. All rows are then renumbered 0, 1, 2 and
        // so on, which removes gaps and duplicates.
        auto order = listedBands;
        const int moved = order[(size_t)dragFromRow];
        order.erase(order.begin() + dragFromRow);
        order.insert(order.begin() + dragToRow, moved);
        for (size_t i = 0; i < order.size(); ++i)
            setZoneOrder(order[i], (float)i);
    }
    // Cleared after the orders are written, so the next tick sorts by the new ones.
    dragging = false;
    dragFromRow = dragToRow = -1;
    repaint();
}

void BandListPanel::mouseMove(const juce::MouseEvent& event)
{
    const int row = dotRowAt(event.getEventRelativeTo(this).position);
    if (row == hoverRow)
        return;
    hoverRow = row;
    setMouseCursor(row >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void BandListPanel::mouseExit(const juce::MouseEvent&)
{
    if (hoverRow < 0)
        return;
    hoverRow = -1;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
}

// Text that is no number writes nothing, and the next tick puts the current value back in the
// label.
void BandListPanel::labelTextChanged(juce::Label* label)
{
    const int slot = slotOfLabel(label);
    if (slot < 0)
        return;
    const auto text = label->getText();
    if (label == &freqLabels[(size_t)slot])
    {
        if (const auto hz = vrl::bandlist::typedFrequencyHz(text))
            bands.write(BandSlot::frequency, slot, *hz);
    }
    else if (const auto db = vrl::bandlist::typedGainDb(text))
        bands.write(vrl::bandlist::levelSlot(bands, slot), slot, *db);
}

void BandListPanel::editorShown(juce::Label* label, juce::TextEditor&)
{
    editing = true;
    // Also covers an editor opened with the Tab key, where no mouseDown came first to select the
    // band.
    const int slot = slotOfLabel(label);
    if (slot >= 0 && slot != selectedBand)
    {
        selectedBand = slot;
        if (onBandSelected)
            onBandSelected(slot);
        repaint();
    }
}

void BandListPanel::editorHidden(juce::Label*, juce::TextEditor&)
{
    editing = false;
}

// Draws what lies behind the labels; the frequency and gain texts are child components and paint
// themselves on top.
void BandListPanel::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll(uiColours.panelDark);
    g.setColour(uiColours.outline);
    g.fillRect(w - 1, 0, 1, h);

    g.setColour(uiColours.panel);
    g.fillRect(0, 0, w, headerHeight);
    g.setColour(uiColours.outline);
    g.fillRect(0, headerHeight - 1, w, 1);
    g.setFont(juce::Font(juce::FontOptions(12.0f)));
    g.setColour(uiColours.textDim);
    g.drawText("BANDS", 0, 0, w, headerHeight, juce::Justification::centred);

    for (size_t row = 0; row < listedBands.size(); ++row)
    {
        const int band = listedBands[row];
        const int y = headerHeight + rowHeight * (int)row;
        // Picked by band, not row, so a band keeps its colour when the order changes.
        const auto colour = bandColours[(size_t)(band % 22)];
        const bool enabled = bands.isOn(BandSlot::enabled, band);

        if (band == selectedBand)
        {
            g.setColour(uiColours.panel.withAlpha((juce::uint8)0xe6));
            g.fillRect(0, y, w - 1, rowHeight);
            g.setColour(colour);
            g.fillRect(0, y, 3, rowHeight);
        }
        const juce::Rectangle<float> dot((float)dotX, (float)(y + dotInset), (float)dotSize, (float)dotSize);
        g.setColour(enabled ? colour : colour.withAlpha((juce::uint8)0x4c));
        g.fillEllipse(dot);
        if ((int)row == hoverRow)
        {
            g.setColour(juce::Colour(0xe6ffffff));
            // One pixel larger than the dot on each side.
            g.drawEllipse(7.0f, (float)(y + 10), 16.0f, 16.0f, 1.5f);
            // Moves a channel a third of the way to white: 55 becomes 121, and 255 stays.
            const auto lighten = [](juce::uint8 v)
            { return (juce::uint8)(255.0f - (255.0f - v) * 0.6666667f); };
            const juce::Colour light(lighten(colour.getRed()), lighten(colour.getGreen()),
                                     lighten(colour.getBlue()), (juce::uint8)(enabled ? 0xff : 0x80));
            g.setColour(light);
            g.fillEllipse(dot);
        }

        g.setFont(juce::Font(juce::FontOptions(13.0f)));
        g.setColour(enabled ? uiColours.text : uiColours.textMuted);
        // The position in the list, counted from 1, not the band index.
        g.drawText(juce::String((int)row + 1), 24, y, 12, rowHeight, juce::Justification::centredLeft);
        if (w - 4 > 4)
        {
            g.setColour(uiColours.outline.withAlpha((juce::uint8)0x66));
            g.fillRect(4, y + rowHeight - 1, w - 8, 1);
        }
    }

    if (!zoneMode && bandCount < 22)
    {
        g.setFont(juce::Font(juce::FontOptions(11.0f)));
        g.setColour(uiColours.textMuted.withAlpha((juce::uint8)0x80));
        g.drawText("+ add band", 0, headerHeight + rowHeight * (int)listedBands.size(), w, rowHeight,
                   juce::Justification::centred);
    }
    if (dragging && zoneMode && dragToRow >= 0)
    {
        g.setColour(uiColours.accent);
        // Straddles the top edge of the target row: for row 2, which starts at 96, it covers 95 to
        // 97.
        g.fillRect(0, headerHeight - 1 + rowHeight * dragToRow, w, 3);
    }
}
