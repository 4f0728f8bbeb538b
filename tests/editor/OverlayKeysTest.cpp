// Keys under the settings sheet and the calibration box, pressed through the window's peer: while an
// overlay is up no key reaches a control it covers.
#include "EditorFixture.h"
#include "HeadlessWindow.h"

#include <functional>

using namespace editortest;

namespace
{
class OverlayKeysTest : public EditorTest
{
protected:
    void openInWindow()
    {
        openEditor();
        window = std::make_unique<HeadlessWindow>(*editor);
    }
    // Each case of a table starts from a processor and window of its own.
    void reopenFresh()
    {
        window.reset();
        closeEditor();
        processor = std::make_unique<VorelundAudioProcessor>();
        processor->prepareToPlay(48000.0, 512);
        openInWindow();
    }
    void TearDown() override
    {
        window.reset();
        EditorTest::TearDown();
    }
    // A box answers a key with a posted change: the messages run before anything is read.
    void press(int keyCode)
    {
        window->pressKey(juce::KeyPress(keyCode));
        runMessages(20);
    }
    // The settings sheet, opened as the user does: a click on the logo.
    void openSettings() { window->click({80.0f, 100.0f}); }

    std::unique_ptr<HeadlessWindow> window;
};
} // namespace

TEST_F(OverlayKeysTest, ArrowKeysStepThePresetBoxOnlyWhileNothingCoversIt)
{
    processor->setCurrentProgram(2);
    openInWindow();
    probe->tick(); // the box shows the current program
    auto& presets = probe->presetBox();
    ASSERT_EQ(presets.getSelectedId(), 2);
    presets.grabKeyboardFocus();
    ASSERT_TRUE(presets.hasKeyboardFocus(false));
    press(juce::KeyPress::downKey); // the path is live: uncovered, the box takes the key
    ASSERT_EQ(processor->getCurrentProgram(), 3);

    openSettings();
    ASSERT_TRUE(probe->aboutOverlay().isVisible());
    for (const int key : {juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::rightKey})
        press(key);
    EXPECT_EQ(processor->getCurrentProgram(), 3);
    EXPECT_EQ(presets.getSelectedId(), 3);
    EXPECT_FALSE(probe->calibrationOverlay().isVisible());

    // A click on the sheet's panel gives the keys to nothing beneath.
    window->click({400.0f, 200.0f});
    ASSERT_TRUE(probe->aboutOverlay().isVisible());
    press(juce::KeyPress::downKey);
    EXPECT_EQ(processor->getCurrentProgram(), 3);

    // Tab from a row of the sheet stays among the sheet's controls.
    auto& sheet = probe->aboutOverlay();
    sheet.eqRangeBox.grabKeyboardFocus();
    for (int i = 0; i < 12; ++i)
    {
        press(juce::KeyPress::tabKey);
        EXPECT_TRUE(sheet.isParentOf(juce::Component::getCurrentlyFocusedComponent())) << "Tab " << i;
    }
}

TEST_F(OverlayKeysTest, NoKeyReachesAControlThatAnOverlayCovers)
{
    struct Case
    {
        const char* name;
        std::function<juce::ComboBox&()> focusAndCover; // gives a box the keys, then covers it
    };
    const Case cases[] = {
        {"the oversampling box under the settings sheet",
         [&]() -> juce::ComboBox&
         {
             probe->oversamplingBox().grabKeyboardFocus();
             openSettings();
             return probe->oversamplingBox();
         }},
        {"a settings row under the calibration box",
         [&]() -> juce::ComboBox&
         {
             openSettings();
             probe->aboutOverlay().analyzerSpeedBox.grabKeyboardFocus();
             probe->calibrationOverlay().start();
             return probe->aboutOverlay().analyzerSpeedBox;
         }},
        {"the target box under the calibration box",
         [&]() -> juce::ComboBox&
         {
             probe->targetBox().grabKeyboardFocus();
             probe->calibrationOverlay().start();
             return probe->targetBox();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        reopenFresh();
        auto& box = c.focusAndCover();
        const int before = box.getSelectedId();
        const auto values = parameterValues(*processor);
        for (const int key : {juce::KeyPress::downKey, juce::KeyPress::upKey, juce::KeyPress::downKey})
            press(key);
        EXPECT_EQ(box.getSelectedId(), before);
        EXPECT_EQ(parameterValues(*processor), values);
    }
}

// A control of a layer that holds the keys and hides, or a layer that hides with them, leaves the
// keys with nothing: the framework would give them to the window's first control.
TEST_F(OverlayKeysTest, KeysGoToNothingWhenTheControlHoldingThemHides)
{
    struct Case
    {
        const char* name;
        std::function<void()> focusAndHide;
    };
    const Case cases[] = {
        {"the settings sheet closed by its X",
         [&]
         {
             openSettings();
             probe->aboutOverlay().eqRangeBox.grabKeyboardFocus();
             const auto& x = probe->aboutOverlay().closeButton;
             window->click(window->getLocalPoint(&x, x.getLocalBounds().getCentre()).toFloat());
             ASSERT_FALSE(probe->aboutOverlay().isVisible());
         }},
        {"START pressed with the mouse",
         [&]
         {
             probe->calibrationOverlay().start();
             const auto& start = probe->calibrationOverlay().startButton;
             window->click(window->getLocalPoint(&start, start.getLocalBounds().getCentre()).toFloat());
             ASSERT_FALSE(start.isVisible());
             ASSERT_TRUE(probe->calibrationOverlay().isVisible());
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        reopenFresh();
        c.focusAndHide();
        runMessages(20);
        EXPECT_EQ(juce::Component::getCurrentlyFocusedComponent(), nullptr);
        const auto values = parameterValues(*processor);
        const int program = processor->getCurrentProgram();
        for (const int key : {juce::KeyPress::downKey, juce::KeyPress::rightKey, juce::KeyPress::upKey})
            press(key);
        EXPECT_EQ(parameterValues(*processor), values);
        EXPECT_EQ(processor->getCurrentProgram(), program);
    }
}
