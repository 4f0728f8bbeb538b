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
// per octave), designed only when frequency, slope or Q move. States carry over a new frequency or Q
// and switching off. A new slope is another set of sections: the old one plays on from its states
// while the new one starts, and the output crossfades between them; a stage keeps its state only
// where the new slope has the same second-order section in that place. A slope change that arrives
// during a crossfade waits for its end.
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
    using Stages = std::array<BiquadState, 2>; // stage A, stage B

    // The slope being faded out, on its own sections and states.
    struct Crossfade
    {
        BiquadCoefficients stageA, stageB;
        int slope = InputSlope::db12;
        int position = 0, remaining = 0;
        std::vector<Stages> states;
    };

    struct Filter
    {
        bool highPass = true;
        float lastFrequency = -1.0f, lastQ = -1.0f;
        int lastSlope = -1; // the slope the states belong to, 6 .. 24 dB
        BiquadCoefficients stageA, stageB;
        std::vector<Stages> states; // per channel
        Crossfade crossfade;
    };

    double sampleRate = 44100.0;
    int numChannels = 0;
    int crossfadeSamples = 1;
    Filter highPass{true};
    Filter lowPass{false};

    void redesign(Filter& filter, float frequencyHz, int slope, float q) const;
    void beginCrossfade(Filter& filter, int slope) const;
    void run(Filter& filter, const juce::dsp::AudioBlock<float>& block, int slope, bool delta) const;
};
} // namespace vrl::dsp
