#include "engine/input/InputFilters.h"

#include <algorithm>

namespace vrl::dsp
{
namespace
{
using Stages = std::array<BiquadState, 2>;

// The low-pass keeps its corner this far below the rate.
constexpr double lowPassCornerLimit = 0.49;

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

InputFilters::Design InputFilters::design(bool highPass, float frequencyHz, int slope, float q, double rate)
{
    const float corner =
        highPass ? frequencyHz : std::min(frequencyHz, static_cast<float>(lowPassCornerLimit * rate));
    const auto shape = highPass ? BiquadShape::highPass : BiquadShape::lowPass;
    const auto secondOrder = [&] { return designBiquad(shape, corner, q, 0.0, rate); };
    const auto firstOrder = [&]
    { return highPass ? designFirstOrderHighPass(corner, rate) : designFirstOrderLowPass(corner, rate); };

    if (slope <= InputSlope::db6)
        return {firstOrder(), {}, false};
    if (slope == InputSlope::db12)
        return {secondOrder(), {}, false};
    const auto first = secondOrder();
    return {first, slope == InputSlope::db18 ? firstOrder() : first, true};
}

void InputFilters::redesign(Filter& filter, float frequencyHz, int slope, float q) const
{
    const auto d = design(filter.highPass, frequencyHz, slope, q, sampleRate);
    filter.stageA = d.first;
    // A single-section slope leaves the second stage's design and state for a return to 18 or 24 dB.
    if (d.twoSections)
        filter.stageB = d.second;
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
    apply(lowPass, settings.lowPass, settings.lowPass.frequencyHz);
}
} // namespace vrl::dsp
