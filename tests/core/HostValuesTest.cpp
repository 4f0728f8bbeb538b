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
