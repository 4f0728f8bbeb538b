/*
 * Checks how the processor adds and removes bands by comparing snapshots of its parameters taken
 * before and after one call. Active bands fill the slots from 0 without gaps and
 * ParamIds::activeBands holds their number, so adding opens the slot at that index and removing
 * shifts the later slots down. Set-up goes through the same parameters that the tests read back.
 * The host listener is attached only around the call under test, so the indexes it gathers don't
 * include the set-up's own notifications.
 */
#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace
{
// Throws on an unknown id, so a mistyped one fails the test with its name instead of dereferencing
// null.
juce::RangedAudioParameter& parameter(VorelundAudioProcessor& processor, const juce::String& id)
{
    auto* found = processor.apvts.getParameter(id);
    if (found == nullptr)
        throw std::runtime_error(("no parameter " + id).toStdString());
    return *found;
}

float plainValue(VorelundAudioProcessor& processor, const juce::String& id)
{
    auto& p = parameter(processor, id);
    return p.convertFrom0to1(p.getValue());
}

void setPlainValue(VorelundAudioProcessor& processor, const juce::String& id, float value)
{
    auto& p = parameter(processor, id);
    p.setValueNotifyingHost(p.convertTo0to1(value));
}

// Active bands 0 to n - 1 with the given routings.
void activateBands(VorelundAudioProcessor& processor, const std::vector<int>& routings)
{
    for (size_t band = 0; band < routings.size(); ++band)
        setPlainValue(processor, bandRoutingId((int)band), (float)routings[band]);
    setPlainValue(processor, ParamIds::activeBands, (float)routings.size());
}

// Takes the front by value and appends to that copy: repeated(2, 20, {0, 1}) gives 0, 1 and then
// twenty 2s, 22 entries in all.
std::vector<int> repeated(int routing, int count, std::vector<int> front = {})
{
    front.insert(front.end(), (size_t)count, routing);
    return front;
}

// Keeps the normalised values as they are stored, without converting them to plain units, so that
// snapshots can be compared exactly.
std::map<juce::String, float> allValues(VorelundAudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            values[ranged->getParameterID()] = ranged->getValue();
    return values;
}

// Every parameter whose value differs between the two snapshots.
std::set<juce::String> changedIds(const std::map<juce::String, float>& before,
                                  const std::map<juce::String, float>& after)
{
    // Both snapshots must come from processors with the same parameters, because at() throws for
    // an id that the first one lacks.
    std::set<juce::String> changed;
    for (const auto& [id, value] : after)
        if (before.at(id) != value)
            changed.insert(id);
    return changed;
}

struct HostNotifications : juce::AudioProcessorListener
{
    // Being a set, it records that a parameter was reported, not how often.
    std::set<int> indexes;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        indexes.insert(index);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Switches and choices have only a few positions, so the small steps used for continuous
// parameters could leave neighbouring bands alike: a switch is off at 0.02 and at 0.06.
bool isDiscrete(const juce::RangedAudioParameter& p)
{
    return dynamic_cast<const juce::AudioParameterBool*>(&p) != nullptr ||
           dynamic_cast<const juce::AudioParameterChoice*>(&p) != nullptr;
}

// Gives every band a value of its own in each of its parameters; switches and choices alternate, so
// neighbouring bands always differ.
void giveEveryBandItsOwnValues(VorelundAudioProcessor& processor)
{
    for (int band = 0; band < VorelundAudioProcessor::numBands; ++band)
        for (size_t k = 0; k < bandParamIdBuilders.size(); ++k)
        {
            auto& p = parameter(processor, bandParamIdBuilders[k](band));
            // Band 3 with builder 5 gets 0.02 + 0.12 + 0.005 = 0.145, and band 21 starts at 0.86,
            // still within the range of 0 to 1. The step between bands makes a value that moved to
            // another slot recognisable.
            p.setValueNotifyingHost(isDiscrete(p) ? (float)(band % 2)
                                                  : 0.02f + 0.04f * (float)band + 0.001f * (float)k);
        }
}
} // namespace

TEST(BandEditing, AddActivatesTheNextSlotInTheRequestedZoneUnlessFull)
{
    struct Case
    {
        const char* name;
        std::vector<int> routings;
        int slotRouting;
        bool slotEnabled;
        int request;
        bool added;
        int expectedRouting;
    };
    // Six bands fill zone 0 or zone 2 and seven fill zone 1, each counted separately. In the first
    // case zone 1 holds a single band, so the refusal comes from the 22 slots being used up.
    // Requests outside 0 to 2, such as 5 and -1, are counted against zone 1 and stored as 1.
    const Case cases[] = {
        {"all 22 slots in use", repeated(2, 20, {0, 1}), 1, true, 1, false, 1},
        {"pre-EQ zone full", repeated(0, 6), 1, true, 0, false, 1},
        {"main zone beside a full pre-EQ zone", repeated(0, 6), 1, true, 1, true, 1},
        {"post-EQ zone full", repeated(2, 6, {1}), 1, true, 2, false, 1},
        {"main zone full", repeated(1, 7), 1, true, 1, false, 1},
        {"post-EQ beside a full main zone", repeated(1, 7), 1, true, 2, true, 2},
        {"post-EQ into a main slot switched off", {1, 1, 1, 1}, 1, false, 2, true, 2},
        {"pre-EQ", {1, 1}, 1, true, 0, true, 0},
        {"main into a slot left in the post-EQ zone", {1, 1, 1}, 2, true, 1, true, 1},
        {"unknown zone counts and lands as main", repeated(2, 6), 0, true, 5, true, 1},
        {"negative zone counts and lands as main", repeated(0, 6), 2, true, -1, true, 1},
        {"unknown zone refused when main is full", repeated(1, 7), 1, true, 5, false, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VorelundAudioProcessor processor;
        activateBands(processor, c.routings);
        // Slots count from 0, so the number of active bands is also the index of the slot that
        // addBand opens. That slot is given a leftover routing and switch state first, which the
        // call has to overwrite; with all slots in use there is none to prepare.
        const int slot = (int)c.routings.size();
        if (slot < VorelundAudioProcessor::numBands)
        {
            setPlainValue(processor, bandRoutingId(slot), (float)c.slotRouting);
            setPlainValue(processor, bandEnabledId(slot), c.slotEnabled ? 1.0f : 0.0f);
        }
        const auto before = allValues(processor);
        HostNotifications host;
        processor.addListener(&host);

        processor.addBand(c.request);

        processor.removeListener(&host);
        const auto changed = changedIds(before, allValues(processor));
        if (!c.added)
        {
            // A refused request must not even touch the inactive slot, so its leftover routing and
            // switch state stay.
            EXPECT_TRUE(changed.empty());
            EXPECT_FLOAT_EQ(plainValue(processor, ParamIds::activeBands), (float)slot);
            continue;
        }
        EXPECT_FLOAT_EQ(plainValue(processor, ParamIds::activeBands), (float)(slot + 1));
        EXPECT_FLOAT_EQ(plainValue(processor, bandRoutingId(slot)), (float)c.expectedRouting);
        EXPECT_FLOAT_EQ(plainValue(processor, bandEnabledId(slot)), 1.0f);
        // This is an upper limit on the changes, not a list of required ones: a slot already on
        // and in the right zone changes only the count. Frequency, gain and the like keep what the
        // slot held.
        const std::set<juce::String> mayChange{ParamIds::activeBands, bandRoutingId(slot),
                                               bandEnabledId(slot)};
        for (const auto& id : changed)
            EXPECT_TRUE(mayChange.count(id) == 1) << id;
        EXPECT_EQ(host.indexes.count(parameter(processor, ParamIds::activeBands).getParameterIndex()), 1u);
    }
}

TEST(BandEditing, RemoveMovesEveryLaterBandDownOneSlot)
{
    struct Case
    {
        int activeBands;
        int index;
        int expectedBands;
    };
    const Case cases[] = {
        {4, 1, 3},   // bands 2 and 3 move to slots 1 and 2
        {4, 3, 3},   // the last band: nothing moves
        {4, 7, 3},   // out of range: only the count drops
        {4, -1, 3},  // out of range: only the count drops
        {1, 0, 1},   // the last band stays
        {22, 0, 21}, // every band moves
        {9, 5, 8},
    };
    constexpr int numBands = VorelundAudioProcessor::numBands;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.activeBands) + " bands, remove " + juce::String(c.index));
        VorelundAudioProcessor processor;
        // Neighbouring bands must differ in every parameter; otherwise a value that failed to move
        // could pass as one that did.
        giveEveryBandItsOwnValues(processor);
        setPlainValue(processor, ParamIds::activeBands, (float)c.activeBands);
        const auto before = allValues(processor);
        HostNotifications host;
        processor.addListener(&host);

        processor.removeBand(c.index);

        processor.removeListener(&host);
        const auto after = allValues(processor);
        EXPECT_FLOAT_EQ(plainValue(processor, ParamIds::activeBands), (float)c.expectedBands);
        // Values move only when at least two bands are active and the index names one of them.
        // With {1, 0, 1} the index is valid, but the single band stays and so do its values.
        const bool shifts = c.activeBands >= 2 && c.index >= 0 && c.index < c.activeBands;
        for (int slot = 0; slot < numBands; ++slot)
        {
            // With 9 bands and index 5, slots 5, 6 and 7 take the values of 6, 7 and 8. Slot 8
            // keeps its own and merely drops out of the count, as do the slots beyond it.
            const bool takesNext = shifts && slot >= c.index && slot < c.activeBands - 1;
            for (const auto buildId : bandParamIdBuilders)
            {
                const auto id = buildId(slot);
                // The expected value comes from the snapshot before the call, so a removal that
                // shifted in the wrong order and spread one band over several slots would fail.
                const auto expected = takesNext ? before.at(buildId(slot + 1)) : before.at(id);
                EXPECT_EQ(after.at(id), expected) << id;
                if (takesNext)
                {
                    // The host has to hear of each moved parameter, or its own view of the values
                    // would go stale.
                    EXPECT_EQ(host.indexes.count(parameter(processor, id).getParameterIndex()), 1u) << id;
                }
            }
        }
        for (const auto& id : changedIds(before, after))
            EXPECT_TRUE(id.startsWith("band") || id == ParamIds::activeBands) << id;
    }
}

// A band added after a removal comes back with the values the removal left in its slot.
TEST(BandEditing, AddAfterRemoveReopensTheVacatedSlotWithItsValues)
{
    VorelundAudioProcessor processor;
    // Removing band 1 moves routing 0 from slot 2 to slot 1 and the 4321 Hz from slot 3 to slot 2.
    // Slot 3 keeps its copy of that frequency while inactive.
    activateBands(processor, {1, 1, 0, 1});
    setPlainValue(processor, bandFreqId(3), 4321.0f);
    processor.removeBand(1);
    EXPECT_FLOAT_EQ(plainValue(processor, bandFreqId(2)), 4321.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, bandRoutingId(1)), 0.0f);

    // Three bands are active now, so this reopens slot 3. Only its routing is replaced, by 2; the
    // 4321 Hz left there comes back, and slot 2 has the same frequency.
    processor.addBand(2);
    EXPECT_FLOAT_EQ(plainValue(processor, ParamIds::activeBands), 4.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, bandFreqId(3)), 4321.0f);
    EXPECT_FLOAT_EQ(plainValue(processor, bandRoutingId(3)), 2.0f);
}
