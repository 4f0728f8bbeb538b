#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace vrl::dsp
{
// Slopes of the input filters in 6 dB per octave steps (the "hp_slope" / "lp_slope" choices).
struct InputSlope
{
    static constexpr int db6 = 0, db12 = 1, db18 = 2, db24 = 3;
};

struct InputFilterSettings
{
    bool enabled = false;
    float frequencyHz = 20.0f;
    int slope = InputSlope::db12;
    float q = 0.7071f;  // shapes the second-order sections only
    bool delta = false; // output what the filter removes instead of what it passes

    bool operator==(const InputFilterSettings&) const = default;
};

// The input high-pass and low-pass: each one or two sections (a first-order section for 6 and 18 dB
// per octave), designed only when frequency, slope or Q move. States carry over design changes and
// switching off; only prepare and reset clear them.
class InputFilters
{
public:
    struct Settings
    {
        InputFilterSettings highPass{false, 20.0f, InputSlope::db12, 0.7071f, false};
        InputFilterSettings lowPass{false, 20000.0f, InputSlope::db12, 0.7071f, false};
    };

    // Allocates the states for numChannels and forgets the designs, so the next block designs both.
    void prepare(double sampleRate, int numChannels);
    void reset();

    // The high-pass, then the low-pass, in place on the first prepared channels of the block.
    void process(const juce::dsp::AudioBlock<float>& block, const Settings& settings);

    // The sections one filter plays at a slope: a second one for 18 and 24 dB. A low-pass corner is
    // held below half the rate. The display draws from the same design.
    struct Design
    {
        BiquadCoefficients first, second;
        bool twoSections = false;
    };
    static Design design(bool highPass, float frequencyHz, int slope, float q, double sampleRate);

private:
    struct Filter
    {
        bool highPass = true;
        float lastFrequency = -1.0f, lastQ = -1.0f;
        int lastSlope = -1;
        BiquadCoefficients stageA, stageB;
        std::vector<std::array<BiquadState, 2>> states; // per channel: stage A, stage B
    };

    double sampleRate = 44100.0;
    int numChannels = 0;
    Filter highPass{true};
    Filter lowPass{false};

    void redesign(Filter& filter, float frequencyHz, int slope, float q) const;
    void run(Filter& filter, const juce::dsp::AudioBlock<float>& block, int slope, bool delta) const;
};
} // namespace vrl::dsp
