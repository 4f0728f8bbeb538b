/*
 * Saturates the low band of one or two channels at four times the sample rate and shapes the
 * result with shelves, in the manner of a tape machine. Each chunk is emphasised and split; the
 * saturator computes only the difference it makes to the low band, which is added to a delayed
 * copy of the emphasised signal before de-emphasis, shaping, gain and the dry mix. prepare must
 * come before process, and setParameters sets targets that process glides to. The member buffers
 * carry history in front of the current chunk, so processChunk and keepHistory have to alternate.
 */
#include "engine/master/TapeStage.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
// Left undefined elsewhere, where the preprocessor reads it as 0 and the plain struct version of
// Pair is built.
#define VRL_TAPE_SSE2 1
#endif

namespace
{
using vrl::dsp::BiquadCoefficients;
using vrl::dsp::BiquadShape;

constexpr double emphasisRatio = 3.1623; // the shelf spans 10 dB
// These are 0.5412 and 1.3066, the section Qs of a fourth-order Butterworth filter. Both sections
// share one corner, and only the two together give the flat passband.
constexpr double butterworthQ1 = 1.0824 / 2.0, butterworthQ2 = 2.6132 / 2.0;
constexpr double bandLimitHz = 3000.0;
constexpr double rollOffShelfHz = 12713.0;

// The corner is 1 / (2 pi tau): about 9095 Hz for 17.5 microseconds and 3183 Hz for 50.
double timeConstant(int speed)
{
    return speed == TapeStage::Speed::ips30 ? 17.5e-6 : 50.0e-6;
}

// The bilinear form of (1 + s a) / (1 + s b) with T = 2 fs.
BiquadCoefficients firstOrderShelf(double a, double b, double sampleRate)
{
    const double t = 2.0 * sampleRate;
    const double norm = 1.0 / (1.0 + t * b);
    // The factor norm scales the leading denominator coefficient to 1. The gain is 1 at zero
    // frequency and a / b at half the sample rate, so a above b boosts the highs and a below b
    // cuts them.
    return {(1.0 + t * a) * norm, (1.0 - t * a) * norm, 0.0, (1.0 - t * b) * norm, 0.0};
}

// A section depends only on f / fs, so a corner below the shared design's 20 Hz floor is designed at
// a scaled frequency and rate.
BiquadCoefficients subsonicHighPass(double frequencyHz, double q, double sampleRate)
{
    // 12 Hz at 44100 Hz is designed as 20 Hz at 73500 Hz, which has the same ratio and so the same
    // coefficients.
    const double scale = frequencyHz < 20.0 ? 20.0 / frequencyHz : 1.0;
    return vrl::dsp::designBiquad(BiquadShape::highPass, frequencyHz * scale, q, 0.0, sampleRate * scale);
}

// tanh(x) - x as a share of x, from the [5/4] Pade approximant of tanh: within 4e-11 of it for
// |x| <= 0.5, and free of the cancellation that subtracting x would bring.
float tanhDeficit(float x) noexcept
{
    const float s = x * x;
    // For x = 0.5 this is -79.625 / 1050.94 = -0.0758, and tanh(0.5) / 0.5 - 1 gives the same.
    return -s * (315.0f + 14.0f * s) / (945.0f + s * (420.0f + 15.0f * s));
}

// Two doubles side by side, so a pair of lanes costs one instruction per step.
#if VRL_TAPE_SSE2
using Pair = __m128d;
Pair pairOf(double a, double b) noexcept
{
    // The intrinsic takes the high half first, so the arguments are swapped to put a in the low
    // half, where first reads it.
    return _mm_set_pd(b, a);
}
Pair add(Pair a, Pair b) noexcept
{
    return _mm_add_pd(a, b);
}
Pair sub(Pair a, Pair b) noexcept
{
    return _mm_sub_pd(a, b);
}
Pair mul(Pair a, Pair b) noexcept
{
    return _mm_mul_pd(a, b);
}
double first(Pair p) noexcept
{
    return _mm_cvtsd_f64(p);
}
double second(Pair p) noexcept
{
    return _mm_cvtsd_f64(_mm_unpackhi_pd(p, p));
}
#else
// Offers the same functions as the SSE2 version, so PackedCascade is written once for both.
struct Pair
{
    double a, b;
};
Pair pairOf(double a, double b) noexcept
{
    return {a, b};
}
Pair add(Pair x, Pair y) noexcept
{
    return {x.a + y.a, x.b + y.b};
}
Pair sub(Pair x, Pair y) noexcept
{
    return {x.a - y.a, x.b - y.b};
}
Pair mul(Pair x, Pair y) noexcept
{
    return {x.a * y.a, x.b * y.b};
}
double first(Pair p) noexcept
{
    return p.a;
}
double second(Pair p) noexcept
{
    return p.b;
}
#endif

// A SharedCascade worked on in registers for one stretch: the state is taken on construction and
// put back on destruction. Each lane does what BiquadState does, in the same order.
template <int lanes, int count> class PackedCascade
{
public:
    // Lanes are handled two at a time, so the lane count has to be even; an odd last lane would be
    // left out.
    static constexpr int pairs = lanes / 2;
    using Cascade = TapeStage::SharedCascade<lanes, count>;

    // Takes a snapshot: coefficients changed in the cascade during this object's life are not
    // seen, and the cascade's own state stays old until the destructor runs. Designs and resets
    // therefore belong outside that life.
    explicit PackedCascade(Cascade& cascade) noexcept : home(cascade)
    {
        for (int k = 0; k < count; ++k)
        {
            const auto& c = cascade.coefficients[k];
            b0[k] = pairOf(c.b0, c.b0), b1[k] = pairOf(c.b1, c.b1), b2[k] = pairOf(c.b2, c.b2);
            a1[k] = pairOf(c.a1, c.a1), a2[k] = pairOf(c.a2, c.a2);
            for (int p = 0; p < pairs; ++p)
            {
                s1[k][p] = pairOf(cascade.s1[k][2 * p], cascade.s1[k][2 * p + 1]);
                s2[k][p] = pairOf(cascade.s2[k][2 * p], cascade.s2[k][2 * p + 1]);
            }
        }
    }

    ~PackedCascade()
    {
        for (int k = 0; k < count; ++k)
            for (int p = 0; p < pairs; ++p)
            {
                home.s1[k][2 * p] = first(s1[k][p]), home.s1[k][2 * p + 1] = second(s1[k][p]);
                home.s2[k][2 * p] = first(s2[k][p]), home.s2[k][2 * p + 1] = second(s2[k][p]);
            }
    }

    // A copy would write its own state back as well, and whichever was destroyed last would
    // overwrite the other's.
    PackedCascade(const PackedCascade&) = delete;
    PackedCascade& operator=(const PackedCascade&) = delete;

    void process(Pair (&x)[pairs]) noexcept
    {
        for (int k = 0; k < count; ++k)
            for (int p = 0; p < pairs; ++p)
            {
                // Transposed direct form II. s1 must be renewed before s2, because it needs the s2
                // of the previous sample.
                const Pair y = add(mul(b0[k], x[p]), s1[k][p]);
                s1[k][p] = add(sub(mul(b1[k], x[p]), mul(a1[k], y)), s2[k][p]);
                s2[k][p] = sub(mul(b2[k], x[p]), mul(a2[k], y));
                // The output of one section is the input of the next, so the sections run in
                // series and x ends as the output of the whole cascade.
                x[p] = y;
            }
    }

private:
    // The cascade must outlive this object, which writes to it on destruction.
    Cascade& home;
    Pair b0[count], b1[count], b2[count], a1[count], a2[count];
    Pair s1[count][pairs], s2[count][pairs];
};

// The error tanh(f a) / a - f of the saturation, for n samples of one phase, four at a time.
void saturationError(const float* f, const float* toArgument, float* out, int n) noexcept
{
    using vrl::dsp::Float4;
    const auto k = [](float v) { return Float4::broadcast(v); };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Float4 x = Float4::load(f + i);
        const Float4 a = x * Float4::load(toArgument + i);
        const Float4 s = a * a;
        const Float4 deficit =
            (k(0.0f) - s) * (k(315.0f) + k(14.0f) * s) / (k(945.0f) + s * (k(420.0f) + k(15.0f) * s));
        (x * deficit).store(out + i);
    }
    // The one to three samples left over when n is not a multiple of four use the same formula in
    // scalar form.
    for (; i < n; ++i)
        out[i] = f[i] * tanhDeficit(f[i] * toArgument[i]);
}

// Twice the largest driven magnitude of the four phases, for n frames, four at a time.
void drivenPeaks(const float* const* phase, const float* drive, float* out, int n) noexcept
{
    using vrl::dsp::Float4;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Float4 magnitude =
            Float4::max(Float4::max(Float4::load(phase[0] + i).abs(), Float4::load(phase[1] + i).abs()),
                        Float4::max(Float4::load(phase[2] + i).abs(), Float4::load(phase[3] + i).abs()));
        (Float4::broadcast(2.0f) * (magnitude * Float4::load(drive + i))).store(out + i);
    }
    for (; i < n; ++i)
    {
        const float magnitude = std::max(std::max(std::fabs(phase[0][i]), std::fabs(phase[1][i])),
                                         std::max(std::fabs(phase[2][i]), std::fabs(phase[3][i])));
        // A largest phase value of 0.3 with a drive of 2 gives 1.2.
        out[i] = 2.0f * (magnitude * drive[i]);
    }
}

// denominator[i] = numerator[i] / denominator[i] for n values, four at a time.
void divide(const float* numerator, float* denominator, int n) noexcept
{
    using vrl::dsp::Float4;
    // The result replaces the denominator. processChunk passes ranges of at least 1, so no zero
    // reaches the division.
    int i = 0;
    for (; i + 4 <= n; i += 4)
        (Float4::load(numerator + i) / Float4::load(denominator + i)).store(denominator + i);
    for (; i < n; ++i)
        denominator[i] = numerator[i] / denominator[i];
}

// sqrt(numerator / denominator) for n pairs of powers, two at a time where SSE2 is there.
void levelRatios(const double* numerator, const double* denominator, float* out, int n) noexcept
{
    // A denominator of zero gives an infinity or NaN here. That is tolerated because processChunk
    // uses a ratio only where both powers are above their floors.
    int i = 0;
#if VRL_TAPE_SSE2
    for (; i + 2 <= n; i += 2)
    {
        const __m128d r = _mm_sqrt_pd(_mm_div_pd(_mm_loadu_pd(numerator + i), _mm_loadu_pd(denominator + i)));
        out[i] = static_cast<float>(_mm_cvtsd_f64(r));
        out[i + 1] = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(r, r)));
    }
#endif
    for (; i < n; ++i)
        out[i] = static_cast<float>(std::sqrt(numerator[i] / denominator[i]));
}

// The floor keeps the logarithm of zero out: with a floor of 1.0e-6 silence reads -120 dB.
float decibels(double linear, double floor)
{
    return static_cast<float>(20.0 * std::log10(std::max(linear, floor)));
}
} // namespace

void TapeStage::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    designUpsampler();
    appliedSpeed = -1;
    // The factor by which the distance to the target shrinks per sample, with a time constant of
    // 30 ms: about 0.99924 at 44100 Hz.
    smoothCoeff = mixCoeff = static_cast<float>(std::exp(-1.0 / (0.03 * sampleRate)));
    vuCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (0.065 * sampleRate)));
    envelopeDecay = static_cast<float>(std::exp(-1.0 / (0.06 * sampleRate)));
    driveCurrent = driveTarget = drive;
    mixCurrent = mixTarget = mix;
    depthCurrent = depth;
    // The glides are set to their end values first, because the filters designed here read
    // depthCurrent.
    setSpeed(speed);
    reset();
}

void TapeStage::reset()
{
    emphasis.reset();
    bandLimit.reset();
    deemphasisAndShaping.reset();
    weighting.reset();
    for (int c = 0; c < 2; ++c)
    {
        // Only the history in front of each buffer needs clearing; processChunk writes the rest
        // before reading it.
        std::fill_n(band[c], bandHistory, 0.0f);
        std::fill_n(emphasised[c], latencySamples, 0.0f);
        std::fill_n(input[c], latencySamples, 0.0f);
        for (auto& phase : error[c])
            std::fill_n(phase, errorHistory, 0.0f);
        satEnvelope[c] = 0.0f;
        vuStage1[c] = vuStage2[c] = 0.0f;
    }
    inputPower = outputPower = 0.0;
    autoGain = 1.0f;
    autoGainDb.store(0.0f);
}

void TapeStage::setParameters(const Settings& s)
{
    enabled = s.enabled;
    depth = std::clamp(s.depthPercent / 100.0f, 0.0f, 2.0f);
    // The clamp limits the gain to between 0.063 and 15.85; 6 dB gives 1.995. Only the target
    // moves here, and processChunk glides driveCurrent toward it sample by sample.
    drive = driveTarget = std::pow(10.0f, std::clamp(s.driveDb, -24.0f, 24.0f) / 20.0f);
    mix = mixTarget = std::clamp(s.mixPercent / 100.0f, 0.0f, 1.0f);
    autoGainOn = s.autoGain;
    speed = std::clamp(s.speed, 0, 1);
    // A new speed redesigns the filters at once, whereas a new depth waits for glideDepth in the
    // next process.
    if (speed != appliedSpeed)
        setSpeed(speed);
}

void TapeStage::designUpsampler()
{
    // Neither table takes the sample rate, since the resampling works on the fixed ratio of four.
    phaseTable = vrl::dsp::PolyphaseTable::design();
    decimationTable = vrl::dsp::DecimationTable::design();
}

void TapeStage::setSpeed(int newSpeed)
{
    appliedSpeed = std::clamp(newSpeed, 0, 1);
    const double tau = timeConstant(appliedSpeed);
    const auto pre = firstOrderShelf(tau, tau / emphasisRatio, sampleRate);
    // The same two time constants swapped make the exact inverse of the emphasis, so a signal that
    // is not saturated comes through the pair flat. Changing one shelf alone would tilt the whole
    // response.
    const auto post = firstOrderShelf(tau / emphasisRatio, tau, sampleRate);
    const auto weightHighPass = vrl::dsp::designBiquad(BiquadShape::highPass, 60.0, 0.5, 0.0, sampleRate);
    const auto weightShelf =
        vrl::dsp::designBiquad(BiquadShape::highShelf, 1500.0, 0.70710678, 4.0, sampleRate);
    const auto lowPass1 =
        vrl::dsp::designBiquad(BiquadShape::lowPass, bandLimitHz, butterworthQ1, 0.0, sampleRate);
    const auto lowPass2 =
        vrl::dsp::designBiquad(BiquadShape::lowPass, bandLimitHz, butterworthQ2, 0.0, sampleRate);
    // The filter states are kept, as only coefficients are replaced. Sections 1 to 4 of the last
    // cascade depend on the depth too and are left to updateSpeedFilters.
    emphasis.coefficients[0] = pre;
    bandLimit.coefficients[0] = lowPass1;
    bandLimit.coefficients[1] = lowPass2;
    deemphasisAndShaping.coefficients[0] = post;
    weighting.coefficients[0] = weightHighPass;
    weighting.coefficients[1] = weightShelf;
    updateSpeedFilters();
}

void TapeStage::updateSpeedFilters()
{
    const bool fast = appliedSpeed == Speed::ips30;
    const double big = depthCurrent;
    // At depth 1 the slow speed gets shelves of +7.38, +9 and -4.015 dB and the fast one half of
    // each. At depth 2 the first and last double, while the 26.43 Hz shelf is held at its depth 1
    // value.
    const double d = big * (fast ? 0.5 : 1.0);
    // A corner at or above half the rate (12713 Hz at 22.05 kHz) would make the shelf unstable; it
    // is held at 0.45 of the rate, where it still cuts the top of the band.
    const double rollOffHz = std::min(rollOffShelfHz, 0.45 * sampleRate);
    const auto headBump =
        vrl::dsp::designBiquad(BiquadShape::lowShelf, 60.49, 1.042 / 2.0, 7.38 * d, sampleRate);
    const auto lowBump = vrl::dsp::designBiquad(BiquadShape::lowShelf, 26.43, 1.686 / 2.0,
                                                9.0 * std::min(d, fast ? 0.5 : 1.0), sampleRate);
    const auto rollOff =
        vrl::dsp::designBiquad(BiquadShape::highShelf, rollOffHz, 1.044 / 2.0, -4.015 * d, sampleRate);
    // The corner stays at 12 Hz up to depth 1 and rises to 20 Hz at depth 2. This high-pass
    // remains even at depth 0, where the three shelves are flat.
    const auto subsonic = subsonicHighPass(12.0 + 8.0 * std::max(big - 1.0, 0.0), 0.5, sampleRate);
    deemphasisAndShaping.coefficients[1] = headBump;
    deemphasisAndShaping.coefficients[2] = lowBump;
    deemphasisAndShaping.coefficients[3] = rollOff;
    deemphasisAndShaping.coefficients[4] = subsonic;
    // Remembered so that glideDepth can tell how far the depth has moved since this design.
    depthApplied = depthCurrent;
}

// Runs on the first block after switching on: the values jump to their targets, as a glide from
// where they stood when the module was last on would be heard as a sweep.
void TapeStage::prime()
{
    driveCurrent = driveTarget = drive;
    mixCurrent = mixTarget = mix;
    depthCurrent = depth;
    updateSpeedFilters();
    primed = true;
}

void TapeStage::glideDepth(int length)
{
    if (depthCurrent == depth)
        return;
    // One step stands for the whole block. The exponent grows with its length, so the glide takes
    // the same time at any block size: 512 samples at 44100 Hz cover about 21 per cent of the
    // remaining distance.
    depthCurrent +=
        (depth - depthCurrent) * static_cast<float>(1.0 - std::exp(-length / (0.05 * sampleRate)));
    if (std::fabs(depthCurrent - depth) < 0.001f)
        depthCurrent = depth;
    // Small moves are saved up to spare redesigns. The second test makes sure the final depth is
    // applied even when the last move is below 0.002, since later calls return early.
    if (std::fabs(depthCurrent - depthApplied) > 0.002f || depthCurrent == depth)
        updateSpeedFilters();
}

void TapeStage::raiseSaturationPeak(float db) noexcept
{
    float seen = saturationPeakDb.load(std::memory_order_relaxed);
    // A failed exchange loads the stored value into seen, so the loop ends either with db stored
    // or on finding a value at least as large. The peak is never lowered here.
    while (db > seen && !saturationPeakDb.compare_exchange_weak(seen, db, std::memory_order_relaxed))
    {
    }
}

void TapeStage::process(const juce::dsp::AudioBlock<float>& block,
                        const juce::dsp::AudioBlock<float>& deltaOut)
{
    const int length = static_cast<int>(block.getNumSamples());
    const int channels = std::min(static_cast<int>(block.getNumChannels()), 2);
    // A delta block shorter than the audio is ignored as a whole and not filled in part.
    const int deltaChannels = deltaOut.getNumSamples() >= static_cast<size_t>(length)
                                  ? std::min(static_cast<int>(deltaOut.getNumChannels()), channels)
                                  : 0;
    if (!enabled)
    {
        // The states are cleared once, in the first block after switching off; the cleared flag
        // also makes the next switch-on run prime again.
        if (primed)
        {
            reset();
            primed = false;
        }
        vuDb.store(-100.0f);
        for (int c = 0; c < deltaChannels; ++c)
            juce::FloatVectorOperations::clear(deltaOut.getChannelPointer((size_t)c), length);
        return;
    }
    if (!primed)
        prime();
    if (length == 0 || channels == 0)
        return;

    powerCoeff = 1.0 - std::exp(-1.0 / (1.5 * sampleRate));
    glideDepth(length);
    // The range never falls below 1, so a block without notable saturation reports 0 dB.
    float largestRange = 1.0f;

    // With one channel the second pointer repeats the first but is not used, because the accesses
    // to it depend on the channel count.
    float* io[2] = {block.getChannelPointer(0), block.getChannelPointer(channels > 1 ? 1 : 0)};
    float* delta[2] = {deltaChannels > 0 ? deltaOut.getChannelPointer(0) : nullptr,
                       deltaChannels > 1 ? deltaOut.getChannelPointer(1) : nullptr};
    // Blocks of any length are cut to what the member buffers hold. keepHistory must follow each
    // chunk, including the last, as the next one reads the moved samples.
    for (int start = 0; start < length; start += chunkFrames)
    {
        const int n = std::min(chunkFrames, length - start);
        processChunk(io, delta, start, n, channels, largestRange);
        keepHistory(n);
    }

    autoGainDb.store(autoGainOn ? decibels(autoGain, 1.0e-6) : 0.0f);
    const float vu = channels > 1 ? std::max(vuStage2[0], vuStage2[1]) : vuStage2[0];
    // Mean rectified level read as the RMS of a sine, with 0 on the needle at -18 dBFS.
    vuDb.store(decibels(1.1107 * vu, 1.0e-7) + 18.0f);
    raiseSaturationPeak(decibels(largestRange, 1.0e-30));
}

void TapeStage::processChunk(float* const* io, float* const* delta, int start, int n, int channels,
                             float& largestRange) noexcept
{
    // Drive and mix glides, the emphasis and the band split; a mono block leaves the second lane silent.
    {
        // The inner scope matters: its end writes the filter states back to emphasis and
        // bandLimit.
        PackedCascade<2, 1> pre(emphasis);
        PackedCascade<2, 2> split(bandLimit);
        for (int i = 0; i < n; ++i)
        {
            const float g = driveGain[i] = driveCurrent =
                (driveCurrent - driveTarget) * smoothCoeff + driveTarget;
            mixAmount[i] = mixCurrent = (mixCurrent - mixTarget) * mixCoeff + mixTarget;
            float x[2] = {vrl::dsp::finiteOrZero(io[0][start + i]), 0.0f};
            if (channels > 1)
                x[1] = vrl::dsp::finiteOrZero(io[1][start + i]);
            Pair lanes[1] = {pairOf(x[0], x[1])};
            pre.process(lanes);
            // The band split gets the same rounded floats that are stored as emphasised, so the
            // band derives from exactly the signal its error is later added to.
            const float u[2] = {static_cast<float>(first(lanes[0])), static_cast<float>(second(lanes[0]))};
            lanes[0] = pairOf(u[0], u[1]);
            split.process(lanes);
            const float z[2] = {static_cast<float>(first(lanes[0])), static_cast<float>(second(lanes[0]))};
            for (int c = 0; c < 2; ++c)
            {
                // Writing latencySamples further on delays the signal: index i later reads the
                // sample from that many frames ago, lining the dry and emphasised signals up with
                // the error that went through the resampling.
                input[c][latencySamples + i] = x[c];
                emphasised[c][latencySamples + i] = u[c];
                band[c][bandHistory + i] = z[c];
                vuStage1[c] += (std::fabs(x[c] * g) - vuStage1[c]) * vuCoeff;
                // Two equal 65 ms one-poles in series smooth the rectified input after the drive,
                // so the meter shows the level going in and not the saturated result.
                vuStage2[c] += (vuStage1[c] - vuStage2[c]) * vuCoeff;
            }
        }
    }

    // Saturate at four times the rate; the range follows twice the recent peak, so loud material is
    // bent gently instead of flattened. The range is at least twice every driven value, so the
    // argument stays within +-0.5.
    for (int c = 0; c < channels; ++c)
    {
        float* phasesOut[phases] = {oversampled[c][0], oversampled[c][1], oversampled[c][2],
                                    oversampled[c][3]};
        vrl::dsp::interpolateStretch(phaseTable, band[c] + bandHistory, n, phasesOut);
        // toArgument holds three things in turn: twice the driven peak here, then the range, and
        // finally the drive divided by the range. The steps cannot be reordered.
        drivenPeaks(phasesOut, driveGain, toArgument[c], n);
    }
    // Both channels' envelopes in one pass, so their glides overlap.
    float envelope[2] = {satEnvelope[0], satEnvelope[1]}, largest = largestRange;
    for (int i = 0; i < n; ++i)
    {
        // A rise is taken over at once and a fall follows the 60 ms decay. A peak of 0.6 at drive
        // 2 gives a range of 2.4, and 0.6 * 2 / 2.4 puts the tanh argument at 0.5.
        envelope[0] = std::max(toArgument[0][i], envelope[0] * envelopeDecay);
        envelope[1] = std::max(toArgument[1][i], envelope[1] * envelopeDecay);
        const float range0 = std::max(envelope[0], 1.0f), range1 = std::max(envelope[1], 1.0f);
        // In a mono block drivenPeaks has not filled channel 1, so its range is left out of the
        // reported peak and its envelope is not stored below.
        largest = std::max(largest, std::max(range0, channels > 1 ? range1 : 1.0f));
        toArgument[0][i] = range0, toArgument[1][i] = range1;
    }
    satEnvelope[0] = envelope[0], largestRange = largest;
    if (channels > 1)
        satEnvelope[1] = envelope[1];
    for (int c = 0; c < channels; ++c)
    {
        divide(driveGain, toArgument[c], n);
        for (int j = 0; j < phases; ++j)
            saturationError(oversampled[c][j], toArgument[c], error[c][j] + errorHistory, n);

        const float* errorPhases[phases] = {error[c][0] + errorHistory, error[c][1] + errorHistory,
                                            error[c][2] + errorHistory, error[c][3] + errorHistory};
        // Only the error is brought back down to the sample rate. The linear part comes directly
        // from emphasised and so escapes the colouring of the resampling filters.
        vrl::dsp::decimateStretch(decimationTable, errorPhases, n, bandError[c]);
    }

    // De-emphasis and shaping, and the weighted powers the auto gain compares. Each channel's square
    // is one step of the power's one-pole, channel 0 first; the two steps are folded into one so the
    // power's recursion is a single multiply and add per frame.
    const double keep = 1.0 - powerCoeff;
    // With a powerCoeff of 0.1 two steps keep 0.9 * 0.9 = 0.81 of the old power, and the squares
    // enter with 0.09 for channel 0 and 0.1 for channel 1.
    const double retained = channels > 1 ? keep * keep : keep;
    const double firstShare = channels > 1 ? powerCoeff * keep : powerCoeff;
    const double secondShare = channels > 1 ? powerCoeff : 0.0;
    {
        PackedCascade<2, 5> post(deemphasisAndShaping);
        PackedCascade<4, 2> weights(weighting);
        for (int i = 0; i < n; ++i)
        {
            Pair w[1] = {pairOf(static_cast<double>(bandError[0][i]) + emphasised[0][i],
                                static_cast<double>(bandError[1][i]) + emphasised[1][i])};
            post.process(w);
            wet[0][i] = first(w[0]), wet[1][i] = second(w[0]);
            if (autoGainOn)
            {
                // Dry and wet pass the same weighting in the same frame, and dry is already
                // delayed, so the two powers differ only by what the processing did.
                Pair lanes[2] = {pairOf(input[0][i], input[1][i]), w[0]};
                weights.process(lanes);
                const double weighted[4] = {first(lanes[0]), second(lanes[0]), first(lanes[1]),
                                            second(lanes[1])};
                inputPower = inputPower * retained + (weighted[0] * weighted[0] * firstShare +
                                                      weighted[1] * weighted[1] * secondShare);
                outputPower = outputPower * retained + (weighted[2] * weighted[2] * firstShare +
                                                        weighted[3] * weighted[3] * secondShare);
                powerIn[i] = inputPower, powerOut[i] = outputPower;
            }
        }
    }
    if (autoGainOn)
        levelRatios(powerIn, powerOut, gainCandidate, n);

    for (int i = 0; i < n; ++i)
    {
        // The automatic gain is held while either power is below its floor.
        if (autoGainOn)
            autoGain = powerIn[i] > 1.0e-6 && powerOut[i] > 1.0e-12 ? std::clamp(gainCandidate[i], 0.5f, 8.0f)
                                                                    : autoGain;
        // The saturator divides the drive out again, leaving quiet material at unit gain. Without
        // auto gain the drive is therefore applied here; with it, the level ratio, limited to
        // between 0.5 and 8, takes its place.
        const double outputGain = autoGainOn ? autoGain : driveGain[i];
        const float m = mixAmount[i];
        for (int c = 0; c < channels; ++c)
        {
            // The dry signal comes from the delayed copy, so at a mix of 0 the output is the input
            // latencySamples late, and the delta is taken against that same copy.
            const float dry = input[c][i];
            const auto out = static_cast<float>((outputGain * wet[c][i] - dry) * m + dry);
            io[c][start + i] = out;
            if (delta[c] != nullptr)
                delta[c][start + i] = out - dry;
        }
    }
}

void TapeStage::keepHistory(int n) noexcept
{
    // Both channels move even in a mono block, where the second lane keeps running on silence.
    for (int c = 0; c < 2; ++c)
    {
        // Moves the last bandHistory samples to the front. When n is smaller than that, some of
        // them come from earlier chunks: a chunk of one frame just shifts the history by one.
        std::copy_n(band[c] + n, bandHistory, band[c]);
        std::copy_n(emphasised[c] + n, latencySamples, emphasised[c]);
        std::copy_n(input[c] + n, latencySamples, input[c]);
        for (auto& phase : error[c])
            std::copy_n(phase + n, errorHistory, phase);
    }
}
