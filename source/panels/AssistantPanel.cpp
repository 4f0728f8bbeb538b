/*
 * Shows what the assistant is doing and turns clicks into calls on its controller. A timer that
 * runs only while the panel is visible polls the controller: each tick copies the state into the
 * buttons, shows or hides the controls that belong to a result, redoes the layout if the rows
 * changed, and repaints. Painting reads the controller afresh and draws into the areas that
 * resized last cut. User actions go the other way, through assistantClicked, abClicked and
 * targetChanged, and the buttons catch up on a later tick.
 */
#include "panels/AssistantPanel.h"

#include "assistant/AssistantController.h"
#include "assistant/Explanation.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "engine/bands/TargetCurves.h"
#include "ui/UiColours.h"

#include <algorithm>

namespace
{
using State = AssistantController::State;

const juce::Colour warningAmber{0xffe0a040};
constexpr int slotA = 0, slotB = 1;
constexpr int firstTarget = 1, lastTarget = 8;
constexpr int warningVerdict = 3; // from here the explanation sends the user back to the mix

// Heights of the rows, cut from the top of the panel.
constexpr int buttonHeight = 38, rowGap = 6, statusHeight = 46, resultHeight = 18, abHeight = 24;
// With a result the status is one line and the loudness control sits under the result line.
constexpr int resultStatusHeight = 16, loudnessRowHeight = 58, loudnessBoxWidth = 76, loudnessBoxHeight = 18;

juce::Font plainFont(float height)
{
    return juce::Font(juce::FontOptions(height));
}

juce::Font boldFont(float height)
{
    return juce::Font(juce::FontOptions(height, juce::Font::bold));
}

// Shrinks area in place, so the order of calls is the order of the rows. With 30 pixels left, a
// request for 38 returns 30 and later rows come out empty, never negative.
juce::Rectangle<int> takeRow(juce::Rectangle<int>& area, int height)
{
    return area.removeFromTop(std::min(height, area.getHeight()));
}

// Each channel moved towards white, or towards black, by a factor; alpha unchanged.
juce::Colour brighter(juce::Colour c, float factor)
{
    // The factor must be at least 1, here and in darker. With 0.5 a channel of 0 would give 255 -
    // 510, and casting a negative float to an unsigned byte is undefined.
    const auto lift = [factor](juce::uint8 v)
    { return (juce::uint8)(255.0f - (255.0f - (float)v) / factor); };
    return juce::Colour(lift(c.getRed()), lift(c.getGreen()), lift(c.getBlue()), c.getAlpha());
}

juce::Colour darker(juce::Colour c, float factor)
{
    const auto lower = [factor](juce::uint8 v) { return (juce::uint8)((float)v / factor); };
    return juce::Colour(lower(c.getRed()), lower(c.getGreen()), lower(c.getBlue()), c.getAlpha());
}

bool isBusy(int state)
{
    return state == State::waiting || state == State::listening || state == State::working;
}
} // namespace

// The processor must have created assistantController before a panel is built, as it is
// dereferenced here. The parameter pointer may be null, which targetChosen and targetIndex check.
AssistantPanel::AssistantPanel(VorelundAudioProcessor& owner)
    : processor(owner), controller(*owner.assistantController),
      tonalBalance(owner.apvts.getRawParameterValue(ParamIds::tonalBalance))
{
    addAndMakeVisible(bigButton);
    bigButton.onClick = [this] { assistantClicked(); };

    targetSlider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    targetSlider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, loudnessBoxWidth, loudnessBoxHeight);
    targetSlider.setRange(lowestTargetLufs, highestTargetLufs, 0.1);
    targetSlider.setValue(defaultTargetLufs, juce::dontSendNotification);
    targetSlider.setDoubleClickReturnValue(true, defaultTargetLufs);
    targetSlider.setTextValueSuffix(" LUFS");
    targetSlider.setTooltip("The loudness to aim for: moves the assistant's limiter threshold");
    // While the flag is up onValueChange does nothing, so a drag through many values asks for one
    // retarget, at its end.
    targetSlider.onDragStart = [this] { targetDragging = true; };
    targetSlider.onDragEnd = [this]
    {
        targetDragging = false;
        targetChanged();
    };
    targetSlider.onValueChange = [this]
    {
        // A change outside a drag has no end event to wait for, so it is passed on at once.
        if (!targetDragging)
            targetChanged();
    };
    // Added hidden; followResult shows it once there is a result.
    addChildComponent(targetSlider);

    abButton.onClick = [this] { abClicked(); };
    abButton.setTooltip("Switch between your own settings (A) and the assistant's (B)");
    addChildComponent(abButton);
}

AssistantPanel::~AssistantPanel()
{
    // Stops the ticks while the members that timerCallback uses still exist.
    stopTimer();
}

void AssistantPanel::visibilityChanged()
{
    // A hidden panel has nothing to follow; the first tick after showing brings it up to date.
    if (isVisible())
    {
        timerCallback();
        startTimer(tickMs);
    }
    else
        stopTimer();
}

bool AssistantPanel::targetChosen() const
{
    // The parameter holds a choice index as a float, with 0 for no target, so 0.5 separates 0 from
    // 1 without an exact comparison. A missing parameter counts as no target.
    return tonalBalance != nullptr && tonalBalance->load() > 0.5f;
}

int AssistantPanel::targetIndex() const
{
    return tonalBalance != nullptr ? (int)tonalBalance->load() : 0;
}

void AssistantPanel::resized()
{
    const int w = getWidth();
    auto inner = juce::Rectangle<int>(2, 2, std::max(w - 4, 0), std::max(getHeight() - 4, 0));
    bigButton.setBounds(takeRow(inner, buttonHeight));
    takeRow(inner, rowGap);
    // The slider's visibility picks the layout, so it must be set before this runs. With a result,
    // the rows above the explanation take 38 + 6 + 16 + 18 + 58 + 24 + 6 = 166 pixels, and it
    // starts at y = 168 if the panel is tall enough.
    statusArea = takeRow(inner, targetSlider.isVisible() ? resultStatusHeight : statusHeight);
    resultArea = takeRow(inner, resultHeight);
    if (targetSlider.isVisible())
    {
        const auto row = takeRow(inner, loudnessRowHeight);
        targetSlider.setBounds(
            row.withSizeKeepingCentre(std::min(loudnessBoxWidth, row.getWidth()), row.getHeight()));
    }
    abButton.setBounds(takeRow(inner, abHeight).withX(26).withWidth(std::max(w - 52, 0)));
    takeRow(inner, rowGap);
    explanationArea = inner;
}

void AssistantPanel::timerCallback()
{
    // Read once, so that label, busy look and layout agree within a tick even if the controller
    // moves on meanwhile.
    const int s = controller.state.load();
    bigButton.active = targetChosen();
    bigButton.busy = isBusy(s);
    bigButton.label = s == State::working                            ? "WORKING\n(click to cancel)"
                      : s == State::waiting || s == State::listening ? "LISTENING\n(click to cancel)"
                                                                     : "ASSISTANT";
    bigButton.repaint();

    abButton.setVisible(s == State::done);
    if (s == State::done)
    {
        abButton.active = processor.currentABSlot.load() == slotB;
        abButton.label = abButton.active ? "B: Assistant" : "A: Yours";
        abButton.repaint();
    }
    if (followResult(s))
        resized();

    if (hintFlash > 0)
        --hintFlash;
    repaint();
}

bool AssistantPanel::followResult(int state)
{
    const bool show = state == State::done;
    // Acting only on a change protects the user's slider position: without this test each tick in
    // the done state would put the slider back to the goal.
    if (show == targetSlider.isVisible())
        return false;
    if (show)
    {
        // The control starts from the goal the result was made for, so a nudge moves it from there.
        const double goal =
            std::clamp((double)controller.settings.targetLufs, lowestTargetLufs, highestTargetLufs);
        // Sent without notification, since onValueChange would ask for a retarget of a result that
        // has only just arrived.
        targetSlider.setValue(goal, juce::dontSendNotification);
        targetSlider.setDoubleClickReturnValue(true, goal);
    }
    targetSlider.setVisible(show);
    return true;
}

AssistantPanel::Status AssistantPanel::currentStatus() const
{
    // Tested before the state, so without a target the hint shows whatever the controller is
    // doing.
    if (!targetChosen())
        return {"Pick a Tonal Balance target above to enable.",
                hintFlash > 0 ? uiColours.accent : uiColours.textDim};
    switch (controller.state.load())
    {
    case State::idle:
        return {"Play the loudest part of the song, then press ASSISTANT.", uiColours.text};
    case State::waiting:
        return {"Waiting for audio -- play the loudest part of the song.", uiColours.text};
    case State::listening:
        return {"Listening...", uiColours.text};
    case State::working:
        return {controller.getStatusText(), uiColours.accent};
    case State::done:
    {
        const int index = targetIndex();
        // The parameter is read again here and may have changed since the test above, so the index
        // is checked before it is used as a subscript.
        const bool named = index >= firstTarget && index <= lastTarget;
        return {"Target: " + juce::String(named ? targetCurves[(size_t)index].name : "?"), uiColours.text};
    }
    case State::failed:
        return {controller.getStatusText(), uiColours.red};
    default:
        return {};
    }
}

float AssistantPanel::progressFraction() const
{
    const int s = controller.state.load();
    if (s == State::listening)
    {
        // Listening fills the first half of the bar and working the second: 3 of 12 samples
        // captured gives 0.125, and a working progress of 0.5 gives 0.75. The length test avoids a
        // division by zero.
        const int length = controller.captureLength();
        return length > 0 ? (float)controller.capturePos.load() / (float)length * 0.5f : 0.0f;
    }
    if (s == State::working)
        return 0.5f + 0.5f * controller.progress.load();
    return 0.0f;
}

juce::String AssistantPanel::resultText() const
{
    // The true peak is the one measured with the loudness, so a re-target's render updates both.
    const float lufs = controller.resultLufs.load();
    // Exactly 0 is taken to mean that no loudness has been measured yet.
    if (lufs == 0.0f)
        return "...";
    return Assistant::formatOneDecimal(lufs) + " LUFS   " +
           Assistant::formatOneDecimal(controller.resultTruePeakDb.load()) + " dBTP";
}

void AssistantPanel::paint(juce::Graphics& g)
{
    const int s = controller.state.load();
    const int innerW = std::max(getWidth() - 4, 0);

    auto textArea = statusArea;
    if (s == State::listening || s == State::working)
    {
        // The bar takes up to 8 pixels from the bottom of the status row, leaving 38 of 46 for the
        // text.
        const int barH = std::min(statusArea.getHeight(), 8);
        const juce::Rectangle<float> bar((float)statusArea.getX() + 4.0f,
                                         (float)(statusArea.getBottom() - barH),
                                         (float)std::max(innerW - 8, 0), (float)barH);
        textArea = textArea.withTrimmedBottom(barH);
        g.setColour(uiColours.panel);
        g.fillRoundedRectangle(bar, 3.0f);
        g.setColour(uiColours.accent);
        g.fillRoundedRectangle(bar.withWidth(std::max(bar.getWidth() * progressFraction(), 0.0f)), 3.0f);
    }

    const auto status = currentStatus();
    g.setFont(plainFont(12.0f));
    g.setColour(status.colour);
    g.drawFittedText(status.text, statusArea.getX() + 2, statusArea.getY(), std::max(innerW - 4, 0),
                     textArea.getHeight(), juce::Justification::centredTop, 3);

    if (s == State::done)
    {
        paintResult(g);
        paintExplanation(g);
    }
}

void AssistantPanel::paintResult(juce::Graphics& g)
{
    g.setFont(plainFont(11.0f));
    g.setColour(uiColours.textDim);
    g.drawText(resultText(), resultArea, juce::Justification::centred, true);
}

void AssistantPanel::paintExplanation(juce::Graphics& g)
{
    const auto& text = controller.outcome.explanation;
    const auto colour = controller.outcome.verdict >= warningVerdict ? warningAmber : uiColours.text;
    const int width = std::max(explanationArea.getWidth() - 8, 0);
    // The panel repaints on every tick, so the wrapped layout is kept and rebuilt only when text,
    // width or colour differs. Anything else that comes to affect the layout, such as a varying
    // font size, must join this test, or the old layout stays on screen. Height is left out
    // because it only bounds the drawing.
    if (text != laidOutText || width != laidOutWidth || colour != laidOutColour)
    {
        juce::AttributedString attributed;
        attributed.setWordWrap(juce::AttributedString::byWord);
        attributed.setJustification(juce::Justification::topLeft);
        attributed.append(text, plainFont(12.5f), colour);
        explanationLayout.createLayout(attributed, (float)width);
        laidOutText = text;
        laidOutWidth = width;
        laidOutColour = colour;
    }
    explanationLayout.draw(g, juce::Rectangle<int>(explanationArea.getX() + 4, explanationArea.getY(), width,
                                                   explanationArea.getHeight())
                                  .toFloat());
}

void AssistantPanel::assistantClicked()
{
    if (!targetChosen())
    {
        // Each click restarts the highlight, which timerCallback then counts down in ticks.
        hintFlash = hintFlashTicks;
        repaint();
        return;
    }
    if (isBusy(controller.state.load()))
    {
        controller.cancel();
        return;
    }
    // The controller keeps the live settings in slot A when it is live, and does nothing while a
    // re-render still runs.
    controller.startListening();
}

void AssistantPanel::abClicked()
{
    const int slot = processor.currentABSlot.load();
    // The live settings are stored in the slot being left before the other is recalled; in the
    // reverse order, changes made since the last switch would be lost.
    processor.storeABSlot(slot);
    processor.recallABSlot(slot == slotB ? slotA : slotB);
}

void AssistantPanel::targetChanged()
{
    controller.retargetLoudness((float)targetSlider.getValue());
}

void AssistantPanel::BigButton::paintButton(juce::Graphics& g, bool isOver, bool isDown)
{
    // Inset by one pixel so that the outline, which is centred on this edge, is not clipped.
    const juce::Rectangle<float> r(1.0f, 1.0f, (float)std::max(getWidth() - 2, 0),
                                   (float)std::max(getHeight() - 2, 0));
    auto fill = uiColours.panel;
    if (active)
    {
        fill = busy ? uiColours.accentDim : uiColours.accent;
        if (isOver)
            fill = brighter(fill, 1.15f);
        // A press while hovering applies both steps, and they do not cancel: a channel of 140 goes
        // to about 155 and then to about 134, so the press still looks darker.
        if (isDown)
            fill = darker(fill, 1.15f);
    }
    g.setColour(fill);
    g.fillRoundedRectangle(r, 6.0f);
    g.setColour(active ? brighter(uiColours.accent, 1.3f) : uiColours.outline);
    g.drawRoundedRectangle(r, 6.0f, 1.0f);

    g.setColour(active ? (busy ? uiColours.text : uiColours.background) : uiColours.textMuted);
    g.setFont(busy ? boldFont(12.0f) : boldFont(15.0f));
    g.drawFittedText(label, getLocalBounds(), juce::Justification::centred, 2);
}

void AssistantPanel::SmallButton::paintButton(juce::Graphics& g, bool isOver, bool)
{
    const juce::Rectangle<float> r(1.0f, 1.0f, (float)std::max(getWidth() - 2, 0),
                                   (float)std::max(getHeight() - 2, 0));
    // For this button active means that slot B is live, as the last tick found it.
    g.setColour(active ? uiColours.accentDim : uiColours.panel);
    g.fillRoundedRectangle(r, 4.0f);
    g.setColour(isOver ? uiColours.slate : uiColours.outline);
    g.drawRoundedRectangle(r, 4.0f, 1.0f);
    g.setColour(uiColours.text);
    g.setFont(plainFont(12.0f));
    g.drawText(label, getLocalBounds(), juce::Justification::centred, true);
}
