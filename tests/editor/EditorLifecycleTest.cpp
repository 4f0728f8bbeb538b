/*
 * Opens and closes editor windows many times and checks that the processor is left detached each
 * time. The first test does so on a processor that was never prepared; the second adds a running
 * audio thread, calibrations, program changes and slot recalls. Each round builds a window, draws
 * it, pumps messages so timers and posted work run, then tells the processor and destroys the
 * window. A second processor with its own open window stands by to show that nothing leaks between
 * instances.
 */
#include "EditorFixture.h"

#include "core/FactoryPresets.h"

#include <thread>

using namespace editortest;

TEST(EditorLifecycle, OpensAndClosesBeforeAnySetUp)
{
    vrl::rel::useMakerUrlForTests("http://127.0.0.1:9/");
    VorelundAudioProcessor processor;
    for (int i = 0; i < 5; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window(processor.createEditorIfNeeded());
        ASSERT_NE(dynamic_cast<VorelundAudioProcessorEditor*>(window.get()), nullptr);
        // The snapshot makes the whole window paint, although it is never put on the desktop.
        window->createComponentSnapshot(window->getLocalBounds());
        runMessages(40);
        processor.editorBeingDeleted(window.get());
    }
    EXPECT_FALSE(processor.editorAttached.load());
}

// Audio keeps running on its own thread while windows come and go, some of them mid-calibration,
// and posted refreshes arrive after their window has closed.
TEST(EditorLifecycle, OpensAndClosesWhileAudioRunsAndDuringCalibration)
{
    vrl::rel::useMakerUrlForTests("http://127.0.0.1:9/");
    VorelundAudioProcessor processor, neighbour;
    processor.prepareToPlay(48000.0, 512);
    neighbour.prepareToPlay(48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> neighbourWindow(neighbour.createEditorIfNeeded());
    setPlain(neighbour, ParamIds::outputGain, -3.0f);
    // Taken after the neighbour's own change and its window's opening, so a later difference must
    // come from the rounds below.
    const auto neighbourValues = parameterValues(neighbour);

    // Ends as the last preset with a calibration target, or stays 0 if no preset has one.
    int vocal = 0;
    for (int i = 0; i < numFactoryPresets; ++i)
        if (presetCalibrationTargetDb(i) > noCalibrationBelowDb)
            vocal = i;

    std::atomic<bool> running{true};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            int n = 0;
            while (running.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample(ch, i, 0.3f * std::sin(0.03f * (float)(n + i)));
                n += 512;
                processor.processBlock(buffer, midi);
            }
        });

    for (int round = 0; round < 12; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window(processor.createEditorIfNeeded());
        auto& editor = dynamic_cast<VorelundAudioProcessorEditor&>(*window);
        // Rounds 1, 4, 7 and 10 start a calibration and rounds 2, 6 and 10 change the program, so
        // round 10 does both.
        if (round % 3 == 1)
            processor.startCalibration(vocal);
        if (round % 4 == 2)
            processor.setCurrentProgram(1 + round % numFactoryPresets); // posts a refresh
        editor.showFilters();
        editor.openMasterScreen();
        window->createComponentSnapshot(window->getLocalBounds());
        runMessages(30 + 10 * (round % 3));
        processor.editorBeingDeleted(window.get());
        window.reset();
        // Nothing in the round cancels the calibration, so closing the window has to end it.
        EXPECT_FALSE(processor.calibrating.load());
        EXPECT_FALSE(processor.editorAttached.load());
        if (round % 2 == 0)
            processor.recallABSlot(round % 4 == 0 ? 1 : 0); // a refresh with no window
        runMessages(10);
    }
    // The thread uses the processor by reference, so it must be stopped and joined before either
    // goes out of scope.
    running.store(false);
    audio.join();

    EXPECT_TRUE(neighbour.editorAttached.load());
    EXPECT_EQ(parameterValues(neighbour), neighbourValues);
    neighbour.editorBeingDeleted(neighbourWindow.get());
}
