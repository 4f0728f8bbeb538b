#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"
#include "engine/master/LevelHistogram.h"
#include "engine/primitives/DelayLine.h"
#include "engine/primitives/OnePole.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <vector>

// The master section's compressor in five models. "Dual" lifts quiet passages and holds down loud
// ones with fixed detectors; FET, Opto, VCA and Vari-Mu compress above a threshold with ratio, knee,
// attack, release, makeup and mix. The audio is always delayed by 64 samples: the feed-forward
// models measure the undelayed input, so their gain is in place before a peak reaches the output,
// while the FET measures its own previous output sample. The detectors read the mono sum, through a
// sidechain high-pass when one is set.
struct MasterCompressor
{
    struct Model
    {
        static constexpr int dual = 0, fet = 1, opto = 2, vca = 3, variMu = 4; // other values run as VCA
    };

    static constexpr int delaySamples = 64;
    // The lowest "mcomp_schp" setting leaves the detectors unfiltered.
    static constexpr float sidechainOffHz = 29.0f;

    // The user's settings in the parameters' own units ("mcomp_..."); setParameters converts them.
    struct Parameters
    {
        bool on = false;
        int model = Model::variMu;
        float thresholdDb = 0.0f; // positive, dB below full scale; the FET's input drive instead
        float ratio = 2.0f;
        float attackMs = 10.0f;
        float releaseMs = 150.0f;
        float kneeDb = 6.0f;
        float makeupDb = 0.0f;
        float mixPercent = 100.0f;
        float lowDb = 0.0f;    // Dual: upward amount
        float highDb = 0.0f;   // Dual: downward threshold
        float outputDb = 0.0f; // Dual: output gain
        float sidechainHz = sidechainOffHz;
    };

    // Settings, written by the owner before a block (directly or through setParameters); after
    // changing the times or the ratio, call updateTimeConstants.
    int model = Model::dual;
    bool enabled = false;
    float lowAmount = 0.0f;     // Dual: upward amount in dB, 0..48
    float highThreshold = 0.0f; // Dual: downward threshold in dB, -48..0
    float outputGain = 1.0f;    // Dual: linear
    float threshold = -18.0f;   // dB, -60..0
    float ratio = 2.0f;
    float knee = 6.0f;      // width in dB
    float inputGain = 1.0f; // linear; the FET's drive, 1 for the other models
    float makeupGain = 1.0f;
    float mix = 1.0f; // wet share
    float attackMs = 10.0f;
    float releaseMs = 150.0f;
    float sidechainHz = sidechainOffHz; // high-pass corner of the detectors; at or below 29 Hz none

    // Published for the master screen (every 33 ms) and the assistant's render.
    std::atomic<float> grMeterDb{0.0f}; // minus the largest gain reduction of the last block
    std::atomic<float> upMeterDb{0.0f}; // Dual: the largest upward gain of the last block

    // Level calibration ("CAL"). The master screen stores 0 into histogramSamples and raises
    // histogramResetRequest; after 2.5 s of counted audio topLevelDb says how loud the loud part is.
    // For the models with makeup it then raises makeupMeasureStart and, after 2.5 s of makeupSamples,
    // reads makeupDb, the gain that restores the input's energy, and raises makeupMeasureStop. The
    // audio thread consumes each request at the start of its next block.
    std::atomic<bool> histogramResetRequest{false};
    std::atomic<int> histogramSamples{0};
    std::atomic<float> topLevelDb{-120.0f};
    std::atomic<bool> makeupMeasureStart{false};
    std::atomic<bool> makeupMeasureStop{false};
    std::atomic<int> makeupSamples{0};
    std::atomic<float> makeupDb{0.0f};

    // Sizes the delay lines and filter states for numChannels (at least 1) and clears all states.
    // Nothing depends on the block size; maxBlock is taken for the same call as the other modules.
    void prepare(double sampleRate, int maxBlock, int numChannels);

    // Clears detectors, delay lines and sidechain states; the calibration keeps its values.
    void reset();

    // The parameters' conversion into the fields above, then updateTimeConstants.
    void setParameters(const Parameters& p);
    void updateTimeConstants();

    // In place on the first prepared channels of the block; further channels are left untouched.
    void process(const juce::dsp::AudioBlock<float>& block);

    int getLatencySamples() const noexcept { return enabled ? delaySamples : 0; }

private:
    double sampleRate = 44100.0;
    int numChannels = 1;
    bool active = false; // blocks are being processed in the on state
    int lastModel = Model::dual;
    std::vector<vrl::dsp::DelayLine<float>> delayLines; // one per prepared channel

    // Detectors; double because their time constants reach millions of samples at high rates.
    vrl::dsp::OnePole<double> dualAverage;        // 80 ms mean of the mono level
    vrl::dsp::AttackRelease<double> dualPeak;     // instant rise, 50 ms fall
    vrl::dsp::AttackRelease<double> upGainDb;     // 150 ms rise, 400 ms fall
    vrl::dsp::AttackRelease<double> downGainDb;   // instant rise, 1 s fall
    vrl::dsp::AttackRelease<double> envelope;     // squared level: VCA, Opto, Vari-Mu
    vrl::dsp::AttackRelease<double> optoEnvelope; // Opto: follows the envelope, three times slower down
    double feedbackLevel = 0.0;                   // FET: mean absolute output of the previous sample
    double fetGainDb = 0.0;                       // FET: smoothed gain reduction
    double attackSamples = 1.0, releaseSamples = 1.0;
    double fetAttackCoeff = 0.0;

    // The detector high-pass: one section for the mono detector signal, one per channel for the
    // FET's output detector.
    bool sidechainFiltered = false;
    float sidechainFreq = -1.0f; // the corner the sections were last designed for
    vrl::dsp::BiquadCoefficients sidechainCoefficients;
    vrl::dsp::BiquadState monoSidechain;
    std::vector<vrl::dsp::BiquadState> feedbackSidechain;

    // Calibration state, audio thread only.
    vrl::dsp::LevelHistogram levelHistogram;
    bool histogramActive = false;
    bool makeupMeasuring = false;
    double inputEnergy = 0.0, outputEnergy = 0.0;

    void updateSidechain();
    void resetDetectors();
    void feedHistogram(const juce::dsp::AudioBlock<float>& block, int channels);
    void processCore(const juce::dsp::AudioBlock<float>& block, int channels);
    void processOff(const juce::dsp::AudioBlock<float>& block, int channels);
    void processDual(const juce::dsp::AudioBlock<float>& block, int channels);
    template <int M, bool Filtered>
    void processModel(const juce::dsp::AudioBlock<float>& block, int channels);
};
