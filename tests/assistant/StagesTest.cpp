// The stages over a real engine on short made-up passages: each reads and writes the run's
// working state under the identifiers the processor knows, and decides as its measure says.
#include "assistant/RunState.h"
#include "assistant/StageRules.h"
#include "core/ParameterIds.h"
#include "engine/metering/LoudnessMeter.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
// Builds short synthetic passages with a known flaw, runs assistant stages on them and checks both
// what was proposed and the text that explains it. The noise, tone and filter helpers shape a
// passage; the Stages fixture takes a copy and ties engine, settings, outcome and run state
// together. A test then calls stage functions on that one run state, so bands taken, proposed
// values and detail lines carry over from one call to the next, and the order of calls matters.
// Nothing carries over between tests or table cases, as they build their own fixture.
constexpr double rate = 48000.0;
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

// Pink-ish noise (a -3 dB per octave filter bank), the same on both channels, at about -20 dBFS RMS.
juce::AudioBuffer<float> pinkNoise(double seconds, unsigned seed = 7)
{
    const int n = (int)(seconds * rate);
    juce::AudioBuffer<float> audio(2, n);
    // The fixed seed gives the same passage on each run of one build. The standard pins down the
    // mt19937 sequence but not the algorithm of normal_distribution, so another standard library
    // may yield other samples; that is one reason the checks use tolerances.
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double w = white(random);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        // b6 still holds the previous sample's white value here, because it is updated after the
        // sum. Moving that update up would drop the one-sample delay and change the spectrum.
        const double pink = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.011;
        b6 = w * 0.115926;
        // Identical channels mean left minus right is exactly zero. The stereo test relies on this
        // for its mono mix.
        audio.setSample(0, i, (float)pink);
        audio.setSample(1, i, (float)pink);
    }
    return audio;
}

// Noise with a chosen slope, the same on both channels: octave bands of one white noise, each
// weighted by its distance from 1 kHz.
juce::AudioBuffer<float> tiltedNoise(double seconds, double dbPerOctave)
{
    const int n = (int)(seconds * rate);
    juce::AudioBuffer<float> audio(2, n);
    // The bands are summed with += below, and a new AudioBuffer does not clear its memory, so it
    // must start from silence. pinkNoise can skip this because it overwrites its samples.
    audio.clear();
    std::mt19937 random(3);
    std::normal_distribution<float> white(0.0f, 1.0f);
    std::vector<float> w((size_t)n);
    for (auto& x : w)
        x = white(random);
    // Doubling from 31.25 Hz gives ten bands, the last at 16 kHz. The next would be 32 kHz, above
    // the 24 kHz Nyquist limit, where the filter design is not valid.
    for (double f = 31.25; f < 20000.0; f *= 2.0)
    {
        // A fresh filter per band starts with empty state, so no band inherits the ringing of the
        // one before. A Q of 1.41 makes the band about an octave wide, matching the spacing of the
        // centres.
        juce::dsp::IIR::Filter<float> band(juce::dsp::IIR::Coefficients<float>::makeBandPass(rate, f, 1.41f));
        // With -3 dB per octave, 125 Hz lies three octaves under 1 kHz and gets +9 dB, a factor of
        // about 2.82, so g is about 0.056; 4 kHz gets -6 dB and g is about 0.01. The slope applies
        // to spectral density: -3 gives roughly equal power per octave, as in pink noise, and -6
        // falls by a further 3 dB per octave.
        const auto g = (float)(0.02 * std::pow(10.0, dbPerOctave * std::log2(f / 1000.0) / 20.0));
        for (int i = 0; i < n; ++i)
        {
            const float v = band.processSample(w[(size_t)i]) * g;
            audio.getWritePointer(0)[i] += v;
            audio.getWritePointer(1)[i] += v;
        }
    }
    return audio;
}

// Adds a tone to both channels, the right one turned over when antiPhase.
void addTone(juce::AudioBuffer<float>& audio, double hz, float amplitude, bool antiPhase = false)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float s = amplitude * (float)std::sin(twoPi * hz * i / rate);
        audio.getWritePointer(0)[i] += s;
        audio.getWritePointer(1)[i] += antiPhase ? -s : s;
    }
}

// A ring at hz on every hit, twice a second, dying away within about 0.1 s.
void addRingingHits(juce::AudioBuffer<float>& audio, double hz, float amplitude)
{
    const int every = (int)(rate * 0.5);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // Time restarts at each hit, so the sine begins at zero and adds no click of its own.
        // After 0.1 s the envelope is exp(-3.3), about 0.036, and by the next hit at 0.5 s it has
        // practically vanished, so hits do not pile up.
        const double t = (double)(i % every) / rate;
        const float s = amplitude * (float)(std::exp(-t / 0.03) * std::sin(twoPi * hz * t));
        audio.getWritePointer(0)[i] += s;
        audio.getWritePointer(1)[i] += s;
    }
}

// The passage through a peaking filter on both channels.
void peak(juce::AudioBuffer<float>& audio, double hz, float q, float gainDb)
{
    // makePeakFilter wants a linear gain, hence the conversion: 9 dB becomes about 2.82 and -12 dB
    // about 0.25.
    const auto coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter(
        rate, hz, q, juce::Decibels::decibelsToGain(gainDb));
    for (int c = 0; c < 2; ++c)
    {
        // A filter carries the history of its signal, so the channels need one each. The
        // coefficients are only read and can be shared.
        juce::dsp::IIR::Filter<float> filter(coefficients);
        float* x = audio.getWritePointer(c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            x[i] = filter.processSample(x[i]);
    }
}

// The number after "at " and before " Hz" in a detail line.
float hzAfterAt(const juce::String& line)
{
    // Searches for " dB at ", not just "at ", so an earlier "at" in the wording cannot be mistaken
    // for the frequency. A line ending in "dB at 250 Hz" yields 250; a line without that text
    // yields 0.
    return line.fromFirstOccurrenceOf(" dB at ", false, false)
        .upToFirstOccurrenceOf(" Hz", false, false)
        .getFloatValue();
}

// Holds all that a stage call needs, for the length of one test. Members are built in the order
// they are declared, so run must stay last: it is made from the engine, input, settings, outcome
// and tracker above it. The atomic flag makes the struct impossible to copy or move.
struct Stages
{
    // The passage is copied into input, so a caller may pass a temporary or go on using its own
    // buffer. Measurements made on the caller's copy afterwards still describe what the stages
    // were given.
    explicit Stages(const juce::AudioBuffer<float>& passage, int style = Assistant::Style::clean,
                    int tonalBalance = 1)
        : input(passage), working(workingSettings(style, tonalBalance))
    {
        // Runs after the members are built and before a test can call a stage, so the engine and
        // the run start from the same settings.
        engine.setSettings(working);
    }

    // The run works the passage 1 LU above the song's goal of -10 LUFS.
    static Assistant::Settings workingSettings(int style, int tonalBalance)
    {
        Assistant::Settings s;
        s.style = style;
        s.tonalBalance = tonalBalance;
        // Gives -9 LUFS, the figure that the limiter test expects for the passage, while the
        // song's goal stays at -10.
        s.targetLufs = goalLufs + 1.0f;
        return s;
    }
    static constexpr float goalLufs = -10.0f;

    // A missing identifier gives NaN, which fails equality and ordering checks, so a value that
    // was not proposed cannot pass EXPECT_EQ or EXPECT_GT by chance. Beware of negated checks:
    // EXPECT_FALSE(value > x) would pass on NaN, so test for presence first, with proposal.count
    // or another value of the same band.
    float value(const juce::String& id) const
    {
        const auto it = run.proposal.find(id);
        return it != run.proposal.end() ? it->second : std::nanf("");
    }
    // Returns the matching lines joined by newlines, or an empty string if there are none, which
    // is how tests check that a line is absent. With several matches, startsWith on the result
    // sees just the first line and endsWith just the last.
    juce::String linesStartingWith(const char* start) const
    {
        juce::StringArray lines;
        for (const auto& line : outcome.details)
            if (line.startsWith(start))
                lines.add(line);
        return lines.joinIntoString("\n");
    }

    juce::AudioBuffer<float> input;
    Assistant::Settings working;
    Assistant::Engine engine{rate};
    Assistant::Outcome outcome;
    // No test sets this, so the stages are expected to run to the end and return true. It is
    // declared before tracker because tracker is built from it.
    std::atomic<bool> cancel{false};
    Assistant::StageTracker tracker{{}, cancel};
    Assistant::RunState run{engine, input, working, goalLufs, outcome, tracker};
};
} // namespace

TEST(AssistantStages, InputGainAndABellOnWhatRingsOnHits)
{
    auto passage = pinkNoise(6.0);
    addRingingHits(passage, 2000.0, 0.6f);
    Stages s(passage);

    ASSERT_TRUE(Assistant::measureInputStage(s.run));
    // The passage is steady, so its integrated loudness stands in for that of the loudest section.
    // The expected gain is rounded to 0.1 dB: at -18.34 LUFS it would be 4.34, so 4.3. The
    // tolerance of 0.051 allows half a step of difference between the two measurements.
    const float inputLufs = measureIntegratedLoudness(passage, rate);
    // In at the cap, which lies under the goal less 1 LU.
    EXPECT_NEAR(s.value("input_gain"), std::round((-14.0f - inputLufs) * 10.0f) / 10.0f, 0.051f);
    EXPECT_TRUE(s.outcome.details[0].startsWith("INPUT: ")) << s.outcome.details[0];
    EXPECT_TRUE(s.outcome.details[0].endsWith(" dB so the loudest section goes in at -14.0 LUFS."));
    EXPECT_TRUE(s.outcome.details[1].startsWith("STYLE: Clean"));

    ASSERT_TRUE(Assistant::jumpingFrequencyStage(s.run));
    ASSERT_FALSE(s.run.jumpingBells.empty()) << s.outcome.details.joinIntoString("\n");
    // Allows 1740 to 2260 Hz, since the bell need not land exactly on the ring.
    EXPECT_NEAR(s.run.jumpingBells[0].hz, 2000.0, 2000.0 * 0.13);
    // The first bell takes band 4, in the pre-EQ zone, dynamic, ratio 2, and catches some hits.
    EXPECT_EQ(s.value("band4_dynon"), 1.0f);
    EXPECT_EQ(s.value("band4_routing"), 0.0f);
    EXPECT_EQ(s.value("band4_enabled"), 1.0f);
    EXPECT_EQ(s.value("band4_ratio"), 2.0f);
    EXPECT_EQ(s.value("band4_freq"), std::round((float)s.run.jumpingBells[0].hz));
    EXPECT_GT(s.value("band4_thresh"), -40.0f);
    EXPECT_LT(s.value("band4_thresh"), 0.0f);
    // Bands count from 0, so six active bands are 0 to 5 and the next free index is 6. The two
    // numbers must move together.
    EXPECT_EQ(s.value("active_bands"), 6.0f);
    EXPECT_EQ(s.run.nextFreeBand, 6);
    const auto line = s.linesStartingWith("PRE-EQ DYN: ");
    EXPECT_TRUE(line.contains("jumps out on hits -- catches ")) << line;
    // The word before the number matters: "catches 10%" also contains "0%", but not "catches 0%".
    EXPECT_FALSE(line.contains("catches 0%")) << line;
}

TEST(AssistantStages, OutOfPhaseLowsGoMonoAndANarrowImageWider)
{
    struct Case
    {
        const char* name;
        bool antiPhaseBass;
        float monoHz;
        const char* spaceLine;
    };
    const Case cases[] = {
        {"bass out of phase", true, 120.0f, "SPACE: the low end is out of phase (correlation -"},
        {"a mono mix", false, 19.0f, "SPACE: narrower than your masters"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto passage = pinkNoise(4.0);
        // Both cases get the same tone at the same level, so the polarity alone decides which
        // SPACE line is expected.
        addTone(passage, 55.0, 0.3f, c.antiPhaseBass);
        Stages s(passage);
        ASSERT_TRUE(Assistant::masterChainStage(s.run));
        EXPECT_EQ(s.run.preRender.getNumSamples(), passage.getNumSamples());
        EXPECT_EQ(s.value("space_on"), 1.0f);
        EXPECT_EQ(s.value("space_mono_hz"), c.monoHz);
        // For the first case the expected prefix runs on to the minus sign, so a line reporting a
        // positive correlation would not match.
        EXPECT_FALSE(s.linesStartingWith(c.spaceLine).isEmpty()) << s.outcome.details.joinIntoString("\n");
    }
    // The mono mix has no side at all: widened to the most, below 2 kHz only.
    auto mono = pinkNoise(4.0);
    Stages s(mono);
    ASSERT_TRUE(Assistant::masterChainStage(s.run));
    EXPECT_EQ(s.value("space_width"), 160.0f);
    EXPECT_EQ(s.value("space_width_hz"), 2000.0f);
}

TEST(AssistantStages, TheClipperCeilingStandsClearOfTheBodyOrThereIsNoClipper)
{
    // The same music with a few loud hits, once with its body (the 99.9th-percentile sample) well
    // under full scale and once driven above it, where the ceiling's range ends at 0 dBFS.
    struct Case
    {
        const char* name;
        float gainDb;
        bool clipper;
    };
    const Case cases[] = {{"body under full scale", 0.0f, true}, {"body above full scale", 21.0f, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto passage = pinkNoise(4.0);
        // Each hit is one full cycle of 1 kHz, 48 samples long. Four of them cover 192 of the
        // 192000 sample positions, a thousandth, so they raise the peaks while the 99.9th
        // percentile stays close to that of the noise. Longer or more frequent hits would shift
        // the body line itself.
        for (const double at : {0.5, 1.5, 2.5, 3.5})
            for (int i = 0; i < 48; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    passage.getWritePointer(ch)[(int)(at * rate) + i] +=
                        0.5f * (float)std::sin(twoPi * i / 48.0);
        // Applied after the hits are added, so hits and body keep their proportion and only the
        // distance to full scale changes. 21 dB is a factor of about 11.2.
        passage.applyGain(juce::Decibels::decibelsToGain(c.gainDb));
        Stages s(passage);
        ASSERT_TRUE(Assistant::masterChainStage(s.run));

        // The body line as the rule measures it, from the equalised passage.
        std::vector<float> env;
        for (int i = 0; i < s.run.preRender.getNumSamples(); ++i)
            env.push_back(std::max(std::abs(s.run.preRender.getSample(0, i)),
                                   std::abs(s.run.preRender.getSample(1, i))));
        // For 192000 samples the index is 191999 * 999 / 1000 = 191807, which leaves 192 values
        // above it. Multiplying before dividing keeps the integer arithmetic from losing
        // precision.
        const auto at = env.begin() + (std::ptrdiff_t)((env.size() - 1) * 999 / 1000);
        // Puts the wanted value in place without a full sort. It reorders env, so the vector no
        // longer follows time after this.
        std::nth_element(env.begin(), at, env.end());
        const float bodyLineDb = juce::Decibels::gainToDecibels(*at, -240.0f);
        // Checks the test's own premise: the body must really lie on the side of 0 dBFS that the
        // case claims, or the clipper checks below would prove nothing.
        EXPECT_EQ(bodyLineDb > 0.0f, c.gainDb > 0.0f) << bodyLineDb;

        const auto line = s.linesStartingWith("CLIPPER: ");
        // Counts entries instead of reading values, because without a clipper the identifiers must
        // be absent altogether, not merely set to zero.
        EXPECT_EQ(s.run.proposal.count("mclip_on"), c.clipper ? 1u : 0u) << line;
        EXPECT_EQ(s.run.proposal.count("mclip_ceiling"), c.clipper ? 1u : 0u);
        EXPECT_EQ(!line.isEmpty(), c.clipper) << line;
        if (c.clipper)
        {
            // The ceiling must clear the body line by 0.1 dB; the 0.01 absorbs small numeric
            // differences between the two measurements.
            EXPECT_GE(s.value("mclip_ceiling"), bodyLineDb + 0.1f - 0.01f) << line;
            EXPECT_TRUE(
                line.startsWith("CLIPPER: ceiling " + juce::String(s.value("mclip_ceiling"), 1) + " dBFS"))
                << line;
        }
    }
}

TEST(AssistantStages, ALimiterAtRestThatIsStillTooLoudTrimsTheOutput)
{
    auto passage = pinkNoise(4.0);
    Stages s(passage);
    // Written straight into the proposal in place of running measureInputStage, whose capped gain
    // would not make the passage this loud.
    s.run.proposal["input_gain"] = 24.0f; // far above any goal
    ASSERT_TRUE(Assistant::masterChainStage(s.run));
    ASSERT_TRUE(Assistant::limiterStage(s.run));

    const auto& curve = s.outcome.limiterCurve;
    ASSERT_GE(curve.size(), 2u);
    EXPECT_LE(curve.size(), 8u);
    EXPECT_EQ(s.value("mlim_on"), 1.0f);
    EXPECT_EQ(s.value("mlim_ceiling"), -0.5f);
    // Looks for the curve point closest to the -9 LUFS target. Reading curve[0] is covered by the
    // size assertion above.
    float nearest = curve[0].lufs;
    for (const auto& p : curve)
        if (std::abs(p.lufs + 9.0f) < std::abs(nearest + 9.0f))
            nearest = p.lufs;
    // Makes sure that even the closest point is more than 0.3 LU too loud; otherwise there would
    // be no reason to expect a trim. If the closest were -7.4 LUFS, the output gain would have to
    // be about -1.6 dB.
    ASSERT_GT(nearest, -9.0f + 0.3f);
    EXPECT_NEAR(s.value("output_gain"), -9.0f - nearest, 0.051f);
    EXPECT_FALSE(s.linesStartingWith("OUTPUT: ").isEmpty());
    EXPECT_TRUE(
        s.linesStartingWith("LIMITER: THRESH ").endsWith("at -9.0 LUFS so the whole song lands near -10.0."));
    EXPECT_EQ(s.outcome.preLimiter.getNumSamples(), passage.getNumSamples());
}

TEST(AssistantStages, CutsAndBoostsAreWrittenAsTheirLinesSay)
{
    auto passage = pinkNoise(4.0);
    // Both flaws lie outside 1.25 to 2.5 kHz, where static EQ is not used, so the bump can earn a
    // cut and the dip a boost.
    peak(passage, 5000.0, 0.8f, 9.0f);
    peak(passage, 250.0, 1.0f, -9.0f);
    Stages s(passage);
    ASSERT_TRUE(Assistant::measureInputStage(s.run));
    // Set by hand because jumpingFrequencyStage is not run here; 6 is where that stage leaves the
    // index in the first test.
    s.run.nextFreeBand = 6;
    ASSERT_TRUE(Assistant::cutStage(s.run));
    ASSERT_TRUE(Assistant::boostStage(s.run));
    const auto lines = s.outcome.details.joinIntoString("\n");

    // Every cut and boost line names a band the proposal holds, in the main zone, static, with the
    // gain of the line's sign; its slot or band is taken from then on.
    int cuts = 0, boosts = 0;
    for (const auto& line : s.outcome.details)
    {
        const bool cut = line.startsWith("EQ CUT:"), boost = line.startsWith("EQ BOOST:");
        if (!cut && !boost)
            continue;
        (cut ? cuts : boosts)++;
        const float hz = hzAfterAt(line);
        // Finds the band through the frequency printed in the line, so text and proposal must
        // agree exactly. Bands without a proposed frequency read as NaN and cannot match, and the
        // routing check keeps out pre-EQ bands at the same frequency.
        int band = -1;
        for (int b = 0; b < 16 && band < 0; ++b)
            if (s.value(Assistant::bandKey(b, "freq")) == hz &&
                s.value(Assistant::bandKey(b, "routing")) == 1.0f)
                band = b;
        ASSERT_GE(band, 0) << line << "\n" << lines;
        EXPECT_EQ(s.value(Assistant::bandKey(band, "dynon")), 0.0f);
        EXPECT_EQ(s.value(Assistant::bandKey(band, "enabled")), 1.0f);
        // Compares two truths: a cut must have a negative gain, and a boost must not.
        EXPECT_EQ(s.value(Assistant::bandKey(band, "gain")) < 0.0f, cut) << line;
        // Bands 0 to 3 are booked in usedEqSlots, higher ones by moving nextFreeBand past them. A
        // band written without being booked could be overwritten by a later stage.
        EXPECT_TRUE(band < 4 ? s.run.usedEqSlots.count(band) == 1 : band < s.run.nextFreeBand) << band;
        // active_bands is a count and band an index, so band 6 needs a count of at least 7 to be
        // heard.
        EXPECT_GT(s.value("active_bands"), (float)band);
    }
    EXPECT_GE(cuts, 1) << lines;
    EXPECT_GE(boosts, 1) << lines;
    EXPECT_EQ((int)s.run.cutFrequencies.size(), cuts);
}

TEST(AssistantStages, TheLowEndLiftIsWrittenOnlyWithItsLine)
{
    struct Case
    {
        const char* name;
        int style;
        double slopeDbPerOctave;
        bool on;
    };
    const Case cases[] = {
        {"Analog, a short bottom", Assistant::Style::analog, -3.0, true},
        {"Clean, a short bottom", Assistant::Style::clean, -3.0, true},
        {"Clean, a bottom any warmth pushes over", Assistant::Style::clean, -6.0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto passage = tiltedNoise(4.0, c.slopeDbPerOctave);
        // The last argument is a linear gain, so 0.5 lowers the region under about 90 Hz by 6 dB.
        // All cases get the same shelf; the style and the noise slope make the difference.
        const auto shelf = juce::dsp::IIR::Coefficients<float>::makeLowShelf(rate, 90.0, 0.7f, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::dsp::IIR::Filter<float> filter(shelf);
            for (int i = 0; i < passage.getNumSamples(); ++i)
                passage.getWritePointer(ch)[i] = filter.processSample(passage.getReadPointer(ch)[i]);
        }
        Stages s(passage, c.style, 8);
        ASSERT_TRUE(Assistant::measureInputStage(s.run));
        ASSERT_TRUE(Assistant::lowEndStage(s.run));
        const auto lines = s.outcome.details.joinIntoString("\n");

        const bool analog = c.style == Assistant::Style::analog;
        const juce::String switchId = analog ? "tape_on" : "mharm_on";
        const juce::String amountId = analog ? "tape_depth" : "mharm_warmth";
        const auto onLine = s.linesStartingWith(analog ? "ANALOG: TAPE 15 ips" : "WARMTH (low lift)");
        const auto offLine = s.linesStartingWith(analog ? "ANALOG: TAPE left off" : "WARMTH left off");
        // Together with the next check this demands one kind of line and forbids the other, so a
        // stage that says nothing or reports both outcomes fails.
        EXPECT_EQ(!onLine.isEmpty(), c.on) << lines;
        EXPECT_EQ(!offLine.isEmpty(), !c.on) << lines;
        // Switch and amount go together: a proposal with one of them alone would turn the effect
        // on at an unknown amount, or set an amount for something left off.
        EXPECT_EQ(s.run.proposal.count(switchId), c.on ? 1u : 0u) << lines;
        EXPECT_EQ(s.run.proposal.count(amountId), c.on ? 1u : 0u) << lines;
        if (c.on && analog)
        {
            EXPECT_GE(s.value("tape_depth"), 10.0f);
            EXPECT_EQ(s.value("tape_speed"), 0.0f);
            EXPECT_EQ(s.value("tape_auto"), 1.0f);
            EXPECT_TRUE(
                onLine.contains("DEPTH " + juce::String((int)std::lround(s.value("tape_depth"))) + "%"))
                << onLine;
        }
        if (c.on && !analog)
        {
            EXPECT_GE(s.value("mharm_warmth"), 0.01f);
            EXPECT_LE(s.value("mharm_warmth"), 0.05f);
            EXPECT_EQ(s.value("mharm_edge"), 0.0f);
            // The " -- " right after the number pins it to two decimals, so a longer number such
            // as 0.034 in the line would not pass for 0.03.
            EXPECT_TRUE(onLine.contains("WARMTH " + juce::String(s.value("mharm_warmth"), 2) + " -- "))
                << onLine;
        }
    }
}

TEST(AssistantStages, AHarmonicFillIsWrittenAsItsLineSays)
{
    // A hole in the presence that the EQ has not been at.
    auto passage = tiltedNoise(4.0, -3.0);
    peak(passage, 4000.0, 1.0f, -12.0f);
    Stages s(passage, Assistant::Style::clean, 8);
    ASSERT_TRUE(Assistant::measureInputStage(s.run));
    // Called without cutStage or boostStage before it, so no EQ fix has been recorded around 4 kHz
    // that could claim the hole.
    ASSERT_TRUE(Assistant::harmonicFillStage(s.run));

    const auto lines = s.linesStartingWith("HARMONICS (fill): ");
    // Without this the loop below could pass with no zone used, having checked nothing but
    // absences.
    ASSERT_FALSE(s.run.usedHarmonicZones.empty()) << s.outcome.details.joinIntoString("\n");
    EXPECT_EQ(s.value("ih_on"), 1.0f);
    for (const auto& zone : Assistant::harmonicZones)
    {
        const bool used = s.run.usedHarmonicZones.count(zone.zone) > 0;
        // Holds for unused zones too: a drive must not be proposed for a zone that the run has not
        // marked as used.
        EXPECT_EQ(s.run.proposal.count(ihDriveId(zone.zone)), used ? 1u : 0u) << zone.name;
        if (!used)
            continue;
        const float hz = s.value(ihFreqId(zone.zone)), drive = s.value(ihDriveId(zone.zone));
        EXPECT_GE(hz, zone.lowHz);
        EXPECT_LE(hz, zone.highHz);
        EXPECT_GE(drive, 0.01f);
        EXPECT_TRUE(lines.contains(juce::String(zone.name) + " at " + juce::String((int)std::lround(hz)) +
                                   " Hz, drive " + juce::String(drive, 3)))
            << lines;
    }
}

TEST(AssistantStages, ThePresenceRangeGetsNoStaticEq)
{
    struct Case
    {
        const char* name;
        float gainDb;
    };
    for (const Case c : {Case{"a bump at 1.8 kHz", 9.0f}, Case{"a dip at 1.8 kHz", -9.0f}})
    {
        SCOPED_TRACE(c.name);
        auto passage = pinkNoise(4.0);
        peak(passage, 1800.0, 2.0f, c.gainDb);
        Stages s(passage);
        ASSERT_TRUE(Assistant::measureInputStage(s.run));
        ASSERT_TRUE(Assistant::cutStage(s.run));
        ASSERT_TRUE(Assistant::boostStage(s.run));
        const auto lines = s.outcome.details.joinIntoString("\n");

        // No main-zone band anywhere in 1.25 to 2.5 kHz.
        for (int b = 0; b < 16; ++b)
            if (s.value(Assistant::bandKey(b, "routing")) == 1.0f)
            {
                // Only reached when routing is 1, so a band missing from the proposal, whose NaN
                // would slip through the negated check below, is skipped beforehand.
                const float hz = s.value(Assistant::bandKey(b, "freq"));
                EXPECT_FALSE(hz >= 1250.0f && hz <= 2500.0f) << b << " at " << hz << "\n" << lines;
            }
        if (c.gainDb > 0.0f)
        {
            // The bump gets a pre-EQ dynamic bell in the first band of the run's own.
            const auto dyn = s.linesStartingWith("DYN CUT (pre-EQ): ");
            ASSERT_FALSE(dyn.isEmpty()) << lines;
            EXPECT_EQ(s.value("band6_routing"), 0.0f);
            EXPECT_EQ(s.value("band6_dynon"), 1.0f);
            EXPECT_EQ(s.value("band6_ratio"), 2.0f);
            EXPECT_LT(s.value("band6_thresh"), 0.0f);
            EXPECT_TRUE(dyn.contains("dynamic bell at " + juce::String((int)s.value("band6_freq")) +
                                     " Hz (Q 3.0, ratio 2, thresh "))
                << dyn;
            EXPECT_GE(s.run.nextFreeBand, 7);
            // The bell must also be recorded as a dynamic cut reaching above 1250 Hz, since later
            // steps consult the fixes and not the band settings.
            EXPECT_TRUE(std::any_of(s.run.fixes.begin(), s.run.fixes.end(),
                                    [](const Assistant::ToneFix& f)
                                    { return f.dynamicCut && f.hi > 1250.0f; }));
        }
        else
            EXPECT_TRUE(lines.contains(" dB short -- left alone (no static EQ in 1.25-2.5 kHz).")) << lines;
    }
}

TEST(AssistantStages, NoLeftAloneNoteWhereTheRunCutOrBoosted)
{
    // Three low regions under the curve but inside the corridor. The run boosted one that overlaps
    // the first and cut one that overlaps the second; only the third was left alone.
    Stages s(pinkNoise(1.0));
    // The first two numbers are the edges of the fix. 30 to 41 Hz overlaps the first region and
    // 100 to 125 Hz encloses the second, while the third fix lies far above them all and must not
    // silence a note.
    s.run.fixes = {
        {30.0f, 41.0f, 35.0f, -2.9f, 0, false, false},     // EQ boost
        {100.0f, 125.0f, 110.0f, 4.0f, 0, false, false},   // EQ cut
        {1300.0f, 2200.0f, 1800.0f, 3.0f, 0, false, true}, // dynamic cut, far away
    };
    Assistant::Tones tones;
    // Steps of 1/24 octave, about 2.9%, decide which points fall in a region. The first gets
    // twelve points, from 30 to about 41.2 Hz, the third eight, from about 202 to 247 Hz, and the
    // second a single one near 116.6 Hz. A coarser step could miss the second region altogether.
    for (float hz = 30.0f; hz < 400.0f; hz *= std::pow(2.0f, 1.0f / 24.0f))
    {
        const bool under = hz <= 42.0f || (hz >= 114.0f && hz <= 119.0f) || (hz >= 200.0f && hz <= 250.0f);
        tones.zone.hz.push_back(hz);
        tones.zone.overDb.push_back(under ? -1.0f : 0.0f);
    }
    // Copied to share the same frequency points, then set to zero, so the dips exist against the
    // curve while nothing leaves the corridor.
    tones.corridor = tones.zone;
    std::fill(tones.corridor.overDb.begin(), tones.corridor.overDb.end(), 0.0f);
    const auto regions = Assistant::findExcursions(tones.zone, -1, 0.15f);
    // Guards regions[2] below, and confirms that the three dips are found as separate regions.
    ASSERT_EQ(regions.size(), 3u);

    Assistant::noteLowEndInsideCorridor(s.run, tones, {});
    const auto notes = s.outcome.details.joinIntoString("\n");
    // Exactly one note: a second would mean that a region already boosted or cut was also reported
    // as left alone.
    ASSERT_EQ(s.outcome.details.size(), 1) << notes;
    EXPECT_TRUE(
        s.outcome.details[0].startsWith(Assistant::regionSpan(regions[2]) + " Hz is 1.0 dB under your curve"))
        << notes;
    EXPECT_TRUE(s.outcome.details[0].contains("-- left alone")) << notes;
}
