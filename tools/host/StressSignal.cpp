/*
 * Makes up to four channels of test audio sample by sample from two voices, one for channels 1 and
 * 2 and one for the sidechain. fill counts down each voice's passage; when it runs out, begin
 * draws a new kind with its settings, and next turns those into a stereo pair. Both voices draw
 * from one random sequence, so a draw added or moved changes what follows for the same seed.
 * Lengths and pitches are fixed in begin, so a new sample rate takes full effect only with the
 * next passage.
 */
#include "StressSignal.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr double shortestPassageSeconds = 0.005, longestPassageSeconds = 1.5;
} // namespace

void MusicLikeSignal::begin(Voice& voice, bool sidechain, bool keepAudible) noexcept
{
    static constexpr Kind everyKind[] = {Kind::silence, Kind::nearSilence, Kind::tones, Kind::percussion,
                                         Kind::overs,   Kind::impulses,    Kind::offset};
    static constexpr Kind audibleKinds[] = {Kind::tones, Kind::percussion, Kind::overs, Kind::offset};
    // Percussion stands twice, so it is drawn half the time, silence and tones a quarter each.
    static constexpr Kind sidechainKinds[] = {Kind::silence, Kind::percussion, Kind::percussion, Kind::tones};

    voice.kind = sidechain     ? random.pick(sidechainKinds)
                 : keepAudible ? random.pick(audibleKinds)
                               : random.pick(everyKind);
    // The logarithmic draw favours short passages: half last under sqrt(0.005 * 1.5), about 87 ms.
    // At 48 kHz the range is 240 to 72000 samples.
    voice.remaining =
        juce::jmax(1, (int)(sampleRate * random.logBetween(shortestPassageSeconds, longestPassageSeconds)));
    // Keeps the partials below half the sample rate: up to 19845 Hz at 44.1 kHz, the full 20 kHz
    // from 48 kHz up.
    const double highestHz = juce::jmin(20000.0, 0.45 * sampleRate);
    for (int i = 0; i < 3; ++i)
    {
        voice.phase[i] = random.uniform() * twoPi;
        voice.increment[i] = twoPi * random.logBetween(20.0, highestHz) / sampleRate;
    }
    voice.envelope = 0.0f;
    // From zero, the first countdown in next fires at once, so even a passage shorter than its
    // period gets a hit or an impulse.
    voice.untilNext = 0;
    voice.hardClip = false;

    switch (voice.kind)
    {
    case Kind::silence:
        voice.level = 0.0f;
        break;
    case Kind::nearSilence:
    {
        // Below, at and above the smallest normal float, where slow denormal arithmetic begins.
        static constexpr float tiny[] = {std::numeric_limits<float>::denorm_min(),
                                         std::numeric_limits<float>::min(), 1.0e-30f, 1.0e-12f};
        voice.level = random.pick(tiny);
        break;
    }
    case Kind::tones:
        // A third each, so that the three sines together stay within the drawn level.
        voice.level = juce::Decibels::decibelsToGain((float)random.between(-40.0, -6.0)) / 3.0f;
        break;
    case Kind::percussion:
        voice.level = juce::Decibels::decibelsToGain((float)random.between(-20.0, -1.0));
        voice.period = juce::jmax(1, (int)(sampleRate * random.between(0.05, 0.5)));
        voice.decay = (float)std::exp(-1.0 / (sampleRate * random.between(0.02, 0.3)));
        break;
    case Kind::overs:
        // Halved because the hard clip in next puts out twice the level: a draw of +12 dB gives a
        // level of 1.99 and a clipped wave at plus and minus 3.98. Unclipped, the mix stays within
        // 1.75 times the level.
        voice.level = juce::Decibels::decibelsToGain((float)random.between(0.0, 12.0)) / 2.0f;
        voice.hardClip = random.chance(0.5);
        break;
    case Kind::impulses:
        voice.level = (float)random.between(0.1, 2.0);
        voice.period = juce::jmax(1, (int)random.logBetween(10.0, 2000.0));
        break;
    case Kind::offset:
        voice.offset = (float)(random.chance(0.5) ? 1.0 : -1.0) * (float)random.between(0.1, 0.9);
        voice.level = 0.05f;
        break;
    }
}

float MusicLikeSignal::next(Voice& voice, float& right) noexcept
{
    const auto tone = [&voice](int partial)
    {
        const double value = std::sin(voice.phase[partial]);
        voice.phase[partial] = std::fmod(voice.phase[partial] + voice.increment[partial], twoPi);
        return (float)value;
    };
    const auto noise = [this] { return (float)(2.0 * random.uniform() - 1.0); };

    float left = 0.0f;
    switch (voice.kind)
    {
    case Kind::silence:
        right = 0.0f;
        return 0.0f;
    case Kind::nearSilence:
        left = random.chance(0.5) ? voice.level : -voice.level;
        right = -left;
        return left;
    case Kind::tones:
        left = voice.level * (tone(0) + tone(1) + tone(2));
        right = 0.8f * left + 0.05f * voice.level * noise();
        return left;
    case Kind::percussion:
        if (--voice.untilNext <= 0)
        {
            voice.envelope = 1.0f;
            voice.untilNext = voice.period;
        }
        voice.envelope *= voice.decay;
        // Roughly pink: white noise through a one-pole low-pass, plus a falling body tone.
        voice.pink = 0.97f * voice.pink + 0.03f * noise() * 8.0f;
        left = voice.level * voice.envelope * (0.6f * voice.pink + 0.4f * tone(0));
        right = voice.level * voice.envelope * (0.6f * noise() * 0.5f + 0.4f * tone(0));
        return left;
    case Kind::overs:
        left = voice.level * (tone(0) + 0.5f * tone(1) + 0.25f * noise());
        if (voice.hardClip)
            left = left >= 0.0f ? 2.0f * voice.level : -2.0f * voice.level;
        right = -0.9f * left;
        return left;
    case Kind::impulses:
        if (--voice.untilNext <= 0)
        {
            voice.untilNext = voice.period;
            left = random.chance(0.5) ? voice.level : -voice.level;
        }
        right = left;
        return left;
    case Kind::offset:
        left = voice.offset + voice.level * tone(0);
        right = voice.offset;
        return left;
    }
    right = 0.0f;
    return 0.0f;
}

void MusicLikeSignal::fill(juce::AudioBuffer<float>& block, bool keepAudible) noexcept
{
    const int channels = block.getNumChannels();
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const bool silentMain = main.kind == Kind::silence || main.kind == Kind::nearSilence;
        // remaining starts at zero, so the very first sample begins a passage. keepAudible also
        // cuts a silent passage off at once instead of waiting up to 1.5 s for its end; begin then
        // picks an audible kind, so this does not repeat on the next sample.
        if (--main.remaining <= 0 || (keepAudible && silentMain))
            begin(main, false, keepAudible);
        // The sidechain is not bound by keepAudible and may still fall silent.
        if (--side.remaining <= 0)
            begin(side, true, false);

        float right = 0.0f, sideRight = 0.0f;
        const float left = next(main, right);
        const float sideLeft = next(side, sideRight);
        const float values[] = {left, right, sideLeft, sideRight};
        // Both voices have moved on by now whatever the channel count, so one seed gives a stereo
        // block the same first two channels as a four-channel one.
        for (int channel = 0; channel < juce::jmin(channels, 4); ++channel)
            block.setSample(channel, i, values[channel]);
    }
}
