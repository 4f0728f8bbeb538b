#pragma once

#include <vector>

struct DrumGate;

namespace vrl::dsp
{
// The message-thread half of drum learning: takes the hits the gate captures, keeps the first
// 85 ms of each as a template, notices when the loop comes round again (a hit like one already
// seen), and reports the loudest hit's peak, note and level at the note for the state. The gate
// owns the capture buffers (sized when it is prepared); this class only copies out of them.
class DrumLearner
{
public:
    static constexpr int maxTemplates = 32;
    static constexpr float sameHitSimilarity = 0.95f;
    static constexpr float louderByDb = 0.5f; // a new hit counts as louder only by more than this

    enum class Outcome
    {
        nothing,    // no capture was waiting
        analysed,   // a new hit, not louder than the loudest so far
        loudest,    // a new loudest hit: write the values below
        loopClosed, // the hit matches an earlier one: learning is done
    };

    struct Step
    {
        Outcome outcome = Outcome::nothing;
        float peakDb = -200.0f;          // the hit's peak
        float noteHz = 0.0f;             // its fundamental, 50..300 Hz
        float deBleedThresholdDb = 0.0f; // 8 dB under the peak, within -70..0
        bool hasBandLevel = false;       // false when the hit has no level at its note
        float bandLevelDb = -200.0f;     // its level at the note, at least -200
    };

    // Forgets every hit: the next one starts a new set.
    void start();

    // Takes a capture from the gate when one is ready and analyses it.
    Step analyse(DrumGate& gate);

    // Analyses one captured hit (both channels of equal length).
    Step analyse(const std::vector<float>& left, const std::vector<float>& right, float peakDb,
                 double sampleRate);

    int hitCount() const noexcept { return hits; }
    float learnedPeakDb() const noexcept { return peakDb; }
    float learnedNoteHz() const noexcept { return noteHz; }
    const std::vector<std::vector<float>>& templates() const noexcept { return stored; }

private:
    std::vector<std::vector<float>> stored;
    std::vector<float> left, right;
    int hits = 0;
    float peakDb = -200.0f;
    float noteHz = 0.0f;
};
} // namespace vrl::dsp
