// What a host reads back after the processor replaces its whole state: every parameter's normalised
// value must be the one the new state gives, whatever number the host had set before.
#include "StateFixtures.h"

#include "core/PluginProcessor.h"
#include "core/StateTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int vocalChainProgram = 8;
constexpr int vocalChainPreset = 7;

// The host's side of the parameters: the last normalised value it was told of each, by index. A
// VST3 host reads these; after its own state restore it reads every parameter's value afresh.
struct HostView final : juce::AudioProcessorListener
{
    explicit HostView(VorelundAudioProcessor& p)
        : processor(p), values((size_t)p.getParameters().size(), -1.0f)
    {
        processor.addListener(this);
    }
    ~HostView() override { processor.removeListener(this); }

    // As the validator does: every parameter to a random normalised value, unsnapped.
    void setEveryParameterAtRandom(juce::Random& random)
    {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost(random.nextFloat());
    }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        values[(size_t)index] = value;
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    VorelundAudioProcessor& processor;
    std::vector<float> values;
};

// Steady blocks at levelDb through the processor, so that a calibration measures something.
void play(VorelundAudioProcessor& processor, float levelDb, double seconds)
{
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    const float a = std::pow(10.0f, levelDb / 20.0f);
    for (int k = 0; k < (int)(seconds * rate / blockSize); ++k)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample(c, i, (i % 2 == 0) ? a : -a);
        processor.processBlock(block, midi);
    }
}

struct Route
{
    const char* name;
    // Replaces the whole state; calls `hostSets` at the moment the host's random values come in.
    std::function<void(VorelundAudioProcessor&, const std::function<void()>& hostSets)> run;
};
} // namespace

TEST(HostValues, AfterAWholeStateChangeTheHostReadsTheValuesOfTheNewState)
{
    VorelundAudioProcessor source;
    source.setCurrentProgram(3);
    statefixtures::setPlain(source, "auto_gain", 1.0f);
    statefixtures::setPlain(source, "mlim_on", 1.0f);
    juce::MemoryBlock blob;
    source.getStateInformation(blob);

    const Route routes[] = {
        {"state restore",
         [&](VorelundAudioProcessor& p, const auto& hostSets)
         {
             hostSets();
             p.setStateInformation(blob.getData(), (int)blob.getSize());
         }},
        {"preset",
         [](VorelundAudioProcessor& p, const auto& hostSets)
         {
             hostSets();
             p.setCurrentProgram(5);
         }},
        {"A/B recall",
         [](VorelundAudioProcessor& p, const auto& hostSets)
         {
             p.setCurrentProgram(2);
             p.storeABSlot(0);
             hostSets();
             p.recallABSlot(0);
         }},
        {"calibration cancelled",
         [](VorelundAudioProcessor& p, const auto& hostSets)
         {
             p.setCurrentProgram(vocalChainProgram);
             p.startCalibration(vocalChainPreset);
             hostSets();
             p.cancelCalibration();
         }},
        {"calibration finished",
         [](VorelundAudioProcessor& p, const auto& hostSets)
         {
             p.setCurrentProgram(vocalChainProgram);
             p.startCalibration(vocalChainPreset);
             play(p, -40.0f, 1.0); // 13.7 dB below the preset's target: the thresholds move
             hostSets();
             p.finishCalibration();
         }},
    };

    for (const auto& route : routes)
        for (const int seed : {1, 2})
        {
            SCOPED_TRACE(testing::Message() << route.name << ", seed " << seed);
            VorelundAudioProcessor processor;
            processor.prepareToPlay(rate, blockSize);
            HostView host(processor);
            juce::Random random(seed);
            route.run(processor, [&] { host.setEveryParameterAtRandom(random); });

            const auto state = processor.apvts.copyState();
            int toggles = 0, others = 0;
            juce::StringArray wrong;
            const auto& parameters = processor.getParameters();
            for (int i = 0; i < parameters.size(); ++i)
            {
                auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
                ASSERT_NE(parameter, nullptr);
                ASSERT_TRUE(hasParam(state, parameter->paramID)) << parameter->paramID;
                const float given = parameter->convertTo0to1(getParamValue(state, parameter->paramID, 0.0f));
                const float held = parameter->getValue(), told = host.values[(size_t)i];
                if (std::abs(held - given) <= 1.0e-6f && std::abs(told - given) <= 1.0e-6f)
                    continue;
                ++(parameter->isBoolean() ? toggles : others);
                if (wrong.size() < 5)
                    wrong.add(parameter->paramID + ": state " + juce::String(given, 6) + ", parameter " +
                              juce::String(held, 6) + ", host " + juce::String(told, 6));
            }
            EXPECT_EQ(toggles + others, 0)
                << toggles << " toggles and " << others << " others differ, first:\n"
                << wrong.joinIntoString("\n");
            if (route.name == std::string("state restore"))
            {
                EXPECT_EQ(statefixtures::plainDifferences(statefixtures::plainValues(source),
                                                          statefixtures::plainValues(processor)),
                          "");
            }
        }
}

namespace
{
// Each PARAM value of the live tree and of the saved state that differs from its parameter's plain
// value, and each one of a slot (kept or saved) that its parameter could not hold, as
// "where id: stored, held".
juce::StringArray storedValuesOffTheirParameters(VorelundAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    const auto saved = juce::ValueTree::fromXml(
        *juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize()));
    struct Tree
    {
        juce::String where;
        juce::ValueTree tree;
        bool live;
    };
    std::vector<Tree> trees{{"live", processor.apvts.copyState(), true},
                            {"slot A", processor.abSlots[0], false},
                            {"slot B", processor.abSlots[1], false},
                            {"saved", saved, true}};
    for (const auto& child : saved)
        if (child.hasProperty("abSlotIndex"))
            trees.push_back({"saved slot " + child["abSlotIndex"].toString(), child, false});

    juce::StringArray wrong;
    for (const auto& [where, tree, live] : trees)
        for (const auto& child : tree)
        {
            const auto* parameter = processor.apvts.getParameter(child["id"].toString());
            if (parameter == nullptr)
                continue;
            const auto stored = (double)child["value"];
            const auto held = (double)parameter->convertFrom0to1(
                live ? parameter->getValue() : parameter->convertTo0to1((float)stored));
            if (std::abs(stored - held) > 1.0e-6 * std::max(1.0, std::abs(held)))
                wrong.add(where + " " + parameter->paramID + ": " + juce::String(stored) + ", " +
                          juce::String(held));
        }
    return wrong;
}

std::string firstFew(const juce::StringArray& lines)
{
    juce::StringArray few(lines);
    few.removeRange(5, few.size());
    return few.joinIntoString("\n").toStdString();
}
} // namespace

// A tree value that leaves its parameter where it was is never rewritten by the framework, so a
// preset's value outside the range (VOCAL CHAIN's compressor threshold -20, range 0 to 48) stayed in
// the saved state although the parameter, the host and the compressor had 0.
TEST(HostValues, EveryStoredValueIsItsParametersPlainValue)
{
    // Each preset into a default instance, into one the host has set at random, and over each other
    // preset, whose values it may leave where they are.
    for (int preset = 0; preset < 8; ++preset)
        for (const int seed : {0, 1, 2})
        {
            SCOPED_TRACE(testing::Message() << "preset " << preset << ", start " << seed);
            VorelundAudioProcessor processor;
            processor.prepareToPlay(rate, blockSize);
            juce::Random random(seed);
            if (seed == 1)
                HostView(processor).setEveryParameterAtRandom(random);
            const int firstPreset = seed == 2 ? 0 : preset;
            for (int previous = firstPreset; previous <= preset; ++previous)
            {
                processor.setCurrentProgram(previous + 1);
                processor.setCurrentProgram(preset + 1);
                const auto wrong = storedValuesOffTheirParameters(processor);
                EXPECT_TRUE(wrong.isEmpty())
                    << "after preset " << previous << ": " << wrong.size() << " off, first:\n"
                    << firstFew(wrong);
            }
        }

    // A project saved by a version that kept such values still loads, its values clamped, in the
    // live state and in its slots; recalling a slot, finishing a calibration and taking the
    // assistant's proposal keep them so.
    VorelundAudioProcessor source;
    source.prepareToPlay(rate, blockSize);
    source.storeABSlot(1);
    juce::MemoryBlock blob;
    source.getStateInformation(blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
    ASSERT_NE(xml, nullptr);
    const std::pair<const char*, double> outOfRange[] = {
        {"mcomp_thr", -20.0}, {"analyzer_range", 77.0}, {"output_gain", 40.0}, {"band0_type", 9.0}};
    for (auto* element : {xml.get(), xml->getChildByAttribute("abSlotIndex", "1")})
    {
        ASSERT_NE(element, nullptr);
        for (const auto& [id, value] : outOfRange)
            if (auto* entry = element->getChildByAttribute("id", id))
                entry->setAttribute("value", value);
    }
    juce::MemoryBlock oldBlob;
    juce::AudioProcessor::copyXmlToBinary(*xml, oldBlob);

    struct Route
    {
        const char* name;
        std::function<void(VorelundAudioProcessor&)> run;
    };
    const Route routes[] = {
        {"old state restored",
         [&](auto& p) { p.setStateInformation(oldBlob.getData(), (int)oldBlob.getSize()); }},
        {"its slot recalled",
         [&](auto& p)
         {
             p.setStateInformation(oldBlob.getData(), (int)oldBlob.getSize());
             p.recallABSlot(1);
         }},
        {"calibration finished",
         [](auto& p)
         {
             p.setCurrentProgram(vocalChainProgram);
             p.startCalibration(vocalChainPreset);
             play(p, -20.0f, 1.0); // louder than the target: the compressor's depth would go below 0
             p.finishCalibration();
             play(p, -20.0f, 1.5);
             p.finishToneMatch();
         }},
        {"assistant's proposal",
         [](auto& p)
         {
             p.storeABSlot(0);
             p.applyAssistantOutcome({{"mcomp_thr", -20.0f}, {"analyzer_range", 77.0f}, {"mlim_on", 0.4f}}, 2,
                                     3.0f);
         }},
    };
    for (const auto& route : routes)
    {
        SCOPED_TRACE(route.name);
        VorelundAudioProcessor processor;
        processor.prepareToPlay(rate, blockSize);
        route.run(processor);
        const auto wrong = storedValuesOffTheirParameters(processor);
        EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " off, first:\n" << firstFew(wrong);
    }
}
