/*
 * Feeds synthetic stereo signals through a MasterChain block by block and checks the audio, the
 * reported latency, the delta carriers and the heap traffic. Most tests build a fresh chain with
 * preparedChain(), choose a Settings value and let run() cut the input into blocks and reassemble
 * the output. Tests that need single-channel blocks, the pre-clip copy or settings that change
 * midway write that loop themselves. Settings go in before the block they apply to. Comparisons
 * are bit-exact where two paths must do the same arithmetic, and otherwise skip a settling stretch
 * at the start and allow a small tolerance.
 */
#include "engine/master/MasterChain.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
// The rate and block size used where a test names no others. noise() is tied to this rate, while
// tones() and preparedChain() accept another.
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

using Settings = MasterSettings;
using Order = MasterSettings::ChainOrder;

// Both channels must have the same length, because size() looks at the left one alone. Tests that
// build the signal in the left channel leave the right one empty at first and copy it over before
// use.
struct Stereo
{
    std::vector<float> left, right;

    size_t size() const { return left.size(); }
};

// Each call gives a chain without history, so two runs can be compared without filter tails or
// delay lines left over from an earlier one.
std::unique_ptr<MasterChain> preparedChain(double rate = fs, int maxBlock = blockSize, int channels = 2)
{
    auto chain = std::make_unique<MasterChain>();
    chain->prepare(rate, maxBlock, channels);
    return chain;
}

// The output and both deltas over the whole input, each as long as the input and indexed by output
// sample.
struct ChainRun
{
    Stereo out, spaceDelta, tapeDelta;
};

// Drives the chain as its owners do: the settings before every block, then the block, with both
// delta carriers.
ChainRun run(MasterChain& chain, const Settings& s, const Stereo& in, int block = blockSize)
{
    // The three copies of the input serve to get the lengths right; the loop below overwrites them
    // from the first sample to the last.
    ChainRun r{in, in, in};
    const int total = static_cast<int>(in.size());
    // The carriers are not cleared here or between blocks, so the zeros a test expects in them
    // have to be written by the chain.
    juce::AudioBuffer<float> audio(2, block), spaceDelta(2, block), tapeDelta(2, block);
    for (int start = 0; start < total; start += block)
    {
        // The last block may be short: 24000 samples in blocks of 512 end with one of 448.
        const int n = std::min(block, total - start);
        audio.copyFrom(0, 0, in.left.data() + start, n);
        audio.copyFrom(1, 0, in.right.data() + start, n);
        chain.setSettings(s);
        // The audio is trimmed to the n valid samples, but the carriers are handed over at full
        // block length. Just their first n samples are read back below.
        chain.process(juce::dsp::AudioBlock<float>(audio).getSubBlock(0, (size_t)n),
                      {juce::dsp::AudioBlock<float>(spaceDelta), juce::dsp::AudioBlock<float>(tapeDelta)});
        for (int c = 0; c < 2; ++c)
        {
            std::copy_n(audio.getReadPointer(c), n, (c == 0 ? r.out.left : r.out.right).data() + start);
            std::copy_n(spaceDelta.getReadPointer(c), n,
                        (c == 0 ? r.spaceDelta.left : r.spaceDelta.right).data() + start);
            std::copy_n(tapeDelta.getReadPointer(c), n,
                        (c == 0 ? r.tapeDelta.left : r.tapeDelta.right).data() + start);
        }
    }
    return r;
}

// Stereo programme material: a few tones from the bass to the presence range per channel, with
// different tones on each side so the side signal is never empty.
Stereo tones(double seconds, double amplitude, double rate = fs)
{
    const int n = static_cast<int>(seconds * rate);
    Stereo s{std::vector<float>((size_t)n), std::vector<float>((size_t)n)};
    const double left[] = {97.0, 613.0, 2957.0}, right[] = {131.0, 887.0, 4111.0};
    for (int i = 0; i < n; ++i)
    {
        double l = 0.0, r = 0.0;
        for (int k = 0; k < 3; ++k)
        {
            // The phase offsets, k radians on the left and 2k on the right, keep the tones from
            // all starting at zero together.
            l += std::sin(2.0 * std::numbers::pi * left[k] * i / rate + k);
            r += std::sin(2.0 * std::numbers::pi * right[k] * i / rate + 2 * k);
        }
        // Dividing by the number of tones keeps the sum within plus or minus the amplitude, even
        // where the three peaks coincide.
        s.left[(size_t)i] = static_cast<float>(amplitude / 3.0 * l);
        s.right[(size_t)i] = static_cast<float>(amplitude / 3.0 * r);
    }
    return s;
}

// The amplitude is the standard deviation, not the peak: at 0.4 about one sample in eighty lies
// beyond full scale. The two channels are independent draws, and the same seed repeats the same
// signal.
Stereo noise(double seconds, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, amplitude);
    const auto n = static_cast<size_t>(seconds * fs);
    Stereo s{std::vector<float>(n), std::vector<float>(n)};
    for (size_t i = 0; i < n; ++i)
        s.left[i] = g(rng), s.right[i] = g(rng);
    return s;
}

// RMS of a minus b from sample `from` to the end, which leaves out the settling stretch. Needs
// `from` below a.size(), or there is nothing to divide by, and b at least as long as a.
double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < a.size(); ++i)
        sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size() - from));
}

// The level of a signal is its difference from silence of the same length.
double rms(const std::vector<float>& a, size_t from)
{
    return rmsDifference(a, std::vector<float>(a.size(), 0.0f), from);
}

float peak(const std::vector<float>& x, size_t from)
{
    float p = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

// Decibels to linear amplitude: -12 dB gives 0.251, +12 dB gives 3.98.
double gainOf(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

// Everything on, with settings that make each module work.
Settings allOn()
{
    // The compressor threshold is written as a positive number and means -18 dB, and the limiter
    // gets 3 dB of drive from its -4 dB threshold to its -1 dB ceiling. Designated initializers
    // must follow the order in which the fields are declared, so a new one has to go in its place.
    return {.spaceOn = true,
            .spaceWidth = 140.0f,
            .spaceStereoize = 30.0f,
            .clipOn = true,
            .clipCeilingDb = -3.0f,
            .harmOn = true,
            .harmWarmth = 0.4f,
            .harmEdge = 0.3f,
            .harmMix = 0.7f,
            .compOn = true,
            .compModel = MasterCompressor::Model::vca,
            .compThreshold = 18.0f,
            .compRatio = 4.0f,
            .compMakeup = 4.0f,
            .limOn = true,
            .limCeilingDb = -1.0f,
            .limThresholdDb = -4.0f,
            .tapeOn = true,
            .tapeDrive = 3.0f};
}
} // namespace

TEST(MasterChain, EverythingOffIsABitExactPassThrough)
{
    // One chain serves both passes, so the second starts with whatever the run with everything on
    // left in the modules.
    auto chain = preparedChain();
    const Stereo in = noise(0.5, 0.4f, 3);
    // Off from the start, and off again once the stereo space has faded out after a run with
    // everything on; irregular blocks on the way.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        // The second pass uses 300-sample blocks, so its block boundaries differ from those of the
        // runs before it.
        const ChainRun r = run(*chain, Settings{}, in, pass == 0 ? blockSize : 300);
        // The first pass must be exact from sample 0. The second may use 0.05 s, 2400 samples, for
        // the fade.
        const size_t settled = pass == 0 ? 0 : static_cast<size_t>(0.05 * fs);
        for (size_t i = settled; i < in.size(); ++i)
        {
            // Exact equality, not a tolerance: even a multiplication by a gain that is almost one
            // would fail here.
            ASSERT_EQ(r.out.left[i], in.left[i]) << i;
            ASSERT_EQ(r.out.right[i], in.right[i]) << i;
            ASSERT_EQ(r.spaceDelta.left[i], 0.0f) << i;
            ASSERT_EQ(r.tapeDelta.right[i], 0.0f) << i;
        }
        EXPECT_EQ(chain->latencySamples(), 0);
        // Puts signal and history into the modules for the next pass to switch off. The latency
        // check after it shows that the modules really came on.
        run(*chain, allOn(), in);
        EXPECT_GT(chain->latencySamples(), 0);
    }
}

// Clipper at -12 dB, compressor that never reaches its threshold but makes up 12 dB, and the
// harmonics: where the clipper sits against the compressor shows in the peak, and the whole order
// in the output matching the three modules run by hand in the named order (and no other).
TEST(MasterChain, EveryChainOrderRunsTheThreeModulesInTheOrderItNames)
{
    using Stage = vrl::dsp::MasterStage;
    constexpr auto clip = Stage::clipper, harm = Stage::harmonics, comp = Stage::compressor;
    struct Case
    {
        int order;
        std::vector<Stage> stages;
    };
    const std::vector<Case> cases = {
        {Order::clipHarmComp, {clip, harm, comp}}, {Order::clipCompHarm, {clip, comp, harm}},
        {Order::harmClipComp, {harm, clip, comp}}, {Order::harmCompClip, {harm, comp, clip}},
        {Order::compClipHarm, {comp, clip, harm}}, {Order::compHarmClip, {comp, harm, clip}}};
    // The tone peaks at 0.5, about -6 dB, below the 0 dB threshold, so the compressor is a plain
    // gain of 3.98. Clipped first, the signal is held to 0.251 and then lifted to about 1.0;
    // clipped last, it ends near 0.251.
    Settings s{.clipOn = true,
               .clipCeilingDb = -12.0f,
               .clipSoft = 20.0f,
               .harmOn = true,
               .harmWarmth = 0.6f,
               .harmEdge = 0.5f,
               .harmMix = 0.8f,
               .compOn = true,
               .compModel = MasterCompressor::Model::vca,
               .compThreshold = 0.0f,
               .compKnee = 0.0f,
               .compMakeup = 12.0f};
    // A tone between the harmonics' two shelves, so they add overtones but hardly any level.
    Stereo in{std::vector<float>(static_cast<size_t>(0.5 * fs)), {}};
    for (size_t i = 0; i < in.left.size(); ++i)
        in.left[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * i / fs));
    in.right = in.left;
    const size_t settled = static_cast<size_t>(0.1 * fs);
    const float ceiling = static_cast<float>(gainOf(-12.0));

    // The three modules run by hand, block by block, in the given order.
    const auto byHand = [&](const std::vector<Stage>& stages)
    {
        // New modules for each order, so that no filter state or delay line carries over from the
        // order before.
        auto clipper = std::make_unique<MasterClipper>();
        auto harmonics = std::make_unique<MasterHarmonics>();
        auto compressor = std::make_unique<MasterCompressor>();
        clipper->prepare(fs, blockSize, 2);
        harmonics->prepare(fs, 2);
        compressor->prepare(fs, blockSize, 2);
        // The modules work in place, so this starts as a copy of the input and ends as the output.
        Stereo out = in;
        for (size_t start = 0; start < in.size(); start += blockSize)
        {
            const size_t n = std::min<size_t>(blockSize, in.size() - start);
            float* channels[2] = {out.left.data() + start, out.right.data() + start};
            juce::dsp::AudioBlock<float> block(channels, 2, n);
            // Settings are applied ahead of each block, the same rhythm in which run() gives them
            // to the chain. chainOrder plays no part here; the order comes from the stages
            // argument.
            vrl::dsp::applyMasterSettings(s, *clipper);
            vrl::dsp::applyMasterSettings(s, *harmonics);
            vrl::dsp::applyMasterSettings(s, *compressor);
            for (const Stage stage : stages)
                stage == clip   ? clipper->process(block)
                : stage == harm ? harmonics->process(block)
                                : compressor->process(block);
        }
        return out;
    };

    std::vector<Stereo> expected;
    for (const auto& k : cases)
        expected.push_back(byHand(k.stages));
    // All 15 pairs of orders must differ audibly beyond rounding. If two gave the same output, the
    // exact match below could not tell which of them the chain had run.
    for (size_t a = 0; a < cases.size(); ++a)
        for (size_t b = a + 1; b < cases.size(); ++b)
            ASSERT_GT(rmsDifference(expected[a].left, expected[b].left, settled), 1.0e-3) << a << " " << b;

    for (size_t k = 0; k < cases.size(); ++k)
    {
        SCOPED_TRACE(testing::Message() << "order " << cases[k].order);
        s.chainOrder = cases[k].order;
        auto chain = preparedChain();
        const ChainRun r = run(*chain, s, in);
        // Whole vectors are compared bit for bit, the start included. The space, tape and limiter
        // are off, so the three modules must account for everything the chain does to the signal.
        EXPECT_EQ(r.out.left, expected[k].left);
        EXPECT_EQ(r.out.right, expected[k].right);

        const auto& st = cases[k].stages;
        // Iterators into the same vector compare by position, so greater means later in the chain.
        const bool clipAfterComp =
            std::find(st.begin(), st.end(), clip) > std::find(st.begin(), st.end(), comp);
        // With the ceiling at 0.251 the two bounds are 0.50 and 0.88. They lie on either side of
        // the gap between about 0.25 and about 1.0 that the position of the clipper makes.
        const float p = peak(r.out.left, settled);
        if (clipAfterComp)
            EXPECT_LT(p, 2.0f * ceiling); // at most the overtones added after the clipper
        else
            EXPECT_GT(p, 3.5f * ceiling); // the makeup lifts the clipped signal by 4
    }
}

TEST(MasterChain, MeasuredLatencyOfEveryCombinationEqualsLatencySamples)
{
    // The clipper's delay depends on the rate, while the other delays expected below are the same
    // number of samples at both.
    for (double rate : {44100.0, 96000.0})
    {
        const int clipperLatency = MasterClipper::latencyForRate(rate);
        // Without a delay of its own, the clipper bit would add nothing to the sums and its share
        // would go untested.
        ASSERT_GT(clipperLatency, 0);
        for (int mask = 0; mask < 64; ++mask)
        {
            // Bit 0 is the space, 1 the clipper, 2 the harmonics, 3 the compressor, 4 the tape and
            // 5 the limiter. The limiter's bit appears before the tape's below because the
            // initializers follow the field order.
            const auto has = [mask](int bit) { return (mask & (1 << bit)) != 0; };
            SCOPED_TRACE(testing::Message() << rate << " Hz, modules " << mask);
            // Linear settings: nothing reaches a threshold or a knee, tape at unity drive and no
            // depth, so the impulse keeps its shape and only moves.
            const Settings s{.spaceOn = has(0),
                             .clipOn = has(1),
                             .clipCeilingDb = 0.0f,
                             .harmOn = has(2),
                             .harmWarmth = 0.3f,
                             .harmEdge = 0.3f,
                             .compOn = has(3),
                             .compModel = MasterCompressor::Model::vca,
                             .limOn = has(5),
                             .tapeOn = has(4),
                             .tapeDrive = 0.0f,
                             .tapeDepth = 0.0f,
                             .tapeAuto = false};
            auto chain = preparedChain(rate);
            Stereo in{std::vector<float>(8192, 0.0f), {}};
            // The impulse sits far enough in for ringing ahead of it to be seen, with thousands of
            // samples behind it for the longest delay.
            constexpr size_t at = 1000;
            in.left[at] = 0.1f;
            in.right = in.left;
            const ChainRun r = run(*chain, s, in);
            // Finds the largest sample by magnitude, so an inverted impulse would count too. Its
            // distance from the input position is the delay.
            const auto top = std::max_element(r.out.left.begin(), r.out.left.end(),
                                              [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            const int measured = static_cast<int>(top - r.out.left.begin()) - static_cast<int>(at);
            // The space and the harmonics add no delay. Mask 40, compressor and limiter, gives 64
            // + 195 = 259; mask 63 gives the clipper's latency + 283.
            const int expected =
                (has(1) ? clipperLatency : 0) + (has(3) ? 64 : 0) + (has(4) ? 24 : 0) + (has(5) ? 195 : 0);
            EXPECT_EQ(chain->latencySamples(), expected);
            // The report is held against the fixed sum and the audio against the report, so a
            // delay changed in a module without its report, or the other way round, fails.
            EXPECT_EQ(measured, chain->latencySamples());
            EXPECT_GT(std::fabs(*top), 0.07f); // the shelves of the harmonics lift it a little
            EXPECT_LT(std::fabs(*top), 0.2f);
        }
    }
}

// The values the modules' own tests expect from these parameter values.
TEST(MasterChain, ConversionGivesEachModuleTheSettingsOfItsParameters)
{
    // `set` edits default settings and `check` reads the module fields directly after setSettings.
    // No block is processed in between, so the values have to arrive at once.
    struct Case
    {
        std::string name;
        std::function<void(Settings&)> set;
        std::function<void(const MasterChain&)> check;
    };
    // Five decibels as a gain, 10^(5/20) = 1.778: how far the limiter's soft ceiling lies above
    // its ceiling.
    const double softCeiling = std::pow(10.0, 0.25);
    const std::vector<Case> cases = {
        {"defaults: the offline render's harmonics", [](Settings&) {},
         [](const MasterChain& c)
         {
             const auto& h = c.harmonics;
             EXPECT_FALSE(h.enabled);
             EXPECT_EQ(h.warmthThd, 1.0f);
             EXPECT_EQ(h.edgeThd, 1.0f);
             EXPECT_EQ(h.warmthWeight, 1.0f);
             EXPECT_EQ(h.edgeWeight, 1.0f);
             EXPECT_EQ(h.warmthFilter, MasterHarmonics::Filter::full);
             EXPECT_EQ(h.edgeFilter, MasterHarmonics::Filter::full);
             EXPECT_EQ(h.warmthRoute, MasterHarmonics::Route::stereo);
             EXPECT_EQ(h.edgeRoute, MasterHarmonics::Route::stereo);
             EXPECT_FALSE(h.hardClip);
             EXPECT_FALSE(h.deltaListen);
             EXPECT_FALSE(c.clipper.enabled || c.compressor.enabled || c.tape.enabled || c.limiter.enabled ||
                          c.space.enabled);
             // The modules are off here, yet their values are still expected to be converted.
             EXPECT_NEAR(c.clipper.ceilingGain, gainOf(-0.1), 1e-6);
             EXPECT_NEAR(c.clipper.softness, 0.5, 1e-6);
             EXPECT_NEAR(c.tape.drive, gainOf(-6.0), 1e-6);
             EXPECT_FLOAT_EQ(c.compressor.sidechainHz, MasterCompressor::sidechainOffHz);
         }},
        {"harmonics, every field",
         [](Settings& s)
         {
             s.harmOn = true, s.harmWarmth = 0.4f, s.harmEdge = 1.7f, s.harmMix = 0.3f;
             s.harmWarmthThd = 0.8f, s.harmEdgeThd = 0.6f, s.harmBalance = 0.75f;
             s.harmWarmthFilter = MasterHarmonics::Filter::low,
             s.harmEdgeFilter = MasterHarmonics::Filter::high;
             s.harmWarmthRoute = MasterHarmonics::Route::mid, s.harmEdgeRoute = MasterHarmonics::Route::side;
             s.harmHardClip = true, s.harmDelta = true;
         },
         [](const MasterChain& c)
         {
             const auto& h = c.harmonics;
             EXPECT_TRUE(h.enabled);
             EXPECT_FLOAT_EQ(h.warmth, 0.4f);
             // The 1.7 that was set is held to the upper limit of 1.
             EXPECT_FLOAT_EQ(h.edge, 1.0f);
             EXPECT_FLOAT_EQ(h.mix, 0.3f);
             EXPECT_FLOAT_EQ(h.warmthThd, 0.8f);
             EXPECT_FLOAT_EQ(h.edgeThd, 0.6f);
             // A balance of 0.75 halves the warmth and leaves the edge at full weight; at the
             // default balance both weights are 1.
             EXPECT_FLOAT_EQ(h.warmthWeight, 0.5f);
             EXPECT_FLOAT_EQ(h.edgeWeight, 1.0f);
             EXPECT_EQ(h.warmthFilter, MasterHarmonics::Filter::low);
             EXPECT_EQ(h.edgeFilter, MasterHarmonics::Filter::high);
             EXPECT_EQ(h.warmthRoute, MasterHarmonics::Route::mid);
             EXPECT_EQ(h.edgeRoute, MasterHarmonics::Route::side);
             EXPECT_TRUE(h.hardClip);
             EXPECT_TRUE(h.deltaListen);
         }},
        {"clipper ceiling below its range, softness above",
         [](Settings& s) { s.clipOn = true, s.clipCeilingDb = -60.0f, s.clipSoft = 150.0f; },
         [](const MasterChain& c)
         {
             EXPECT_TRUE(c.clipper.enabled);
             // -60 dB is held at the lower limit of -48 dB, and the 150 percent softness below at
             // 1.
             EXPECT_NEAR(c.clipper.ceilingGain, gainOf(-48.0), 1e-6);
             EXPECT_NEAR(c.clipper.softness, 1.0, 1e-6);
         }},
        {"FET: the threshold drives the input into a fixed -24 dB",
         [](Settings& s)
         {
             s.compOn = true, s.compModel = MasterCompressor::Model::fet, s.compThreshold = 10.0f;
             s.compSidechainHz = 120.0f;
         },
         [](const MasterChain& c)
         {
             EXPECT_TRUE(c.compressor.enabled);
             EXPECT_EQ(c.compressor.model, MasterCompressor::Model::fet);
             // The parameter does not move the threshold of this model: 10 becomes 10 dB of gain,
             // a factor of 3.16, ahead of the fixed -24 dB.
             EXPECT_FLOAT_EQ(c.compressor.threshold, -24.0f);
             EXPECT_NEAR(c.compressor.inputGain, gainOf(10.0), 1e-5);
             EXPECT_FLOAT_EQ(c.compressor.sidechainHz, 120.0f);
         }},
        {"VCA: threshold, ratio, knee, times, makeup and mix",
         [](Settings& s)
         {
             s.compOn = true, s.compModel = MasterCompressor::Model::vca, s.compThreshold = 18.0f;
             s.compRatio = 4.0f, s.compKnee = 3.0f, s.compAttack = 2.5f, s.compRelease = 400.0f;
             s.compMakeup = 6.0f, s.compMix = 50.0f;
         },
         [](const MasterChain& c)
         {
             const auto& m = c.compressor;
             // Here the parameter is the threshold with its sign turned, 18 becoming -18 dB, and
             // the input gain stays at one. Percentages such as the mix arrive as fractions.
             EXPECT_FLOAT_EQ(m.threshold, -18.0f);
             EXPECT_FLOAT_EQ(m.inputGain, 1.0f);
             EXPECT_FLOAT_EQ(m.ratio, 4.0f);
             EXPECT_FLOAT_EQ(m.knee, 3.0f);
             EXPECT_FLOAT_EQ(m.attackMs, 2.5f);
             EXPECT_FLOAT_EQ(m.releaseMs, 400.0f);
             EXPECT_NEAR(m.makeupGain, gainOf(6.0), 1e-5);
             EXPECT_FLOAT_EQ(m.mix, 0.5f);
         }},
        {"Dual: low, high and output",
         [](Settings& s)
         {
             s.compOn = true, s.compModel = MasterCompressor::Model::dual;
             s.compLow = 6.0f, s.compHigh = -9.0f, s.compOutput = 3.0f;
         },
         [](const MasterChain& c)
         {
             EXPECT_FLOAT_EQ(c.compressor.lowAmount, 6.0f);
             // Unlike compThreshold, this value keeps the sign it was given.
             EXPECT_FLOAT_EQ(c.compressor.highThreshold, -9.0f);
             EXPECT_NEAR(c.compressor.outputGain, gainOf(3.0), 1e-5);
         }},
        {"limiter: drive is the distance from threshold to ceiling",
         [](Settings& s) { s.limOn = true, s.limCeilingDb = -1.0f, s.limThresholdDb = -7.0f; },
         [=](const MasterChain& c)
         {
             EXPECT_TRUE(c.limiter.enabled);
             EXPECT_NEAR(c.limiter.ceilingGain, gainOf(-1.0), 1e-6);
             // From the threshold at -7 dB up to the ceiling at -1 dB is 6 dB, a factor of about
             // 2.
             EXPECT_NEAR(c.limiter.driveGain, gainOf(6.0), 1e-5);
             EXPECT_NEAR(c.limiter.softCeilingGain, softCeiling * gainOf(-1.0), 1e-5);
         }},
        {"limiter values beyond their ranges",
         [](Settings& s) { s.limOn = true, s.limCeilingDb = -5.0f, s.limThresholdDb = -30.0f; },
         [](const MasterChain& c)
         {
             EXPECT_NEAR(c.limiter.ceilingGain, gainOf(-3.0), 1e-6);
             // The ceiling is held at -3 dB, and a drive of 17 dB is the distance to it from -20
             // dB, not from the -30 dB that was asked for.
             EXPECT_NEAR(c.limiter.driveGain, gainOf(17.0), 1e-4);
         }},
        {"tape: drive, mix, depth, speed and auto gain",
         [](Settings& s)
         {
             s.tapeOn = true, s.tapeDrive = 6.0f, s.tapeMix = 50.0f, s.tapeDepth = 150.0f;
             s.tapeSpeed = TapeStage::Speed::ips30, s.tapeAuto = false;
         },
         [](const MasterChain& c)
         {
             const auto& t = c.tape;
             EXPECT_TRUE(t.enabled);
             // The value in use and its target must agree before any audio has run, so first
             // settings do not glide in from a default.
             EXPECT_NEAR(t.drive, gainOf(6.0), 1e-5);
             EXPECT_NEAR(t.driveTarget, gainOf(6.0), 1e-5);
             EXPECT_FLOAT_EQ(t.mix, 0.5f);
             EXPECT_FLOAT_EQ(t.mixTarget, 0.5f);
             // 150 percent is allowed through as 1.5; depth is not held to 1 as the harmonics'
             // edge is.
             EXPECT_FLOAT_EQ(t.depth, 1.5f);
             EXPECT_EQ(t.appliedSpeed, TapeStage::Speed::ips30);
             EXPECT_FALSE(t.autoGainOn);
         }},
        {"space: width and stereoize targets, mono and width corners",
         [](Settings& s)
         {
             s.spaceOn = true, s.spaceWidth = 150.0f, s.spaceStereoize = 40.0f, s.spaceMonoHz = 19.0f;
             s.spaceWidthHz = 1000.0f;
         },
         [](const MasterChain& c)
         {
             EXPECT_TRUE(c.space.enabled);
             EXPECT_FLOAT_EQ(c.space.width.target, 1.5f);
             EXPECT_FLOAT_EQ(c.space.stereoize.target, 0.4f);
             // A mono corner of 19 Hz leaves that stage inactive, while a width corner of 1000 Hz
             // turns the split on.
             EXPECT_FALSE(c.space.monoActive);
             EXPECT_TRUE(c.space.widthBelowActive);
         }},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A new chain for each case, so values set by one cannot hide a field that the next fails
        // to set.
        auto chain = preparedChain();
        Settings s;
        k.set(s);
        chain->setSettings(s);
        k.check(*chain);
    }
}

// Each delta is what its module changed in the chain's output, sample for sample: with the
// modules after it linear here, the space's delta is the output with the space minus the output
// without it, and the tape's is the output minus the tape-less output moved by the tape's delay.
TEST(MasterChain, SpaceAndTapeDeltasLineUpWithTheOutput)
{
    const Stereo in = tones(0.6, 0.4);
    const size_t settled = static_cast<size_t>(0.1 * fs);
    // With its mix at 0 the tape passes the dry signal and merely delays it, so it leaves the
    // space's contribution unchanged.
    Settings s{.spaceWidth = 170.0f,
               .spaceStereoize = 40.0f,
               .clipOn = true,
               .clipCeilingDb = 0.0f,
               .compOn = true,
               .compModel = MasterCompressor::Model::vca,
               .limOn = true,
               .tapeOn = true,
               .tapeMix = 0.0f};

    s.spaceOn = true;
    // The temporary chain lives until the end of the full statement, long enough for run() to use
    // the reference and return its results by value.
    const ChainRun with = run(*preparedChain(), s, in);
    s.spaceOn = false;
    const ChainRun without = run(*preparedChain(), s, in);
    for (int c = 0; c < 2; ++c)
    {
        const auto& delta = c == 0 ? with.spaceDelta.left : with.spaceDelta.right;
        std::vector<float> change(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            change[i] =
                c == 0 ? with.out.left[i] - without.out.left[i] : with.out.right[i] - without.out.right[i];
        // The change must be clearly there first; against a change near zero the one percent limit
        // below would say little.
        ASSERT_GT(rms(change, settled), 0.02);
        EXPECT_LT(rmsDifference(delta, change, settled), 0.01 * rms(change, settled)) << "channel " << c;
    }

    // The limiter stays on in both runs, so its delay falls on both sides and cancels. What is
    // left to line up is the tape's own delay.
    Settings t{.limOn = true, .tapeOn = true, .tapeDrive = 9.0f};
    const ChainRun taped = run(*preparedChain(), t, in);
    t.tapeOn = false;
    const ChainRun untaped = run(*preparedChain(), t, in);
    for (int c = 0; c < 2; ++c)
    {
        const auto& delta = c == 0 ? taped.tapeDelta.left : taped.tapeDelta.right;
        const auto& out = c == 0 ? taped.out.left : taped.out.right;
        const auto& dry = c == 0 ? untaped.out.left : untaped.out.right;
        std::vector<float> change(in.size(), 0.0f);
        // Starts at the tape's delay so that the index into the dry run cannot go below zero. The
        // samples before it stay 0 and lie inside the settling stretch that is skipped.
        for (size_t i = TapeStage::latencySamples; i < in.size(); ++i)
            change[i] = out[i] - dry[i - TapeStage::latencySamples];
        ASSERT_GT(rms(change, settled), 0.005);
        EXPECT_LT(rmsDifference(delta, change, settled), 0.01 * rms(change, settled)) << "channel " << c;
    }
}

TEST(MasterChain, BlocksLongerThanPreparedGiveTheSameOutput)
{
    // Blocks of 1500 are not a multiple of the prepared 256: five pieces of 256 leave 220. Equal
    // output therefore means that no module's result depends on where a block ends.
    const Stereo in = noise(0.5, 0.3f, 11);
    auto prepared = preparedChain(fs, 256);
    auto longer = preparedChain(fs, 256);
    const ChainRun a = run(*prepared, allOn(), in, 256);
    const ChainRun b = run(*longer, allOn(), in, 1500);
    EXPECT_EQ(a.out.left, b.out.left);
    EXPECT_EQ(a.out.right, b.out.right);
    EXPECT_EQ(a.spaceDelta.left, b.spaceDelta.left);
    EXPECT_EQ(a.tapeDelta.right, b.tapeDelta.right);
}

TEST(MasterChain, SingleChannelSkipsTheSpaceAndRunsTheRest)
{
    // The chain is prepared for two channels and then given one, so the channel count has to be
    // taken from each block.
    auto chain = preparedChain();
    Settings s{
        .spaceOn = true, .spaceWidth = 0.0f, .clipOn = true, .clipCeilingDb = -12.0f, .clipSoft = 0.0f};
    const Stereo in = tones(0.3, 0.9);
    juce::AudioBuffer<float> mono(1, blockSize), spaceDelta(2, blockSize);
    float largest = 0.0f;
    for (size_t start = 0; start + blockSize <= in.size(); start += blockSize)
    {
        mono.copyFrom(0, 0, in.left.data() + start, blockSize);
        // Clears the carrier and plants a 1 in its first sample. If the skipped space left its
        // carrier untouched, the mark would still be there after process().
        spaceDelta.applyGain(0.0f);
        spaceDelta.setSample(0, 0, 1.0f);
        chain->setSettings(s);
        // The empty second entry means no tape delta is asked for.
        chain->process(juce::dsp::AudioBlock<float>(mono), {juce::dsp::AudioBlock<float>(spaceDelta), {}});
        EXPECT_EQ(spaceDelta.getSample(0, 0), 0.0f);
        // The first eight blocks are left out so that the start of the signal does not count
        // towards the peak.
        if (start >= 4096)
            largest = std::max(largest, mono.getMagnitude(0, blockSize));
    }
    // The input reaches far above the -12 dB ceiling, so a peak within ten percent of 0.251 shows
    // that the clipper did run on the single channel.
    EXPECT_GT(largest, 0.9f * static_cast<float>(gainOf(-12.0)));
    EXPECT_LT(largest, 1.1f * static_cast<float>(gainOf(-12.0)));
}

TEST(MasterChain, ProcessingAllocatesNothing)
{
    auto chain = preparedChain(fs, 256);
    // Eight times the prepared block length, so the long rounds also cover blocks that the chain
    // was not prepared for.
    juce::AudioBuffer<float> audio(2, 2048), spaceDelta(2, 2048), tapeDelta(2, 2048);
    const Stereo in = noise(2048.0 / fs, 0.5f, 5);
    Settings s = allOn();
    // Created after the buffers, the noise and the settings, whose own allocations would otherwise
    // be counted.
    vrl::test::AllocationGuard guard;
    for (int round = 0; round < 12; ++round)
    {
        audio.copyFrom(0, 0, in.left.data(), 2048);
        audio.copyFrom(1, 0, in.right.data(), 2048);
        // Twelve rounds take the order, the compressor model, the tape speed and the filter
        // through every remainder at least twice, so switching between them is covered too.
        s.chainOrder = round % 6;
        s.compModel = round % 5;
        s.tapeSpeed = round % 2;
        s.harmWarmthFilter = round % 5;
        // Rounds 3, 7 and 11 turn these four modules off and the round after 3 and 7 turns them on
        // again; the harmonics and the compressor stay on.
        s.spaceOn = s.clipOn = s.tapeOn = s.limOn = round % 4 != 3;
        chain->setSettings(s);
        const size_t n = round % 3 == 0 ? 2048 : 200;
        chain->process(juce::dsp::AudioBlock<float>(audio).getSubBlock(0, n),
                       {juce::dsp::AudioBlock<float>(spaceDelta), juce::dsp::AudioBlock<float>(tapeDelta)});
        // Follows the stereo block with a mono one and no carriers, then uses the overload that
        // takes the settings along with the buffer.
        chain->process(juce::dsp::AudioBlock<float>(audio).getSingleChannelBlock(0).getSubBlock(0, 100));
        chain->process(audio, s);
    }
    EXPECT_EQ(guard.allocations(), 0);
}

// The limiter view compares each stretch of the output with the same stretch before the clipper,
// so the pre-clip copy must arrive as late as the audio it was taken from, in every order.
TEST(MasterChain, PreClipCopyLinesUpWithTheOutput)
{
    const size_t total = static_cast<size_t>(0.2 * fs);
    // Eight samples at 0.5, twice the clipper's ceiling of 0.251, with silence around them so that
    // their place is easy to find.
    const size_t burstAt = 3000;
    Stereo in{std::vector<float>(total, 0.0f), std::vector<float>(total, 0.0f)};
    for (size_t i = burstAt; i < burstAt + 8; ++i)
        in.left[i] = in.right[i] = 0.5f;

    // In the second order the compressor's 64 samples of delay come before the clipper and are
    // already in the copied audio. In the first they come after, so the copy needs a different
    // added delay.
    for (const int order : {Order::clipHarmComp, Order::compClipHarm})
    {
        Settings s{.clipOn = true,
                   .clipCeilingDb = -12.0f,
                   .compOn = true,
                   .compModel = MasterCompressor::Model::vca,
                   .limOn = true,
                   .tapeOn = true,
                   .tapeMix = 0.0f,
                   .chainOrder = order};
        auto chain = preparedChain();
        juce::AudioBuffer<float> audio(2, blockSize), preClip(2, blockSize);
        std::vector<float> out(total), before(total);
        for (size_t start = 0; start < total; start += blockSize)
        {
            const int n = static_cast<int>(std::min<size_t>(blockSize, total - start));
            audio.copyFrom(0, 0, in.left.data() + start, n);
            audio.copyFrom(1, 0, in.right.data() + start, n);
            chain->setSettings(s);
            // The space and tape carriers stay empty, so this also covers asking for the pre-clip
            // copy alone.
            MasterChain::Deltas deltas;
            deltas.preClip = juce::dsp::AudioBlock<float>(preClip);
            chain->process(juce::dsp::AudioBlock<float>(audio).getSubBlock(0, (size_t)n), deltas);
            std::copy_n(audio.getReadPointer(0), n, out.data() + start);
            std::copy_n(preClip.getReadPointer(0), n, before.data() + start);
        }
        const auto loudest = [](const std::vector<float>& x)
        {
            return std::distance(x.begin(), std::max_element(x.begin(), x.end(),
                                                             [](float a, float b)
                                                             { return std::fabs(a) < std::fabs(b); }));
        };
        // The chain delays the burst by all its modules; the copy holds it at the same place.
        EXPECT_GT(loudest(out), static_cast<long>(burstAt) + 200) << "order " << order;
        // The burst is flat and eight samples long, so its loudest sample may be found anywhere in
        // it; the tolerance is that length.
        EXPECT_NEAR(loudest(before), loudest(out), 8) << "order " << order;
        // The copy keeps the full 0.5, so it was taken before the clipper and not from the limited
        // output.
        EXPECT_NEAR(peak(before, 0), 0.5f, 1.0e-6f) << "order " << order;
    }
}

// Off, the limiter passes the audio undelayed, and from the block it comes on in it delays it: the
// deltas of the modules before it follow, block by block, as the output minus the input the module
// had, both as late as the chain makes them.
TEST(MasterChain, DeltasStayInLineAcrossTheLimiterSwitch)
{
    const Stereo in = noise(0.8, 0.02f, 5); // far below the limiter's knee: it only delays
    const int total = static_cast<int>(in.size());
    // The switch falls on block starts: the limiter is on up to sample 5120, off until 24064, then
    // on to the end. Both directions are crossed by one chain with its history intact.
    const int offFrom = static_cast<int>(0.1 * fs), onAgainAt = static_cast<int>(0.5 * fs);
    for (const bool space : {true, false})
    {
        SCOPED_TRACE(space ? "space" : "tape");
        // Threshold and ceiling are both 0 dB, so the limiter adds no drive. Just one of the space
        // and the tape is on in each pass, which leaves one module to account for the change.
        Settings s{.spaceOn = space,
                   .spaceWidth = 170.0f,
                   .spaceStereoize = 40.0f,
                   .limCeilingDb = 0.0f,
                   .limThresholdDb = 0.0f,
                   .tapeOn = !space,
                   .tapeDrive = 9.0f};
        const int moduleDelay = space ? 0 : TapeStage::latencySamples;
        auto chain = preparedChain();
        juce::AudioBuffer<float> audio(2, blockSize), spaceDelta(2, blockSize), tapeDelta(2, blockSize);
        int delayedBlocks = 0;
        float worst = 0.0f, largest = 0.0f;
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min(blockSize, total - start);
            audio.copyFrom(0, 0, in.left.data() + start, n);
            audio.copyFrom(1, 0, in.right.data() + start, n);
            s.limOn = start < offFrom || start >= onAgainAt;
            chain->setSettings(s);
            // Read after setSettings and before process, so the report must already hold for the
            // block about to run.
            const int limiterDelay = chain->limiter.getLatencySamples();
            ASSERT_EQ(limiterDelay, s.limOn ? MasterLimiter::latencySamples : 0) << "block at " << start;
            delayedBlocks += limiterDelay > 0 ? 1 : 0;
            chain->process(
                juce::dsp::AudioBlock<float>(audio).getSubBlock(0, (size_t)n),
                {juce::dsp::AudioBlock<float>(spaceDelta), juce::dsp::AudioBlock<float>(tapeDelta)});
            const auto& delta = space ? spaceDelta : tapeDelta;
            for (int i = 0; i < n; ++i)
            {
                // The input sample that this output sample came from. In the tape pass that is 24
                // + 195 = 219 samples back with the limiter on and 24 with it off.
                const int from = start + i - moduleDelay - limiterDelay;
                // Before the start of the input the delayed signal is silence. After the limiter
                // returns, this reaches back into the stretch where it was off, so real earlier
                // input is expected there, not a gap.
                const float dry = from < 0 ? 0.0f : in.left[(size_t)from];
                const float change = audio.getSample(0, i) - dry;
                worst = std::max(worst, std::fabs(delta.getSample(0, i) - change));
                largest = std::max(largest, std::fabs(change));
            }
        }
        // These two guard against an empty pass: the limiter must have delayed some blocks, and
        // the module must have changed the signal by far more than the error allowed below.
        EXPECT_GT(delayedBlocks, 0);
        EXPECT_GT(largest, 0.005f);
        EXPECT_LT(worst, 1.0e-5f);
    }
}
