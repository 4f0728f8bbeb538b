// The control thread of a stress run: set-ups, states and parameters as a host changes them, the assistant.
#include "StressRun.h"

#include "MessageThread.h"
#include "StressSignal.h"

#include <mutex>
#include <thread>

namespace stress
{
namespace
{
//==============================================================================
// The control thread's steps

// Holds the audio thread between two blocks, as a host stops its callback before it sets up
// again; the plug-in is never set up during a process call.
class AudioPause
{
public:
    AudioPause(Run& run, Instance& in) : instance(in)
    {
        in.pauseRequested.store(true);
        std::unique_lock lock(in.setupLock);
        while (!in.paused && !run.stop.load())
        {
            in.control.set("waiting for the audio thread to pause");
            in.setupChanged.wait_for(lock, Milliseconds(100));
        }
        isPaused = in.paused;
    }

    ~AudioPause()
    {
        {
            const std::lock_guard lock(instance.setupLock);
            instance.pauseRequested.store(false);
        }
        instance.setupChanged.notify_all();
    }

    bool isPaused = false;

private:
    Instance& instance;
};

template <typename T, size_t N> unsigned bitOf(const T (&items)[N], T value)
{
    for (size_t i = 0; i < N; ++i)
        if (items[i] == value)
            return 1u << i;
    return 0;
}

void prepareAgain(Run& run, Instance& in, double rate, int blockSize, int channels, bool offline,
                  bool releaseFirst, int releasedMs)
{
    AudioPause pause(run, in);
    if (!pause.isPaused)
        return;
    auto& plugin = in.hosted->instance();
    auto& counts = in.controlCounts;
    const bool layoutChanges = channels != in.channels;
    if (releaseFirst || layoutChanges)
    {
        in.control.set("releaseResources on the message thread");
        onMessageThread([&] { plugin.releaseResources(); });
        run.sleepFor(releasedMs);
        ++counts.afterRelease;
    }
    if (layoutChanges)
    {
        in.control.set("changing the input channels", channels);
        if (in.hosted->useInputChannels(channels).failed())
        {
            ++counts.layoutsRefused;
            channels = in.channels;
        }
    }
    in.control.set("prepareToPlay on the message thread", (long long)rate);
    onMessageThread(
        [&]
        {
            plugin.setNonRealtime(offline);
            plugin.prepareToPlay(rate, blockSize);
        });
    {
        const std::lock_guard lock(in.setupLock);
        in.sampleRate = rate;
        in.maxBlock = blockSize;
        in.channels = channels;
        in.offline = offline;
    }
    ++counts.prepares;
    counts.fourChannels += channels == 4 ? 1 : 0;
    counts.offline += offline ? 1 : 0;
    counts.ratesUsed |= bitOf(sampleRates, rate);
    counts.blocksUsed |= bitOf(blockSizes, blockSize);
}

void prepareAtRandom(Run& run, Instance& in, SeededRandom& random)
{
    const double rate = random.pick(sampleRates);
    const int blockSize = random.pick(blockSizes);
    const int channels = random.chance(0.3) ? 4 : 2;
    const bool offline = random.chance(0.2);
    const bool releaseFirst = random.chance(0.7);
    prepareAgain(run, in, rate, blockSize, channels, offline, releaseFirst,
                 releaseFirst && random.chance(0.3) ? 50 + random.below(450) : 0);
}

juce::MemoryBlock saveState(Instance& in, bool onOwnThread)
{
    juce::MemoryBlock data;
    in.control.set(onOwnThread ? "getStateInformation on the control thread"
                               : "getStateInformation on the message thread");
    const auto save = [&] { in.hosted->instance().getStateInformation(data); };
    if (onOwnThread)
        save();
    else
        onMessageThread(save);
    ++in.controlCounts.saves;
    return data;
}

void restoreState(Instance& in, const juce::MemoryBlock& data, bool onOwnThread)
{
    in.control.set(onOwnThread ? "setStateInformation on the control thread"
                               : "setStateInformation on the message thread",
                   (long long)data.getSize());
    const auto restore = [&]
    { in.hosted->instance().setStateInformation(data.getData(), (int)data.getSize()); };
    if (onOwnThread)
        restore();
    else
        onMessageThread(restore);
    in.controlCounts.restoresFromThread += onOwnThread ? 1 : 0;
}

void damageBytes(juce::MemoryBlock& bytes, SeededRandom& random)
{
    const int size = (int)bytes.getSize();
    switch (random.below(5))
    {
    case 0: // cut short
        bytes.setSize((size_t)random.below(size + 1));
        break;
    case 1: // a few bytes changed
        for (int i = 1 + random.below(16); --i >= 0 && size > 0;)
            bytes[random.below(size)] = (char)random.below(256);
        break;
    case 2: // a run overwritten with one value
    {
        if (size == 0)
            break;
        const int start = random.below(size), length = juce::jmin(size - start, 1 + random.below(256));
        const char value = random.chance(0.5) ? '\0' : (char)random.below(256);
        for (int i = start; i < start + length; ++i)
            bytes[i] = value;
        break;
    }
    case 3: // noise in place of the whole
        bytes.setSize((size_t)random.below(4096));
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char)random.below(256);
        break;
    default: // a part repeated at the end
    {
        const int start = random.below(size + 1);
        const juce::MemoryBlock part(bytes.begin() + start, (size_t)(size - start));
        bytes.append(part.getData(), part.getSize());
        break;
    }
    }
}

// A state as a host might hand back a damaged one: mostly the module's own part (base64 inside
// the host's XML) altered, now and then the host's wrapping itself cut short.
juce::MemoryBlock damaged(const juce::MemoryBlock& state, SeededRandom& random)
{
    if (state.isEmpty() || random.chance(0.15))
        return juce::MemoryBlock(state.getData(), (size_t)random.below((int)state.getSize() + 1));
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int)state.getSize());
    if (xml == nullptr)
        return state;
    auto* part = xml->getChildByName(random.chance(0.85) ? "IComponent" : "IEditController");
    if (part == nullptr)
        return state;
    juce::MemoryBlock inner;
    inner.fromBase64Encoding(part->getAllSubText());
    damageBytes(inner, random);
    part->deleteAllChildElements();
    part->addTextElement(inner.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(*xml, result);
    return result;
}

void saveOrRestore(Run& run, Instance& in, SeededRandom& random)
{
    auto& counts = in.controlCounts;
    const bool onOwnThread = random.chance(0.5);
    if (random.chance(0.45))
    {
        auto data = saveState(in, onOwnThread);
        const std::lock_guard lock(run.statesLock);
        constexpr size_t keptStates = 12;
        if (run.states.size() < keptStates)
            run.states.push_back({std::move(data), in.index});
        else
            run.states[(size_t)random.below((int)keptStates)] = {std::move(data), in.index};
        return;
    }

    SavedState chosen{in.freshState, in.index};
    const double r = random.uniform();
    if (r >= 0.15)
    {
        const std::lock_guard lock(run.statesLock);
        if (!run.states.empty())
            chosen = run.states[(size_t)random.below((int)run.states.size())];
    }
    if (r < 0.15)
        ++counts.restoresFresh;
    else if (r < 0.45)
    {
        chosen.data = damaged(chosen.data, random);
        ++counts.restoresDamaged;
    }
    else if (chosen.origin == in.index)
        ++counts.restoresOwn;
    else
        ++counts.restoresOther;
    restoreState(in, chosen.data, onOwnThread);
}

void changeProgram(Instance& in, SeededRandom& random)
{
    const int program = random.below(in.programs);
    auto& plugin = in.hosted->instance();
    in.control.set("changing the program on the message thread", program);
    if (random.chance(0.7) || in.program == nullptr)
        onMessageThread(
            [&]
            {
                plugin.setCurrentProgram(program);
                plugin.getProgramName(plugin.getCurrentProgram());
            });
    else
        onMessageThread([&]
                        { in.program->setValueNotifyingHost((float)program / (float)(in.programs - 1)); });
    ++in.controlCounts.programs;
}

// What a host's own parameter list does on the message thread while automation runs: reads
// texts, converts texts back, and moves a few parameters as a user dragging them would.
void useParametersFromMessageThread(Instance& in, SeededRandom& random)
{
    const int count = (int)in.parameters.size();
    if (random.chance(0.5))
    {
        in.control.set("reading parameter texts on the message thread");
        onMessageThread(
            [&]
            {
                for (int i = 0; i < 16; ++i)
                {
                    auto* parameter = in.parameters[(size_t)random.below(count)];
                    const auto text = parameter->getText((float)random.uniform(), 1024);
                    parameter->getValueForText(text);
                    parameter->getCurrentValueAsText();
                    parameter->getLabel();
                }
            });
        ++in.controlCounts.texts;
        return;
    }
    in.control.set("setting parameters on the message thread");
    const bool hold = in.holdForAssistant.load();
    onMessageThread(
        [&]
        {
            for (int i = 1 + random.below(8); --i >= 0;)
            {
                auto* parameter = in.parameters[(size_t)random.below(count)];
                if (hold &&
                    (parameter == in.program || parameter == in.tonalBalance || parameter == in.bypass))
                    continue;
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost((float)random.uniform());
                parameter->endChangeGesture();
            }
        });
    ++in.controlCounts.parameterSets;
}

void queryPlugin(Instance& in)
{
    in.control.set("asking latency, tail and layout on the message thread");
    onMessageThread(
        [&]
        {
            auto& plugin = in.hosted->instance();
            plugin.getLatencySamples();
            plugin.getTailLengthSeconds();
            plugin.getBusesLayout();
            plugin.getNumPrograms();
        });
    ++in.controlCounts.queries;
}

//==============================================================================
// The assistant, started from the first instance's window

// The assistant listens to this much audio, then starts its thread.
constexpr double assistantCaptureSeconds = 15.0;
constexpr int assistantAttempts = 3;
// How long the pointer stays over each control on the way to the assistant, in 50 ms steps.
constexpr int clickSettleSteps = 12;

// As a user does: a target curve chosen and music playing, the master page opened and ASSISTANT
// clicked; the assistant then listens to a whole passage before its thread starts. A fresh
// state brings the window's main view, from which the three clicks lead there. Everything else
// keeps going meanwhile; this instance only keeps its rate, which a capture needs.
bool startAssistant(Run& run, Instance& in, SeededRandom& random)
{
    ++run.assistantAttemptsMade;
    in.heldTonalBalance.store((float)(1 + random.below(8)) / 8.0f);
    in.holdForAssistant.store(true);
    closeEditor(run, in);
    const double rate = random.chance(0.5) ? 44100.0 : 48000.0;
    prepareAgain(run, in, rate, random.chance(0.5) ? 512 : 1024, random.chance(0.3) ? 4 : 2, false, true, 0);
    restoreState(in, in.freshState, false);
    ++in.controlCounts.restoresFresh;

    const auto before = in.samplesProcessed.load();
    while (in.samplesProcessed.load() < before + 4096 && run.sleepFor(10))
        in.control.set("waiting for the held parameters to reach the plug-in");
    openEditor(run, in, true);
    in.control.set("letting the editor show");
    if (!run.sleepFor(1500))
        return false;
    // The window has settled once the message thread answers quickly twice in a row: it is
    // mapped and has painted, which a slow build takes its time over.
    for (int quick = 0, tries = 0; quick < 2 && tries < 100 && !run.stop.load(); ++tries)
    {
        const auto asked = nowMs();
        onMessageThread([] {});
        quick = nowMs() - asked < 100 ? quick + 1 : 0;
        run.sleepFor(100);
    }
    const auto area = editorArea(in);
    if (!area)
        return false;
    const double scale = area->getWidth() / (double)editorDesignWidth;
    {
        const std::lock_guard lock(run.pointerLock);
        // A window closed under a held button can leave the plug-in taking the button for still
        // down, so that it swallows the next press in any of its windows; a click on a spot of the
        // header with no control takes that up before the clicks that count.
        for (const auto target : {idleHeaderSpot, masterScreenButton, masterPageTab, assistantButton})
        {
            in.control.set("clicking the way to the assistant");
            const auto at = area->getPosition() + (target.toDouble() * scale).roundToInt();
            run.input.moveTo(at.x, at.y);
            std::this_thread::sleep_for(Milliseconds(50));
            click(run, SyntheticInput::left, 40);
            // The plug-in's window may leave a press and release queued until its next X event,
            // and then handles them where the pointer is by that time; a busy window leaves the
            // next target clicked in place of this one. A hand on the mouse keeps the pointer
            // moving a little over the control, which wakes the window to handle the click there.
            for (int step = 0; step < clickSettleSteps; ++step)
            {
                std::this_thread::sleep_for(Milliseconds(50));
                run.input.moveTo(at.x + (step % 2), at.y);
            }
            run.input.moveTo(at.x, at.y);
            onMessageThread([] {});
        }
    }

    const auto clickedAt = in.samplesProcessed.load();
    const auto enough = (long long)(assistantCaptureSeconds * rate * 1.25);
    long long enoughSinceMs = -1;
    while (run.sleepFor(20))
    {
        noteAssistantThread(run);
        if (run.assistantFirstSeenMs.load() >= 0)
            return true;
        const auto listened = in.samplesProcessed.load() - clickedAt;
        in.control.set("waiting for the Assistant thread; samples since the click", listened);
        if (listened >= enough && enoughSinceMs < 0)
            enoughSinceMs = nowMs();
        if (enoughSinceMs >= 0 && nowMs() - enoughSinceMs > 10000)
            return false;
    }
    return false;
}
} // namespace

void runControl(Run& run, Instance& in)
{
    juce::Thread::setCurrentThreadName(in.control.name);
    SeededRandom random(streamSeed(run.seed, in.index, 3));
    const bool startsAssistant = in.index == 0;
    long long nextAssistantMs = 2000 + random.below(3000);

    while (run.sleepFor(random.below(60)))
    {
        if (startsAssistant && !run.assistantStarted.load() &&
            run.assistantAttemptsMade < assistantAttempts && run.elapsedMs() >= nextAssistantMs)
        {
            const bool started = startAssistant(run, in, random);
            run.assistantStarted.store(started);
            in.holdForAssistant.store(false);
            nextAssistantMs = run.elapsedMs() + 2000;
            continue;
        }

        // Pointer gestures take the longest and share one pointer, so they get a smaller share.
        const int choice = random.below(100);
        if (choice < 30)
            saveOrRestore(run, in, random);
        else if (choice < 40)
            changeProgram(in, random);
        else if (choice < 50)
            prepareAtRandom(run, in, random);
        else if (choice < 55)
        {
            bool open = false;
            onMessageThread([&] { open = in.window != nullptr; });
            if (open)
                closeEditor(run, in);
            else
                openEditor(run, in);
        }
        else if (choice < 75)
        {
            if (!editorArea(in))
                openEditor(run, in);
            else
                gestures(run, in, random);
        }
        else if (choice < 93)
            useParametersFromMessageThread(in, random);
        else
            queryPlugin(in);
        in.control.set("choosing the next step");
    }
    in.control.set("finished");
    in.control.finished.store(true);
}
} // namespace stress
