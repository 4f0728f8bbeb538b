#pragma once

#include <vector>

// The analysis of a captured drum hit for drum learning, off the audio thread: the hit's
// fundamental, the likeness of two hit templates and the hit's level in a band around its note.
// Stateless; every function takes the capture as it is and allocates freely.
struct DrumHitAnalyzer
{
    static constexpr float lowestNoteHz = 50.0f;
    static constexpr float highestNoteHz = 300.0f;

    // The strongest spectral peak of the Hann-windowed mono sum between 50 and 300 Hz, refined by a
    // parabola through the log magnitudes; always within 50..300 Hz. Channels of unequal length
    // are read to the shorter one.
    static float findNote(const std::vector<float>& left, const std::vector<float>& right, double sampleRate);

    // The best normalised correlation of a new template `a` against a stored one `b`, over lags of
    // up to about 2.7 ms either way, skipping that much at both ends; 0..1 (0 for captures too short
    // to compare or silent ones).
    static float crossCorrelation(const std::vector<float>& a, const std::vector<float>& b,
                                  double sampleRate);

    // The largest value of a fast-rising (0.3 ms), slow-falling (15 ms) envelope of the louder
    // channel after a band-pass (Q 1) at noteHz: the hit's linear level at its note. The gate
    // measures a live hit the same way, so the two compare directly.
    static float bandPeakLevel(const std::vector<float>& left, const std::vector<float>& right,
                               double sampleRate, float noteHz);
};
