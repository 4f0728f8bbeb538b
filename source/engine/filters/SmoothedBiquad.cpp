/*
 * Filters audio through a cascade of identical biquad sections while their frequency, gain and Q
 * glide toward targets. Both processing entry points go through run, which repairs runaway states,
 * starts a crossfade if another design is wanted, then cuts the block at the control updates:
 * controlUpdate moves the values and redesigns, filterChunk filters up to the next update.
 * controlCounter carries the position across blocks, and skipSamples has to advance it by the same
 * arithmetic. prepare comes first, since it sizes the states that run works on.
 */
#include "engine/filters/SmoothedBiquad.h"

#include <algorithm>
#include <cmath>

using vrl::dsp::BiquadCoefficients;
using vrl::dsp::BiquadState;

namespace
{
using SectionStates = std::array<BiquadState, SmoothedBiquad::maxSections>;

float smoothingCoefficient(float ms, double sampleRate)
{
    return static_cast<float>(1.0 - std::exp(-(16.0 / sampleRate) / (static_cast<double>(ms) * 0.001)));
}

// Two channels run in the same loop so that their independent recursions overlap.
template <int Sections>
void filterPair(float* x0, float* x1, SectionStates& st0, SectionStates& st1, int length,
                const BiquadCoefficients& c)
{
    SectionStates a = st0, b = st1;
    for (int i = 0; i < length; ++i)
    {
        // A NaN or infinity would stay in the recursion and spoil the output after it, so it
        // enters as zero.
        double y0 = vrl::dsp::finiteOrZero(x0[i]);
        double y1 = vrl::dsp::finiteOrZero(x1[i]);
        for (int s = 0; s < Sections; ++s)
        {
            y0 = a[(size_t)s].process(y0, c);
            y1 = b[(size_t)s].process(y1, c);
        }
        x0[i] = static_cast<float>(y0);
        x1[i] = static_cast<float>(y1);
    }
    // Written back so that the next chunk of the same block, or the next block, carries on where
    // this one ended.
    st0 = a;
    st1 = b;
}

template <int Sections> void filterOne(float* x, SectionStates& st, int length, const BiquadCoefficients& c)
{
    SectionStates a = st;
    for (int i = 0; i < length; ++i)
    {
        double y = vrl::dsp::finiteOrZero(x[i]);
        for (int s = 0; s < Sections; ++s)
            y = a[(size_t)s].process(y, c);
        x[i] = static_cast<float>(y);
    }
    st = a;
}

// Pairs the channels and leaves an odd last one to filterOne: 5 channels run as 0-1 and 2-3, then
// 4 alone.
template <int Sections>
void filterChannels(const juce::dsp::AudioBlock<float>& block, std::vector<SectionStates>& states,
                    int channels, int start, int length, const BiquadCoefficients& c)
{
    int k = 0;
    for (; k + 1 < channels; k += 2)
        filterPair<Sections>(block.getChannelPointer((size_t)k) + start,
                             block.getChannelPointer((size_t)k + 1) + start, states[(size_t)k],
                             states[(size_t)k + 1], length, c);
    if (k < channels)
        filterOne<Sections>(block.getChannelPointer((size_t)k) + start, states[(size_t)k], length, c);
}

// One glide step; a value within `tolerance` of its target, or one that float steps can no longer
// move, lands on it, so a settled filter stops redesigning. A non-finite target is ignored and a non-finite
// current value restarts at the target.
float glide(float current, float target, float s, float tolerance)
{
    if (!std::isfinite(target))
        return std::isfinite(current) ? current : 0.0f;
    if (!std::isfinite(current))
        return target;
    // From 0 to 6 dB with s at 0.022, the first step goes to 0.132, and later ones cover the same
    // share of what is left. Such steps get shorter and shorter, so the landing test is needed for
    // the exact comparisons in isSettled.
    const float next = current + (target - current) * s;
    return next == current || std::fabs(target - next) <= tolerance ? target : next;
}
} // namespace

void SmoothedBiquad::prepare(const juce::dsp::ProcessSpec& spec)
{
    // The rate goes first: the crossfade length, the glide coefficient and the design made by
    // snapToTargets are computed from it.
    sampleRate = spec.sampleRate;
    numChannels = static_cast<int>(spec.numChannels);
    states.assign(spec.numChannels, SectionStates{});
    crossfade.states.assign(spec.numChannels, SectionStates{});
    crossfade.remaining = 0;
    crossfade.length = vrl::dsp::crossfadeLength(sampleRate);
    smoothingCoeff = smoothingCoefficient(smoothingMs, sampleRate);
    snapToTargets();
    controlCounter = 0;
}

void SmoothedBiquad::setSmoothingTime(float ms)
{
    // NaN fails the comparison and becomes 0.1 ms.
    smoothingMs = ms > 0.1f ? std::min(ms, 500.0f) : 0.1f;
    smoothingCoeff = smoothingCoefficient(smoothingMs, sampleRate);
}

void SmoothedBiquad::snapToTargets()
{
    frequency = targetFrequency;
    gainDb = targetGainDb;
    gainOffsetDb = targetGainOffsetDb;
    q = targetQ;
    updateCoefficients();
}

SmoothedBiquad::Structure SmoothedBiquad::wantedStructure() const noexcept
{
    // The clamp keeps a directly written numSections within the fixed-size state arrays: 0 acts as
    // 1 and 9 as 4.
    return {type, std::clamp(numSections, 1, maxSections)};
}

void SmoothedBiquad::updateCoefficients()
{
    const Structure next = wantedStructure();
    // A mere move of frequency, gain or Q keeps the states, so the sound carries on, and leaves a
    // running crossfade alone.
    if (!(next == playing))
    {
        playing = next;
        std::fill(states.begin(), states.end(), SectionStates{});
        crossfade.remaining = 0;
    }
    design();
}

void SmoothedBiquad::design()
{
    // The two gains glide separately and meet here: 3 dB with an offset of -5 dB is designed as -2
    // dB.
    const float totalGainDb = gainDb + gainOffsetDb;
    const int shape = playing.type;
    BiquadCoefficients c;
    if (shape >= 0 && shape <= (int)vrl::dsp::BiquadShape::bandPass)
        c = vrl::dsp::designBiquad(static_cast<vrl::dsp::BiquadShape>(shape), frequency, q, totalGainDb,
                                   sampleRate);
    b0 = c.b0;
    b1 = c.b1;
    b2 = c.b2;
    a1 = c.a1;
    a2 = c.a2;
    // Kept for the comparisons in controlUpdate and isSettled. A further design input has to be
    // added here and in both of those, or its changes would go unnoticed.
    designed = {shape, sampleRate, frequency, totalGainDb, q};
}

// Silences the audio memory but leaves the glide, the targets and the coefficients where they are.
// A crossfade ends with the new design playing alone.
void SmoothedBiquad::reset()
{
    std::fill(states.begin(), states.end(), SectionStates{});
    std::fill(crossfade.states.begin(), crossfade.states.end(), SectionStates{});
    crossfade.remaining = 0;
    controlCounter = 0;
}

void SmoothedBiquad::clearRunawayStates() noexcept
{
    for (auto& channel : states)
        vrl::dsp::clearIfRunaway(channel);
    // Outside a crossfade these states are not read, and beginCrossfade overwrites them before the
    // next one.
    if (crossfade.remaining > 0)
        for (auto& channel : crossfade.states)
            vrl::dsp::clearIfRunaway(channel);
}

// The order matters: the old coefficients, section count and states are copied out before playing
// changes and design overwrites b0 to a2.
void SmoothedBiquad::beginCrossfade(const Structure& next)
{
    crossfade.coefficients = coefficients();
    crossfade.sections = playing.sections;
    const size_t channels = std::min(states.size(), crossfade.states.size());
    for (size_t k = 0; k < channels; ++k)
        crossfade.states[k] = states[k];
    std::fill(states.begin(), states.end(), SectionStates{});
    crossfade.position = 0;
    crossfade.remaining = channels > 0 ? crossfade.length : 0;
    playing = next;
    design();
}

bool SmoothedBiquad::isSettled() const noexcept
{
    // Exact comparison works because the glides land on the target itself. A NaN target equals
    // nothing, so the filter then does not count as settled.
    return crossfade.remaining == 0 && playing == wantedStructure() && frequency == targetFrequency &&
           gainDb == targetGainDb && gainOffsetDb == targetGainOffsetDb && q == targetQ &&
           designed.type == type && designed.sampleRate == sampleRate && designed.frequency == frequency &&
           designed.gainDb == gainDb + gainOffsetDb && designed.q == q;
}

// Steps like run, without the updates. From a count of 4, skipping 30 samples takes 11, 16 and 3
// and leaves the count at 2.
void SmoothedBiquad::skipSamples(int n) noexcept
{
    for (int i = 0; i < n;)
    {
        int length;
        if (controlCounter >= controlInterval - 1)
        {
            length = std::min(controlInterval, n - i);
            controlCounter = length - 1;
        }
        else
        {
            length = std::min(controlInterval - 1 - std::max(controlCounter, 0), n - i);
            controlCounter = std::max(controlCounter, 0) + length;
        }
        i += length;
    }
}

void SmoothedBiquad::process(const juce::dsp::ProcessContextReplacing<float>& context)
{
    run(context.getOutputBlock(), nullptr);
}

void SmoothedBiquad::processWithGainOffsets(const juce::dsp::AudioBlock<float>& block,
                                            const float* targetGainOffsets)
{
    run(block, targetGainOffsets);
}

void SmoothedBiquad::controlUpdate()
{
    const float s = smoothingCoeff;
    if (frequency != targetFrequency && std::isfinite(targetFrequency))
    {
        // In the log domain, so that a sweep moves evenly along a logarithmic frequency axis.
        const float from = std::log(std::max(1.0f, frequency));
        const float to = std::log(std::max(1.0f, targetFrequency));
        // Halfway (s = 0.5) from 1000 to 2000 Hz is 1414 Hz here, not 1500.
        const float next = from + (to - from) * s;
        // The tolerance is a ratio, one part in a million. Assigning the target itself avoids the
        // rounding of exp(log(x)), which could leave the frequency just beside it.
        const bool settled = next == from || std::fabs(to - next) <= 1.0e-6f;
        frequency = settled ? targetFrequency : std::exp(next);
    }
    gainDb = glide(gainDb, targetGainDb, s, 1.0e-5f);
    gainOffsetDb = glide(gainOffsetDb, targetGainOffsetDb, s, 1.0e-5f);
    q = glide(q, targetQ, s, 1.0e-6f * std::fabs(targetQ));

    // Compares playing.type, not type: a type written during a crossfade waits, and until then the
    // design in use keeps following the glide.
    const bool unchanged = designed.type == playing.type && designed.sampleRate == sampleRate &&
                           designed.frequency == frequency && designed.gainDb == gainDb + gainOffsetDb &&
                           designed.q == q;
    if (!unchanged)
        design();
}

void SmoothedBiquad::filterChunk(const juce::dsp::AudioBlock<float>& block, int channels, int start,
                                 int length)
{
    // A fade may end inside the chunk: with 5 samples of it left and 16 to filter, 5 are
    // crossfaded and 11 take the normal path below.
    if (crossfade.remaining > 0)
    {
        const int faded = std::min(length, crossfade.remaining);
        crossfadeChunk(block, channels, start, faded);
        start += faded;
        length -= faded;
        if (length == 0)
            return;
    }
    const BiquadCoefficients c = coefficients();
    switch (playing.sections)
    {
    case 1:
        filterChannels<1>(block, states, channels, start, length, c);
        break;
    case 2:
        filterChannels<2>(block, states, channels, start, length, c);
        break;
    case 3:
        filterChannels<3>(block, states, channels, start, length, c);
        break;
    default:
        filterChannels<4>(block, states, channels, start, length, c);
        break;
    }
}

void SmoothedBiquad::crossfadeChunk(const juce::dsp::AudioBlock<float>& block, int channels, int start,
                                    int length)
{
    // The new design follows the control updates during the fade, while the old one keeps the
    // coefficients it had at the start.
    const BiquadCoefficients next = coefficients();
    const BiquadCoefficients& last = crossfade.coefficients;
    const int nextSections = playing.sections;
    const int lastSections = crossfade.sections;
    const double step = 1.0 / crossfade.length;
    for (int k = 0; k < channels; ++k)
    {
        SectionStates a = states[(size_t)k];
        SectionStates b = crossfade.states[(size_t)k];
        float* x = block.getChannelPointer((size_t)k) + start;
        for (int i = 0; i < length; ++i)
        {
            const double in = vrl::dsp::finiteOrZero(x[i]);
            double yNext = in, yLast = in;
            for (int s = 0; s < nextSections; ++s)
                yNext = a[(size_t)s].process(yNext, next);
            for (int s = 0; s < lastSections; ++s)
                yLast = b[(size_t)s].process(yLast, last);
            // The + 1 lets the fade finish on its last sample: with a length of 100 the argument
            // runs from 0.01 to 1.
            const double w = vrl::dsp::crossfadeWeight((crossfade.position + i + 1) * step);
            x[i] = static_cast<float>(yLast + (yNext - yLast) * w);
        }
        states[(size_t)k] = a;
        crossfade.states[(size_t)k] = b;
    }
    // Moved on after the channel loop, so that the channels share one ramp.
    crossfade.position += length;
    crossfade.remaining -= length;
}

void SmoothedBiquad::run(const juce::dsp::AudioBlock<float>& block, const float* targetGainOffsets)
{
    const int channels =
        std::min({static_cast<int>(block.getNumChannels()), numChannels, static_cast<int>(states.size())});
    const int n = static_cast<int>(block.getNumSamples());
    if (channels <= 0 || n <= 0)
        return;

    clearRunawayStates();
    // A second crossfade would overwrite the states of the design still fading out, so it has to
    // wait.
    if (const Structure next = wantedStructure(); !(next == playing) && crossfade.remaining == 0)
        beginCrossfade(next);

    // The count runs across blocks: the update falls on every 16th sample, and that sample already
    // uses the new coefficients.
    int i = 0;
    while (i < n)
    {
        int length;
        // From a count of 0, samples 0 to 14 keep the present coefficients and the update falls on
        // sample 15. A block of 20 then filters 5 more and leaves the count at 4, so the next
        // block runs 11 samples before its update, on sample 31 of the stream.
        if (controlCounter >= controlInterval - 1)
        {
            if (targetGainOffsets != nullptr)
                targetGainOffsetDb = targetGainOffsets[i];
            controlUpdate();
            length = std::min(controlInterval, n - i);
            controlCounter = length - 1;
        }
        else
        {
            length = std::min(controlInterval - 1 - std::max(controlCounter, 0), n - i);
            controlCounter = std::max(controlCounter, 0) + length;
        }
        filterChunk(block, channels, i, length);
        i += length;
    }
    // The last update may lie up to 15 samples back, so its offset can differ from the one the
    // block ended on.
    if (targetGainOffsets != nullptr)
        targetGainOffsetDb = targetGainOffsets[n - 1];
}
