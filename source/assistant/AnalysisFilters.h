#pragma once

#include <span>
#include <vector>

// Butterworth low-pass and band-pass sections for the assistant's offline analysis (hit envelopes,
// the low-end measure). Double precision throughout; nothing here runs on the audio thread.

namespace Assistant
{
// One second-order section, transposed direct form II, a0 = 1.
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double state1 = 0.0, state2 = 0.0;
};

// Butterworth by bilinear transform of the analogue prototype. A low-pass has its cut-off at f1
// (f2 unused); a band-pass spans f1 .. f2 with twice the order's poles. The overall gain sits in
// the first section.
std::vector<Section> designButterworth(int order, bool bandPass, double f1, double f2, double sampleRate);

// Runs samples through the sections in order; the states persist between calls.
struct SectionCascade
{
    std::vector<Section> sections;

    void process(std::span<double> samples);
};
} // namespace Assistant
