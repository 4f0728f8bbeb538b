#pragma once

#include <array>
#include <cstdint>

// How a signal's energy spreads over the 23 third-octave bands from 100 Hz to 16 kHz, and the
// gains a set of EQ bands should take to bring it onto the built-in tonal target.
//
// Threads: the owner guards the analyser with a lock; the audio thread only ever tries it.
// fitBandGainsToTonalTarget works on copies and needs none. Nothing here allocates.

constexpr int tonalBandCount = 23;
constexpr int tonalFitMaxBands = 32;

// ISO third-octave centres, the target level of each band and the half-width of the corridor
// around it inside which a deviation counts as none.
extern const std::array<float, tonalBandCount> thirdOctaveCentres;
extern const std::array<float, tonalBandCount> tonalTargetDb;
extern const std::array<float, tonalBandCount> tonalToleranceDb;

// One EQ band offered to the fit.
struct TonalFitBand
{
    int type = 0;              // 0 bell, 1 high shelf, any other value low shelf
    float frequency = 1000.0f; // Hz
    float q = 0.707f;
    float minGainDb = -3.0f;
    float maxGainDb = 3.0f;
};

struct TonalBalanceAnalyzer
{
    double sampleRate = 48000.0;
    // A band takes part only when its centre lies below 0.45 of the rate.
    std::array<bool, tonalBandCount> bandActive{};
    // Constant-peak band-passes: b1 = 0, b2 = -b0.
    std::array<double, tonalBandCount> bandB0{}, bandA1{}, bandA2{};
    std::array<double, tonalBandCount> bandState1{}, bandState2{};
    std::array<double, tonalBandCount> bandEnergy{}; // summed squared outputs of accepted blocks
    std::int64_t sampleCount = 0;                    // samples in accepted blocks

    // Designs the bank for the rate (a rate not above 0 leaves every band inactive) and resets.
    void prepare(double newSampleRate);

    // Starts a new measurement; the design stays.
    void reset();

    // Accumulates one block of the mid signal (left + right) / 2; a null `right` reads as mono. Blocks
    // whose mean square is at or below -50 dB are not counted, though the filters keep running.
    void process(const float* left, const float* right, int numSamples);

    double elapsedSeconds() const;

    // Level of each band in dB relative to the summed energy of the active bands, less the mean of
    // the active bands from 400 Hz to 3150 Hz; inactive bands read 0. False, with `levels`
    // untouched, when nothing was measured.
    bool getBandLevels(float levels[tonalBandCount]) const;
};

// Gains in dB for the first min(count, 32) bands that bring `levels` (as getBandLevels gives them)
// onto the tonal target, by a bounded least-squares fit with a ridge term; each gain lies in its
// band's range. Bands not `active` are left out.
void fitBandGainsToTonalTarget(const float levels[tonalBandCount], const bool active[tonalBandCount],
                               const TonalFitBand bands[], int count, float gains[]);
