#pragma once

#include "core/PluginProcessor.h"
#include "core/StateTree.h"
#include "core/WrappedXmlText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#if JUCE_MAC || JUCE_IOS
#include <CoreFoundation/CoreFoundation.h>
#else
namespace juce::detail
{
// The framework's own message loop step on Linux and Windows.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail
#endif

// Small helpers shared by the state, slot and listener tests.
namespace statefixtures
{
inline juce::RangedAudioParameter& parameter(VorelundAudioProcessor& processor, const juce::String& id)
{
    auto* found = processor.apvts.getParameter(id);
    if (found == nullptr)
        throw std::runtime_error(("no parameter " + id).toStdString());
    return *found;
}

inline float plain(VorelundAudioProcessor& processor, const juce::String& id)
{
    auto& p = parameter(processor, id);
    return p.convertFrom0to1(p.getValue());
}

// Sets a plain value the way a host or the editor does, through the normalised value.
inline void setPlain(VorelundAudioProcessor& processor, const juce::String& id, float value)
{
    auto& p = parameter(processor, id);
    p.setValueNotifyingHost(p.convertTo0to1(value));
}

inline float defaultOf(VorelundAudioProcessor& processor, const juce::String& id)
{
    auto& p = parameter(processor, id);
    return p.convertFrom0to1(p.getDefaultValue());
}

// Every parameter's plain value, by identifier.
inline std::map<juce::String, float> plainValues(VorelundAudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            values[ranged->paramID] = ranged->convertFrom0to1(ranged->getValue());
    return values;
}

// Names every parameter whose plain value differs from `expected`; empty when all agree.
inline juce::String plainDifferences(const std::map<juce::String, float>& expected,
                                     const std::map<juce::String, float>& actual)
{
    juce::String text;
    for (const auto& [id, value] : expected)
    {
        const auto found = actual.find(id);
        if (found == actual.end() || std::abs(found->second - value) > 1.0e-5f)
            text << id << " " << value << " -> "
                 << (found == actual.end() ? juce::String("none") : juce::String(found->second)) << "; ";
    }
    return text;
}

inline juce::MemoryBlock save(VorelundAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob;
}

inline void restore(VorelundAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation(blob.getData(), (int)blob.getSize());
}

inline juce::MemoryBlock wrapTree(const juce::ValueTree& tree)
{
    return wrapXmlText(tree.toXmlString(juce::XmlElement::TextFormat().singleLine()));
}

inline juce::ValueTree paramChild(const juce::String& id, const juce::var& value)
{
    juce::ValueTree child("PARAM");
    child.setProperty("id", id, nullptr);
    child.setProperty("value", value, nullptr);
    return child;
}

// A bare state: the given parameters only, no slots, no view properties.
inline juce::ValueTree stateWith(std::initializer_list<std::pair<juce::String, juce::var>> params)
{
    juce::ValueTree tree(StateKeys::stateType);
    for (const auto& [id, value] : params)
        tree.appendChild(paramChild(id, value), nullptr);
    return tree;
}

inline void setLiveTreeProperty(VorelundAudioProcessor& processor, const juce::Identifier& key,
                                const juce::var& value)
{
    const juce::ScopedLock lock(processor.wholeStateLock);
    processor.apvts.state.setProperty(key, value, nullptr);
}

inline juce::ValueTree slot(VorelundAudioProcessor& processor, int index)
{
    const juce::ScopedLock lock(processor.wholeStateLock);
    return processor.abSlots[index].createCopy();
}

inline juce::String describeWow(const WowSnapshot& w)
{
    return juce::String(w.warmth) + " " + juce::String(w.edge) + " " + juce::String(w.wThd) + " " +
           juce::String(w.eThd) + " " + juce::String(w.balance) + " " + juce::String(w.wFilt) + " " +
           juce::String(w.eFilt) + " " + juce::String(w.wMS) + " " + juce::String(w.eMS) + " " +
           juce::String((int)w.on) + " " + juce::String((int)w.hard);
}

// Everything a restore may change, as text, so that "nothing changed" is one comparison.
inline std::string fingerprint(VorelundAudioProcessor& processor)
{
    juce::String text;
    for (auto* p : processor.getParameters())
        text << p->getValue() << ",";
    for (int index = 0; index < 2; ++index)
    {
        const auto tree = slot(processor, index);
        text << "|" << (tree.isValid() ? tree.toXmlString() : juce::String("none"));
    }
    text << "|" << processor.apvts.copyState().toXmlString();
    text << "|" << processor.currentABSlot.load() << " " << processor.lastView.load() << " "
         << processor.lastFafoTab.load() << " " << (int)processor.wowActive.load() << " "
         << describeWow(processor.wowSavedValues.load()) << " " << processor.stateChangeCount.load() << " "
         << (int)processor.autoGainRestorePending.load() << " " << processor.autoGainRestoreDb.load() << " "
         << processor.drumLearnGain.load() << " " << processor.drumNoteHz.load() << " "
         << processor.drumPeakDb.load();
    return text.toStdString();
}

// Runs the message thread's queue for a while: timers, asynchronous updates and posted calls.
// Modal loops are off in this build, so this drives the queue as the framework's own loop does.
inline void pumpMessages(int milliseconds = 50)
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
} // namespace statefixtures
