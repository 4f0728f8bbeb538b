#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The equaliser's basic filter: one cookbook section of eight shapes, cascaded up to four times with
// shared coefficients, whose frequency, gain and Q glide toward their targets once every 16 samples.
// Owners write `type`, `numSections` and the targets directly; a change takes effect at the next
// control update (or at once through snapToTargets or updateCoefficients).
//
// A new type or number of sections is another design, to which the old states do not belong: the
// old design plays on from its own states while the new one starts from silence, and the output
// crossfades from one to the other. A change that arrives during a crossfade waits for its end.
struct SmoothedBiquad
{
    static constexpr int maxSections = 4;
    static constexpr int controlInterval = 16;

    int type = 0; // 0 bell, 1 high shelf, 2 low shelf, 3 notch, 4 full band, 5 low-pass, 6 high-pass,
                  // 7 band-pass; any other value passes audio unchanged
    double sampleRate = 44100.0;
    int numChannels = 2;

    float frequency = 1000.0f;
    float gainDb = 0.0f;
    float gainOffsetDb = 0.0f;
    float q = 0.707f;
    float targetFrequency = 1000.0f;
    float targetGainDb = 0.0f;
    float targetGainOffsetDb = 0.0f;
    float targetQ = 0.707f;

    float smoothingMs = 15.0f;
    float smoothingCoeff = 0.2f;
    int controlCounter = 0;

    // Double precision: a +6 dB bell at 30 Hz at 48 kHz x 8 is 2 dB off with float coefficients.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    int numSections = 1; // 1..4; values outside act as the nearest end
    std::vector<std::array<vrl::dsp::BiquadState, maxSections>> states; // one entry per channel

    // Stores the rate and channel count (the block size is not needed), clears the states, snaps to
    // the targets and restarts the control count. Does not allocate when the channel count is unchanged.
    void prepare(const juce::dsp::ProcessSpec& spec);

    // Glide time constant, limited to 0.1 .. 500 ms.
    void setSmoothingTime(float ms);

    void snapToTargets();

    // Designs b0..a2 from the current frequency, gain plus offset, Q and type. A new type or number
    // of sections takes over at once, from silent states (a jump, not a crossfade).
    void updateCoefficients();

    void reset();

    // Filters the block in place; channels beyond `numChannels` are left alone.
    void process(const juce::dsp::ProcessContextReplacing<float>& context);

    // As process, for owners that move the gain offset every sample: each control update first takes
    // targetGainOffsets[i] of its own sample i, and afterwards the target is the block's last value.
    void processWithGainOffsets(const juce::dsp::AudioBlock<float>& block, const float* targetGainOffsets);

    vrl::dsp::BiquadCoefficients coefficients() const { return {b0, b1, b2, a1, a2}; }

    // The glide is over and the coefficients belong to the targets: a control update would change
    // nothing, so an owner may run the section itself and then skipSamples.
    bool isSettled() const noexcept;

    // Moves the control count on by n samples as process would, without touching any audio.
    void skipSamples(int n) noexcept;

    bool isCrossfading() const noexcept { return crossfade.remaining > 0; }

    // Silences the states of a channel that are not finite or beyond any level a setting gives, so a
    // runaway ends in the block it is found. process does this itself; owners that run the sections
    // themselves call it first.
    void clearRunawayStates() noexcept;

private:
    using SectionStates = std::array<vrl::dsp::BiquadState, maxSections>;

    // The design the states belong to.
    struct Structure
    {
        int type = 0;
        int sections = 1;
        bool operator==(const Structure&) const = default;
    };
    Structure playing;
    Structure wantedStructure() const noexcept;

    // The design being faded out, on its own states and coefficients.
    struct Crossfade
    {
        vrl::dsp::BiquadCoefficients coefficients;
        int sections = 1;
        int position = 0, remaining = 0, length = 1;
        std::vector<SectionStates> states;
    };
    Crossfade crossfade;
    void beginCrossfade(const Structure& next);
    void design();

    // The values the coefficients were designed from, so that a settled filter skips its redesign.
    struct Designed
    {
        int type = -1;
        double sampleRate = 0.0;
        float frequency = 0.0f, gainDb = 0.0f, q = 0.0f;
    };
    Designed designed;

    void run(const juce::dsp::AudioBlock<float>& block, const float* targetGainOffsets);
    void crossfadeChunk(const juce::dsp::AudioBlock<float>& block, int channels, int start, int length);
    void controlUpdate();
    void filterChunk(const juce::dsp::AudioBlock<float>& block, int channels, int start, int length);
};
