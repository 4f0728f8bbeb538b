/*
 * Drives the input into a three-band look-ahead limiter, a soft clipper at four times the rate and
 * a final true-peak gain, then clamps to the ceiling. The buffer is cut into stretches of up to
 * 128 frames, and runStretch takes each one through the stages in a fixed order, since a stage
 * reads what the one before left in the channel lines or the shared gain arrays. The lines keep
 * their past in front of the new frames, and keepHistories shifts them once everything has been
 * read. Both channels share the same gains, so limiting does not shift the stereo balance.
 */
#include "engine/master/MasterLimiter.h"

#include "engine/primitives/FastTanh.h"
#include "engine/primitives/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

// 117 samples of band look-ahead + 24 of clipper filters + 54 of final look-ahead. Changing a
// delay or a filter table stops the build here, because the sum is also the latency reported while
// enabled.
static_assert(MasterLimiter::latencySamples == 195);

namespace
{
// The lower the band, the slower its release: one cycle at 150 Hz lasts 6.7 ms, and a gain that
// recovered within it would bend the waveform.
constexpr float releaseMsLow = 15.0f, releaseMsMid = 3.0f, releaseMsHigh = 1.5f, releaseMsFinal = 30.0f;
constexpr double lowSplitHz = 150.0, highSplitHz = 4000.0;
constexpr float clipKnee = 0.6f; // of the ceiling: below it the soft clipper passes the signal untouched
constexpr float softCeilingRatio = 1.77827941f; // 10^0.25: ceiling + 5 dB
// The decimation filter reaches this many frames back: a frame this long after the clipper last
// bent anything filters nothing but zeros.
constexpr int decimationFrames = (vrl::dsp::DecimationTable::taps + 3) / 4;

float gainToDb(float gain) noexcept
{
    // The floor also catches a gain of 0, whose logarithm is minus infinity.
    return std::max(-100.0f, 20.0f * std::log10(gain));
}

// Moves the newest `history` samples of a line that holds history + n to its start.
template <std::size_t size> void keepNewest(std::array<float, size>& line, int history, int n) noexcept
{
    // memmove, not memcpy: with n below history the two ranges overlap, as when a 40-frame stretch
    // shifts a line with 117 samples of history.
    std::memmove(line.data(), line.data() + n, sizeof(float) * static_cast<std::size_t>(history));
}

float target(float peak, float limit) noexcept
{
    // A peak of 2 against a limit of 1 gives 0.5. Silence takes the other branch, so there is no
    // division by 0.
    return peak > limit ? limit / peak : 1.0f;
}

bool isUnity(float x) noexcept
{
    // Exact comparison works because target returns a literal 1 and released snaps to it.
    return x == 1.0f;
}

// The most any phase of the interpolator can give for inputs of magnitude 1, with room for the
// rounding of its sum.
float largestPhaseGain(const vrl::dsp::PolyphaseTable& table) noexcept
{
    float largest = 0.0f;
    for (const auto& phase : table.coefficients)
    {
        // A phase's output is largest when each input has magnitude 1 and the sign of its
        // coefficient, which gives the sum of the absolute coefficients.
        float sum = 0.0f;
        for (const float c : phase)
            sum += std::fabs(c);
        largest = std::max(largest, sum);
    }
    return largest * 1.0001f;
}
} // namespace

MasterLimiter::MasterLimiter()
{
    // Sizes the windows and designs the tables from the member defaults, so a limiter that was
    // never set up by its owner can already process.
    prepare(sampleRate, numChannels);
}

void MasterLimiter::prepare(double newSampleRate, int newNumChannels)
{
    // Written so that NaN also fails the test and becomes 44100. It has to be stored first, since
    // the coefficients and split filters below are derived from it.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    numChannels = std::clamp(newNumChannels, 1, 2);

    phaseTable = vrl::dsp::PolyphaseTable::design();
    peakBound = largestPhaseGain(phaseTable);
    decimationTable = vrl::dsp::DecimationTable::design();

    const auto coefficient = [this](float ms)
    { return static_cast<float>(vrl::dsp::onePoleCoefficient(ms, sampleRate)); };
    lowEnvelope.releaseCoeff = coefficient(releaseMsLow);
    midEnvelope.releaseCoeff = coefficient(releaseMsMid);
    highEnvelope.releaseCoeff = coefficient(releaseMsHigh);
    finalStage.releaseCoeff = coefficient(releaseMsFinal);
    for (auto* e : {&lowEnvelope, &midEnvelope, &highEnvelope})
    {
        // Two averages of 48 look back over 95 samples together. When a peak leaves the 117-sample
        // delay, they reach back only to 23 samples after its arrival, where the 118-sample hold
        // already had its target, so the gain is fully down in time.
        e->hold.prepare(holdSamples);
        e->averageA.prepare(averageSamples);
        e->averageB.prepare(averageSamples);
    }
    finalStage.hold.prepare(finalHoldSamples);
    finalStage.average.prepare(finalAverageSamples);

    const auto low = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::lowPass, lowSplitHz,
                                            std::numbers::sqrt2 / 2.0, 0.0, sampleRate);
    const auto high = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::highPass, highSplitHz,
                                             std::numbers::sqrt2 / 2.0, 0.0, sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        lowSplit[ch].coefficients = low;
        highSplit[ch].coefficients = high;
    }
    // Has to follow the prepare calls above, as it fills the windows they size with ones.
    resetSignalState();
    lastBlockGain = 1.0f;
    lastBlockClipRatio = 1.0f;
    grMeterDb.exchange(0.0f);
}

void MasterLimiter::setParameters(bool on, float newCeilingDb, float newThresholdDb) noexcept
{
    enabled = on;
    ceilingDb = std::clamp(newCeilingDb, -3.0f, 0.0f);
    thresholdDb = std::clamp(newThresholdDb, -20.0f, 0.0f);
    ceilingGain = std::pow(10.0f, ceilingDb / 20.0f);
    // Ceiling -1 dB and threshold -10 dB drive the input by 9 dB, a factor of about 2.82. The
    // clamps keep the drive within -3..20 dB; it is negative when the ceiling lies below the
    // threshold.
    driveGain = std::pow(10.0f, (ceilingDb - thresholdDb) / 20.0f);
    softCeilingGain = softCeilingRatio * ceilingGain;
}

void MasterLimiter::resetEnvelope(GainEnvelope& envelope) noexcept
{
    // Windows full of ones and a state of 1 are the resting condition that lets
    // GainEnvelope::process take its short path from the first stretch.
    envelope.hold.reset(1.0f);
    envelope.averageA.reset(1.0f);
    envelope.averageB.reset(1.0f);
    envelope.state = 1.0f;
}

void MasterLimiter::resetTruePeakStage() noexcept
{
    finalStage.hold.reset(1.0f);
    finalStage.average.reset(1.0f);
    finalStage.state = 1.0f;
}

void MasterLimiter::resetSignalState() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto* split : {&lowSplit[ch], &highSplit[ch]})
        {
            split->first.reset();
            split->second.reset();
        }
        work[static_cast<std::size_t>(ch)] = ChannelStretch{};
        // The cleared error lines hold only zeros, so the counter starts saturated; the 0 left by
        // ChannelStretch{} would mean that the clipper had just bent a frame.
        work[static_cast<std::size_t>(ch)].framesSinceBent = decimationFrames;
    }
    for (auto* e : {&lowEnvelope, &midEnvelope, &highEnvelope})
        resetEnvelope(*e);
    resetTruePeakStage();
}

// Runs each target through the release, the minimum hold and the two averages. An envelope must
// see every frame once and in order, because all four carry state from one stretch to the next.
void MasterLimiter::GainEnvelope::process(float* targetsToGains, int n) noexcept
{
    // At rest and asked for unity throughout: every stage would push what it already holds, so the
    // gain stays what it is. Targets never exceed 1, so a hold of 1 means a window of ones.
    if (state == 1.0f && hold.current() == 1.0f && std::all_of(targetsToGains, targetsToGains + n, isUnity) &&
        averageA.holdsOnly(1.0f) && averageB.holdsOnly(averageA.mean()))
    {
        hold.pushRepeated(1.0f, n);
        averageA.pushRepeated(1.0f, n);
        // The second average is fed, and tested above, with the first one's mean rather than a
        // literal 1, as that is what the long path would push if rounding left the mean slightly
        // off.
        averageB.pushRepeated(averageA.mean(), n);
        std::fill(targetsToGains, targetsToGains + n, std::min(averageB.mean(), 1.0f));
        return;
    }
    float s = state;
    for (int i = 0; i < n; ++i)
    {
        s = released(s, releaseCoeff, targetsToGains[i]);
        // The cap keeps rounding in the running means from turning into a boost.
        targetsToGains[i] = std::min(averageB.push(averageA.push(hold.push(s))), 1.0f);
    }
    state = s;
}

void MasterLimiter::process(juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = std::min(buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    // An empty buffer leaves the meter and the last-block values as they were.
    if (channels <= 0 || n <= 0)
        return;

    // With one channel both pointers name channel 0, but the loops below stop at `channels`, so it
    // is handled once.
    float* data[2] = {buffer.getWritePointer(0), buffer.getWritePointer(channels - 1)};
    Reduction reduction;
    // 1000 frames become seven stretches of 128 and one of 104. The minima in `reduction` carry on
    // across them and describe the whole block.
    for (int start = 0; start < n; start += stretchFrames)
    {
        const int length = std::min(stretchFrames, n - start);
        for (int ch = 0; ch < channels; ++ch)
        {
            // The driven copy lives in the channel's own line, so the caller's buffer is written
            // only at the end of a stretch and not at all while off.
            auto& driven = work[static_cast<std::size_t>(ch)].driven;
            const float* x = data[ch] + start;
            for (int i = 0; i < length; ++i)
                driven[static_cast<std::size_t>(i)] = vrl::dsp::finiteOrZero(x[i] * driveGain);
        }
        float* out[2] = {data[0] + start, data[1] + start};
        runStretch(channels, length, enabled ? out : nullptr, reduction);
    }

    // The stages ran on audio that was never output, so their reductions are dropped and the
    // last-block values read 1.
    if (!enabled)
        reduction = {};
    lastBlockGain = reduction.gain;
    lastBlockClipRatio = reduction.clipRatio;
    // The tiny offset keeps the logarithm's argument above 0. A gain of 0.5 and a clip ratio of
    // 0.8 show 6.02 + 1.94 = 7.96 dB, even if the two minima fell on different frames.
    grMeterDb.exchange(
        enabled ? -(gainToDb(reduction.gain + 1.0e-9f) + gainToDb(reduction.clipRatio + 1.0e-9f)) : 0.0f);
}

void MasterLimiter::runStretch(int channels, int n, float* const* out, Reduction& reduction) noexcept
{
    splitBands(channels, n);
    bandGains(channels, n, reduction);
    for (int ch = 0; ch < channels; ++ch)
        softClip(work[static_cast<std::size_t>(ch)], n, reduction);
    // Needs the clipped signal of both channels, hence its place after the loop: the gain follows
    // the louder one.
    finalGains(channels, n, reduction);

    if (out != nullptr)
    {
        const float f = ceilingGain;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* clipped = work[static_cast<std::size_t>(ch)].clipped.data(); // 54 samples back
            // The clamp is the last guarantee on sample values, whatever the smoothed gain leaves
            // over the ceiling.
            for (int i = 0; i < n; ++i)
                out[ch][i] = std::clamp(clipped[i] * finalGain[static_cast<std::size_t>(i)], -f, f);
        }
    }
    // Only now, as the output loop above still reads the start of the clipped line.
    for (int ch = 0; ch < channels; ++ch)
        keepHistories(work[static_cast<std::size_t>(ch)], n);
}

void MasterLimiter::splitBands(int channels, int n) noexcept
{
    constexpr int h = ChannelStretch::firHistory;
    constexpr int d = bandDelaySamples;
    const auto split = [this](int ch, int i)
    {
        auto& w = work[static_cast<std::size_t>(ch)];
        const auto at = static_cast<std::size_t>(i);
        const float x = w.driven[at];
        const auto low = static_cast<float>(lowSplit[ch].process(x));
        // Mid and high come from subtraction, not from filters of their own, so the three bands
        // add up to the input again apart from rounding and equal gains leave no notch at the
        // splits.
        const float rest = x - low;
        const auto high = static_cast<float>(highSplit[ch].process(rest));
        const float mid = rest - high;
        // Detection lines start after the 24 samples the interpolator looks back on, band lines
        // after the 117 of look-ahead: the peaks are measured on new frames while the gains meet
        // the delayed ones.
        w.full[h + at] = mid + low + high;
        w.low[h + at] = low;
        w.bands[0][d + at] = low;
        w.bands[1][d + at] = mid;
        w.bands[2][d + at] = high;
    };
    // Both channels in one pass, so that their recursions overlap.
    if (channels == 2)
        for (int i = 0; i < n; ++i)
        {
            split(0, i);
            split(1, i);
        }
    else
        for (int i = 0; i < n; ++i)
            split(0, i);
}

// Channel 0 has to be called first: it overwrites `peaks`, and a later channel only raises it. `x`
// needs 24 readable samples before it.
void MasterLimiter::truePeaks(const float* x, int n, float limit, int ch, float* peaks) noexcept
{
    // Only a peak above the limit counts, so a stretch that cannot reach it counts as silence.
    constexpr int h = ChannelStretch::firHistory;
    float largest = 0.0f;
    for (int i = -h; i < n; ++i)
        largest = std::max(largest, std::fabs(x[i]));
    if (largest * peakBound <= limit)
    {
        // Channel 0 still has to clear what the previous use left in the array; a later channel
        // that cannot reach the limit simply leaves the peaks found so far.
        if (ch == 0)
            std::fill(peaks, peaks + n, 0.0f);
        return;
    }
    float* const peak = work[static_cast<std::size_t>(ch)].peak.data();
    vrl::dsp::truePeakStretch(phaseTable, x, n, ch == 0 ? peaks : peak);
    for (int i = 0; ch > 0 && i < n; ++i)
        peaks[i] = std::max(peaks[i], peak[i]);
}

void MasterLimiter::bandGains(int channels, int n, Reduction& reduction) noexcept
{
    constexpr int h = ChannelStretch::firHistory;
    const float f = ceilingGain;
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& w = work[static_cast<std::size_t>(ch)];
        truePeaks(w.full.data() + h, n, softCeilingGain, ch, fullPeak.data());
        truePeaks(w.low.data() + h, n, f, ch, lowPeak.data());
    }

    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
    {
        // With a ceiling of 1, a full-band peak of 2 gives 1.778 / 2 = 0.889 for all bands, and a
        // low-band peak of 1.25 asks for 0.8, so the low band gets 0.8. Mid and high share targets
        // and differ only in their release.
        const float full = target(fullPeak[i], softCeilingGain);
        lowGain[i] = std::min(target(lowPeak[i], f), full);
        midGain[i] = full;
        highGain[i] = full;
    }
    lowEnvelope.process(lowGain.data(), n);
    midEnvelope.process(midGain.data(), n);
    highEnvelope.process(highGain.data(), n);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
        reduction.gain = std::min(reduction.gain, std::min(lowGain[i], std::min(midGain[i], highGain[i])));
}

void MasterLimiter::softClip(ChannelStretch& w, int n, Reduction& reduction) noexcept
{
    constexpr int h = ChannelStretch::firHistory;
    const auto count = static_cast<std::size_t>(n);

    // The delayed bands under their gains.
    float* const sum = w.sum.data() + clipperDelaySamples;
    // Indexing from the start of the band lines reads frames 117 samples old, the ones these gains
    // were computed ahead for.
    for (std::size_t i = 0; i < count; ++i)
    {
        const float u = w.bands[0][i] * lowGain[i];
        const float v = w.bands[1][i] * midGain[i] + w.bands[2][i] * highGain[i];
        sum[i] = u + v;
    }

    // Soft clipper at four times the rate; only its error is band-limited and added back.
    float* fast[4] = {w.fast[0].data(), w.fast[1].data(), w.fast[2].data(), w.fast[3].data()};
    vrl::dsp::interpolateStretch(phaseTable, sum, n, fast);
    const float f = ceilingGain;
    const float knee = clipKnee * f;
    // The curve approaches knee + bend, which is the ceiling. With a ceiling of 1, a level of 1
    // becomes 0.6 + 0.4 tanh(1), about 0.90, and the error is about -0.10. At or below the knee
    // the error is exactly 0.
    const float bend = (1.0f - clipKnee) * f;
    const float inverseBend = 1.0f / bend;
    const float* error[4];
    using vrl::dsp::Float4;
    const Float4 knee4 = Float4::broadcast(knee), bend4 = Float4::broadcast(bend),
                 inverseBend4 = Float4::broadcast(inverseBend), zero = Float4::zero();
    for (std::size_t j = 0; j < 4; ++j)
    {
        float* e = w.error[j].data() + h;
        error[j] = e;
        const float* s = fast[j];
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
        {
            const Float4 x = Float4::load(s + i);
            const Float4 r = x.abs();
            const Float4 over =
                knee4 + bend4 * vrl::dsp::fastTanhOfPositive(Float4::max(r - knee4, zero) * inverseBend4);
            (Float4::withSignOf(Float4::whereLessEqual(r, knee4, r, over), x) - x).store(e + i);
        }
        // The up to three frames left when the count is no multiple of 4, shaped by the same
        // curve.
        for (; i < count; ++i)
        {
            const float r = std::fabs(s[i]);
            const float shaped = r <= knee ? r : knee + bend * vrl::dsp::fastTanh((r - knee) * inverseBend);
            e[i] = std::copysign(shaped, s[i]) - s[i];
        }
    }

    // The decimation filter, only where its reach holds something the clipper bent.
    std::array<float, stretchFrames> largestError;
    for (std::size_t i = 0; i < count; ++i)
        largestError[i] = std::max(std::max(std::fabs(error[0][i]), std::fabs(error[1][i])),
                                   std::max(std::fabs(error[2][i]), std::fabs(error[3][i])));
    std::array<int, stretchFrames> sinceBent;
    int since = w.framesSinceBent;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Saturates so that a long quiet passage cannot overflow it. The count continues from the
        // previous stretch, whose errors the filter may still reach.
        since = largestError[i] != 0.0f ? 0 : std::min(since + 1, decimationFrames);
        sinceBent[i] = since;
    }
    w.framesSinceBent = since;
    float* const filtered = w.filteredError.data();
    for (int i = 0; i < n;)
    {
        if (sinceBent[static_cast<std::size_t>(i)] >= decimationFrames)
        {
            filtered[i++] = 0.0f;
            continue;
        }
        // Collects a run of neighbouring frames for one filter call. A single bent frame 10 after
        // a long rest gives the run from 10 to 10 + decimationFrames - 1, cut at the end of the
        // stretch.
        int end = i + 1;
        while (end < n && sinceBent[static_cast<std::size_t>(end)] < decimationFrames)
            ++end;
        const float* from[4] = {error[0] + i, error[1] + i, error[2] + i, error[3] + i};
        vrl::dsp::decimateStretch(decimationTable, from, end - i, filtered + i);
        i = end;
    }

    float* const clipped = w.clipped.data() + finalDelaySamples;
    // The dry sum has to lag by the delay of both clipper filters, or the error would be added to
    // the wrong samples.
    const float* const delayed = w.sum.data(); // 24 samples back
    // The clipper's reduction for the meter counts only where the level is above half the ceiling.
    const Float4 half4 = Float4::broadcast(0.5f * f), one = Float4::broadcast(1.0f);
    Float4 ratio4 = one;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const Float4 in = Float4::load(delayed + i);
        const Float4 c = in + Float4::load(filtered + i);
        c.store(clipped + i);
        const Float4 d = in.abs(), o = c.abs();
        // An input of 1.0 that leaves as 0.9 counts as 0.9; a sample the correction made larger
        // counts as 1, so the ratio never exceeds 1.
        ratio4 = Float4::min(ratio4,
                             Float4::whereLessEqual(d, half4, one, Float4::whereLessEqual(d, o, one, o / d)));
    }
    float lanes[4];
    ratio4.store(lanes);
    // Starts from the ratio so far, which covers earlier stretches and the other channel.
    float ratio = std::min({reduction.clipRatio, lanes[0], lanes[1], lanes[2], lanes[3]});
    for (; i < count; ++i)
    {
        const float c = delayed[i] + filtered[i];
        const float d = std::fabs(delayed[i]);
        const float o = std::fabs(c);
        ratio = std::min(ratio, d > 0.5f * f && o < d ? o / d : 1.0f);
        clipped[i] = c;
    }
    reduction.clipRatio = ratio;
}

void MasterLimiter::finalGains(int channels, int n, Reduction& reduction) noexcept
{
    const float f = ceilingGain;
    for (int ch = 0; ch < channels; ++ch)
        truePeaks(work[static_cast<std::size_t>(ch)].clipped.data() + finalDelaySamples, n, f, ch,
                  finalGain.data());
    // Turns the peaks into targets in the same array; frames past n are stale, which is why the
    // tests below stop there.
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
        finalGain[i] = target(finalGain[i], f);

    // At rest and asked for unity throughout, as the band envelopes.
    auto& stage = finalStage;
    if (stage.state == 1.0f && stage.hold.current() == 1.0f &&
        std::all_of(finalGain.begin(), finalGain.begin() + n, isUnity) && stage.average.holdsOnly(1.0f))
    {
        stage.hold.pushRepeated(1.0f, n);
        stage.average.pushRepeated(1.0f, n);
        const float gain = std::min(stage.average.mean(), 1.0f);
        std::fill(finalGain.begin(), finalGain.begin() + n, gain);
        reduction.gain = std::min(reduction.gain, gain);
        return;
    }
    float s = finalStage.state;
    // The meter takes the smaller of band and final gain, not their product: 0.7 and 0.8 report
    // 0.7.
    float smallest = reduction.gain;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
    {
        s = released(s, finalStage.releaseCoeff, finalGain[i]);
        const float gain = std::min(finalStage.average.push(finalStage.hold.push(s)), 1.0f);
        finalGain[i] = gain;
        smallest = std::min(smallest, gain);
    }
    finalStage.state = s;
    reduction.gain = smallest;
}

void MasterLimiter::keepHistories(ChannelStretch& w, int n) noexcept
{
    // Filter inputs keep 24 samples and delay lines their full delay. A line with a longer look
    // back needs a larger history here and in its array size alike.
    constexpr int h = ChannelStretch::firHistory;
    keepNewest(w.full, h, n);
    keepNewest(w.low, h, n);
    for (auto& band : w.bands)
        keepNewest(band, bandDelaySamples, n);
    keepNewest(w.sum, clipperDelaySamples, n);
    for (auto& e : w.error)
        keepNewest(e, h, n);
    keepNewest(w.clipped, finalDelaySamples, n);
}
