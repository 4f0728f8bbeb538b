#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

// Seeded choices: the standard engine's output is fixed by the standard, and the conversions below
// are this file's own, so one seed gives the same run on every machine and library.
class SeededRandom
{
public:
    explicit SeededRandom(juce::uint64 seed) : engine(seed) {}

    double uniform() noexcept { return (double)(engine() >> 11) * 0x1.0p-53; } // [0, 1)
    double between(double low, double high) noexcept { return low + (high - low) * uniform(); }
    double logBetween(double low, double high) noexcept { return low * std::pow(high / low, uniform()); }
    int below(int count) noexcept { return count > 0 ? (int)(uniform() * count) : 0; }
    bool chance(double probability) noexcept { return uniform() < probability; }

    template <typename T, size_t N> const T& pick(const T (&items)[N]) noexcept
    {
        return items[below((int)N)];
    }

private:
    std::mt19937_64 engine;
};

// A stand-in for music that is hard on a processor: passages of silence, of values near the
// smallest a float holds, of tones, of percussive noise, of overs up to +12 dBFS, of lone
// impulses and of a DC offset, each lasting from a few milliseconds to a second and a half. The
// sidechain (channels 3 and 4) gets a beat of its own. Allocates nothing once constructed.
class MusicLikeSignal
{
public:
    explicit MusicLikeSignal(juce::uint64 seed) : random(seed) {}

    void setSampleRate(double newRate) noexcept { sampleRate = newRate; }

    // Overwrites every channel of the block. With keepAudible no passage is silent or nearly so.
    void fill(juce::AudioBuffer<float>& block, bool keepAudible) noexcept;

private:
    enum class Kind
    {
        silence,
        nearSilence,
        tones,
        percussion,
        overs,
        impulses,
        offset
    };

    struct Voice
    {
        Kind kind = Kind::silence;
        int remaining = 0;
        float level = 0.0f;
        double phase[3]{}, increment[3]{};
        float envelope = 0.0f, decay = 0.0f, pink = 0.0f, offset = 0.0f;
        int period = 1, untilNext = 0;
        bool hardClip = false;
    };

    void begin(Voice& voice, bool sidechain, bool keepAudible) noexcept;
    // One sample of the voice; `right` gets the second channel's, related but not the same.
    float next(Voice& voice, float& right) noexcept;

    SeededRandom random;
    double sampleRate = 48000.0;
    Voice main, side;
};
