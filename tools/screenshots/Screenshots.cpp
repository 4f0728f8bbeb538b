// Renders every view of the window, with audio playing through the processor, into PNG files at
// 50, 100 and 150 per cent: vtonic-screenshots <folder>.
#include "assistant/AssistantController.h"
#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "core/UpdateCheck.h"
#include "core/UserFiles.h"
#include "editor/PluginEditor.h"

#if JUCE_MAC || JUCE_IOS
#include <CoreFoundation/CoreFoundation.h>
#else
namespace juce::detail
{
// The framework's own message loop step on Linux and Windows.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail
#endif

#include <cmath>
#include <functional>
#include <iostream>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Runs the message queue for a while, as the framework's own loop does: timers, posted calls.
void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)milliseconds;
    do
    {
#if JUCE_MAC || JUCE_IOS
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.001, false);
#else
        while (juce::detail::dispatchNextMessageOnSystemQueue(true))
        {
        }
        juce::Thread::sleep(1);
#endif
    } while (juce::Time::getMillisecondCounter() < end);
}

// A rough stand-in for a mix: pink noise under a bass line and two partials, at about -16 dBFS.
class TestSignal
{
public:
    void fill(juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double w = white(random);
            b0 = 0.99765 * b0 + 0.0990460 * w;
            b1 = 0.96300 * b1 + 0.2965164 * w;
            b2 = 0.57000 * b2 + 1.0526913 * w;
            const double pink = (b0 + b1 + b2 + 0.1848 * w) * 0.05;
            const double t = (double)(n++) / sampleRate;
            const double tones = 0.12 * std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * t) +
                                 0.04 * std::sin(2.0 * juce::MathConstants<double>::pi * 880.0 * t) +
                                 0.02 * std::sin(2.0 * juce::MathConstants<double>::pi * 3300.0 * t);
            buffer.setSample(0, i, (float)(pink + tones));
            buffer.setSample(1, i, (float)(0.9 * pink + tones));
        }
    }

private:
    std::mt19937 random{7};
    std::uniform_real_distribution<double> white{-1.0, 1.0};
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    long long n = 0;
};

// Plays audio for a while and lets the window's timers run in between, so meters and spectra move.
void play(VorelundAudioProcessor& processor, TestSignal& signal, double seconds,
          const std::function<void()>& betweenBlocks = {})
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    const int blocks = (int)(seconds * sampleRate / blockSize);
    for (int block = 0; block < blocks; ++block)
    {
        signal.fill(buffer);
        processor.processBlock(buffer, midi);
        if (block % 4 == 3)
        {
            pumpMessages(40);
            if (betweenBlocks)
                betweenBlocks();
        }
    }
}

void setPlain(VorelundAudioProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.apvts.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Bands that show every kind of handle: shelves, a dynamic bell, a spectral band, two zone bands.
void shapeBands(VorelundAudioProcessor& processor)
{
    setPlain(processor, ParamIds::activeBands, 7.0f);
    const struct
    {
        float hz, gain, q;
        int type, routing;
        bool dyn, spectral;
    } bands[] = {{80, 3, 0.7f, 2, 1, false, false},     {420, -4, 1.4f, 0, 1, true, false},
                 {2500, 2.5f, 1.0f, 0, 1, false, true}, {11000, 2, 0.7f, 1, 1, false, false},
                 {200, -2, 1.0f, 0, 0, false, false},   {6000, 1.5f, 2.0f, 0, 2, false, false},
                 {1200, -3, 3.0f, 3, 1, false, false}};
    int n = 0;
    for (const auto& b : bands)
    {
        setPlain(processor, bandFreqId(n), b.hz);
        setPlain(processor, bandGainId(n), b.gain);
        setPlain(processor, bandQId(n), b.q);
        setPlain(processor, bandTypeId(n), (float)b.type);
        setPlain(processor, bandRoutingId(n), (float)b.routing);
        setPlain(processor, bandDynOnId(n), b.dyn ? 1.0f : 0.0f);
        setPlain(processor, bandThreshId(n), -30.0f);
        setPlain(processor, bandSpectralId(n), b.spectral ? 1.0f : 0.0f);
        setPlain(processor, bandZoneOrderId(n), (float)n);
        ++n;
    }
    setPlain(processor, "hp_enabled", 1.0f);
    setPlain(processor, "hp_freq", 30.0f);
    setPlain(processor, ParamIds::tonalBalance, 2.0f);
}

} // namespace

// The display brings its spectrum and curve up to date only while it is on screen, which a window
// that is never put on the desktop is not: the tool does it for it, as its timer would.
class EditorProbe
{
public:
    static void refreshDisplay(VorelundAudioProcessorEditor& editor) { editor.eqDisplay.refresh(); }
    // A master screen page as its tab shows it: the screen switches and the window follows.
    static void showPage(VorelundAudioProcessorEditor& editor, int page)
    {
        editor.openMasterScreen();
        editor.fafoScreen.setPage(page);
    }

    // The assistant from its button to its explanation, with the tool's audio playing meanwhile.
    static bool runAssistant(VorelundAudioProcessorEditor& editor, VorelundAudioProcessor& processor,
                             const std::function<void()>& playSome)
    {
        showPage(editor, 2);
        editor.assistantPanel.bigButton.triggerClick();
        const auto giveUp = juce::Time::getMillisecondCounter() + 180000;
        while (juce::Time::getMillisecondCounter() < giveUp)
        {
            const int state = processor.assistantController->state.load();
            if (state == AssistantController::State::done || state == AssistantController::State::failed)
                return state == AssistantController::State::done;
            playSome();
        }
        return false;
    }

    // The compressor's VCA model with its extra knobs out over the harmonics column.
    static void expandCompressor(VorelundAudioProcessorEditor& editor)
    {
        auto& compressor = editor.fafoScreen.compressor;
        compressor.compModelBox.setSelectedItemIndex(3, juce::sendNotificationSync);
        editor.fafoScreen.timerCallback();
        if (!compressor.isExpanded())
            compressor.compMoreButton.triggerClick();
    }
};

namespace
{
struct View
{
    const char* name;
    std::function<void(VorelundAudioProcessorEditor&, VorelundAudioProcessor&)> show;
};

bool render(VorelundAudioProcessorEditor& editor, const juce::File& file)
{
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder =
        juce::File::getCurrentWorkingDirectory().getChildFile(argc > 1 ? argv[1] : "docs");
    folder.createDirectory();

    // No release check leaves the machine; the badge's view sets the flag itself.
    vrl::rel::useMakerUrlForTests("http://127.0.0.1:9/");
    // The scale file is per user: keep the developer's own choice and put it back afterwards.
    juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).createDirectory();
    const auto scaleFile = uiScaleFile();
    const bool hadScale = scaleFile.existsAsFile();
    const auto savedScale = hadScale ? scaleFile.loadFileAsString() : juce::String();

    int vocal = 0;
    for (int i = 0; i < numFactoryPresets; ++i)
        if (presetCalibrationTargetDb(i) > noCalibrationBelowDb)
            vocal = i + 1;

    const auto logoClick = [](VorelundAudioProcessorEditor& e)
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> logo(80.0f * e.getWidth() / 1160.0f, 100.0f * e.getHeight() / 720.0f);
        e.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), logo,
                                     juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0, 0,
                                     0, 0, &e, &e, now, logo, now, 1, false));
    };

    int failures = 0;
    const View views[] = {
        {"band", [](auto& e, auto&) { e.showBand(1); }},
        {"band-spectral", [](auto& e, auto&) { e.showBand(2); }},
        // The static bands drawn as the 512-tap filters play them, the low shelf short of its gain.
        {"band-natural-phase",
         [](auto& e, auto& p)
         {
             setPlain(p, ParamIds::processingMode, 1.0f);
             e.showBand(0);
         }},
        {"band-linear-phase",
         [](auto& e, auto& p)
         {
             setPlain(p, ParamIds::processingMode, 2.0f);
             e.showBand(0);
         }},
        {"filters", [](auto& e, auto&) { e.showFilters(); }},
        {"gate", [](auto& e, auto&) { e.showGate(); }},
        {"harmonics", [](auto& e, auto&) { e.showHarmonics(); }},
        {"pre-eq", [](auto& e, auto&) { EditorProbe::showPage(e, 0); }},
        {"post-eq", [](auto& e, auto&) { EditorProbe::showPage(e, 1); }},
        // Slot B holds the defaults, without a pre-EQ band: the strip hides there and comes back.
        {"pre-eq-back-from-b",
         [](auto& e, auto&)
         {
             EditorProbe::showPage(e, 0);
             e.switchABSlot(1);
             e.switchABSlot(0);
         }},
        {"master", [](auto& e, auto&) { EditorProbe::showPage(e, 2); }},
        {"space", [](auto& e, auto&) { EditorProbe::showPage(e, 3); }},
        {"tape", [](auto& e, auto&) { EditorProbe::showPage(e, 4); }},
        {"master-working",
         [](auto& e, auto& p)
         {
             // Every module of the page at work, so that each meter moves.
             for (const auto* id :
                  {&ParamIds::mcompOn, &ParamIds::mlimOn, &ParamIds::mclipOn, &ParamIds::mharmOn})
                 setPlain(p, *id, 1.0f);
             setPlain(p, ParamIds::mcompThr, 24.0f);
             setPlain(p, ParamIds::mlimThresh, -6.0f);
             EditorProbe::showPage(e, 2);
         }},
        {"master-expanded",
         [](auto& e, auto& p)
         {
             setPlain(p, ParamIds::mcompOn, 1.0f);
             EditorProbe::showPage(e, 2);
             EditorProbe::expandCompressor(e);
         }},
        {"space-working",
         [](auto& e, auto& p)
         {
             setPlain(p, ParamIds::spaceOn, 1.0f);
             EditorProbe::showPage(e, 3);
         }},
        {"tape-working",
         [](auto& e, auto& p)
         {
             setPlain(p, ParamIds::tapeOn, 1.0f);
             EditorProbe::showPage(e, 4);
         }},
        {"assistant-result",
         [&failures](auto& e, auto& p)
         {
             TestSignal own;
             const auto playSome = [&] { play(p, own, 0.25, [&e] { EditorProbe::refreshDisplay(e); }); };
             if (!EditorProbe::runAssistant(e, p, playSome))
             {
                 std::cerr << "the assistant gave no result\n";
                 ++failures;
             }
         }},
        {"settings", [&](auto& e, auto&) { logoClick(e); }},
        {"calibration", [&](auto&, auto& p) { p.setCurrentProgram(vocal); }},
        {"update-badge", [](auto&, auto&) { vrl::rel::updateAvailable.store(true); }},
    };

    for (const float scale : {0.5f, 1.0f, 1.5f})
    {
        saveUiScale(scale);
        for (const auto& view : views)
        {
            vrl::rel::updateAvailable.store(false);
            VorelundAudioProcessor processor;
            processor.prepareToPlay(sampleRate, blockSize);
            shapeBands(processor);
            TestSignal signal;
            play(processor, signal, 1.0);
            std::unique_ptr<juce::AudioProcessorEditor> window(processor.createEditorIfNeeded());
            auto& editor = dynamic_cast<VorelundAudioProcessorEditor&>(*window);
            const auto refresh = [&editor] { EditorProbe::refreshDisplay(editor); };
            play(processor, signal, 0.5, refresh);
            view.show(editor, processor);
            play(processor, signal, 1.5, refresh);

            const auto file = folder.getChildFile(juce::String(view.name) + "-" +
                                                  juce::String(juce::roundToInt(scale * 100)) + ".png");
            if (render(editor, file))
                std::cout << file.getFullPathName() << "\n";
            else
            {
                std::cerr << "could not write " << file.getFullPathName() << "\n";
                ++failures;
            }
            processor.editorBeingDeleted(window.get());
            window.reset();
            pumpMessages(20);
        }
    }
    vrl::rel::updateAvailable.store(false);

    if (hadScale)
        replaceFileWithText(scaleFile, savedScale, "\r\n");
    else
        scaleFile.deleteFile();
    return failures == 0 ? 0 : 1;
}
