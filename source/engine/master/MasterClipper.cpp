/*
 * Soft-clips audio in place at eight times the host rate. The prepare call allocates the
 * oversampler and a work buffer, setParameters turns the controls into a linear ceiling and a
 * softness, and process hands clipChunk parts that fit the buffer. There the audio is upsampled,
 * bent by clipSample, downsampled and copied back. The primed flag links blocks: it drops while
 * the clipper is off and triggers one oversampler reset when processing resumes.
 */
#include "engine/master/MasterClipper.h"

#include "engine/filters/BiquadSection.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float lowestCeilingDb = -48.0f;
constexpr size_t eightTimes = 3; // the oversampler's factor as a power of two
} // namespace

// Shared by prepare and latencyForRate, so the predicted and actual delays come from the same
// filter design. The last two arguments ask for maximum quality and a whole-sample latency.
std::unique_ptr<juce::dsp::Oversampling<float>> MasterClipper::makeOversampler(int channels)
{
    return std::make_unique<juce::dsp::Oversampling<float>>(
        static_cast<size_t>(channels), eightTimes,
        juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
}

int MasterClipper::latencyForRate(double /*sampleRate*/)
{
    // The half-band stages are designed in normalised frequency, so the delay in host samples is the
    // same at every rate; the fractional compensation is only settled by initialising.
    auto probe = makeOversampler(1);
    probe->initProcessing(1);
    return juce::roundToInt(probe->getLatencyInSamples());
}

void MasterClipper::prepare(double newSampleRate, int maxBlock, int newNumChannels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    blockSize = std::max(maxBlock, 1);
    numChannels = std::clamp(newNumChannels, 1, 2);
    oversampler = makeOversampler(numChannels);
    oversampler->initProcessing(static_cast<size_t>(blockSize));
    chunk.setSize(numChannels, blockSize);
    latency = juce::roundToInt(oversampler->getLatencyInSamples());
    primed = false;
}

void MasterClipper::setParameters(bool on, float ceilingDb, float softPercent) noexcept
{
    enabled = on;
    const float db =
        ceilingDb >= lowestCeilingDb ? std::min(ceilingDb, 0.0f) : lowestCeilingDb; // NaN: lowest
    ceilingGain = std::pow(10.0f, db / 20.0f);
    // A non-finite percentage falls back to 0.5, the field's default.
    softness = std::isfinite(softPercent) ? std::clamp(softPercent / 100.0f, 0.0f, 1.0f) : 0.5f;
}

float MasterClipper::clipSample(float x, float ceiling, float knee) noexcept
{
    const float a = std::fabs(x);
    if (a <= knee)
        return x;
    // The curve has slope 1 at the knee, so it joins the straight part without a corner. With
    // ceiling 1 and knee 0.75, an input of 1 gives 0.75 + 0.25 * tanh(1), about 0.94. When the
    // knee meets the ceiling the range is 0, and the hard-clip branch avoids dividing by it.
    const float range = ceiling - knee;
    const float y =
        range > 1.0e-6f ? std::min(knee + range * std::tanh((a - knee) / range), ceiling) : ceiling;
    return std::copysign(y, x);
}

void MasterClipper::process(const juce::dsp::AudioBlock<float>& block) noexcept
{
    if (!enabled || oversampler == nullptr)
    {
        primed = false;
        return;
    }
    // The reset happens once per switch-on; repeating it for every block would cut the filter
    // history and break the audio at block edges.
    if (!primed)
    {
        oversampler->reset();
        primed = true;
    }
    const size_t channels = std::min(block.getNumChannels(), static_cast<size_t>(numChannels));
    const size_t n = block.getNumSamples();
    if (channels == 0)
        return;
    for (size_t start = 0; start < n; start += static_cast<size_t>(blockSize))
    {
        const size_t length = std::min(n - start, static_cast<size_t>(blockSize));
        clipChunk(block.getSubBlock(start, length).getSubsetChannelBlock(0, channels));
    }
}

void MasterClipper::clipChunk(const juce::dsp::AudioBlock<float>& part) noexcept
{
    const size_t n = part.getNumSamples();
    // The oversampler runs all its prepared channels; a missing one is fed silence. A non-finite
    // sample enters as silence, so it cannot stay in the filters.
    juce::dsp::AudioBlock<float> work = juce::dsp::AudioBlock<float>(chunk).getSubBlock(0, n);
    for (size_t c = 0; c < work.getNumChannels(); ++c)
    {
        float* w = work.getChannelPointer(c);
        if (c < part.getNumChannels())
        {
            const float* x = part.getChannelPointer(c);
            for (size_t i = 0; i < n; ++i)
                w[i] = vrl::dsp::finiteOrZero(x[i]);
        }
        else
        {
            std::fill(w, w + n, 0.0f);
        }
    }

    const float ceiling = ceilingGain;
    // Softness 0.5 with a ceiling of 0.5 puts the knee at 0.375.
    const float knee = (1.0f - 0.5f * softness) * ceiling;
    // The returned block is the oversampler's own memory. Clipping must happen in place there,
    // because processSamplesDown reads that memory and overwrites the work buffer with the result.
    auto up = oversampler->processSamplesUp(work);
    for (size_t c = 0; c < up.getNumChannels(); ++c)
    {
        float* s = up.getChannelPointer(c);
        for (size_t i = 0; i < up.getNumSamples(); ++i)
            s[i] = clipSample(s[i], ceiling, knee);
    }
    oversampler->processSamplesDown(work);

    // Only the caller's channels are copied back; the output of a channel fed with silence is
    // dropped.
    for (size_t c = 0; c < part.getNumChannels(); ++c)
        std::copy_n(work.getChannelPointer(c), n, part.getChannelPointer(c));
}
