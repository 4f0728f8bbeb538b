#include "EditorFixture.h"

#include "core/ParameterIds.h"

#include <random>

namespace
{
// Every area the window's components ask to repaint, in the window's coordinates: a repaint rises
// through the parents to the window, whose image cache hears of it.
struct RepaintRecorder : juce::CachedComponentImage
{
    std::vector<juce::Rectangle<int>> areas;
    juce::Component* owner = nullptr;

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back(owner != nullptr ? owner->getLocalBounds() : juce::Rectangle<int>());
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return true;
    }
    void releaseResources() override {}
};

class IdleWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay(48000.0, 512);
        for (const auto& [id, value] : {std::pair{bandDynOnId(1), 1.0f},
                                        {bandThreshId(1), -40.0f},
                                        {juce::String(ParamIds::hpEnabled), 1.0f}})
            setPlain(id, value);
        editor.reset(dynamic_cast<VorelundAudioProcessorEditor*>(processor.createEditorIfNeeded()));
        editor->setVisible(true);
        recorder = new RepaintRecorder;
        recorder->owner = editor.get();
        editor->setCachedComponentImage(recorder);
    }

    void TearDown() override
    {
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }

    void setPlain(const juce::String& id, float value)
    {
        auto* parameter = processor.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Noise, or with level 0 the silence a host plays while its transport stands still.
    void play(int blocks, float level = 0.2f)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        std::normal_distribution<float> noise(0.0f, 1.0f);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample(c, i, level * noise(random));
            processor.processBlock(buffer, midi);
        }
    }

    // One 33 ms tick of every timer that paints something that moves, as the message thread would
    // run them, with the window's own 100 ms timer every third tick. The components keep their
    // timers as private bases, which the casts reach.
    void tick(int n)
    {
        EditorProbe probe(*editor);
        probe.eqDisplay().tick();
        ((juce::Timer&)probe.inputMeter()).timerCallback();
        ((juce::Timer&)probe.outputMeter()).timerCallback();
        ((juce::Timer&)probe.bandGrMeter()).timerCallback();
        ((juce::Timer&)probe.loudnessDisplay()).timerCallback();
        ((juce::Timer&)probe.bandStrip()).timerCallback();
        ((juce::Timer&)probe.bandList()).timerCallback();
        ((juce::Timer&)probe.assistantPanel()).timerCallback();
        if (n % 3 == 0)
            probe.tick();
    }

    // Whether an area lies within the two level meters.
    bool onMeters(const juce::Rectangle<int>& area)
    {
        EditorProbe probe(*editor);
        const auto toWindow = [this](juce::Component& c)
        { return editor->getLocalArea(&c, c.getLocalBounds()); };
        const auto meters = toWindow(probe.inputMeter()).getUnion(toWindow(probe.outputMeter()));
        return meters.contains(area);
    }

    VorelundAudioProcessor processor;
    std::unique_ptr<VorelundAudioProcessorEditor> editor;
    RepaintRecorder* recorder = nullptr;
    std::mt19937 random{11};
};
} // namespace

TEST_F(IdleWindowTest, RepaintsNothingButTheMetersDecayOnceTheAudioStops)
{
    // While music plays the display's plot moves on every tick.
    for (int n = 0; n < 30; ++n)
    {
        play(3);
        tick(n);
    }
    EditorProbe probe(*editor);
    const auto display = editor->getLocalArea(&probe.eqDisplay(), probe.eqDisplay().getLocalBounds());
    recorder->areas.clear();
    play(3);
    tick(0);
    ASSERT_TRUE(std::any_of(recorder->areas.begin(), recorder->areas.end(),
                            [&](const auto& a) { return a.intersects(display); }));

    // Without audio: the spectrum and the dynamic band come to rest on the silence while the
    // meters' held peaks fall, and after that nothing at all moves.
    for (int n = 0; n < 120; ++n)
    {
        play(3, 0.0f);
        tick(n);
    }
    recorder->areas.clear();
    int lastTickWithRepaint = -1;
    for (int n = 0; n < 400; ++n)
    {
        const auto before = recorder->areas.size();
        play(3, 0.0f);
        tick(n);
        for (size_t k = before; k < recorder->areas.size(); ++k)
            EXPECT_TRUE(onMeters(recorder->areas[k]))
                << "tick " << n << ": " << recorder->areas[k].toString();
        if (recorder->areas.size() > before)
            lastTickWithRepaint = n;
    }
    EXPECT_LT(lastTickWithRepaint, 300) << "the meters never came to rest";
}
