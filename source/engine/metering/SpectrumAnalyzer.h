#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"
#include "engine/primitives/Fft.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

// The live output spectrum behind the EQ curve, and the long-term average of the mid signal that
// the target overlay and the assistant's renders read.
//
// The fast spectrum is a 4096-point transform of left and right combined as a root mean square,
// one frame per 4096 pushed samples (no overlap), rising at once and falling by `fallFactor` per
// frame. The average is a 16384-point transform of the 20 Hz high-passed mid signal: a plain mean
// over the first frames, then an exponential mean of about 30 s; frames below -60 dB are left out,
// and about 10 s of them clear it. Levels are in dB, a full-scale sine reading 0 dB.
//
// Threads: construction and prepare on the set-up thread; pushSamples on the audio thread;
// setAveraging from any thread; copyFastSpectrum, copyAverageSpectrum, getSampleRate and the two
// display settings from any thread. Both spectra are double buffers whose front index flips
// atomically; a reader announces the buffer it copies, and the audio thread never writes a buffer
// that is being copied (it publishes that frame at its next push instead), so a copy never mixes
// two frames, however slow the reader.
class SpectrumAnalyzer
{
public:
    static constexpr int fastOrder = 12;
    static constexpr int fastSize = 1 << fastOrder;   // 4096
    static constexpr int fastBins = fastSize / 2 + 1; // 2049; bin i at i x rate / 4096 Hz
    static constexpr int averageOrder = 14;
    static constexpr int averageSize = 1 << averageOrder;   // 16384
    static constexpr int averageBins = averageSize / 2 + 1; // 8193; bin i at i x rate / 16384 Hz
    static constexpr int stereoRingSize = 8192;
    static constexpr int monoRingSize = 32768;
    static constexpr float floorDb = -120.0f;

    // Builds the transforms and window tables and sizes every buffer, so prepare never reallocates
    // what a reader may be copying.
    SpectrumAnalyzer();
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Stores the rate (44100 when not above 0), clears rings, filter and spectra (both read -120 dB)
    // and empties the average. Must run before the first push.
    void prepare(double sampleRate);

    // Audio-thread feed: channel 0 is left, channel 1 right (channel 0 again for a mono block).
    // Every pushed sample is analysed once, whatever the block size; non-finite samples count as
    // silence.
    void pushSamples(const juce::AudioBuffer<float>& buffer);

    // Switches the long-term average on or off; switching it on starts a new, empty average. The
    // processing block calls it before every push; a call from another thread takes effect at the
    // next push (readers already see the empty average).
    void setAveraging(bool on);

    // Copy the front spectrum (2049 or 8193 dB values) into `out`, resizing it only when its size
    // differs. Lock-free; never waits for the audio thread.
    void copyFastSpectrum(std::vector<float>& out) const;
    void copyAverageSpectrum(std::vector<float>& out) const;

    double getSampleRate() const { return sampleRate.load(); }

    // Frames in the current long-term average (0 when it is empty).
    int getAverageFrames() const { return averageFrames.load(); }

    // Written by the editor's timer: the display maps -displayRangeDb .. 0 dB onto its height, and
    // a falling bin moves (1 - fallFactor) of the way toward its new level per frame.
    std::atomic<float> displayRangeDb{90.0f};
    std::atomic<float> fallFactor{0.85f};

private:
    // A spectrum that one writer publishes and readers copy without waiting (see the class notes).
    struct PublishedSpectrum
    {
        std::array<std::vector<float>, 2> buffers;
        std::atomic<int> frontIndex{0};
        mutable std::array<std::atomic<int>, 2> readers{};
        bool pending = false; // the last frame could not be published yet

        void allocate(int size, float value);
        // Writer side: copies `values` into the back buffer and flips, unless it is being read.
        bool publish(const std::vector<float>& values);
        void copy(std::vector<float>& out) const;
    };

    void analyseFast();
    void analyseAverage(bool averaging);
    void highPassKeptMid();
    void clearAverage();

    std::atomic<double> sampleRate{44100.0};

    vrl::dsp::Fft fftFast{fastOrder};
    vrl::dsp::RealFft fftAverage{averageOrder};
    std::vector<float> windowFast, windowAverage;

    // Rings written and read on the audio thread only.
    std::vector<float> ringLeft, ringRight, ringMono;
    int stereoReadPos = 0, stereoWritePos = 0;
    int monoReadPos = 0, monoWritePos = 0;

    vrl::dsp::BiquadCoefficients monoHighPassCoefficients;
    vrl::dsp::BiquadState monoHighPass;
    // While the average is off the mono ring takes the plain mid (this many of its newest samples);
    // switching it on high-passes them first, from where the filter stopped, or, when they fill the
    // ring, from a cleared filter that the older half settles for the half still to be analysed.
    int monoUnfiltered = 0;

    // The fast frame transforms left and right at once, as the real and imaginary parts of one signal.
    std::vector<float> fastRe, fastIm;
    std::vector<float> averageInput, averageRe, averageIm;
    std::vector<float> heldSpectrum; // the fast spectrum after rise and fall, dB
    PublishedSpectrum fastSpectrum;

    std::atomic<bool> averagingOn{false};
    std::atomic<bool> averageResetRequested{false};
    std::atomic<int> averageFrames{0};
    int quietFrames = 0;
    std::vector<float> averagePower;    // long-term mean power per bin
    std::vector<float> averageSpectrum; // its level, dB
    PublishedSpectrum averageSpectra;
};
