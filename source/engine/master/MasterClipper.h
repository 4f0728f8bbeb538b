#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

// The master section's soft clipper. At eight times the rate (half-band equiripple FIR stages of the
// framework's oversampler, maximum quality, whole-sample latency) every sample above a knee bends
// smoothly toward the ceiling by a hyperbolic tangent; softness 0 is a hard clip at the ceiling, 1
// starts bending at half of it. It delays the audio by getLatencySamples() while on and passes it
// untouched and undelayed while off.
struct MasterClipper
{
    float ceilingGain = 1.0f; // linear
    float softness = 0.5f;    // 0..1
    bool enabled = false;

    // Builds a new oversampler for blocks of up to maxBlock samples on min(numChannels, 2) channels.
    // Allocates: for the set-up call only.
    void prepare(double sampleRate, int maxBlock, int numChannels);

    // "mclip_on", "mclip_ceiling" (dB, limited to -48..0) and "mclip_soft" (%); the drive setting has
    // no part in the clipper.
    void setParameters(bool on, float ceilingDb, float softPercent) noexcept;

    // In place on the first prepared channels, in chunks of at most blockSize. The first block after
    // switching on starts from a cleared oversampler, so no old filter history is replayed.
    void process(const juce::dsp::AudioBlock<float>& block) noexcept;

    int getLatencySamples() const noexcept { return enabled ? latencyWhenOn() : 0; }
    // Fixed by prepare, so any thread may ask once the clipper is prepared.
    int latencyWhenOn() const noexcept { return oversampler != nullptr ? latency : 0; }

    // The latency that prepare will give at this rate, for a caller that counts it before preparing.
    // Allocates.
    static int latencyForRate(double sampleRate);

    // The curve applied to each oversampled sample; |result| never exceeds the ceiling.
    static float clipSample(float x, float ceiling, float knee) noexcept;

private:
    double sampleRate = 48000.0;
    int blockSize = 512; // the largest chunk handed to the oversampler
    int numChannels = 2; // 1 or 2
    int latency = 0;     // samples at the host rate, while on
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::AudioBuffer<float> chunk; // numChannels x blockSize: the part being clipped
    bool primed = false;            // the oversampler was cleared since the clipper was switched on

    static std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler(int numChannels);
    void clipChunk(const juce::dsp::AudioBlock<float>& part) noexcept;
};
