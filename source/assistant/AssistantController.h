#pragma once

#include "assistant/AssistantEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

class VorelundAudioProcessor;

// Runs the mastering assistant for one processor: the audio thread captures the loudest passage,
// the "Assistant" thread measures it and runs a fresh engine, and the timer hands a proposal to
// slot B with a loudness-matched fade-in. Afterwards a new loudness goal moves the limiter
// threshold and re-renders only the limiter to show the loudness it gives.
//
// Threads: the public operations and the timer on the message thread; captureBlock on the audio
// thread; run on the assistant's own. The panel reads the atomics at any time and the outcome in
// state done only.
class AssistantController : public juce::Thread, private juce::Timer
{
public:
    struct State
    {
        static constexpr int idle = 0, waiting = 1, listening = 2, working = 3, done = 4, failed = 5;
    };
    struct Mode
    {
        static constexpr int fullRun = 0, limiterOnly = 1;
    };
    static constexpr double captureSeconds = 15.0;

    explicit AssistantController(VorelundAudioProcessor& owner);
    ~AssistantController() override;

    // Starts a listening pass with settings built from the live parameters, or with the ones given.
    // Nothing happens without a target curve or while the thread still runs.
    void startListening();
    void startListening(const Assistant::Settings& runSettings);
    void cancel();
    // State done only: the limiter threshold for a new loudness goal, in slot B (and live when slot
    // B is live), re-rendered through the limiter to show its loudness, and the explanation
    // written again for it.
    void retargetLoudness(float targetLufs);

    juce::String getStatusText() const;
    void setStatusText(const juce::String& text);

    // Audio thread, with the signal as it enters the plug-in. Never allocates or waits.
    void captureBlock(const juce::AudioBuffer<float>& input) noexcept;
    // The set-up call: a capture under way at another rate cannot be finished and is given up.
    void sampleRateChanged(double sampleRate);

    int captureLength() const noexcept { return capture.getNumSamples(); }
    // The passage; the message thread reads it outside listening only.
    const juce::AudioBuffer<float>& getCapture() const noexcept { return capture; }

    // Read by the panel
    std::atomic<int> state{State::idle};
    std::atomic<float> progress{0.0f};
    std::atomic<int> capturePos{0};
    std::atomic<float> resultLufs{0.0f};
    std::atomic<float> resultTruePeakDb{0.0f}; // of the proposal or of the last re-render, dBTP
    std::atomic<bool> done{false};
    std::atomic<bool> rerenderPending{false};

    // Written by the thread before it sets done; read by the message thread after.
    Assistant::Outcome outcome;
    Assistant::Settings settings;
    float inputLufs = 0.0f;
    std::unique_ptr<Assistant::Engine> engine; // built by the timer, before the full run starts

    // The samples at or below which the audio thread still waits for the song to play.
    static constexpr float silenceLevel = 1.0e-4f; // -80 dBFS

private:
    void run() override;
    void timerCallback() override;
    void runFull();
    void runLimiterOnly();
    void handOver();
    // The explanation written again for the loudness the last re-render measured, so that it never
    // quotes a loudness the proposal no longer has. Message thread.
    void explainMeasuredLoudness();
    // Stops the audio side's writes into the capture before the buffer changes.
    void waitForCaptureWriter() const noexcept;

    VorelundAudioProcessor& processor;
    juce::AudioBuffer<float> capture;
    std::atomic<double> captureRate{48000.0};
    std::atomic<bool> cancelFlag{false};
    std::atomic<bool> captureBusy{false};
    bool started = false;
    std::atomic<int> mode{Mode::fullRun};
    // The re-render's limiter, handed over as values so the thread never reads the outcome's map.
    std::atomic<float> rerenderThreshold{0.0f};
    std::atomic<float> rerenderCeiling{0.0f};
    // Set by the thread once a re-render's loudness is in; the timer rewrites the explanation.
    std::atomic<bool> rerenderMeasured{false};

    mutable juce::SpinLock statusLock;
    juce::String statusText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssistantController)
};

namespace Assistant
{
// The limiter threshold that the curve of tried thresholds gives for a loudness, interpolated in
// rising loudness; 0 for a curve of fewer than two points. Not yet clamped to the parameter.
float thresholdForLoudness(std::vector<LimiterPoint> curve, float targetLufs);
} // namespace Assistant
