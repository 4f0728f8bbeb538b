/*
 * Gives the editor tests their shared tools: a probe that exposes the window's parts, helpers that
 * send mouse and button events, and a fixture that owns one processor and one window at a time. A
 * test opens the window through the fixture, changes the processor or clicks through the probe,
 * then lets the effect arrive by pumping messages or by calling the probe's tick. Parameters are
 * written in plain units and go through the host notification path. The window must close before
 * its processor goes, and the fixture's tear-down keeps that order.
 */
#pragma once

#include "core/PluginProcessor.h"
#include "core/StateFixtures.h"
#include "core/UpdateCheck.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>

// Reaches the window's controls, so tests drive them as a user would.
class EditorProbe
{
public:
    explicit EditorProbe(VorelundAudioProcessorEditor& e) : editor(e) {}

    // Held by reference, so the probe has to be dropped no later than the editor it points to.
    VorelundAudioProcessorEditor& editor;

    auto& canvas() { return editor.canvas; }
    auto& eqDisplay() { return editor.eqDisplay; }
    auto& bandStrip() { return editor.bandStrip; }
    auto& bandList() { return editor.bandListPanel; }
    auto& hplpPanel() { return editor.hplpPanel; }
    auto& gatePanel() { return editor.gatePanel; }
    auto& inputHarmPanel() { return editor.inputHarmPanel; }
    auto& fafoScreen() { return editor.fafoScreen; }
    auto& zoneStrip() { return editor.zoneStrip; }
    auto& aboutOverlay() { return editor.aboutOverlay; }
    auto& calibrationOverlay() { return editor.calibrationOverlay; }
    auto& cornerLayer() { return editor.cornerLayer; }
    auto& bandTabs() { return editor.bandTabs; }
    auto& abButtons() { return editor.abButtons; }
    auto& filtersButton() { return editor.filtersButton; }
    auto& gateButton() { return editor.gateButton; }
    auto& harmonicsButton() { return editor.harmonicsButton; }
    auto& masterButton() { return editor.masterButton; }
    auto& addBandButton() { return editor.addBandButton; }
    auto& removeBandButton() { return editor.removeBandButton; }
    auto& presetBox() { return editor.presetBox; }
    auto& processingModeBox() { return editor.processingModeBox; }
    auto& oversamplingBox() { return editor.oversamplingBox; }
    auto& targetBox() { return editor.targetBox; }
    // This part sits behind a pointer in the editor, so ask for it only while the editor has one.
    auto& tooltipWindow() { return *editor.tooltipWindow; }
    auto& uiScaleBox() { return editor.uiScaleBox; }
    auto& outputGainSlider() { return editor.outputGainSlider; }
    auto& inputTrimSlider() { return editor.inputTrimSlider; }
    auto& inputMeter() { return editor.inputMeter; }
    auto& outputMeter() { return editor.outputMeter; }
    auto& bandGrMeter() { return editor.bandGrMeter; }
    auto& loudnessDisplay() { return editor.loudnessDisplay; }
    auto& assistantPanel() { return editor.assistantPanel; }
    auto& eqTypeLabel() { return editor.eqTypeLabel; }
    bool logoHover() const { return editor.logoHover; }
    bool filtersShown() const { return editor.filtersShown; }
    bool fafoOpen() const { return editor.fafoOpen; }
    int fafoPage() const { return editor.fafoPage; }
    int currentBand() const { return editor.currentBand; }
    const std::vector<int>& tabBands() const { return editor.tabBands; }
    float uiScale() const { return editor.uiScale; }
    // Runs the timer's work at once on the calling thread, so a test need not wait for the real
    // timer to fire.
    void tick() { editor.timerCallback(); }
    int copyMenuSlotFor(const juce::MouseEvent& e) const { return editor.copyMenuSlotFor(e); }

    // The texts come in the order of the tab array, so comparing the joined text also checks the
    // order of the tabs.
    juce::StringArray tabTexts() const
    {
        juce::StringArray texts;
        for (auto* tab : editor.bandTabs)
            texts.add(tab->getButtonText());
        return texts;
    }
};

namespace editortest
{
// A mouse event on a component at a point in its own coordinates.
inline juce::MouseEvent
mouseAt(juce::Component& target, juce::Point<float> position,
        juce::ModifierKeys mods = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), int clicks = 1)
{
    // One time stamp and one position serve for both the press and the current state, so the event
    // reads as a press with no drag.
    const auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent(source, position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                            position, now, clicks, false);
}

inline void runMessages(int milliseconds)
{
    statefixtures::pumpMessages(milliseconds);
}

// A click on a button as its own click path delivers it (a posted click, then its handlers).
inline void clickButton(juce::Button& button)
{
    // triggerClick() only posts the click; without the pump after it the handlers might not have
    // run when this returns.
    button.triggerClick();
    runMessages(20);
}

// A left click at a point of the canvas as the window delivers it: to whatever lies on top there.
// Returns the component that took it, or null when nothing there takes clicks.
inline juce::Component* clickCanvasAt(juce::Component& canvas, juce::Point<int> at)
{
    auto* target = canvas.getComponentAt(at);
    if (target == nullptr)
        return nullptr;
    // Mouse handlers expect positions in their own component's space, so the canvas point is
    // converted first.
    const auto local = target->getLocalPoint(&canvas, at).toFloat();
    target->mouseDown(mouseAt(*target, local));
    target->mouseUp(mouseAt(*target, local));
    return target;
}

// The centre of a component in the canvas's units.
inline juce::Point<int> centreOn(juce::Component& canvas, juce::Component& part)
{
    return canvas.getLocalPoint(&part, part.getLocalBounds().getCentre());
}

// Takes a value in the parameter's own units and converts it to the 0 to 1 range that hosts use.
// An unknown ID fails the test, but ASSERT_NE returns from this helper alone, so the caller
// carries on.
inline void setPlain(VorelundAudioProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

inline float plain(VorelundAudioProcessor& processor, const juce::String& id)
{
    return processor.parameterValue(id, -12345.0f);
}

// Every parameter's normalised value, in the processor's order.
inline std::vector<float> parameterValues(VorelundAudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

// A prepared processor and, on demand, its window; the update check goes to a closed local port.
class EditorTest : public ::testing::Test
{
protected:
    // The address is set first, so it is already in place when the processor, and later its
    // window, is built.
    void SetUp() override
    {
        vrl::rel::useMakerUrlForTests("http://127.0.0.1:9/");
        processor = std::make_unique<VorelundAudioProcessor>();
        processor->prepareToPlay(48000.0, 512);
    }
    void TearDown() override
    {
        closeEditor();
        processor.reset();
    }

    // Close an open window before calling this again: createEditorIfNeeded() hands back the editor
    // that is still active, and reset() would then delete the very object it stores.
    VorelundAudioProcessorEditor& openEditor()
    {
        editor.reset(static_cast<VorelundAudioProcessorEditor*>(processor->createEditorIfNeeded()));
        probe = std::make_unique<EditorProbe>(*editor);
        return *editor;
    }
    // Does nothing when no window is open, so tests may close early and tear-down can still call
    // it. The processor forgets its active editor before that editor is destroyed, and the probe
    // goes before the window it refers to.
    void closeEditor()
    {
        if (editor != nullptr)
            processor->editorBeingDeleted(editor.get());
        probe.reset();
        editor.reset();
    }

    // Feeds a sine whose phase runs on from block to block, so there are no jumps at block edges;
    // each call starts again at phase zero. The right channel leads by one radian, so the two
    // sides differ. Blocks are 512 samples, as given to prepareToPlay().
    void playBlocks(int count, float amplitude = 0.25f)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < count; ++block)
        {
            // Refilled for each block, because processBlock() writes its output into the same
            // buffer.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(ch, i,
                                     amplitude * std::sin(0.05f * (float)(block * 512 + i) + (float)ch));
            processor->processBlock(buffer, midi);
        }
    }

    // Members are destroyed in reverse order, so the probe and the window go before the processor
    // they depend on.
    std::unique_ptr<VorelundAudioProcessor> processor;
    std::unique_ptr<VorelundAudioProcessorEditor> editor;
    std::unique_ptr<EditorProbe> probe;
};
} // namespace editortest
