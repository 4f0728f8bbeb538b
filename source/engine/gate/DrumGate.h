#pragma once

#include "engine/filters/SmoothedBiquad.h"
#include "engine/primitives/DelayLine.h"
#include "engine/primitives/HistoryRing.h"
#include "engine/primitives/OnePole.h"
#include "engine/primitives/SlidingMinimum.h"

#include <array>
#include <atomic>
#include <vector>

// The gate and its drum-aware bleed suppression ("DeBleed"), stereo-linked, with no latency.
//
// The gate is an expander-gate. Its detector is the peak of the last note period plus 2 ms, so a
// low tone reads as a steady level. It opens when that level reaches the threshold and stays open
// until the level falls below threshold minus hysteresis, then for the hold time. While closed it
// expands by the ratio below the threshold, down to the range. The gain glides toward its target
// as a one-pole with the attack (rising) or release (falling) time constant, so it never steps.
//
// DeBleed works with the gate on or off. Once a drum has been learned, every hit that reaches the
// DeBleed threshold is judged over one detection window from its onset: the learned drum has about
// the learned share of its peak at its note, more energy at its note than beside it, and little
// above 2 kHz. A hit that passes opens the gate for the DeBleed attack window (and, with the gate
// on, as long as the gate's own level keeps it open); snares, kicks off the note and cymbals stay
// at the range. Before anything is learned DeBleed is a plain gate on its own threshold.
//
// While drum learning runs it captures hits from its input (ahead of the gain), 5 ms before each
// onset included, and hands them to the message thread through `captureReady`.
struct DrumGate
{
    struct Settings
    {
        bool gateOn = false;        // the expander-gate on its threshold
        float thresholdDb = -43.0f; // opens at this peak level
        float hysteresisDb = 3.0f;  // closes this far below the threshold
        float rangeDb = -40.0f;     // the deepest attenuation
        float attackMs = 1.0f;
        float holdMs = 50.0f;
        float releaseMs = 150.0f;
        float ratio = 8.0f; // below the threshold, 1 dB less input gives `ratio` dB less output

        bool deBleedOn = false;
        float deBleedWindowMs = 250.0f;   // a recognised hit keeps the gate open this long
        float deBleedThresholdDb = -8.0f; // a hit is judged once its peak reaches this
        float drumNoteHz = 100.0f;        // the learned drum's fundamental
        float drumPeakDb = 0.0f;          // the learned hit's peak
        float drumLearnGain = 0.0f;       // the learned hit's level at its note, linear; 0: none learned

        bool learning = false; // drum learning runs: capture hits
    };

    // One history record per millisecond, for the gate view.
    struct HistoryRecord
    {
        float detectorDb = -200.0f; // the loudest detector level over the record
        float open = 0.0f;          // 1 while the gate is open
        float levelLeft = 0.0f;     // the inputs' peak magnitudes over the record, linear
        float levelRight = 0.0f;
        float gainDb = 0.0f; // the gate's gain at the end of the record
    };
    static constexpr int historySize = 2048;

    static constexpr float bufferMs = 5.0f;    // captured ahead of an onset
    static constexpr float captureMs = 250.0f; // the length of a captured hit

    double sampleRate = 44100.0;
    SmoothedBiquad sidechainHighpass;            // 2 kHz: cymbals, snare wires, stick clicks
    SmoothedBiquad sidechainBandpass;            // at the note, Q 1: the level drum learning measures
    std::array<SmoothedBiquad, 3> pitchBandpass; // Q 2 at 0.7, 1 and 1.4 times the note
    float noteHz = 120.0f;

    // Capture hand-over: the audio thread fills both vectors, stores the peak and sets the flag;
    // the message thread copies them out with takeCapture, which clears it. Sized by prepare only.
    int captureSamples = 1;
    std::vector<float> captureLeft, captureRight;
    std::atomic<bool> captureReady{false};
    std::atomic<float> capturePeakDb{-200.0f};

    int windowMax = 1; // the detection window for the lowest note, 50 Hz
    int window = 1;    // the detection window for noteHz

    std::atomic<float> grDb{0.0f}; // the gain at the end of the last block, dB (0 or below)
    std::atomic<float> gain{1.0f}; // the same, linear
    vrl::dsp::HistoryRing<HistoryRecord, historySize> history;

    // Sizes every buffer for blocks of up to maxBlock samples (larger blocks run in pieces) and
    // clears all state. A rate not above 0 counts as 44100 Hz.
    void prepare(double newSampleRate, int maxBlock);

    // Clears the running state; keeps the allocations, the history and any ready capture.
    void reset() noexcept;

    // One period of `hz` plus 2 ms, in samples, at most the 50 Hz window.
    int windowLength(float hz) const noexcept;

    // In place. `right` may be null for a single channel.
    void process(float* left, float* right, int numSamples, const Settings& settings) noexcept;

    // With the gate off: the history records the level of what passes, at 0 dB gain and closed.
    void recordLevels(const float* left, const float* right, int numSamples) noexcept;

    // Message thread: copies a ready capture into the vectors given (which may allocate) and clears
    // the flag; false when none is ready.
    bool takeCapture(std::vector<float>& left, std::vector<float>& right, float& peakDb);

    // Message thread: drops a capture waiting to be taken.
    void discardCapture() noexcept { captureReady.store(false, std::memory_order_release); }

    // The state after the last processed sample.
    bool isOpen() const noexcept { return open; }
    float currentGain() const noexcept { return static_cast<float>(gainState); }

private:
    struct Design
    {
        float attackMs = -1.0f, releaseMs = -1.0f;
        double attackCoeff = 1.0, releaseCoeff = 1.0;
    };

    // What one hit shows over its detection window.
    struct Judgement
    {
        int samplesLeft = 0; // 0: not judging
        double total = 0.0, high = 0.0;
        std::array<double, 3> pitch{};
        float bandMax = 0.0f, peakMax = 0.0f;
    };

    int maxChunk = 1;
    std::vector<float> keyLeft, keyRight, bandLeft, bandRight, highLeft, highRight;
    std::array<std::vector<float>, 6> pitchBuffers; // left and right of each pitch band

    vrl::dsp::SlidingMaximum<float> peakWindow;
    vrl::dsp::AttackRelease<float> bandEnvelope, onsetFast;
    vrl::dsp::OnePole<float> onsetSlow;
    Design design;

    bool open = false;
    int holdLeft = 0;
    int windowLeft = 0;
    double gainState = 1.0; // linear; double, so that a long glide reaches its target
    float previousPeak = 0.0f;
    bool attackArmed = true;
    Judgement judgement;

    // capture
    std::array<vrl::dsp::DelayLine<float>, 2> preRoll;
    int preRollSamples = 1;
    bool capturing = false;
    int captureWritten = 0;

    // history
    int recordSamples = 1;
    int recordCount = 0;
    float recordLeft = 0.0f, recordRight = 0.0f, recordDetector = 0.0f;

    void updateNote(float hz) noexcept;
    void filterSidechain(const float* left, const float* right, int n) noexcept;
    void runChunk(float* left, float* right, int numSamples, const Settings& s) noexcept;
    bool detectAttack(float x) noexcept;
    void captureSample(float l, float r, bool attack) noexcept;
    void pushHistory(float l, float r, float detector, bool isOpen, double gainNow) noexcept;
};
