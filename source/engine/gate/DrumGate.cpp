/*
 * Gates a drum signal: a level over the threshold opens the gate or, with a learned drum, a hit
 * that matches that drum. process limits the settings and hands chunks to runChunk, which filters
 * copies of the input into sidechain bands, then sample by sample detects, judges, moves the gate
 * and its gain, and writes output and history. While learning, captureSample records a hit, which
 * takeCapture passes to a reader under an atomic flag. prepare has to come first, since it sizes
 * the buffers used by the rest.
 */
#include "engine/gate/DrumGate.h"

#include "engine/filters/BiquadSection.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float highPassHz = 2000.0f;
constexpr double detectorWindowExtraSeconds = 0.002;
// The lower limit sets the longest detection window: a period of 50 Hz plus 2 ms is 22 ms, the
// 0.022 in prepare and windowLength. Lowering it means raising those too.
constexpr float lowestNoteHz = 50.0f, highestNoteHz = 300.0f;
constexpr float sidechainGlideMs = 1.0f;
// The judgement reads j.pitch in this order: below, at and above the note. For a note of 100 Hz
// the bands sit at 70, 100 and 140 Hz.
constexpr std::array<float, 3> pitchRatios{0.7f, 1.0f, 1.4f};
constexpr float pitchQ = 2.0f;

// How a hit of the learned drum looks over its detection window. Its level at the note, as a share
// of its peak, is within 6 dB of the learned hit's: a hi-hat or cymbal of the same peak has far
// less there, a kick tuned below a floor tom far more. The note is its lowest mode, so there is no
// more energy at 0.7 times the note than at it (a kick or a lower tom has); overtones and the
// pitch bend of the strike allow up to twice as much at 1.4 times (a snare's body or a higher tom
// has more). At most a quarter of the energy lies above 2 kHz, where cymbals live.
constexpr float shareTolerance = 2.0f;
constexpr double belowTolerance = 1.0;
constexpr double aboveTolerance = 2.0;
constexpr double highestBrightShare = 0.25;

// Attacks (for capture and for judging a new hit while the level is still up): the fast envelope
// jumps 9 dB over the slow one, above -60 dBFS; once it falls back under +6 dB, the next may come.
constexpr float attackJump = 2.8183829f;
constexpr float attackRearm = 2.0f;
constexpr float attackFloor = 0.001f;
constexpr double attackSlowMs = 200.0;

// Equals 20 * log10(1e-10), the limit in toDb, so the scale has no step at its bottom.
constexpr float silenceDb = -200.0f;

float finiteOr(float value, float fallback) noexcept
{
    return std::isfinite(value) ? value : fallback;
}

// Zero, negative values and NaN fail the comparison and give the floor.
float toDb(double linear) noexcept
{
    return linear > 1.0e-10 ? static_cast<float>(20.0 * std::log10(linear)) : silenceDb;
}

float fromDb(float db) noexcept
{
    return std::pow(10.0f, 0.05f * db);
}

int samplesFor(float ms, double sampleRate) noexcept
{
    return std::max(0, static_cast<int>(std::lround(static_cast<double>(ms) * 0.001 * sampleRate)));
}

// The targets have to be set before prepare, which snaps to them; set afterwards, they would be
// reached by a glide from the old values.
void configure(SmoothedBiquad& f, vrl::dsp::BiquadShape shape, float hz, float q, double sampleRate,
               int maxBlock)
{
    f.type = static_cast<int>(shape);
    f.targetFrequency = hz;
    f.targetGainDb = 0.0f;
    f.targetQ = q;
    f.prepare({sampleRate, static_cast<juce::uint32>(maxBlock), 2});
    f.setSmoothingTime(sidechainGlideMs);
}

// Filters in separate buffers because several filters read the same input. The block only refers
// to left and right, so the result lands there.
void filterPair(SmoothedBiquad& f, const float* fromLeft, const float* fromRight, float* left, float* right,
                int n) noexcept
{
    std::copy_n(fromLeft, n, left);
    std::copy_n(fromRight, n, right);
    float* channels[] = {left, right};
    juce::dsp::AudioBlock<float> block(channels, 2, static_cast<std::size_t>(n));
    f.process(juce::dsp::ProcessContextReplacing<float>(block));
}
} // namespace

// At 48 kHz a 100 Hz note gives 10 + 2 ms, 576 samples, so the window spans a whole cycle and the
// peak does not sag between crests. The cap keeps it within the size peakWindow was prepared for.
int DrumGate::windowLength(float hz) const noexcept
{
    const int longest = windowMax > 0 ? windowMax : static_cast<int>(std::lround(0.022 * sampleRate));
    const double period = 1.0 / std::max(1.0, static_cast<double>(hz));
    const int length = static_cast<int>(std::lround((period + detectorWindowExtraSeconds) * sampleRate));
    return std::max(1, std::min(longest, length));
}

void DrumGate::prepare(double newSampleRate, int maxBlock)
{
    using vrl::dsp::BiquadShape;
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    maxChunk = std::max(1, maxBlock);

    configure(sidechainHighpass, BiquadShape::highPass, highPassHz, 0.707f, sampleRate, maxChunk);
    configure(sidechainBandpass, BiquadShape::bandPass, noteHz, 1.0f, sampleRate, maxChunk);
    for (std::size_t k = 0; k < pitchBandpass.size(); ++k)
        configure(pitchBandpass[k], BiquadShape::bandPass, noteHz * pitchRatios[k], pitchQ, sampleRate,
                  maxChunk);

    // The reader may hold a capture of the old length: withdraw it before the vectors change.
    captureReady.store(false, std::memory_order_release);
    captureSamples = std::max(1, samplesFor(captureMs, sampleRate));
    captureLeft.assign(static_cast<std::size_t>(captureSamples), 0.0f);
    captureRight.assign(static_cast<std::size_t>(captureSamples), 0.0f);

    // Has to precede windowLength, which uses it as its cap; otherwise the cap of the previous
    // rate would apply.
    windowMax = std::max(1, static_cast<int>(std::lround(0.022 * sampleRate)));
    window = windowLength(noteHz);
    peakWindow.prepare(windowMax);
    peakWindow.setWindow(window);

    preRollSamples = std::max(1, samplesFor(bufferMs, sampleRate));
    for (auto& line : preRoll)
        line.prepare(preRollSamples);

    // One chunk long, which is why process splits longer blocks.
    for (auto* v : {&keyLeft, &keyRight, &bandLeft, &bandRight, &highLeft, &highRight})
        v->assign(static_cast<std::size_t>(maxChunk), 0.0f);
    for (auto& v : pitchBuffers)
        v.assign(static_cast<std::size_t>(maxChunk), 0.0f);

    bandEnvelope.setTimes(0.3, 15.0, sampleRate); // as drum learning measures the hit
    onsetFast.setTimes(0.3, 15.0, sampleRate);
    onsetSlow.setTime(attackSlowMs, sampleRate);
    // process compares the times but not the rate, so coefficients cached for the old rate have to
    // be dropped here.
    design = {};

    recordSamples = std::max(1, samplesFor(1.0f, sampleRate));
    reset();
    history.clear();
}

// Forgets the running audio but keeps the note, the history and a finished capture, which a reader
// can still take. The gain restarts at 1, so a closed gate fades down from there at the release
// rate.
void DrumGate::reset() noexcept
{
    sidechainHighpass.reset();
    sidechainBandpass.reset();
    for (auto& f : pitchBandpass)
        f.reset();
    peakWindow.reset(0.0f);
    bandEnvelope.reset();
    onsetFast.reset();
    onsetSlow.reset();
    for (auto& line : preRoll)
        line.reset();
    open = false;
    holdLeft = windowLeft = 0;
    gainState = 1.0;
    previousPeak = 0.0f;
    attackArmed = true;
    judgement = {};
    capturing = false;
    captureWritten = 0;
    recordCount = 0;
    recordLeft = recordRight = recordDetector = 0.0f;
    grDb.store(0.0f, std::memory_order_relaxed);
    gain.store(1.0f, std::memory_order_relaxed);
}

void DrumGate::updateNote(float hz) noexcept
{
    const float note = std::clamp(finiteOr(hz, noteHz), lowestNoteHz, highestNoteHz);
    // Measured from the last accepted note, so a slow drift adds up and is still followed. The
    // filters glide to the new note, while the window changes at once.
    if (std::fabs(note - noteHz) <= 0.01f)
        return;
    noteHz = note;
    sidechainBandpass.targetFrequency = noteHz;
    for (std::size_t k = 0; k < pitchBandpass.size(); ++k)
        pitchBandpass[k].targetFrequency = noteHz * pitchRatios[k];
    window = windowLength(noteHz);
    peakWindow.setWindow(window);
}

// The acquire load pairs with the release store in captureSample and makes the samples and the
// relaxed peak visible. The flag is cleared after the copying, because from then on a new capture
// may overwrite the vectors.
bool DrumGate::takeCapture(std::vector<float>& left, std::vector<float>& right, float& peakDb)
{
    if (!captureReady.load(std::memory_order_acquire))
        return false;
    left = captureLeft;
    right = captureRight;
    peakDb = capturePeakDb.load(std::memory_order_relaxed);
    captureReady.store(false, std::memory_order_release);
    return true;
}

void DrumGate::process(float* left, float* right, int numSamples, const Settings& settings) noexcept
{
    if (left == nullptr || numSamples <= 0)
        return;
    updateNote(settings.drumNoteHz);
    // Drops a half-filled capture; the next one needs a new attack.
    if (!settings.learning)
        capturing = false;

    // Made finite before the comparison below: a NaN would differ from the cached time on each
    // call and force a recalculation.
    const float attackMs = std::clamp(finiteOr(settings.attackMs, 1.0f), 0.1f, 2000.0f);
    const float releaseMs = std::clamp(finiteOr(settings.releaseMs, 150.0f), 1.0f, 5000.0f);
    if (attackMs != design.attackMs || releaseMs != design.releaseMs)
        design = {attackMs, releaseMs, vrl::dsp::onePoleCoefficient(attackMs, sampleRate),
                  vrl::dsp::onePoleCoefficient(releaseMs, sampleRate)};

    // With maxChunk at 512, 1200 samples run as 512, 512 and 176. A null right pointer means mono
    // and must not be offset.
    for (int start = 0; start < numSamples; start += maxChunk)
        runChunk(left + start, right != nullptr ? right + start : nullptr,
                 std::min(maxChunk, numSamples - start), settings);

    gain.store(static_cast<float>(gainState), std::memory_order_relaxed);
    grDb.store(std::min(0.0f, toDb(gainState)), std::memory_order_relaxed);
}

// Runs whatever the settings, so the filter states fit the signal when a mode is switched on. Band
// k has its left side at 2k and its right at 2k + 1.
void DrumGate::filterSidechain(const float* left, const float* right, int n) noexcept
{
    filterPair(sidechainBandpass, left, right, bandLeft.data(), bandRight.data(), n);
    filterPair(sidechainHighpass, left, right, highLeft.data(), highRight.data(), n);
    for (std::size_t k = 0; k < pitchBandpass.size(); ++k)
        filterPair(pitchBandpass[k], left, right, pitchBuffers[2 * k].data(), pitchBuffers[2 * k + 1].data(),
                   n);
}

// To be called once per sample, as it advances both envelopes. With the slow one at 0.01, an
// attack fires once the fast one passes 0.0282, and the next has to wait until it has been below
// 0.02, so one hit does not fire repeatedly.
bool DrumGate::detectAttack(float x) noexcept
{
    const float fast = onsetFast.process(x);
    const float slow = onsetSlow.process(x);
    if (attackArmed && fast > attackFloor && fast > attackJump * slow)
    {
        attackArmed = false;
        return true;
    }
    if (fast < attackRearm * slow || fast <= attackFloor)
        attackArmed = true;
    return false;
}

void DrumGate::runChunk(float* left, float* right, int n, const Settings& s) noexcept
{
    using vrl::dsp::finiteOrZero;
    for (int i = 0; i < n; ++i)
    {
        // The copies keep the dry input for detection and history while left and right are
        // overwritten below.
        keyLeft[(std::size_t)i] = finiteOrZero(left[i]);
        keyRight[(std::size_t)i] = right != nullptr ? finiteOrZero(right[i]) : keyLeft[(std::size_t)i];
    }
    filterSidechain(keyLeft.data(), keyRight.data(), n);

    // Block constants.
    const bool active = s.gateOn || s.deBleedOn;
    // Without a positive, finite learned level there is nothing to compare a hit with, and DeBleed
    // opens by level alone.
    const bool learned = s.deBleedOn && s.drumLearnGain > 0.0f && std::isfinite(s.drumLearnGain);
    const float deBleedDb = std::clamp(finiteOr(s.deBleedThresholdDb, -8.0f), -100.0f, 0.0f);
    const float gateDb = std::clamp(finiteOr(s.thresholdDb, -43.0f), -100.0f, 0.0f);
    const float hysteresisDb = std::clamp(finiteOr(s.hysteresisDb, 3.0f), 0.0f, 40.0f);
    // The gate's threshold wins when both modes are on. At -43 dB with 3 dB of hysteresis it opens
    // at -43 and holds down to -46, so a level hovering at the threshold does not make it chatter.
    const float openDb = s.gateOn ? gateDb : deBleedDb;
    const float openLevel = fromDb(openDb), closeLevel = fromDb(openDb - hysteresisDb);
    const float deBleedLevel = fromDb(deBleedDb);
    const double range = fromDb(std::clamp(finiteOr(s.rangeDb, -40.0f), -100.0f, 0.0f));
    // The closed gain is (peak / openLevel) to the power of ratio - 1: at 8:1, a peak 3 dB under
    // the threshold drops by 21 dB, and a range of -40 dB is reached 5.7 dB under it. At 1:1 the
    // slope is 0, which can't be divided by, so the floor becomes -1 and the curve gives 1 for any
    // peak.
    const float slope = std::clamp(finiteOr(s.ratio, 8.0f), 1.0f, 100.0f) - 1.0f;
    const bool expand = s.gateOn && !learned;
    // Below this level the expansion is deeper than the range, so the curve need not be evaluated.
    const float expandFloor =
        slope > 0.0f ? openLevel * static_cast<float>(std::pow(range, 1.0 / slope)) : -1.0f;
    const int holdSamples = samplesFor(std::clamp(finiteOr(s.holdMs, 50.0f), 0.0f, 5000.0f), sampleRate);
    const int windowSamples =
        samplesFor(std::clamp(finiteOr(s.deBleedWindowMs, 250.0f), 0.0f, 5000.0f), sampleRate);
    const float learnedPeak = fromDb(std::clamp(finiteOr(s.drumPeakDb, 0.0f), -100.0f, 20.0f));
    // A ratio, so that loud and soft hits compare alike: 0.25 over a peak of 0.5 makes 0.5, and
    // new hits pass from 0.25 to 1.
    const float learnedShare = learned ? s.drumLearnGain / learnedPeak : 0.0f;
    const double attack = design.attackCoeff, release = design.releaseCoeff;

    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        const float l = keyLeft[k], r = keyRight[k];
        // The louder side drives the detector and both sides get the same gain, so the stereo
        // balance holds.
        const float x = std::max(std::fabs(l), std::fabs(r));
        const float peak = peakWindow.push(x);
        const float band = bandEnvelope.process(std::max(std::fabs(bandLeft[k]), std::fabs(bandRight[k])));
        const bool attackNow = detectAttack(x);
        if (s.learning)
            captureSample(l, r, attackNow);

        // A hit is judged from the moment its peak reaches the DeBleed threshold (or, while the
        // level is still up, from a fresh attack) over one detection window.
        bool recognised = false;
        if (learned)
        {
            const bool reached = peak >= deBleedLevel && (previousPeak < deBleedLevel || attackNow);
            // Starts with fresh sums. A crossing or attack during a judgement does not restart it.
            if (judgement.samplesLeft == 0 && reached)
                judgement = {window};
            if (judgement.samplesLeft > 0)
            {
                auto& j = judgement;
                j.total += static_cast<double>(l) * l + static_cast<double>(r) * r;
                j.high += static_cast<double>(highLeft[k]) * highLeft[k] +
                          static_cast<double>(highRight[k]) * highRight[k];
                for (std::size_t p = 0; p < j.pitch.size(); ++p)
                {
                    const float pl = pitchBuffers[2 * p][k], pr = pitchBuffers[2 * p + 1][k];
                    j.pitch[p] += static_cast<double>(pl) * pl + static_cast<double>(pr) * pr;
                }
                j.bandMax = std::max(j.bandMax, band);
                j.peakMax = std::max(j.peakMax, peak);
                // The verdict falls on the window's last sample, so with a window of 576 the gate
                // opens 575 samples after the judgement began.
                if (--j.samplesLeft == 0)
                {
                    const float share = j.peakMax > 0.0f ? j.bandMax / j.peakMax : 0.0f;
                    recognised =
                        share >= learnedShare / shareTolerance && share <= learnedShare * shareTolerance &&
                        j.pitch[0] <= belowTolerance * j.pitch[1] &&
                        j.pitch[2] <= aboveTolerance * j.pitch[1] && j.high <= highestBrightShare * j.total &&
                        (!s.gateOn || j.peakMax >= openLevel);
                }
            }
        }
        // Updated in all modes, so switching DeBleed on during a loud passage does not look like a
        // fresh crossing.
        previousPeak = peak;

        if (!active)
            open = false;
        else if (learned ? recognised : !open && peak >= openLevel)
        {
            open = true;
            holdLeft = holdSamples;
            windowLeft = learned ? windowSamples : 0;
        }
        else if (open)
        {
            // For a learned drum the window holds the gate open whatever the level. With a window
            // of 250 ms, a hold of 50 ms and the gate off, it closes about 300 ms after
            // recognition unless another hit is recognised.
            const bool sustained =
                learned ? windowLeft > 0 || (s.gateOn && peak >= closeLevel) : peak >= closeLevel;
            windowLeft = std::max(0, windowLeft - 1);
            // The hold is refilled while sustained and then counted down: with 2 samples of hold,
            // the gate closes on the third unsustained one.
            if (sustained)
                holdLeft = holdSamples;
            else if (holdLeft > 0)
                --holdLeft;
            else
                open = false;
        }

        double target = 1.0;
        if (active && !open)
            target = expand && peak > expandFloor
                         ? std::clamp(static_cast<double>(std::pow(peak / openLevel, slope)), range, 1.0)
                         : range;
        // A rising gain takes the attack time, a falling one the release time, so the attack sets
        // how fast the gate opens.
        gainState += (target - gainState) * (target > gainState ? attack : release);
        if (!active && gainState > 1.0 - 1.0e-7)
            gainState = 1.0; // settled: from here the audio passes bit for bit

        const auto g = static_cast<float>(gainState);
        left[i] = l * g;
        if (right != nullptr)
            right[i] = r * g;
        pushHistory(l, r, peak, open, gainState);
    }
}

void DrumGate::captureSample(float l, float r, bool attack) noexcept
{
    // A finished capture blocks the next until it is taken, as the reader may still be copying the
    // vectors.
    if (!capturing && attack && !captureReady.load(std::memory_order_acquire))
    {
        // Start with the pre-roll, oldest first, so the capture holds the whole transient.
        capturing = true;
        // Leaves room for the current sample. With ahead at 3, ages 2, 1 and 0 go to indices 0, 1
        // and 2, and the current sample to 3.
        const int ahead = std::min(preRollSamples, captureSamples - 1);
        for (int age = ahead - 1; age >= 0; --age)
        {
            captureLeft[(std::size_t)(ahead - 1 - age)] = preRoll[0].read(age);
            captureRight[(std::size_t)(ahead - 1 - age)] = preRoll[1].read(age);
        }
        captureWritten = ahead;
    }
    // Stored after the copy above; otherwise the current sample would be captured twice.
    preRoll[0].process(l);
    preRoll[1].process(r);
    if (!capturing)
        return;

    captureLeft[(std::size_t)captureWritten] = l;
    captureRight[(std::size_t)captureWritten] = r;
    if (++captureWritten < captureSamples)
        return;
    float peak = 0.0f;
    for (int i = 0; i < captureSamples; ++i)
        peak =
            std::max({peak, std::fabs(captureLeft[(std::size_t)i]), std::fabs(captureRight[(std::size_t)i])});
    // Stored before the flag, whose release order publishes the peak together with the samples.
    capturePeakDb.store(toDb(peak), std::memory_order_relaxed);
    captureReady.store(true, std::memory_order_release);
    capturing = false;
}

// Feeds the history without touching the audio; the records read as a closed gate at 0 dB.
void DrumGate::recordLevels(const float* left, const float* right, int numSamples) noexcept
{
    if (left == nullptr)
        return;
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = vrl::dsp::finiteOrZero(left[i]);
        const float r = right != nullptr ? vrl::dsp::finiteOrZero(right[i]) : l;
        pushHistory(l, r, std::max(std::fabs(l), std::fabs(r)), false, 1.0);
    }
}

// Folds recordSamples samples into one record, counting across blocks. The levels keep their
// maximum, so a short peak is not lost, while the open flag and the gain are the last sample's.
// The detector and the gain are stored in dB, the two sides as linear peaks.
void DrumGate::pushHistory(float l, float r, float detector, bool isOpen, double gainNow) noexcept
{
    recordLeft = std::max(recordLeft, std::fabs(l));
    recordRight = std::max(recordRight, std::fabs(r));
    recordDetector = std::max(recordDetector, detector);
    if (++recordCount < recordSamples)
        return;
    history.push({toDb(recordDetector), isOpen ? 1.0f : 0.0f, recordLeft, recordRight, toDb(gainNow)});
    recordCount = 0;
    recordLeft = recordRight = recordDetector = 0.0f;
}
