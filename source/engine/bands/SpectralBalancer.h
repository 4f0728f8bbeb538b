#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/primitives/Fft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// One band's spectral processor. It watches its region of the spectrum in 60 sixth-octave bands,
// finds bands that stand out above a reference (the smoothed neighbourhood, or a target curve slid
// onto the music) and cuts them with up to 60 narrow peaking filters whose summed cut stays within
// a set depth. The analysis runs at the host rate; the filters at the processing rate.
//
// Threads: prepare on the set-up thread; setParameters, process, prepareFilters and reset on the
// audio thread; requestReset from any thread; copyDisplayCurve, getGrabbedPeakCount and
// getDisplaySampleRate from the message thread, without a lock.
class SpectralBalancer
{
public:
    static constexpr int numBands = 60;
    static constexpr int displayPoints = 512;
    static constexpr int vocalCurveIndex = 1000; // setTargetCurve's index for the "Vocal" curve

    // Response tables hold 1/18-octave steps up to two octaves either side of a band centre; the
    // neighbour l of band k sits 3 (l - k) steps away.
    static constexpr int kernelCentre = 36;
    static constexpr int kernelLength = 2 * kernelCentre + 1;
    static constexpr int gridPoints = 178; // 20 Hz x 2^(p / 18), the depth limit's frequency grid

    enum class Target
    {
        off = 0,
        mix = 1,
        vocal = 2,
    };

    struct Settings
    {
        bool enabled = false;
        float frequency = 1000.0f;    // band centre, Hz
        float lowEdgeHz = 0.0f;       // lower edge of the working region, Hz; 0 or less = none
        float highEdgeHz = 0.0f;      // upper edge, Hz; 0 or less = none
        float density = 0.0f;         // 0..1, narrows the working region around the centre
        float depthDb = 1.5f;         // largest cut of any band and of the sum
        float sharpness = 10.0f;      // 0..10, width of the reference smoothing (10 = narrowest)
        float selectivityDb = 6.0f;   // how far a band must rise above its reference to be cut
        float attackMs = 10.0f;       // glide time of growing cuts
        float releaseMs = 200.0f;     // glide time of shrinking cuts
        float tiltDbPerOctave = 0.0f; // tilt of the selectivity around 1 kHz
        int target = 0;               // Target: 0 off, 1 mix, 2 vocal
        int mixCurveIndex = 0;        // targetCurves entry 1..8 used by the mix target
    };

    // One analysis band's slice of an FFT; lastBin < firstBin reads as empty.
    struct BandBins
    {
        int firstBin = 0;
        int lastBin = -1;
        int weightOffset = 0;
        float weightSum = 1.0f;
    };

    // The normalised response of every band's filter at one processing rate.
    struct FilterTables
    {
        double filterRate = 48000.0;
        std::array<vrl::dsp::BiquadCoefficients, numBands> probe{}; // the 0.05 dB cut the table scales
        std::array<bool, numBands> usable{}; // centre below 0.495 x rate: a filter can be designed there
        std::array<std::array<float, kernelLength>, numBands> responseKernel{};
        float tailResponseMax = 0.0f;
        float combinedResponseMax = 1.0f;

        // Cut at frequency per dB of cut at the centre (about 1.021 there, 0.001 far away); 0 for an
        // unusable band and at or above 0.495 of the rate.
        float normalisedResponse(int band, double frequency) const;
    };

    // Everything derived from the host rate alone. Built once per rate for every oversampling
    // factor and shared read-only by all balancers at that rate, so a factor change on the audio
    // thread only switches which filter table is in use.
    struct Tables
    {
        static constexpr int numFactors = 4; // 1, 2, 4, 8

        double sampleRate = 48000.0;
        int fftSizeLarge = 4096;
        int fftSizeSmall = 1024;
        int hopSize = 256;
        std::vector<float> windowLarge, windowSmall;
        float windowPowerLarge = 1.0f, windowPowerSmall = 1.0f;
        std::array<BandBins, numBands> binsLarge{}, binsSmall{};
        std::vector<float> weightsLarge, weightsSmall;
        std::array<float, numBands> bandFrequency{};
        std::array<float, numBands> highBandBlend{};        // share of the small FFT per band
        int displayStart = 0;                               // first display point at or above 10 Hz
        std::array<float, displayPoints> displayPosition{}; // 18 log2(f / 20) per display point
        std::array<FilterTables, numFactors> filters;

        const FilterTables& forFactor(int factor) const;

        // The shared set for a rate; builds it when no balancer holds one. Set-up thread only.
        static std::shared_ptr<const Tables> forSampleRate(double sampleRate);
    };

    SpectralBalancer() = default;
    SpectralBalancer(const SpectralBalancer&) = delete;
    SpectralBalancer& operator=(const SpectralBalancer&) = delete;

    // Sizes everything for a host rate (48000 when not above 0) and 1..2 analysed channels, prepares
    // the filters for factor 1, re-applies the settings and resets.
    void prepare(double sampleRate, int numChannels);

    // Sizes only what copySignalStateFrom takes and gives, for a balancer that keeps another's state
    // and never processes.
    void prepareToHoldState(double sampleRate, int numChannels);

    // Copies the settings; derived tables are rebuilt only for values that changed.
    void setParameters(const Settings& s);

    // Analyses channels 0 and 1 of the block and filters them in place; further channels are left
    // alone. The block runs at the processing rate set by prepareFilters.
    void process(const juce::dsp::ProcessContextReplacing<float>& context);

    // Switches the filter bank to host rate x factor (1, 2, 4 or 8) and clears it; the analysis
    // keeps running. Audio thread; nothing is built here.
    void prepareFilters(double filterRate, int factor);

    // Clears all signal state. Audio thread, or set-up thread while no audio runs.
    void reset();

    // Takes over another balancer's signal state (what it heard, the cuts it asks for and its filter
    // bank) and keeps its own settings, so a copy plays on exactly as the original would. Both must
    // be prepared alike; nothing is allocated. Audio thread.
    void copySignalStateFrom(const SpectralBalancer& other) noexcept;

    // Asks the audio thread to reset at the start of its next block. Any thread.
    void requestReset() noexcept { resetRequested.store(true, std::memory_order_release); }

    // The display curve: 512 values in dB (0 or negative) at host rate x i / 1022, i = 0..511.
    void copyDisplayCurve(float* destination) const noexcept;
    // Engaged filters cutting more than 0.1 dB.
    int getGrabbedPeakCount() const noexcept { return grabbedPeakCount.load(std::memory_order_relaxed); }
    double getDisplaySampleRate() const noexcept { return displaySampleRate.load(std::memory_order_relaxed); }

    // Audio-thread views of the current state.
    const Settings& getSettings() const noexcept { return settings; }
    float getBandFrequency(int band) const noexcept;
    float getAppliedCutDb(int band) const noexcept;
    int getActiveFilterCount() const noexcept { return activeFilterCount; }
    int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    float normalisedResponse(int band, double frequency) const;

    void computeDisplayCurve();
    void setTargetCurve(int index);

private:
    struct FilterState
    {
        double s1 = 0.0, s2 = 0.0;
    };

    // Longest stretch between two control updates: 16 host samples at 8x.
    static constexpr int maxSegment = 16 * 8;
    static constexpr int referenceKernelSize = 31;

    void feedAnalysis(const float* x0, const float* x1, int from, int to);
    void runHop();
    void analyseBlock(int fftSize, const std::vector<float>& window, float windowPower, vrl::dsp::Fft& fft,
                      const std::array<BandBins, numBands>& table, const std::vector<float>& weights,
                      std::array<float, numBands>& energies);
    void smoothAcrossBands(const std::array<float, numBands>& levels, std::array<float, numBands>& out) const;
    void alignTarget(int curveIndex);
    void solveCuts();
    void runControlStage();
    void limitDepth(float largestCut);
    void designFilters();
    void runFilters(float* x0, float* x1, int start, int count);
    void publishDisplay(const std::array<float, displayPoints>& curve);

    std::shared_ptr<const Tables> tables;
    const FilterTables* filter = nullptr;

    double sampleRate = 48000.0;
    double filterRate = 48000.0;
    int oversamplingFactor = 1;
    int numChannels = 2;
    int fftSizeLarge = 4096;
    int fftSizeSmall = 1024;
    int hopSize = 256;
    Settings settings;
    bool wasActive = false;

    std::unique_ptr<vrl::dsp::Fft> fftLarge, fftSmall;
    std::vector<float> fftRe, fftIm; // the two channels as one complex signal, transformed in place
    std::vector<float> binPower;
    std::array<std::vector<float>, 2> rings;
    int ringMask = 0;

    int ringWritePos = 0;
    int hopCounter = 0;
    int largeFftCountdown = 0;
    int displayCountdown = 0;
    int decimationCounter = 0;
    int controlCountdown = 0;

    std::array<float, numBands> energyLarge{};
    std::array<float, numBands> energySmall{};
    std::array<float, numBands> smoothedEnergy{};
    std::array<float, numBands> levelDb{};
    std::array<float, numBands> referenceDb{};
    bool primed = false;
    float smoothingWithTarget = 1.0f;    // per-hop smoothing factor, 0.2 s time constant
    float smoothingWithoutTarget = 1.0f; // 0.02 s

    std::array<float, numBands> offsetDb{};
    std::array<float, numBands> regionWeight{};
    std::array<float, numBands> excessDb{};
    std::array<float, numBands> requestedCutDb{};
    std::array<float, numBands> glidedCutDb{};
    std::array<float, numBands> appliedCutDb{};
    std::array<float, referenceKernelSize> referenceKernel{};
    int referenceKernelWidth = 0;
    std::array<float, numBands> targetDb{};
    int targetCurveCached = -1;
    std::array<float, gridPoints> gridTotal{};
    std::array<float, gridPoints> gridScale{};

    std::array<vrl::dsp::BiquadCoefficients, numBands> coefficients{};
    std::array<float, numBands> designedCutDb{};
    std::array<std::array<FilterState, 2>, numBands> filterState{};
    std::array<bool, numBands> filterActive{};
    std::array<int, numBands> activeFilters{};
    int activeFilterCount = 0;
    float cutAttackCoeff = 0.0f;
    float cutReleaseCoeff = 0.0f;

    // Keys of the derived tables: the values they were last built from.
    float sharpnessKey = -1.0f;
    float selectivityKey = -1.0e9f, tiltKey = -1.0e9f;
    float frequencyKey = -1.0f, densityKey = -1.0f, lowEdgeKey = -1.0f, highEdgeKey = -1.0f;
    float attackKey = -1.0f, releaseKey = -1.0f;

    // Published for the display: two curves, the index of the complete one flipped after writing.
    std::array<std::array<std::atomic<float>, displayPoints>, 2> displayCurves{};
    std::atomic<int> displayFront{0};
    std::atomic<int> grabbedPeakCount{0};
    std::atomic<double> displaySampleRate{48000.0};
    std::atomic<bool> resetRequested{false};
};
