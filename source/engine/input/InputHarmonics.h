#pragma once

#include "engine/master/MasterHarmonics.h"

#include <juce_dsp/juce_dsp.h>

// The four-zone harmonics stage at the input. Zones 0 "Low Warmth" and 1 "Mid Warmth" follow the
// master warmth scheme (a shelf or bell rising with the drive plus an even term from the squared
// band-limited source); zones 2 "High Edge" and 3 "Presence Edge" the edge scheme (odd term from the
// cubed source). The zones run in parallel on the same input: each adds its own change, scaled by its
// mix, to left/right, mid or side. Every design follows the rate given to prepare, so the stage
// sounds the same at the host rate and at any oversampled rate it is prepared for.
struct InputHarmonics
{
    static constexpr int numZones = 4;

    struct Zone
    {
        static constexpr int lowWarmth = 0, midWarmth = 1, highEdge = 2, presenceEdge = 3;
    };

    using Route = MasterHarmonics::Route;

    // The "ih_on", "ih_delta" and per-zone "ih<z>_freq", "_drive", "_mix", "_ms" values.
    struct Settings
    {
        bool enabled = false;
        float frequencyHz[numZones] = {250.0f, 800.0f, 3500.0f, 8000.0f};
        float drive[numZones] = {0.0f, 0.0f, 0.0f, 0.0f};
        float mix[numZones] = {1.0f, 1.0f, 1.0f, 1.0f};
        int route[numZones] = {Route::stereo, Route::stereo, Route::stereo, Route::stereo};
        bool delta = false; // the output is only what the stage changes
    };

    struct DriveFilter
    {
        vrl::dsp::BiquadCoefficients coefficients;
        vrl::dsp::BiquadState state;
    };

    double sampleRate = 44100.0;
    bool enabled = false;
    float zoneFreq[numZones] = {250.0f, 800.0f, 3500.0f, 8000.0f};
    float zoneDrive[numZones] = {0.0f, 0.0f, 0.0f, 0.0f};
    float zoneMix[numZones] = {1.0f, 1.0f, 1.0f, 1.0f};
    float cachedFreq[numZones] = {-1.0f, -1.0f, -1.0f, -1.0f};
    float cachedDrive[numZones] = {-1.0f, -1.0f, -1.0f, -1.0f};
    int zoneRoute[numZones] = {Route::stereo, Route::stereo, Route::stereo, Route::stereo};
    bool deltaListen = false;

    // Per zone z and channel c at index 2z + c.
    MasterHarmonics::BandLimit bandLimit[2 * numZones];
    vrl::dsp::OnePole<double> smoother[2 * numZones];
    DriveFilter driveFilter[2 * numZones];

    // Real-time safe (fixed-size state only): the processor may call it again on the audio thread
    // when the rate the stage runs at changes with the oversampling factor.
    void prepare(double sampleRate);

    // Copies the values into the zone fields and redesigns the zones whose frequency or drive moved.
    // Frequencies are clamped to 1 Hz .. half the rate, drives and mixes to 0..1.
    void setParameters(const Settings& settings);

    void updateBandFilters();
    void updateDriveFilters();

    // In place on the first two channels of the block (one channel: every route acts as stereo).
    // Untouched while off or with nothing to do, and silent then under the delta listen.
    void process(const juce::dsp::AudioBlock<float>& block);

private:
    bool zoneRan[numZones] = {false, false, false, false};

    void updateBandFilter(int zone);
    void updateDriveFilter(int zone);
    void resetStates();
    void resetZone(int zone);
    double zoneSample(int zone, int channel, double x) noexcept;
};
