/*
 * Switches the harmonics parameters between the user's values and a fixed set. Switching on saves
 * the current values in the processor before overwriting them, and switching off writes back
 * whatever the processor then holds. Values travel as an array in Slot order, in the parameters'
 * own units, and the snapshot conversions translate to and from the stored form.
 */
#include "panels/master/WowSwitch.h"

#include "core/PluginProcessor.h"

WowSwitch::WowSwitch(VorelundAudioProcessor& owner, juce::Button& target) : processor(owner), button(target)
{
    // Must follow the order of Slot, since current, write and the conversions address parameters
    // by index alone.
    const juce::String* ids[Slot::count]{
        &ParamIds::mharmOn,        &ParamIds::mharmWarmth,       &ParamIds::mharmEdge,
        &ParamIds::mharmWarmthThd, &ParamIds::mharmEdgeThd,      &ParamIds::mharmBalance,
        &ParamIds::mharmHardclip,  &ParamIds::mharmWarmthFilter, &ParamIds::mharmEdgeFilter,
        &ParamIds::mharmWarmthMs,  &ParamIds::mharmEdgeMs};
    for (int i = 0; i < Slot::count; ++i)
        parameters[(size_t)i] = processor.apvts.getParameter(*ids[i]);
    // The button flips before onClick runs, so clicked reads the state being asked for.
    button.setClickingTogglesState(true);
    button.onClick = [this] { clicked(); };
    follow();
}

WowSwitch::~WowSwitch()
{
    // The button belongs to someone else and may outlive this object, which the handler captures.
    button.onClick = nullptr;
}

void WowSwitch::follow()
{
    const bool on = processor.wowActive.load();
    if (button.getToggleState() != on)
        button.setToggleState(on, juce::dontSendNotification);
}

const WowSwitch::Setting& WowSwitch::wowSetting()
{
    // Both harmonics on the bright side: warmth on the lows of the mid, edge on the highs of the side.
    static const Setting setting{1.0f, 0.14f, 0.45f, 0.67f, 1.0f, 0.7f, 1.0f, 1.0f, 4.0f, 1.0f, 2.0f};
    return setting;
}

WowSwitch::Setting WowSwitch::fromSnapshot(const WowSnapshot& s)
{
    return {s.on ? 1.0f : 0.0f,   s.warmth,       s.edge,         s.wThd,       s.eThd,      s.balance,
            s.hard ? 1.0f : 0.0f, (float)s.wFilt, (float)s.eFilt, (float)s.wMS, (float)s.eMS};
}

WowSnapshot WowSwitch::toSnapshot(const Setting& v)
{
    WowSnapshot s;
    s.on = v[Slot::on] > 0.5f;
    s.warmth = v[Slot::warmth];
    s.edge = v[Slot::edge];
    s.wThd = v[Slot::warmthThd];
    s.eThd = v[Slot::edgeThd];
    s.balance = v[Slot::balance];
    s.hard = v[Slot::hard] > 0.5f;
    s.wFilt = (int)v[Slot::warmthFilter];
    s.eFilt = (int)v[Slot::edgeFilter];
    s.wMS = (int)v[Slot::warmthMs];
    s.eMS = (int)v[Slot::edgeMs];
    return s;
}

WowSwitch::Setting WowSwitch::current() const
{
    Setting setting{};
    // A parameter that was not found leaves its slot at 0 here, and write skips it.
    for (size_t i = 0; i < setting.size(); ++i)
        if (auto* p = parameters[i])
            setting[i] = p->convertFrom0to1(p->getValue());
    return setting;
}

void WowSwitch::write(const Setting& setting) const
{
    for (size_t i = 0; i < setting.size(); ++i)
        if (auto* p = parameters[i])
            p->setValueNotifyingHost(
                p->convertTo0to1(p->getNormalisableRange().snapToLegalValue(setting[i])));
}

void WowSwitch::clicked()
{
    const bool on = button.getToggleState();
    // Already in that state: going on here would save WOW's own values over the user's.
    if (on == processor.wowActive.load())
        return;
    if (on)
    {
        // The save has to precede the write, which replaces the values being saved.
        processor.wowSavedValues.store(toSnapshot(current()));
        write(wowSetting());
    }
    else
        // What the processor holds, which a load may have replaced since WOW went on.
        write(fromSnapshot(processor.wowSavedValues.load()));
    processor.wowActive.store(on);
}
