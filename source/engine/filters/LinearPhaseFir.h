#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/primitives/Fft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

// The equaliser of the phase-linear modes: the bands' combined magnitude response becomes one
// 512-tap FIR, either linear phase (centred on tap 256) or minimum phase (no latency).
//
// The convolution is split so that it adds no delay and is fast: the first 64 taps run directly,
// the other 448 as seven 64-sample partitions in the frequency domain, whose output for the next
// 64 samples is ready when the last 64 inputs have arrived. Partition boundaries count samples
// from the set-up call, so the result does not depend on how the host cuts its blocks.
//
// A new design does not replace the taps at once, which would click: for fadeSeconds the filter
// that played fades out while the new one fades in, both convolving the same input, so the new one
// is warm from its first sample. A design asked for during a fade waits until that fade ends; only
// the newest waits, and its design runs then. While the history is silent (after prepare or reset)
// a design takes over at once.
class LinearPhaseFir
{
public:
    static constexpr int numTaps = 512;
    static constexpr int maxBands = 22;

    struct Band
    {
        bool enabled = false;
        float frequency = 1000.0f; // Hz
        float gainDb = 0.0f;
        float q = 0.707f;
        int type = 0; // 0 bell, 1 high shelf, 2 low shelf, 3 notch, 4 full band, 5 low-pass,
                      // 6 high-pass; any other value is a unity section

        // Float comparison: 0 equals -0 and a NaN never equals anything, so a NaN forces a redesign.
        bool operator==(const Band&) const = default;
    };

    // Where the set-up call puts the unit impulse: a 256-sample delay or a pass-through.
    enum class Phase
    {
        linear,
        minimum
    };

    // A raised cosine over 20 ms. A 100 Hz bell jumping by 12 dB on a 100 Hz sine then splatters
    // 78 dB under the peak above 1 kHz (70 dB over 10.7 ms; a straight ramp of 20 ms only 59), and a
    // drag is followed within two fades.
    static constexpr double fadeSeconds = 0.020;

    LinearPhaseFir();
    ~LinearPhaseFir();

    // Allocates everything the designs and the convolution use, clears the history and installs a
    // unit impulse at tap 256 (linear) or 0 (minimum). Not for the audio thread.
    void prepare(double sampleRate, int numChannels, Phase phase);

    // Silence in the history. A fade under way ends and a waiting design takes over at once.
    void reset();

    // Copies the list and runs the linear-phase design, or the minimum-phase one, which then fades
    // in (or waits for the fade under way). Neither allocates while the list holds at most maxBands
    // records.
    void setBands(const std::vector<Band>& list);
    void setBandsMinimumPhase(const std::vector<Band>& list);

    // The normalised section of one band at the prepared rate. A notch cuts by the size of its gain
    // whatever the sign; the full-band section is the plain gain.
    vrl::dsp::BiquadCoefficients sectionCoefficients(const Band& band) const;

    // Zero-phase magnitude of `bands`, truncated to 512 taps around tap 256.
    void design();
    // The same magnitude with minimum phase by cepstral folding, truncated to 512 taps.
    void designMinimumPhase();

    // Convolves in place the first min(channels, numChannels) channels; nothing while bypassed.
    void process(juce::AudioBuffer<float>& buffer);
    void process(const juce::dsp::AudioBlock<float>& block);

    double getSampleRate() const { return sampleRate; }
    int getNumChannels() const { return numChannels; }
    bool isBypassed() const { return bypassed; }
    // The taps that play, or that fade in while a fade is under way; a design still waiting is not
    // among them.
    const std::vector<float>& getTaps() const { return filters[(size_t)playing].taps; }
    // Samples of one fade at the prepared rate.
    int getFadeLength() const { return fadeLength; }
    // True from a design until its fade and any design waiting behind it have played out.
    bool isFading() const { return fadePosition < fadeLength; }

private:
    static constexpr int designOrder = 11;
    static constexpr int designSize = 1 << designOrder;
    static constexpr int numBins = designSize / 2 + 1;

    static constexpr int partitionSize = 64;
    static constexpr int blockFftOrder = 7;
    static constexpr int blockFftSize = 1 << blockFftOrder; // two partitions
    static constexpr int numTailPartitions = numTaps / partitionSize - 1;

    double sampleRate = 44100.0;
    int numChannels = 2;
    bool bypassed = true;
    std::vector<Band> bands;
    std::unique_ptr<vrl::dsp::RealFft> fft;

    // The filter that plays and the one it replaces, which still sounds while a fade is under way.
    struct Filter
    {
        std::vector<float> taps;
        std::vector<float> spectraRe, spectraIm; // the seven tail partitions, scaled for the inverse
        std::vector<float> tails;                // per channel the tail's output for the current partition
    };
    std::array<Filter, 2> filters;
    int playing = 0;

    int fadeLength = 1;
    int fadePosition = 1;      // samples of the fade played; fadeLength when none is under way
    std::vector<float> fadeIn; // the new filter's share at each sample of a fade
    bool designWaiting = false;
    Phase waitingPhase = Phase::linear;
    bool historySilent = true; // nothing has been convolved since prepare or reset

    // Design work: a signal and a half spectrum and cos/sin of every bin.
    std::vector<float> signal, spectrumRe, spectrumIm;
    std::vector<double> binCos, binSin, binCos2, binSin2; // of w and 2w
    // Per record of `bands` its power at every bin, kept for the record it was worked out for, so
    // that a drag of one band works out one band again; and the product of them all.
    enum class Row : char
    {
        unknown,
        flat,
        computed
    };
    std::vector<double> bandPowers;
    std::vector<Band> poweredBands;
    std::vector<Row> rows;
    std::vector<double> power;

    // Convolution state. Channels go through the block transforms in pairs, one as the real and one
    // as the imaginary part, which is exact for a real filter.
    int numPairs = 0;
    int position = 0;                        // samples of the current partition already taken in
    std::vector<float> inputs;               // per channel the previous and the current partition
    std::vector<float> spectraRe, spectraIm; // per pair the spectra of the last seven input blocks
    int newestSpectrum = 0;
    std::vector<float> scratchRe, scratchIm;
    std::unique_ptr<vrl::dsp::Fft> blockFft;

    void sectionPower(const vrl::dsp::BiquadCoefficients& c, double* row) const;
    void updatePower();
    void requestDesign(Phase phase);
    void designInto(Filter& filter, Phase phase);
    void startDesign(Phase phase);
    void endFade();
    void installTaps(Filter& filter);
    void updateTail(Filter& filter, int pair);
    void finishPartition();
    template <typename ChannelPointer>
    void run(const ChannelPointer& channel, int channelCount, int numSamples);
    void forwardTransform(float* re, float* im);
    void inverseTransform(float* re, float* im);

    float* input(int channel) { return inputs.data() + (size_t)channel * blockFftSize; }
    static float* tail(Filter& filter, int channel)
    {
        return filter.tails.data() + (size_t)channel * partitionSize;
    }
};
