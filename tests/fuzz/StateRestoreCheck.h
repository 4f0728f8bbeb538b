#pragma once

#include "core/PluginProcessor.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Feeds a state blob to the processor as a host does and names the first rule that the outcome
// breaks, or gives an empty text. The fuzz target and the test of its kept cases share it, so a kept
// case is checked exactly as it was found.
namespace fuzzcheck
{
constexpr double sampleRate = 48000.0;
constexpr int largestBlock = 64;
constexpr int samplesProcessed = 16;
constexpr int lastFafoTab = 4;
constexpr float lowestHandedOverGainDb = -24.0f;
constexpr float highestHandedOverGainDb = 12.0f;

inline juce::MemoryBlock save(VorelundAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

// True when the processor took the blob in.
inline bool restore(VorelundAudioProcessor& processor, const void* data, size_t size)
{
    const int changes = processor.stateChangeCount.load();
    processor.setStateInformation(data, (int)size);
    return processor.stateChangeCount.load() != changes;
}

inline bool restore(VorelundAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    return restore(processor, blob.getData(), blob.getSize());
}

inline juce::ValueTree slotOf(VorelundAudioProcessor& processor, int index)
{
    const juce::ScopedLock lock(processor.wholeStateLock);
    return processor.abSlots[index].createCopy();
}

// The members a restore sets beside the parameters and slots, as text.
inline juce::String membersOf(VorelundAudioProcessor& processor)
{
    const auto w = processor.wowSavedValues.load();
    juce::String text;
    text << processor.currentABSlot.load() << " " << processor.lastView.load() << " "
         << processor.lastFafoTab.load() << " " << (int)processor.wowActive.load() << " | " << w.warmth << " "
         << w.edge << " " << w.wThd << " " << w.eThd << " " << w.balance << " " << w.wFilt << " " << w.eFilt
         << " " << w.wMS << " " << w.eMS << " " << (int)w.on << " " << (int)w.hard << " | "
         << processor.drumLearnGain.load() << " " << processor.drumNoteHz.load() << " "
         << processor.drumPeakDb.load();
    return text;
}

inline juce::String slotsOf(VorelundAudioProcessor& processor)
{
    juce::String text;
    for (int index = 0; index < 2; ++index)
    {
        const auto slot = slotOf(processor, index);
        text << " | " << (slot.isValid() ? slot.toXmlString() : juce::String("no slot"));
    }
    return text;
}

// Everything a restore may change, including the auto-gain hand-over, cheap to take: a tree that a
// restore replaces is another object.
struct Snapshot
{
    explicit Snapshot(VorelundAudioProcessor& processor)
        : members(membersOf(processor)), live(processor.apvts.state)
    {
        for (auto* parameter : processor.getParameters())
            parameters.push_back(parameter->getValue());
        {
            const juce::ScopedLock lock(processor.wholeStateLock);
            slots[0] = processor.abSlots[0];
            slots[1] = processor.abSlots[1];
        }
        liveProperties = live.getNumProperties();
        liveChildren = live.getNumChildren();
        handOverPending = processor.autoGainRestorePending.load();
        handOverDb = processor.autoGainRestoreDb.load();
    }

    bool operator==(const Snapshot& other) const
    {
        return parameters == other.parameters && members == other.members && live == other.live &&
               liveProperties == other.liveProperties && liveChildren == other.liveChildren &&
               slots[0] == other.slots[0] && slots[1] == other.slots[1] &&
               handOverPending == other.handOverPending && handOverDb == other.handOverDb;
    }

    std::vector<float> parameters;
    juce::String members;
    juce::ValueTree live;
    int liveProperties = 0, liveChildren = 0;
    juce::ValueTree slots[2];
    bool handOverPending = false;
    float handOverDb = 0.0f;
};

// The rules every accepted restore keeps, whatever the blob held.
inline std::string checkRestoredValues(VorelundAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float value = parameter->getValue();
        if (!(value >= 0.0f && value <= 1.0f))
            return ("parameter " + parameter->getName(64) + " restored outside 0..1: " + juce::String(value))
                .toStdString();
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (!std::isfinite(ranged->convertFrom0to1(value)))
                return ("parameter " + ranged->paramID + " restored to a value that is no number")
                    .toStdString();
    }
    const int slot = processor.currentABSlot.load();
    if (slot != 0 && slot != 1)
        return "current slot " + std::to_string(slot) + " is no slot";
    const int tab = processor.lastFafoTab.load();
    if (tab < 0 || tab > lastFafoTab)
        return "master tab " + std::to_string(tab) + " is no tab";
    const auto w = processor.wowSavedValues.load();
    for (float value : {w.warmth, w.edge, w.wThd, w.eThd, w.balance, processor.drumLearnGain.load(),
                        processor.drumNoteHz.load(), processor.drumPeakDb.load()})
        if (!std::isfinite(value))
            return "a restored WOW or drum-learning value is no number";
    if (processor.autoGainRestorePending.load())
    {
        const float gainDb = processor.autoGainRestoreDb.load();
        if (!(gainDb >= lowestHandedOverGainDb && gainDb <= highestHandedOverGainDb))
            return "auto gain handed over outside its range: " + std::to_string(gainDb);
    }
    return {};
}

class StateRestoreCheck
{
public:
    StateRestoreCheck()
    {
        prepared.prepareToPlay(sampleRate, largestBlock);
        echo.prepareToPlay(sampleRate, largestBlock);
        audio.setSize(2, largestBlock);

        // Every input starts from this state, which differs from the defaults in slots, parameters
        // and view, so that a rejected blob that resets any of them is seen.
        setPlain(ParamIds::outputGain, 4.5f);
        prepared.storeABSlot(0);
        setPlain(ParamIds::outputGain, -7.0f);
        setPlain(ParamIds::tonalBalance, 5.0f);
        prepared.storeABSlot(1);
        setPlain(ParamIds::outputGain, 2.0f);
        setPlain(bandTypeId(6), 3.0f);
        startingLive = prepared.apvts.copyState();
        for (int index = 0; index < 2; ++index)
            startingSlots[index] = slotOf(prepared, index);
    }

    // Restores the blob into a new processor, never set up, and into a set-up one that holds the
    // starting state; then that one plays a few samples and saves, and a second processor restores
    // what it saved.
    std::string check(const void* data, size_t size)
    {
        auto unprepared = std::make_unique<VorelundAudioProcessor>();
        if (auto fault = checkOne(*unprepared, data, size, "never set up"); !fault.empty())
            return fault;

        resetPrepared();
        if (auto fault = checkOne(prepared, data, size, "set up"); !fault.empty())
            return fault;
        if (!accepted)
            return {};

        playAFewSamples();
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < samplesProcessed; ++i)
                if (!std::isfinite(audio.getSample(channel, i)))
                    return "the restored settings put out a sample that is no number";

        if (!restore(echo, save(prepared)))
            return "the state saved after the restore was not accepted";
        for (int i = 0; i < prepared.getParameters().size(); ++i)
        {
            auto* original = prepared.getParameters()[i];
            auto* copy = echo.getParameters()[i];
            if (original->getValue() != copy->getValue())
                return ("parameter " + original->getName(64) + " saved as " +
                        juce::String(original->getValue()) + " came back as " +
                        juce::String(copy->getValue()))
                    .toStdString();
        }
        if (membersOf(prepared) != membersOf(echo))
            return ("the saved view came back otherwise: " + membersOf(prepared) + " -> " + membersOf(echo))
                .toStdString();
        if (slotsOf(prepared) != slotsOf(echo))
            return ("the saved slots came back otherwise:\n" + slotsOf(prepared) + "\n" + slotsOf(echo))
                .toStdString();
        return {};
    }

    // True when the last blob checked was taken in.
    bool accepted = false;

private:
    void setPlain(const juce::String& id, float value)
    {
        auto* parameter = prepared.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Directly, not through a restore: that is what is being checked, and parsing a whole state
    // again for every input would slow the fuzzer down markedly.
    void resetPrepared()
    {
        {
            const juce::ScopedLock lock(prepared.wholeStateLock);
            for (int index = 0; index < 2; ++index)
                prepared.abSlots[index] = startingSlots[index].createCopy();
        }
        prepared.replaceLiveState(startingLive.createCopy());
        prepared.currentABSlot.store(1);
        prepared.lastView.store(3);
        prepared.lastFafoTab.store(4);
        prepared.wowActive.store(true);
        prepared.wowSavedValues.store({1.5f, -2.25f, 0.5f, 0.75f, -0.4f, 2, 3, 1, 2, true, true});
        prepared.autoGainRestorePending.store(false);
    }

    std::string checkOne(VorelundAudioProcessor& processor, const void* data, size_t size, const char* which)
    {
        const Snapshot before(processor);
        accepted = restore(processor, data, size);
        std::string fault;
        if (accepted)
            fault = checkRestoredValues(processor);
        else if (!(Snapshot(processor) == before))
            fault = "a rejected blob changed the state";
        return fault.empty() ? fault : fault + " (" + which + ")";
    }

    void playAFewSamples()
    {
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            for (int i = 0; i < samplesProcessed; ++i)
                audio.setSample(channel, i, 0.5f * (float)std::sin(0.3 * (i + channel)));
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), audio.getNumChannels(),
                                       samplesProcessed);
        prepared.processBlock(block, midi);
    }

    VorelundAudioProcessor prepared, echo;
    juce::ValueTree startingLive, startingSlots[2];
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};
} // namespace fuzzcheck
