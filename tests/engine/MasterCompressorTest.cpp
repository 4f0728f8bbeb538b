/*
 * Checks a lookahead compressor with five models by feeding it synthetic signals and comparing the
 * output, meters and timing with formulas written out independently here. Most tests play a square
 * wave, because its constant magnitude turns a static curve into a single number and a level step
 * into a clean exponential. The signal goes through run() in blocks, reductionTrace() divides the
 * output by the delayed input, and crossing() or localTau() then reads a time constant from that
 * trace. Where the smoothing acts on the squared level and not on the gain, levelForReduction()
 * first inverts the static curve. A compressor carries its detector state from call to call, so
 * tests start from a fresh one unless the carried state is itself under test.
 */
#include "engine/master/MasterCompressor.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using Model = MasterCompressor::Model;

namespace
{
constexpr double fs = 48000.0;
// Output sample n carries input sample n - delay, so each comparison of output with input has to
// shift by this amount.
constexpr int delay = MasterCompressor::delaySamples;
constexpr int halfPeriod = 240; // the square wave's: 100 Hz

// Takes the magnitude first, so the negative half of a wave can be passed directly. The floor
// turns a zero into -6000 dB instead of minus infinity.
double dbOf(double linear)
{
    return 20.0 * std::log10(std::max(std::fabs(linear), 1.0e-300));
}

// Passing twice the level gives a squared amplitude: gainOf(2.0 * x) equals 10^(x / 10). The
// timing tests use this to get power.
double gainOf(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

// The threshold is a positive number of dB below full scale: 18 means -18 dB, as expectedFor()
// adds it to the level. For the FET the same field is a drive into a fixed threshold of -24 dB.
// Fields not set here keep their defaults.
MasterCompressor::Parameters on(int model, float thresholdDb = 18.0f, float ratio = 4.0f, float kneeDb = 0.0f)
{
    MasterCompressor::Parameters p;
    p.on = true;
    p.model = model;
    p.thresholdDb = thresholdDb;
    p.ratio = ratio;
    p.kneeDb = kneeDb;
    return p;
}

// Runs the same signal through both channels in blocks and returns channel 0.
std::vector<float> run(MasterCompressor& comp, const std::vector<float>& input, int blockSize = 512)
{
    // The output is as long as the input, so when the compressor is on, the last 64 input samples
    // stay in its delay and are not returned.
    std::vector<float> out(input.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (size_t n0 = 0; n0 < input.size(); n0 += (size_t)blockSize)
    {
        // The last block may be shorter. Only its n samples are processed, so leftovers of the
        // previous block in the buffer never reach the detector.
        const int n = (int)std::min<size_t>((size_t)blockSize, input.size() - n0);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, input.data() + n0, n);
        comp.process(juce::dsp::AudioBlock<float>(buffer).getSubBlock(0, (size_t)n));
        std::copy_n(buffer.getReadPointer(0), n, out.data() + n0);
    }
    return out;
}

// A square wave: its magnitude is the same at every sample, so every detector settles on a constant.
std::vector<float> square(const std::function<double(long)>& amplitude, long length)
{
    // The amplitude is asked for at each sample, so a test can step or modulate it. The sign comes
    // from integer division: samples 0 to 239 are positive, 240 to 479 negative, and so on.
    std::vector<float> x((size_t)length);
    for (long n = 0; n < length; ++n)
        x[(size_t)n] = static_cast<float>(((n / halfPeriod) % 2 == 0 ? 1.0 : -1.0) * amplitude(n));
    return x;
}

std::vector<float> sine(double frequency, double amplitude, long length)
{
    std::vector<float> x((size_t)length);
    for (long n = 0; n < length; ++n)
        x[(size_t)n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / fs));
    return x;
}

// The static curves written out from their definitions, for a level m dB above the threshold.
double kneeCurve(double m, double slope, double w)
{
    // The slope is floored just above 1, so ratio 1 still gives s of about 0.001: 12 dB over the
    // threshold is reduced by 0.012 dB.
    const double s = 1.0 - 1.0 / std::max(slope, 1.001);
    // The quadratic meets both straight parts: it is 0 at -w/2 and s * w/2 at +w/2. With ratio 4
    // and a 6 dB knee, a level right at the threshold gets 0.75 * 9 / 12 = 0.5625 dB. A knee of 0
    // skips this branch, which would divide by zero.
    if (w > 0.0 && m > -w / 2.0 && m < w / 2.0)
        return s * (w / 2.0 + m) * (w / 2.0 + m) / (2.0 * w);
    return m > 0.0 ? s * m : 0.0;
}

// Opto and Vari-Mu have a ratio that grows with the level. With ratio 4 and 12 dB over, the opto
// works at 2 * 12 / 20 + 2 = 3.2 and the Vari-Mu at about 2.88. The opto reaches the set ratio at
// 20 dB over and stays there.
double slopeOf(int model, double ratio, double m)
{
    const double over = std::max(m, 0.0);
    switch (model)
    {
    case Model::opto:
        return (ratio - 2.0) * std::clamp(m, 0.0, 20.0) / 20.0 + 2.0;
    case Model::variMu:
        return (ratio - 1.5) * (1.0 - std::exp(-over / 15.0)) + 1.5 + 0.02 * std::max(over - 15.0, 0.0);
    default:
        return ratio;
    }
}

// The slope is taken at the same m as the curve, so for Opto and Vari-Mu the line above the knee
// bends too.
double reductionDb(int model, double ratio, double knee, double m)
{
    return kneeCurve(m, slopeOf(model, ratio, m), knee);
}

// The detector level above the threshold that gives reduction l (knee 0, above the threshold).
double levelForReduction(int model, double ratio, double l)
{
    // Bisection works because the reduction rises with the level. The answer lies between 0 and
    // 100 dB, and a reduction of zero comes back as 0 however far the level is below the
    // threshold, so the tests that use this stay above it.
    double lo = 0.0, hi = 100.0;
    for (int i = 0; i < 100; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (reductionDb(model, ratio, 0.0, mid) < l ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The FET's target for a feedback level m dB above its threshold.
double fetTarget(double ratio, double w, double m)
{
    // Here m is measured on the output, so the factor is ratio - 1 and not 1 - 1/ratio. An output
    // 3 dB over at ratio 4 asks for 9 dB of reduction, which corresponds to an input 12 dB over.
    if (w > 0.0 && m > -w / 2.0 && m < w / 2.0)
        return (w / 2.0 + m) * (w / 2.0 + m) * (ratio - 1.0) / (2.0 * w);
    return m > 0.0 ? (ratio - 1.0) * m : 0.0;
}

struct CurveCase
{
    std::string name;
    int model;
    double levelDb; // of the square wave
    MasterCompressor::Parameters p;
};

// The plateaus are signed linear values and are kept apart because the driven FET treats the two
// halves differently. The reduction meter is expected at or below zero, the lift meter at or above
// it.
struct Expected
{
    double positive, negative; // output plateaus
    double grMeterDb, upMeterDb;
};

// Gives the settled output for a square wave, after each smoother has come to rest. It says
// nothing about attack or release.
Expected expectedFor(const CurveCase& k)
{
    const auto& p = k.p;
    const double a = gainOf(k.levelDb), mix = p.mixPercent / 100.0, makeup = gainOf(p.makeupDb);
    if (k.model == Model::dual)
    {
        const double L = p.lowDb, H = p.highDb;
        // The small offset keeps the logarithm finite for a silent input.
        const double A = 20.0 * std::log10(a + 1.0e-9), P = A + 0.16;
        double u = 0.0;
        if (L > 0.0)
        {
            // The lift grows as the level falls until this limit takes over. With a low setting of
            // 24, a -45 dB wave would get about 54.8 dB from the exponential but is held to about
            // 20.7 dB, while at -20 dB the exponential gives about 6.8 dB and the limit plays no
            // part.
            const double upper = L - std::max(3.8 - 2.1 * std::exp2(-(L + A + 32.9) / 6.0), 0.0);
            u = std::max(std::min(0.392 * L * std::exp2(-(A + 23.9) / 8.3), upper), 0.0);
        }
        double r = 0.0;
        if (H < 0.0)
        {
            // Two pieces that join at 11 dB below the high setting, where both give about 2.008
            // dB: an exponential tail underneath and a parabola above.
            const double d = P - H, t = d + 11.0;
            r = d <= -11.0 ? 8.2 * std::exp2(d / 5.42) : 0.00738 * t * t + 0.0451 * t + 2.008;
        }
        // A negative high setting also raises the whole signal by its own amount. At -12, a -40 dB
        // wave gains about 11.8 dB and a -6 dB wave about 4.0 dB. The meters report just r and u,
        // so neither this raise nor the output gain shows on them.
        const double g = (H < 0.0 ? -H - 0.5 * std::max(P - H, 0.0) : 0.0) + u - r;
        const double out = a * gainOf(g) * gainOf(p.outputDb);
        return {out, -out, -r, u};
    }
    if (k.model == Model::fet)
    {
        // A feedback loop: the reduction l is where the target for the output level meets l.
        const double drive = gainOf(p.thresholdDb), lin = dbOf(a * drive) + 24.0;
        // The target falls as the trial reduction grows, so there is one crossing to bisect for.
        // Undriven at -12 dB with ratio 4, lin is 12 and 3 * (12 - l) = l gives l = 9 dB.
        double lo = 0.0, hi = 30.0;
        for (int i = 0; i < 100; ++i)
        {
            const double mid = 0.5 * (lo + hi);
            (fetTarget(p.ratio, p.kneeDb, lin - mid) > mid ? lo : hi) = mid;
        }
        const double l = 0.5 * (lo + hi);
        // The drive stays in the wet signal. The reduction and makeup act on top of it, and the
        // colouring below depends on the resulting level, makeup included.
        double v = a * drive * gainOf(-l) * makeup;
        double pos = v, neg = -v;
        if (drive > 1.0)
        {
            // Only a driven FET colours: a gain that grows with the drive, then an asymmetric curve.
            v *= 1.0 + 0.012 * dbOf(drive);
            // The positive half is bent more than the negative one, so the two plateaus differ in
            // size.
            pos = v / (1.0 + 0.35 * v), neg = -v / (1.0 + 0.14 * v);
        }
        // The dry part is the plain input, without drive or makeup. The meter shows the loop's
        // reduction alone.
        return {(1.0 - mix) * a + mix * pos, -(1.0 - mix) * a + mix * neg, -l, 0.0};
    }
    // These models are feed-forward: the level over the threshold comes from the input, so the
    // reduction follows directly with no loop to solve.
    const double m = dbOf(a) + p.thresholdDb;
    const double l = reductionDb(k.model, p.ratio, p.kneeDb, m);
    const double out = a * ((1.0 - mix) + mix * gainOf(-l) * makeup);
    return {out, -out, -l, 0.0};
}

// Works on its own copy, so the settings passed in stay as they were and a variation can be
// written inside an initializer list.
MasterCompressor::Parameters with(MasterCompressor::Parameters p,
                                  const std::function<void(MasterCompressor::Parameters&)>& change)
{
    change(p);
    return p;
}

// Prepares for two channels and blocks of 512. Some tests later pass longer blocks or a third
// channel on purpose.
void prepared(MasterCompressor& comp, const MasterCompressor::Parameters& p)
{
    comp.prepare(fs, 512, 2);
    comp.setParameters(p);
}
} // namespace

TEST(MasterCompressor, EachModelFollowsItsStaticCurve)
{
    const auto dual = [](float low, float high, float outputDb) {
        return with(on(Model::dual), [=](auto& p) { p.lowDb = low, p.highDb = high, p.outputDb = outputDb; });
    };
    // The cases sit on both sides of each branch in the formulas: below, inside and above a knee,
    // past the 20 dB at which the opto ratio stops growing, and with the lift free or limited.
    const std::vector<CurveCase> cases = {
        {"VCA below the knee", Model::vca, -30.0, on(Model::vca, 18.0f, 4.0f, 6.0f)},
        {"VCA low in the knee", Model::vca, -20.0, on(Model::vca, 18.0f, 4.0f, 6.0f)},
        {"VCA at the threshold", Model::vca, -18.0, on(Model::vca, 18.0f, 4.0f, 6.0f)},
        {"VCA high in the knee", Model::vca, -16.0, on(Model::vca, 18.0f, 4.0f, 6.0f)},
        {"VCA above", Model::vca, -6.0, on(Model::vca, 18.0f, 4.0f, 6.0f)},
        {"VCA ratio 1 still reduces", Model::vca, -6.0, on(Model::vca, 18.0f, 1.0f, 0.0f)},
        {"VCA makeup and mix", Model::vca, -6.0,
         with(on(Model::vca, 18.0f, 4.0f), [](auto& p) { p.makeupDb = 6.0f, p.mixPercent = 50.0f; })},
        {"VCA dry", Model::vca, -6.0, with(on(Model::vca), [](auto& p) { p.mixPercent = 0.0f; })},
        {"Opto 12 dB over", Model::opto, -6.0, on(Model::opto, 18.0f, 4.0f)},
        {"Opto 25 dB over", Model::opto, -5.0, on(Model::opto, 30.0f, 8.0f)},
        {"Opto in the knee", Model::opto, -17.0, on(Model::opto, 18.0f, 4.0f, 6.0f)},
        {"Vari-Mu 12 dB over", Model::variMu, -6.0, on(Model::variMu, 18.0f, 4.0f)},
        {"Vari-Mu 29 dB over", Model::variMu, -1.0, on(Model::variMu, 30.0f, 4.0f)},
        {"Vari-Mu in the knee", Model::variMu, -19.0, on(Model::variMu, 18.0f, 4.0f, 6.0f)},
        {"FET undriven", Model::fet, -12.0, on(Model::fet, 0.0f, 4.0f)},
        {"FET driven 12 dB", Model::fet, -30.0, on(Model::fet, 12.0f, 4.0f)},
        {"FET in the knee", Model::fet, -36.0, on(Model::fet, 12.0f, 4.0f, 6.0f)},
        {"FET below", Model::fet, -45.0, on(Model::fet, 12.0f, 4.0f, 6.0f)},
        {"FET mix and makeup", Model::fet, -18.0,
         with(on(Model::fet, 6.0f, 8.0f), [](auto& p) { p.makeupDb = 3.0f, p.mixPercent = 40.0f; })},
        {"Dual neutral", Model::dual, -20.0, dual(0.0f, 0.0f, -6.0f)},
        {"Dual lifts quiet", Model::dual, -40.0, dual(12.0f, 0.0f, 0.0f)},
        {"Dual lift limited", Model::dual, -45.0, dual(24.0f, 0.0f, 0.0f)},
        {"Dual holds loud", Model::dual, -6.0, dual(0.0f, -12.0f, 0.0f)},
        {"Dual quiet under high", Model::dual, -40.0, dual(0.0f, -12.0f, 0.0f)},
        {"Dual both", Model::dual, -20.0, dual(12.0f, -24.0f, 3.0f)},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        MasterCompressor comp;
        prepared(comp, k.p);
        // Four seconds let the slowest smoother come to rest before the plateaus are read.
        const long length = (long)(4.0 * fs);
        const auto out = run(comp, square([&](long) { return gainOf(k.levelDb); }, length));
        // Steady: over the last two periods each half of the wave sits on one value.
        float posHi = -1e9f, posLo = 1e9f, negHi = -1e9f, negLo = 1e9f;
        // Both halves must be flat. In the case with a 50 % mix this also shows that the dry
        // signal is delayed like the wet one, since otherwise the 64 samples after each edge would
        // mix opposite signs and form another plateau.
        for (long n = length - 4 * halfPeriod; n < length; ++n)
        {
            const float v = out[(size_t)n];
            if (v > 0.0f)
                posHi = std::max(posHi, v), posLo = std::min(posLo, v);
            else
                negHi = std::max(negHi, v), negLo = std::min(negLo, v);
        }
        const auto e = expectedFor(k);
        EXPECT_NEAR(dbOf(posHi), dbOf(e.positive), 0.01);
        EXPECT_NEAR(dbOf(negLo), dbOf(e.negative), 0.01);
        EXPECT_LT(posHi - posLo, 1e-4f * posHi);
        // negLo is negative, so the minus sign makes the bound positive.
        EXPECT_LT(negHi - negLo, -1e-4f * negLo);
        EXPECT_NEAR(comp.grMeterDb.load(), e.grMeterDb, 0.01);
        EXPECT_NEAR(comp.upMeterDb.load(), e.upMeterDb, 0.01);
    }
}

TEST(MasterCompressor, OffPassesTheInputUndelayedAndOnDelaysIt)
{
    // Below every threshold the models change nothing but the delay.
    const auto x = square([](long n) { return 0.01 * (1.0 + 0.5 * std::sin(0.001 * (double)n)); }, 20000);
    // The threshold is -6 dB and its knee starts at -9 dB, while the signal peaks at 0.015, about
    // -36.5 dB. The FET gets a drive of 0 dB in the list below, because a higher drive would
    // colour even a quiet signal.
    const auto quiet = [](int model) { return on(model, 6.0f, 4.0f, 6.0f); };
    const std::vector<MasterCompressor::Parameters> settings = {
        MasterCompressor::Parameters{},   quiet(Model::vca), quiet(Model::opto), quiet(Model::variMu),
        on(Model::fet, 0.0f, 4.0f, 6.0f), on(Model::dual)};
    for (const auto& p : settings)
    {
        SCOPED_TRACE(p.on ? p.model : -1);
        MasterCompressor comp;
        prepared(comp, p);
        const int latency = comp.getLatencySamples();
        EXPECT_EQ(latency, p.on ? 64 : 0);
        const auto out = run(comp, x, 500);
        // The comparison is exact: a gain that is off by one rounding step would fail. While on,
        // the first 64 samples out must be the zeros of an empty delay.
        for (size_t n = 0; n < x.size(); ++n)
            ASSERT_EQ(out[n], n >= (size_t)latency ? x[n - (size_t)latency] : 0.0f) << n;
        EXPECT_EQ(comp.grMeterDb.load(), 0.0f);
        EXPECT_EQ(comp.upMeterDb.load(), 0.0f);
    }
}

// Switched on after blocks off, long and short, it plays on from the 64 samples just before the
// switch: the delay kept filling while off.
TEST(MasterCompressor, SwitchedOnItResumesWithTheAudioJustBefore)
{
    // The amplitude drifts from sample to sample, so a delay that is off by one sample does not go
    // unnoticed.
    const auto x = square([](long n) { return 0.01 * (1.0 + 0.5 * std::sin(0.003 * (double)n)); }, 4000);
    MasterCompressor comp;
    prepared(comp, MasterCompressor::Parameters{});
    juce::AudioBuffer<float> buffer(2, 512);
    std::vector<float> out;
    // These four blocks add up to 870 samples, after which the compressor is switched on. The
    // blocks of 30 and 7 are shorter than the delay, so neither can refill it alone.
    const int sizes[] = {500, 30, 7, 333};
    for (size_t start = 0, k = 0; start < x.size(); ++k)
    {
        const int n = (int)std::min<size_t>(k < 4 ? (size_t)sizes[k] : 512, x.size() - start);
        if (k == 4)
            comp.setParameters(on(Model::vca, 6.0f, 4.0f, 6.0f)); // below its threshold: a plain delay
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, x.data() + start, n);
        comp.process(juce::dsp::AudioBlock<float>(buffer).getSubBlock(0, (size_t)n));
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        start += (size_t)n;
    }
    // The first sample checked is number 870, which must equal x[806], a sample that went in while
    // the compressor was still off.
    for (size_t n = 870; n < x.size(); ++n)
        ASSERT_EQ(out[n], x[n - 64]) << n;
}

TEST(MasterCompressor, FeedForwardGainIsInPlaceBeforeTheLoudAudioArrives)
{
    // A step from quiet to loud: the first loud sample to come out already has the settled gain.
    const long step = 24000, length = 48000;
    // The step goes from -40 dB to -6 dB. Sample 24000 is the start of a period, so the level and
    // the sign change together there.
    const auto x = square([&](long n) { return n < step ? 0.01 : 0.5; }, length);
    // An attack of 0.01 ms is about half a sample, so the VCA gain has time to settle during the
    // 64 samples of delay.
    const std::vector<MasterCompressor::Parameters> settings = {
        with(on(Model::vca), [](auto& p) { p.attackMs = 0.01f; }),
        with(on(Model::dual), [](auto& p) { p.highDb = -24.0f; })};
    for (const auto& p : settings)
    {
        SCOPED_TRACE(p.model);
        MasterCompressor comp;
        prepared(comp, p);
        const auto out = run(comp, x);
        const double before = dbOf(out[(size_t)(step - 1)] / 0.01);
        // The first loud sample goes in at step and comes out delay samples later.
        const double first = dbOf(out[(size_t)(step + delay)] / 0.5);
        const double settled = dbOf(out[(size_t)(length - 1)] / 0.5);
        EXPECT_NEAR(first, settled, 0.05);
        // The gain must really have moved, or the comparison above would hold for a compressor
        // that does nothing. The VCA goes from no reduction to about 9 dB.
        EXPECT_GT(std::fabs(settled - before), 3.0);
    }
}

namespace
{
// The reduction in dB that each output sample got: out(n) / x(n - 64).
std::vector<double> reductionTrace(MasterCompressor& comp, const std::vector<float>& x)
{
    const auto out = run(comp, x);
    // The first 64 entries have no matching input and stay 0. The division is defined because a
    // square wave with a nonzero amplitude has no zero samples.
    std::vector<double> l(x.size(), 0.0);
    for (size_t n = delay; n < x.size(); ++n)
        l[n] = -dbOf(out[n] / x[n - delay]);
    return l;
}

// Samples from `origin` until a trace covers 1 - 1/e of its way from `from` to `to`.
double crossing(const std::vector<double>& v, long origin, double from, double to)
{
    // An exponential move has covered 63.2 % of its way after one time constant, so the distance
    // from the origin to this point is the time constant in samples.
    const double target = from + (to - from) * (1.0 - std::exp(-1.0));
    // The product of the two differences has the same sign once the target is passed, whether the
    // trace rises or falls.
    for (long n = origin + 1; n < (long)v.size(); ++n)
        if ((v[(size_t)n] - target) * (to - from) >= 0.0)
        {
            // Interpolates between the two samples around the target, which gives a fraction of a
            // sample.
            const double a = v[(size_t)n - 1], b = v[(size_t)n];
            return (double)(n - 1 - origin) + (target - a) / (b - a);
        }
    // A trace that never gets there yields -1, which no expected time can match.
    return -1.0;
}

// The local time constant of a trace decaying toward `final`, over a window at n.
double localTau(const std::vector<double>& v, long n, long window, double final)
{
    // Over the window the distance to final shrinks by exp(-window / tau), and this solves for
    // tau. If the distance halves in 200 samples, tau is about 288.5. The distance must be nonzero
    // at both ends and keep its sign, or the logarithm has no finite value.
    return -(double)window / std::log((v[(size_t)(n + window)] - final) / (v[(size_t)n] - final));
}
} // namespace

TEST(MasterCompressor, FeedForwardAttackAndReleaseTimes)
{
    // The detector's squared level, recovered from the reduction by inverting the static curve,
    // covers 1 - 1/e of a step in the set time (Vari-Mu: twice the set time).
    struct Case
    {
        int model;
        double attackMs, releaseMs, timeMs;
        bool attack;
    };
    const std::vector<Case> cases = {
        {Model::vca, 10.0, 150.0, 10.0, true},    {Model::vca, 2.0, 150.0, 2.0, true},
        {Model::vca, 10.0, 150.0, 150.0, false},  {Model::opto, 10.0, 150.0, 10.0, true},
        {Model::variMu, 10.0, 150.0, 20.0, true},
    };
    // Even the quiet level lies 3 dB over the threshold. Below it the reduction would be zero and
    // the level could not be recovered.
    const double thr = -30.0, quiet = gainOf(thr + 3.0), loud = gainOf(thr + 20.0);
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.model) + (k.attack ? " attack" : " release"));
        MasterCompressor comp;
        prepared(comp, with(on(k.model, 30.0f, 4.0f), [&](auto& p)
                            { p.attackMs = (float)k.attackMs, p.releaseMs = (float)k.releaseMs; }));
        const long step = 96000;
        const double a1 = k.attack ? quiet : loud, a2 = k.attack ? loud : quiet;
        const auto l = reductionTrace(comp, square([&](long n) { return n < step ? a1 : a2; }, step + 48000));
        // The curve gives the level over the threshold in dB; adding the threshold and doubling
        // before gainOf() gives the squared amplitude, in the same units as a1 * a1 and a2 * a2.
        std::vector<double> power(l.size());
        for (size_t n = 0; n < l.size(); ++n)
            power[n] = gainOf(2.0 * (levelForReduction(k.model, 4.0, l[n]) + thr));
        // The gain of output sample n comes from input sample n: the step is its origin.
        const double measured = crossing(power, step - 1, a1 * a1, a2 * a2);
        // Allows half a sample plus 0.2 %. For a 10 ms attack that is 480 samples, give or take
        // about 1.5.
        EXPECT_NEAR(measured, k.timeMs * 0.001 * fs, 0.5 + 0.002 * k.timeMs * 0.001 * fs);
    }
}

TEST(MasterCompressor, ProgramDependentReleases)
{
    const double thr = -30.0;
    const double releaseSamples = 0.1 * fs; // 100 ms
    const long step = 96000;

    {
        SCOPED_TRACE("Opto: the slow cell lets go three times slower");
        MasterCompressor comp;
        prepared(comp, with(on(Model::opto, 30.0f, 4.0f), [](auto& p) { p.releaseMs = 100.0f; }));
        // Here power is relative to the threshold, so a resting level 3 dB over it is gainOf(6),
        // about 2.
        const double final = gainOf(2.0 * 3.0);
        const auto l =
            reductionTrace(comp, square([&](long n) { return gainOf(thr + (n < step ? 20.0 : 3.0)); },
                                        step + (long)(12 * releaseSamples)));
        std::vector<double> power(l.size());
        for (size_t n = 0; n < l.size(); ++n)
            power[n] = gainOf(2.0 * levelForReduction(Model::opto, 4.0, l[n]));
        // Measured from 6 to 9 release times after the step. A part decaying with the plain
        // release has shrunk to about 0.25 % by then, so the slower part sets the slope.
        const double tau =
            localTau(power, step + (long)(6 * releaseSamples), (long)(3 * releaseSamples), final);
        EXPECT_NEAR(tau, 3.0 * releaseSamples, 0.02 * 3.0 * releaseSamples);
    }
    {
        SCOPED_TRACE("Vari-Mu: twice the release, longer the deeper the level sits over the threshold");
        MasterCompressor comp;
        prepared(comp, with(on(Model::variMu, 30.0f, 4.0f), [](auto& p) { p.releaseMs = 100.0f; }));
        const double final = gainOf(2.0 * 1.0);
        const auto l =
            reductionTrace(comp, square([&](long n) { return gainOf(thr + (n < step ? 24.0 : 1.0)); },
                                        step + (long)(20 * releaseSamples)));
        std::vector<double> power(l.size()), overDb(l.size());
        for (size_t n = 0; n < l.size(); ++n)
        {
            overDb[n] = levelForReduction(Model::variMu, 4.0, l[n]);
            power[n] = gainOf(2.0 * overDb[n]);
        }
        int checked = 0;
        for (double over : {16.0, 10.0, 4.0})
        {
            // Finds where the falling level passes the chosen depth. The signal rests at 1 dB over
            // the threshold, below the three depths, so the search comes to an end.
            long n = step;
            while (overDb[(size_t)n] > over)
                ++n;
            const long window = 400;
            // The time constant changes as the level falls, so the window is short and the
            // expected value uses its middle. At 10 dB over, this is 1.5 * 2 * 4800 = 14400
            // samples.
            const double expected = (1.0 + 0.05 * overDb[(size_t)(n + window / 2)]) * 2.0 * releaseSamples;
            EXPECT_NEAR(localTau(power, n, window, final), expected, 0.01 * expected) << over;
            ++checked;
        }
        EXPECT_EQ(checked, 3);
    }
}

TEST(MasterCompressor, FetTimesFollowItsFeedbackLoop)
{
    // With the detector on its own output, each step closes 1 - ratio x attackStep of the distance,
    // so the attack quickens with the ratio; the release slows as the reduction deepens.
    const double ratio = 4.0, attackMs = 10.0, releaseMs = 100.0;
    // One step of the smoother moves l by attackStep * ((ratio - 1) * (over - l) - l), which
    // leaves 1 - ratio * attackStep of the distance. With 10 ms and ratio 4 the time constant
    // becomes about 120 samples instead of 480.
    const double attackStep = 1.0 - std::exp(-1.0 / (attackMs * 0.001 * fs));
    const long step = 96000;
    auto params = with(on(Model::fet, 0.0f, (float)ratio),
                       [&](auto& p) { p.attackMs = (float)attackMs, p.releaseMs = (float)releaseMs; });

    MasterCompressor attack;
    prepared(attack, params);
    // Threshold -24 dB: from 4 dB over to 24 dB over.
    const auto la =
        reductionTrace(attack, square([&](long n) { return gainOf(n < step ? -20.0 : 0.0); }, step + 9600));
    // Solving the loop for an input that is over by d gives d * (ratio - 1) / ratio: 4 dB over
    // settles at 3 dB, 24 dB over at 18 dB.
    const double l1 = 4.0 * (ratio - 1.0) / ratio, l2 = 24.0 * (ratio - 1.0) / ratio;
    EXPECT_NEAR(la[(size_t)step - 1], l1, 0.01);
    // The loop sees the step when the delayed audio has passed through it.
    EXPECT_NEAR(crossing(la, step + delay, l1, l2), -1.0 / std::log(1.0 - ratio * attackStep), 0.6);

    MasterCompressor release;
    prepared(release, params);
    // The level drops to -60 dB, well under the -24 dB threshold, so the target is zero and the
    // reduction decays from 18 dB toward nothing.
    const auto lr = reductionTrace(
        release, square([&](long n) { return gainOf(n < step ? 0.0 : -60.0); }, step + (long)(2.0 * fs)));
    for (double depth : {15.0, 5.0})
    {
        long n = step + delay;
        while (lr[(size_t)n] > depth)
            ++n;
        const long window = 200;
        // The release time stretches by 4 % for each dB of reduction, so near 15 dB it is about
        // 1.6 times the set 4800 samples. The middle of the window stands for the depth.
        const double expected = (1.0 + 0.04 * lr[(size_t)(n + window / 2)]) * releaseMs * 0.001 * fs;
        EXPECT_NEAR(localTau(lr, n, window, 0.0), expected, 0.01 * expected) << depth;
    }
}

TEST(MasterCompressor, DualTimeConstants)
{
    // Late in each move the slowest smoother is all that is left: lift rises in 150 ms and falls in
    // 400 ms, the downward reduction lets go in 1 s.
    struct Case
    {
        std::string name;
        float low, high;
        double fromDb, toDb, timeMs;
    };
    const std::vector<Case> cases = {
        {"lift rises", 24.0f, 0.0f, -20.0, -40.0, 150.0},
        {"lift falls", 24.0f, 0.0f, -40.0, -20.0, 400.0},
        {"reduction lets go", 0.0f, -20.0f, -6.0, -30.0, 1000.0},
    };
    const long step = (long)(4.0 * fs);
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        MasterCompressor comp;
        prepared(comp, with(on(Model::dual), [&](auto& p) { p.lowDb = k.low, p.highDb = k.high; }));
        const double tau = k.timeMs * 0.001 * fs;
        // The measurement reads up to 5 time constants after the step, so the trace has to reach
        // past that.
        const long length = step + (long)(6.0 * tau) + 1;
        const auto l = reductionTrace(
            comp, square([&](long n) { return gainOf(n < step ? k.fromDb : k.toDb); }, length));
        std::vector<double> gain(l.size());
        for (size_t n = 0; n < l.size(); ++n)
            gain[n] = -l[n];
        const CurveCase settled{k.name, Model::dual, k.toDb,
                                with(on(Model::dual), [&](auto& p) { p.lowDb = k.low, p.highDb = k.high; })};
        // The settled gain is the expected output level minus the input level, taken from the same
        // static formulas as the curve test.
        const double final = dbOf(expectedFor(settled).positive) - k.toDb;
        // From 4 to 5 time constants after the step, the faster smoothers have died away and one
        // exponential is left.
        EXPECT_NEAR(localTau(gain, step + (long)(4.0 * tau), (long)tau, final), tau, 0.03 * tau);
    }
}

TEST(MasterCompressor, SidechainHighPassAtTheLowestSettingIsOff)
{
    // A high-passed detector sees a low sine as a sine scaled by the filter: the reduction must be the
    // one an unfiltered detector gives that scaled sine. The second-order Butterworth magnitude after
    // the bilinear transform is 1 / sqrt(1 + (tan(pi fc / fs) / tan(pi f / fs))^4).
    // The FET filters its own output, whose gain ripples with the tone: slow times keep that ripple
    // from adding sidebands that the filter would weigh differently.
    struct Case
    {
        int model;
        float cornerHz;
        double toneHz;
        float attackMs, releaseMs;
    };
    const std::vector<Case> cases = {
        {Model::vca, 185.0f, 40.0, 5.0f, 300.0f},    {Model::vca, 100.0f, 60.0, 5.0f, 300.0f},
        {Model::vca, 30.0f, 40.0, 5.0f, 300.0f},     {Model::opto, 150.0f, 80.0, 5.0f, 300.0f},
        {Model::variMu, 120.0f, 50.0, 5.0f, 300.0f}, {Model::fet, 185.0f, 60.0, 100.0f, 1000.0f}};
    const double amplitude = gainOf(-6.0);
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.model) + " " + std::to_string(k.cornerHz));
        // Builds a new compressor for each call, so one measurement leaves no detector or filter
        // state behind for the next.
        const auto reduction = [&](float cornerHz, double a)
        {
            MasterCompressor comp;
            prepared(comp,
                     with(on(k.model, k.model == Model::fet ? 12.0f : 40.0f, 4.0f), [&](auto& p)
                          { p.attackMs = k.attackMs, p.releaseMs = k.releaseMs, p.sidechainHz = cornerHz; }));
            // Blocks of whole periods, so the meter sees the same ripple in every block.
            const int block = (int)std::lround(fs / k.toneHz) * 4;
            run(comp, sine(k.toneHz, a, (long)(3.0 * fs)), block);
            // The meter is negative when the gain is reduced, so the sign is flipped to get a
            // positive amount.
            return -comp.grMeterDb.load();
        };
        const double ratio =
            std::tan(std::numbers::pi * k.cornerHz / fs) / std::tan(std::numbers::pi * k.toneHz / fs);
        // For a 185 Hz corner and a 40 Hz tone the ratio is about 4.6 and h about 0.047, so the
        // detector sees the tone some 26.6 dB lower.
        const double h = 1.0 / std::sqrt(1.0 + std::pow(ratio, 4.0));
        const double reference = reduction(MasterCompressor::sidechainOffHz, amplitude * h);
        // The scaled tone must still be compressed, otherwise the next check would compare zero
        // with zero.
        EXPECT_GT(reference, 0.5);
        EXPECT_NEAR(reduction(k.cornerHz, amplitude), reference, 0.05);
        // At full amplitude and with the filter off, the reduction must be clearly larger. That
        // shows both that the filter did something above and that the lowest setting really
        // bypasses it.
        EXPECT_GT(reduction(MasterCompressor::sidechainOffHz, amplitude), reference + 0.5);
    }
}

TEST(MasterCompressor, CalibrationFindsTheLoudLevelAndTheMakeup)
{
    MasterCompressor comp;
    prepared(comp, on(Model::vca, 18.0f, 4.0f));
    juce::AudioBuffer<float> buffer(2, 512);
    // Square waves: the block peak is the amplitude, and the compressor's gain is steady.
    const auto feed = [&](double peak, int blocks)
    {
        const auto x = square([&](long) { return peak; }, 512);
        for (int b = 0; b < blocks; ++b)
        {
            buffer.copyFrom(0, 0, x.data(), 512);
            buffer.copyFrom(1, 0, x.data(), 512);
            comp.process(juce::dsp::AudioBlock<float>(buffer));
        }
    };

    // The level: loud blocks at -6 and -12 dB count, -30 dB lies outside the loudest 20 dB, and
    // blocks at -55 dB are not counted at all.
    comp.histogramSamples.store(0);
    // The counter is zeroed before the request is raised, and the blocks fed afterwards must be
    // counted from zero.
    comp.histogramResetRequest.store(true);
    feed(0.5, 100);
    feed(gainOf(-30.0), 80);
    feed(gainOf(-55.0), 200);
    feed(0.25, 100);
    // 100 + 80 + 100 blocks count. The 200 blocks at -55 dB must add nothing.
    EXPECT_EQ(comp.histogramSamples.load(), 280 * 512);
    EXPECT_GE(comp.histogramSamples.load() / fs, 2.5);
    // The two loud levels have equal counts and are averaged as amplitudes: (0.5 + 0.25) / 2 =
    // 0.375, about -8.5 dB. Averaging their dB values would give about -9.0.
    EXPECT_NEAR(comp.topLevelDb.load(), dbOf(0.375), 0.001);

    // A restart forgets what came before.
    comp.histogramSamples.store(0);
    comp.histogramResetRequest.store(true);
    feed(gainOf(-30.0), 10);
    EXPECT_EQ(comp.histogramSamples.load(), 10 * 512);
    // The blocks at -30 dB were outside the window before, but now they are the loudest, so they
    // set the level.
    EXPECT_NEAR(comp.topLevelDb.load(), -30.0, 0.001);

    // The makeup: steady audio 12 dB over the threshold at ratio 4 is 9 dB down. Quiet blocks do
    // not count, and a stop freezes the result.
    feed(0.5, 100);
    // Started after 100 blocks at the same level, so the gain is already steady and the attack
    // does not enter the average.
    comp.makeupMeasureStart.store(true);
    feed(0.5, 250);
    EXPECT_EQ(comp.makeupSamples.load(), 250 * 512);
    EXPECT_GE(comp.makeupSamples.load() / fs, 2.5);
    // At ratio 4 the reduction is 0.75 of the level over the threshold: 0.75 * 11.98 is about 8.98
    // dB.
    const double expectedMakeup = 0.75 * (18.0 + dbOf(0.5));
    EXPECT_NEAR(comp.makeupDb.load(), expectedMakeup, 0.002);
    feed(gainOf(-60.0), 50);
    EXPECT_EQ(comp.makeupSamples.load(), 250 * 512);
    comp.makeupMeasureStop.store(true);
    // This level would be reduced by only about 4.5 dB, so a measurement that was still running
    // would shift the result.
    feed(0.25, 50);
    EXPECT_EQ(comp.makeupSamples.load(), 250 * 512);
    EXPECT_NEAR(comp.makeupDb.load(), expectedMakeup, 0.002);

    // A compressor that halves the energy needs 3.01 dB.
    MasterCompressor dual;
    // With the two dual controls left at their defaults, the output gain of -3.0103 dB is what
    // halves the energy, since 10 * log10(2) is 3.0103.
    prepared(dual, with(on(Model::dual), [](auto& p) { p.outputDb = -3.0103f; }));
    juce::AudioBuffer<float> noise(2, 512);
    juce::Random random(7);
    dual.makeupMeasureStart.store(true);
    for (int b = 0; b < 400; ++b)
    {
        for (int i = 0; i < 512; ++i)
            noise.setSample(0, i, random.nextFloat() - 0.5f), noise.setSample(1, i, noise.getSample(0, i));
        dual.process(juce::dsp::AudioBlock<float>(noise));
    }
    EXPECT_NEAR(dual.makeupDb.load(), 3.0103, 0.01);
}

TEST(MasterCompressor, NonFiniteInputLeavesNoTrace)
{
    for (int model : {Model::dual, Model::fet, Model::opto, Model::vca, Model::variMu})
    {
        SCOPED_TRACE(model);
        // The filter, the lift and the reduction are switched on together because each keeps state
        // in which a NaN could live on.
        auto p = with(on(model, model == Model::fet ? 12.0f : 18.0f, 4.0f),
                      [](auto& q) { q.lowDb = 12.0f, q.highDb = -12.0f, q.sidechainHz = 100.0f; });
        MasterCompressor clean, hit;
        prepared(clean, p);
        prepared(hit, p);
        auto x = square([](long) { return 0.5; }, (long)(4.0 * fs));
        // The reference is run before the bad samples are written into x, so it comes from the
        // untouched signal.
        const auto reference = run(clean, x);
        // The burst comes one second in, which leaves about three seconds to return to the
        // reference.
        x[48000] = std::numeric_limits<float>::quiet_NaN();
        x[48001] = std::numeric_limits<float>::infinity();
        x[48002] = -std::numeric_limits<float>::infinity();
        const auto out = run(hit, x);
        for (size_t n = 0; n < out.size(); ++n)
            ASSERT_TRUE(std::isfinite(out[n])) << n;
        // Finite output alone is not enough: a detector stuck at a wrong level would be finite
        // too, so the last sample must match the clean run.
        EXPECT_NEAR(out.back(), reference.back(), 1e-4);
    }
}

TEST(MasterCompressor, ChannelsBeyondThePreparedOnesAreLeftAlone)
{
    MasterCompressor two, three;
    prepared(two, on(Model::vca));
    prepared(three, on(Model::vca));
    const auto x = square([](long) { return 0.5; }, 512);
    juce::AudioBuffer<float> a(2, 512), b(3, 512);
    for (int c = 0; c < 2; ++c)
        a.copyFrom(c, 0, x.data(), 512), b.copyFrom(c, 0, x.data(), 512);
    b.copyFrom(2, 0, x.data(), 512);
    // The buffers are processed in place, so each pass compresses the output of the one before.
    // Both compressors get the same treatment, and the third channel must still hold x at the end.
    for (int i = 0; i < 20; ++i)
    {
        two.process(juce::dsp::AudioBlock<float>(a));
        three.process(juce::dsp::AudioBlock<float>(b));
    }
    for (int i = 0; i < 512; ++i)
    {
        // The comparison is exact, so the extra channel must not influence the detector of the
        // first two either.
        ASSERT_EQ(b.getSample(0, i), a.getSample(0, i));
        ASSERT_EQ(b.getSample(1, i), a.getSample(1, i));
        ASSERT_EQ(b.getSample(2, i), x[(size_t)i]);
    }
}

TEST(MasterCompressor, ProcessingDoesNotAllocate)
{
    // Eight times the prepared block size, so longer blocks must also get by without allocating.
    juce::AudioBuffer<float> buffer(2, 4096);
    for (int model : {Model::dual, Model::fet, Model::opto, Model::vca, Model::variMu})
    {
        MasterCompressor comp;
        prepared(comp,
                 with(on(model), [](auto& p) { p.sidechainHz = 120.0f, p.lowDb = 6.0f, p.highDb = -6.0f; }));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, 0.8f * std::sin(0.05f * (float)i)),
                buffer.setSample(1, i, buffer.getSample(0, i));
        // Both requests are raised before the guard, so the calibration work they start is covered
        // by the allocation count too.
        comp.histogramResetRequest.store(true);
        comp.makeupMeasureStart.store(true);
        // Created after the buffer is filled and the compressor prepared, since setup is allowed
        // to allocate.
        vrl::test::AllocationGuard guard;
        comp.process(juce::dsp::AudioBlock<float>(buffer));
        comp.process(juce::dsp::AudioBlock<float>(buffer).getSubBlock(0, 17));
        comp.enabled = false;
        comp.process(juce::dsp::AudioBlock<float>(buffer));
        EXPECT_EQ(guard.allocations(), 0) << model;
    }
}
