#include "engine/input/InputFilters.h"

#include <algorithm>

namespace vrl::dsp
{
namespace
{
using Stages = std::array<BiquadState, 2>;

// The Butterworth Q of the second-order section that completes the 6 dB slope's unused stage.
constexpr double butterworthQ = 0.70710677;

template <int StageCount, bool Delta>
void runChannel(float* x, Stages& st, int length, const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    Stages s = st;
    for (int i = 0; i < length; ++i)
    {
        const double in = finiteOrZero(x[i]);
        double y = s[0].process(in, a);
        if constexpr (StageCount == 2)
            y = s[1].process(y, b);
        x[i] = static_cast<float>(Delta ? in - y : y);
    }
    st = s;
}

template <int StageCount, bool Delta>
void runChannels(const juce::dsp::AudioBlock<float>& block, std::vector<Stages>& states, int channels,
                 const BiquadCoefficients& a, const BiquadCoefficients& b)
{
    const int length = static_cast<int>(block.getNumSamples());
    for (int k = 0; k < channels; ++k)
        runChannel<StageCount, Delta>(block.getChannelPointer((size_t)k), states[(size_t)k], length, a, b);
}
} // namespace

void InputFilters::prepare(double rate, int channels)
{
    sampleRate = rate;
    numChannels = std::max(0, channels);
    for (Filter* f : {&highPass, &lowPass})
    {
        f->states.assign(static_cast<size_t>(numChannels), Stages{});
        f->lastFrequency = f->lastQ = -1.0f;
        f->lastSlope = -1;
    }
}

void InputFilters::reset()
{
    for (Filter* f : {&highPass, &lowPass})
        std::fill(f->states.begin(), f->states.end(), Stages{});
}

void InputFilters::redesign(Filter& filter, float frequencyHz, int slope, float q) const
{
    const auto shape = filter.highPass ? BiquadShape::highPass : BiquadShape::lowPass;
    const auto secondOrder = [&](double sectionQ)
    { return designBiquad(shape, frequencyHz, sectionQ, 0.0, sampleRate); };
    const auto firstOrder = [&]
    {
        return filter.highPass ? designFirstOrderHighPass(frequencyHz, sampleRate)
                               : designFirstOrderLowPass(frequencyHz, sampleRate);
    };

    if (slope <= InputSlope::db6)
    {
        filter.stageA = firstOrder();
        filter.stageB = secondOrder(butterworthQ);
    }
    else if (slope == InputSlope::db12)
    {
        // The second stage keeps its design and state for a return to 18 or 24 dB.
        filter.stageA = secondOrder(q);
    }
    else if (slope == InputSlope::db18)
    {
        filter.stageA = secondOrder(q);
        filter.stageB = firstOrder();
    }
    else
    {
        filter.stageA = secondOrder(q);
        filter.stageB = filter.stageA;
    }
}

void InputFilters::run(Filter& filter, const juce::dsp::AudioBlock<float>& block, int slope, bool delta) const
{
    const int channels = std::min(
        {static_cast<int>(block.getNumChannels()), numChannels, static_cast<int>(filter.states.size())});
    const bool twoStages = slope >= InputSlope::db18;
    if (twoStages)
        delta ? runChannels<2, true>(block, filter.states, channels, filter.stageA, filter.stageB)
              : runChannels<2, false>(block, filter.states, channels, filter.stageA, filter.stageB);
    else
        delta ? runChannels<1, true>(block, filter.states, channels, filter.stageA, filter.stageB)
              : runChannels<1, false>(block, filter.states, channels, filter.stageA, filter.stageB);
}

void InputFilters::process(const juce::dsp::AudioBlock<float>& block, const Settings& settings)
{
    const auto apply = [&](Filter& filter, const InputFilterSettings& s, float frequencyHz)
    {
        if (!s.enabled)
            return;
        if (frequencyHz != filter.lastFrequency || s.slope != filter.lastSlope || s.q != filter.lastQ)
        {
            filter.lastFrequency = frequencyHz;
            filter.lastSlope = s.slope;
            filter.lastQ = s.q;
            redesign(filter, frequencyHz, s.slope, s.q);
        }
        run(filter, block, s.slope, s.delta);
    };

    apply(highPass, settings.highPass, settings.highPass.frequencyHz);
    apply(lowPass, settings.lowPass,
          std::min(settings.lowPass.frequencyHz, static_cast<float>(0.49 * sampleRate)));
}
} // namespace vrl::dsp
