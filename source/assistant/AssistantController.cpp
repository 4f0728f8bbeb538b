#include "assistant/AssistantController.h"

#include "assistant/Explanation.h"
#include "assistant/TruePeakAndLimiter.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "core/StateTree.h"
#include "engine/metering/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int timerMs = 100;
constexpr int stopTimeoutMs = 5000;
constexpr int orchestralTarget = 6;
constexpr float orchestralTargetLufs = -16.0f, usualTargetLufs = -10.0f;
// The passage is the loudest part of the song: the run masters it this far above the goal.
constexpr float loudestPartHeadroomLu = 1.0f;

const juce::String limiterOnId{"mlim_on"}, limiterCeilingId{"mlim_ceiling"},
    limiterThresholdId{"mlim_thresh"};

float entryOr(const Assistant::ParameterMap& map, const juce::String& id, float fallback)
{
    const auto it = map.find(id);
    return it != map.end() ? it->second : fallback;
}
} // namespace

namespace Assistant
{
float thresholdForLoudness(std::vector<LimiterPoint> curve, float targetLufs)
{
    if (curve.size() < 2)
        return 0.0f;
    // The search tries thresholds in the order its secant steps lead; the loudness they gave is
    // what the goal is looked up in.
    std::stable_sort(curve.begin(), curve.end(),
                     [](const LimiterPoint& a, const LimiterPoint& b) { return a.lufs < b.lufs; });
    if (targetLufs <= curve.front().lufs)
        return curve.front().threshold;
    for (size_t i = 1; i < curve.size(); ++i)
        if (targetLufs <= curve[i].lufs)
        {
            const auto& a = curve[i - 1];
            const auto& b = curve[i];
            if (b.lufs <= a.lufs)
                return b.threshold;
            return a.threshold + (b.threshold - a.threshold) * (targetLufs - a.lufs) / (b.lufs - a.lufs);
        }
    return curve.back().threshold;
}
} // namespace Assistant

AssistantController::AssistantController(VorelundAudioProcessor& owner)
    : juce::Thread("Assistant"), processor(owner)
{
}

AssistantController::~AssistantController()
{
    stopTimer();
    cancelFlag.store(true);
    stopThread(stopTimeoutMs);
}

void AssistantController::startListening()
{
    Assistant::Settings s;
    s.tonalBalance = (int)processor.parameterValue(ParamIds::tonalBalance, 0.0f);
    s.targetLufs = s.tonalBalance == orchestralTarget ? orchestralTargetLufs : usualTargetLufs;
    s.style = (int)processor.parameterValue("assist_style", 0.0f);
    for (const auto* id : {&ParamIds::processingMode, &ParamIds::oversamplingMode, &ParamIds::globalEqStyle})
        if (const auto* value = processor.apvts.getRawParameterValue(*id))
            s.params[*id] = value->load();
    startListening(s);
}

void AssistantController::startListening(const Assistant::Settings& runSettings)
{
    if (!(processor.parameterValue(ParamIds::tonalBalance, 0.0f) > 0.5f))
        return;
    if (processor.currentABSlot.load() == 0)
        processor.storeABSlot(0);
    if (isThreadRunning())
        return;

    // The audio side writes only while listening; it is not, and has finished any write.
    state.store(State::idle);
    waitForCaptureWriter();

    const double rate = processor.currentSampleRate.load();
    captureRate.store(rate > 0.0 ? rate : 48000.0);
    settings = runSettings;
    const int length = (int)(captureRate.load() * captureSeconds);
    if (capture.getNumChannels() != 2 || capture.getNumSamples() != length)
        capture.setSize(2, length);
    capture.clear();

    capturePos.store(0);
    cancelFlag.store(false);
    done.store(false);
    rerenderPending.store(false);
    rerenderMeasured.store(false);
    outcome = Assistant::Outcome();
    resultLufs.store(0.0f);
    resultTruePeakDb.store(0.0f);
    started = false;
    setStatusText("Play the loudest part of your song");
    progress.store(0.0f);
    state.store(State::waiting);
    startTimer(timerMs);
}

void AssistantController::cancel()
{
    cancelFlag.store(true);
    state.store(State::idle);
    stopTimer();
    if (isThreadRunning())
        stopThread(stopTimeoutMs);
}

void AssistantController::waitForCaptureWriter() const noexcept
{
    while (captureBusy.load())
        juce::Thread::yield();
}

void AssistantController::captureBlock(const juce::AudioBuffer<float>& input) noexcept
{
    const int s = state.load(std::memory_order_relaxed);
    if (s != State::waiting && s != State::listening)
        return;
    // Announce the write, then look again: the message thread changes the buffer only after it
    // has left listening and seen no write under way.
    captureBusy.store(true);
    int current = state.load();
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();
    if ((current == State::waiting || current == State::listening) && channels > 0)
    {
        int start = 0;
        if (current == State::waiting)
        {
            // The song has started at the first sample that is not silence.
            start = n;
            for (int c = 0; c < std::min(channels, 2); ++c)
            {
                const float* x = input.getReadPointer(c);
                for (int i = 0; i < std::min(n, start); ++i)
                    if (std::abs(x[i]) > silenceLevel)
                    {
                        start = i;
                        break;
                    }
            }
            if (start < n)
            {
                current = State::listening;
                state.store(State::listening);
            }
        }
        if (current == State::listening)
        {
            const int length = capture.getNumSamples();
            const int pos = capturePos.load();
            const int count = std::min(n - start, length - pos);
            for (int c = 0; c < 2 && count > 0; ++c)
                capture.copyFrom(c, pos, input, std::min(c, channels - 1), start, count);
            const int next = pos + std::max(count, 0);
            capturePos.store(next);
            if (next >= length)
                state.store(State::working);
        }
    }
    captureBusy.store(false);
}

void AssistantController::sampleRateChanged(double sampleRate)
{
    const int s = state.load();
    if ((s != State::waiting && s != State::listening) || sampleRate == captureRate.load())
        return;
    state.store(State::failed);
    waitForCaptureWriter();
    setStatusText("The sample rate changed while listening -- press ASSISTANT to listen again.");
}

void AssistantController::timerCallback()
{
    const int s = state.load();
    if (s == State::working && !isThreadRunning() && !started)
    {
        started = true;
        mode.store(Mode::fullRun);
        // The engine's private processor starts its parameter timer while it is being built, so it
        // is built here, on the thread that timer runs on, and never beside a tick of it.
        engine = std::make_unique<Assistant::Engine>(captureRate.load());
        startThread();
    }

    if (done.exchange(false))
        handOver();

    if (rerenderMeasured.exchange(false) && state.load() == State::done)
        explainMeasuredLoudness();

    if (state.load() == State::done && rerenderPending.load() && !isThreadRunning())
    {
        mode.store(Mode::limiterOnly);
        startThread();
    }

    // A loudness measured after the look above keeps the timer for one more tick.
    const int now = state.load();
    if ((now == State::done || now == State::failed) && !isThreadRunning() && !rerenderPending.load() &&
        !rerenderMeasured.load())
        stopTimer();
}

void AssistantController::explainMeasuredLoudness()
{
    outcome.explanation =
        Assistant::buildExplanation(settings.tonalBalance, outcome.fixes, outcome.hasDynamicBells,
                                    resultLufs.load() - loudestPartHeadroomLu, outcome.verdict);
}

void AssistantController::handOver()
{
    if (!outcome.ok)
    {
        setStatusText(outcome.message.isNotEmpty() ? outcome.message : juce::String("Cancelled"));
        state.store(State::failed);
        return;
    }
    // Whatever the user changed in slot A while the assistant listened or worked stays theirs.
    if (processor.currentABSlot.load() == 0)
        processor.storeABSlot(0);
    processor.applyAssistantOutcome(outcome.params, settings.tonalBalance,
                                    inputLufs - (settings.targetLufs + loudestPartHeadroomLu));
    state.store(State::done);
}

void AssistantController::run()
{
    if (mode.load() == Mode::limiterOnly)
        runLimiterOnly();
    else
        runFull();
}

void AssistantController::runFull()
{
    const double rate = captureRate.load();
    inputLufs = measureIntegratedLoudness(capture, rate);
    const double louder = std::nearbyint(settings.targetLufs + loudestPartHeadroomLu - inputLufs);
    // A silent capture fails at once; warning of a huge gain for it would only alarm.
    const bool measurable = inputLufs > Assistant::Engine::quietestPassageLufs;
    setStatusText(measurable && louder >= 2.0 ? "About " + juce::String((int)louder) +
                                                    " dB louder is coming -- turn your monitors down"
                                              : juce::String("Working on your master..."));

    outcome = engine->run(
        capture, settings,
        [this](float fraction, const juce::String&) { progress.store(0.05f + 0.9f * fraction); }, cancelFlag);
    if (threadShouldExit() || cancelFlag.load())
    {
        outcome.ok = false;
        outcome.message = "Cancelled";
    }
    resultLufs.store(outcome.ok ? outcome.finalLufs : 0.0f);
    resultTruePeakDb.store(outcome.ok ? outcome.truePeakDb : 0.0f);
    progress.store(1.0f);
    done.store(true);
}

void AssistantController::runLimiterOnly()
{
    // A goal asked for while this renders is rendered next, so the loudness shown is the last one's.
    while (rerenderPending.exchange(false) && !threadShouldExit() && engine != nullptr)
    {
        const Assistant::ParameterMap limiter{{limiterOnId, 1.0f},
                                              {limiterCeilingId, rerenderCeiling.load()},
                                              {limiterThresholdId, rerenderThreshold.load()}};
        const auto rendered = engine->renderMasterChain(outcome.preLimiter, limiter);
        if (!rerenderPending.load() && !cancelFlag.load())
        {
            resultLufs.store(measureIntegratedLoudness(rendered, captureRate.load()));
            resultTruePeakDb.store(Assistant::measureTruePeakDb(rendered));
            rerenderMeasured.store(true);
        }
    }
}

void AssistantController::retargetLoudness(float targetLufs)
{
    if (state.load() != State::done || engine == nullptr)
        return;
    settings.targetLufs = targetLufs;
    // The curve holds the passage's loudness, which the run worked to above the song's goal.
    const float t = engine->clampToParameter(
        limiterThresholdId,
        Assistant::thresholdForLoudness(outcome.limiterCurve, targetLufs + loudestPartHeadroomLu));

    // The proposal lives in slot B; the user's own settings in slot A keep their limiter.
    if (processor.currentABSlot.load() == 1)
        processor.setParameterNotifyingHost(limiterThresholdId, t);
    {
        const juce::ScopedLock lock(processor.wholeStateLock);
        if (processor.abSlots[1].isValid())
            setParamInTree(processor.abSlots[1], limiterThresholdId, t);
    }
    outcome.params[limiterThresholdId] = t;

    rerenderCeiling.store(entryOr(outcome.params, limiterCeilingId, 0.0f));
    rerenderThreshold.store(t);
    rerenderPending.store(true);
    if (!isThreadRunning())
    {
        mode.store(Mode::limiterOnly);
        startThread();
    }
    // The timer starts the render that a running thread may finish too early to see.
    startTimer(timerMs);
}

juce::String AssistantController::getStatusText() const
{
    const juce::SpinLock::ScopedLockType lock(statusLock);
    return statusText;
}

void AssistantController::setStatusText(const juce::String& text)
{
    juce::String copy(text);
    const juce::SpinLock::ScopedLockType lock(statusLock);
    std::swap(statusText, copy);
}
