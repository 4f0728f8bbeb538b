/*
 * Runs the high-pass and then the low-pass over each channel in place, leaving out a disabled one.
 * For every block a filter settles which slope it may play, begins a crossfade if that slope is
 * new, and redesigns its sections only if a setting moved. It then renders the samples still
 * inside the crossfade with old and new sections side by side, and the rest with the current
 * sections alone. The crossfade has to begin before the redesign, because it saves the outgoing
 * coefficients. prepare sizes the per-channel states that the later calls work on.
 */
#include "engine/input/InputFilters.h"

#include <algorithm>

namespace vrl::dsp
{
namespace
{
using Stages = std::array<BiquadState, 2>;

bool hasSecondStage(int slope)
{
    return slope >= InputSlope::db18;
}

// The low-pass keeps its corner this far below the rate.
constexpr double lowPassCornerLimit = 0.49;

// The stage count and delta are template arguments, so the sample loop carries no run-time test
// for either. The states are worked on as a local copy and written back once at the end.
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

// The old slope and the new one side by side, mixed by the crossfade's weight.
void crossfadeChannel(float* x, Stages& next, Stages& last, int length, const BiquadCoefficients& a,
                      const BiquadCoefficients& b, bool nextTwo, const BiquadCoefficients& lastA,
                      const BiquadCoefficients& lastB, bool lastTwo, int position, int total, bool delta)
{
    // Both slopes read the same input sample, and each advances its own states, so the new slope's
    // filters are already running when the old one drops out.
    Stages n = next, l = last;
    const double step = 1.0 / total;
    for (int i = 0; i < length; ++i)
    {
        const double in = finiteOrZero(x[i]);
        double yNext = n[0].process(in, a);
        if (nextTwo)
            yNext = n[1].process(yNext, b);
        double yLast = l[0].process(in, lastA);
        if (lastTwo)
            yLast = l[1].process(yLast, lastB);
        // position carries the progress across blocks. With a total of 480 the first sample gets
        // 1/480 and the last, at position + i = 479, gets 480/480, so the fade ends fully on the
        // new slope.
        const double y = yLast + (yNext - yLast) * crossfadeWeight((position + i + 1) * step);
        x[i] = static_cast<float>(delta ? in - y : y);
    }
    next = n;
    last = l;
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
    crossfadeSamples = crossfadeLength(rate);
    for (Filter* f : {&highPass, &lowPass})
    {
        f->states.assign(static_cast<size_t>(numChannels), Stages{});
        f->crossfade.states.assign(static_cast<size_t>(numChannels), Stages{});
        f->crossfade.remaining = 0;
        // No real setting equals -1, so the first block after this designs the sections; the slope
        // of -1 also keeps that block from starting a crossfade.
        f->lastFrequency = f->lastQ = -1.0f;
        f->lastSlope = -1;
    }
}

void InputFilters::reset()
{
    for (Filter* f : {&highPass, &lowPass})
    {
        std::fill(f->states.begin(), f->states.end(), Stages{});
        // The fading states need no clearing: they are read only while samples remain, and
        // beginCrossfade overwrites them first.
        f->crossfade.remaining = 0;
        // Silent states belong to any design: the next one takes over without a crossfade.
        f->lastSlope = -1;
    }
}

InputFilters::Design InputFilters::design(bool highPass, float frequencyHz, int slope, float q, double rate)
{
    // At 32 kHz a 20 kHz corner becomes 15680 Hz; at 44.1 kHz the limit is 21609 Hz and 20 kHz
    // passes unchanged.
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
    // 24 dB plays the same second-order section twice; 18 dB follows it with a first-order section
    // at the same corner, which q does not affect.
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

void InputFilters::beginCrossfade(Filter& filter, int slope) const
{
    auto& fade = filter.crossfade;
    // These are still the old slope's coefficients, as process calls redesign only after this.
    fade.stageA = filter.stageA;
    fade.stageB = filter.stageB;
    fade.slope = filter.lastSlope;
    fade.position = 0;
    fade.remaining = crossfadeSamples;
    // Stage A is the same second-order section at 12, 18 and 24 dB; every other stage is new.
    const bool keepsFirst = filter.lastSlope != InputSlope::db6 && slope != InputSlope::db6;
    // The old states are copied out before any reset, so the outgoing slope plays on unbroken.
    // From 12 to 24 dB stage A keeps its state and stage B starts silent; from 6 to 18 dB both
    // start silent.
    for (size_t k = 0; k < filter.states.size() && k < fade.states.size(); ++k)
    {
        fade.states[k] = filter.states[k];
        if (!keepsFirst)
            filter.states[k][0].reset();
        filter.states[k][1].reset();
    }
}

void InputFilters::run(Filter& filter, const juce::dsp::AudioBlock<float>& block, int slope, bool delta) const
{
    // A block with more channels than were prepared has its extra channels left untouched.
    const int channels = std::min(
        {static_cast<int>(block.getNumChannels()), numChannels, static_cast<int>(filter.states.size())});
    const int n = static_cast<int>(block.getNumSamples());
    auto& fade = filter.crossfade;
    for (int k = 0; k < channels; ++k)
    {
        clearIfRunaway(filter.states[(size_t)k]);
        if (fade.remaining > 0)
            clearIfRunaway(fade.states[(size_t)k]);
    }

    int start = 0;
    if (fade.remaining > 0 && fade.states.size() >= (size_t)channels)
    {
        // A crossfade may end inside a block: with 100 samples remaining and a block of 256, the
        // first 100 are mixed and the other 156 go to the plain path below.
        start = std::min(n, fade.remaining);
        for (int k = 0; k < channels; ++k)
            crossfadeChannel(block.getChannelPointer((size_t)k), filter.states[(size_t)k],
                             fade.states[(size_t)k], start, filter.stageA, filter.stageB,
                             hasSecondStage(slope), fade.stageA, fade.stageB, hasSecondStage(fade.slope),
                             fade.position, crossfadeSamples, delta);
        fade.position += start;
        fade.remaining -= start;
    }
    if (start >= n)
        return;

    // Starts where the crossfade stopped; the new slope's states have already advanced through
    // those samples, so the join is continuous.
    const auto rest = block.getSubBlock((size_t)start);
    if (hasSecondStage(slope))
        delta ? runChannels<2, true>(rest, filter.states, channels, filter.stageA, filter.stageB)
              : runChannels<2, false>(rest, filter.states, channels, filter.stageA, filter.stageB);
    else
        delta ? runChannels<1, true>(rest, filter.states, channels, filter.stageA, filter.stageB)
              : runChannels<1, false>(rest, filter.states, channels, filter.stageA, filter.stageB);
}

void InputFilters::process(const juce::dsp::AudioBlock<float>& block, const Settings& settings)
{
    const auto apply = [&](Filter& filter, const InputFilterSettings& s, float frequencyHz)
    {
        // Returns before touching states, remembered settings or crossfade, so a fade interrupted
        // by switching off resumes where it stood.
        if (!s.enabled)
            return;
        int slope = std::clamp(s.slope, InputSlope::db6, InputSlope::db24);
        if (filter.lastSlope >= 0 && slope != filter.lastSlope)
        {
            // Keeping the old value leaves lastSlope unchanged, so the request is compared again
            // on each block and starts its own crossfade once none remains. Frequency and q
            // changes still apply meanwhile, but only to the incoming sections.
            if (filter.crossfade.remaining > 0)
                slope = filter.lastSlope;
            else
                beginCrossfade(filter, slope);
        }
        if (frequencyHz != filter.lastFrequency || slope != filter.lastSlope || s.q != filter.lastQ)
        {
            filter.lastFrequency = frequencyHz;
            filter.lastSlope = slope;
            filter.lastQ = s.q;
            redesign(filter, frequencyHz, slope, s.q);
        }
        run(filter, block, slope, s.delta);
    };

    apply(highPass, settings.highPass, settings.highPass.frequencyHz);
    apply(lowPass, settings.lowPass, settings.lowPass.frequencyHz);
}
} // namespace vrl::dsp
