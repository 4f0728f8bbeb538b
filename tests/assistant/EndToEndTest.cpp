// The assistant as a user meets it, on real mixes: play the loudest part, let it listen and work,
// get its proposal in slot B with a fade-in, and play the passage again through the live
// processor. An independent meter checks the loudness and true peak it promised.
#include "assistant/AssistantController.h"
#include "core/PluginProcessor.h"
#include "core/StateFixtures.h"
#include "engine/MusicFiles.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
using statefixtures::pumpMessages;

// The passage has to fill the controller's capture nearly by itself: listenAndWork adds just four
// blocks, 2048 samples, of silence behind it. A shorter passage would leave the capture open and
// the wait would run to its deadline.
constexpr double passageSeconds = 15.0;

// Takes the value in the parameter's own units (dB, choice index) and converts it, because
// setValueNotifyingHost expects 0 to 1.
void setPlain(VorelundAudioProcessor& p, const juce::String& id, float value)
{
    auto& parameter = statefixtures::parameter(p, id);
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}

// The loudest 15 s of the first minute, turned down to peak at -6 dBFS.
juce::AudioBuffer<float> loudestPassage(const testing_music::Track& track)
{
    const int n = (int)(passageSeconds * track.sampleRate);
    // Windows start one second apart, so a 60 s track offers 46 of them, at 0 to 45 s.
    const int hop = (int)track.sampleRate;
    int best = 0;
    double bestEnergy = -1.0;
    for (int start = 0; start + n <= track.audio.getNumSamples(); start += hop)
    {
        double energy = 0.0;
        // Every fourth sample will do here: the sums are only compared with each other, and all
        // windows are thinned alike. On a tie the strict comparison below keeps the earlier
        // window.
        for (int c = 0; c < 2; ++c)
            for (int i = start; i < start + n; i += 4)
                energy += (double)track.audio.getSample(c, i) * track.audio.getSample(c, i);
        if (energy > bestEnergy)
        {
            bestEnergy = energy;
            best = start;
        }
    }
    juce::AudioBuffer<float> passage(2, n);
    for (int c = 0; c < 2; ++c)
        passage.copyFrom(c, 0, track.audio, c, best, std::min(n, track.audio.getNumSamples() - best));
    const float peak = std::max(passage.getMagnitude(0, 0, n), passage.getMagnitude(1, 0, n));
    // One gain for both channels keeps the stereo balance, and 0.5 is -6.02 dBFS. A passage of
    // zeros is left as it is instead of being divided by zero.
    passage.applyGain(peak > 0.0f ? 0.5f / peak : 1.0f);
    return passage;
}

struct Measured
{
    double lufs = -70.0, truePeakDb = -100.0;
};

Measured measureIndependently(const juce::AudioBuffer<float>& audio, double rate)
{
    auto* st = ebur128_init(2, (unsigned long)rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // libebur128 reads left and right sample by sample from one array, whereas JUCE keeps each
    // channel apart. The count passed on is in frames, half the length of this vector.
    std::vector<float> interleaved((size_t)audio.getNumSamples() * 2);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[(size_t)i * 2 + (size_t)c] = audio.getSample(c, i);
    ebur128_add_frames_float(st, interleaved.data(), (size_t)audio.getNumSamples());
    Measured m;
    ebur128_loudness_global(st, &m.lufs);
    // The meter reports a linear true peak per channel; the louder channel decides. The 1e-9 floor
    // makes silence read -180 dB instead of taking the logarithm of zero.
    double peak = 0.0;
    for (unsigned c = 0; c < 2; ++c)
    {
        double v = 0.0;
        ebur128_true_peak(st, c, &v);
        peak = std::max(peak, v);
    }
    m.truePeakDb = 20.0 * std::log10(std::max(peak, 1e-9));
    ebur128_destroy(&st);
    return m;
}

// Parameter values of a state tree, by identifier.
std::map<juce::String, float> valuesOf(const juce::ValueTree& tree)
{
    // A map keyed by identifier makes two states compare equal whatever order their children are
    // in. Children of other types are ignored.
    std::map<juce::String, float> values;
    for (const auto& child : tree)
        if (child.hasType("PARAM"))
            values[child["id"].toString()] = (float)child["value"];
    return values;
}

// A host with the plug-in: blocks through processBlock, and the output kept when asked.
struct Host
{
    // All parameters are set before prepareToPlay, so the processor is prepared with the modes it
    // will run in. The user settings come last and would win over the two set by the constructor
    // itself.
    Host(double rate, int tonalBalance, int style, const Assistant::ParameterMap& userSettings = {})
        : sampleRate(rate)
    {
        setPlain(processor, "tonal_balance", (float)tonalBalance);
        setPlain(processor, "assist_style", (float)style);
        for (const auto& [id, value] : userSettings)
            setPlain(processor, id, value);
        processor.prepareToPlay(rate, blockSize);
    }

    static juce::AudioBuffer<float> silence(int n)
    {
        juce::AudioBuffer<float> b(2, n);
        // A new AudioBuffer of this size has undefined contents until it is cleared.
        b.clear();
        return b;
    }

    juce::AudioBuffer<float> play(const juce::AudioBuffer<float>& audio)
    {
        // Works on a copy, so the caller's passage can be played again unchanged. Each view points
        // into this copy, and processBlock therefore writes its output straight into the result.
        juce::AudioBuffer<float> out(audio);
        juce::MidiBuffer midi;
        for (int start = 0; start < out.getNumSamples(); start += blockSize)
        {
            // The last block may be short: 48000 samples make 93 blocks of 512 and one of 384.
            const int n = std::min(blockSize, out.getNumSamples() - start);
            juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, n);
            processor.processBlock(view, midi);
        }
        return out;
    }

    // Listens to the passage (played until the capture is full) and waits for the result;
    // whileWorking is what the user does meanwhile.
    int listenAndWork(const juce::AudioBuffer<float>& passage, const std::function<void()>& whileWorking = {})
    {
        auto& controller = *processor.assistantController;
        // Listening has to start before the first block is played, as the capture is filled by
        // what passes through the processor.
        controller.startListening();
        play(passage);
        play(silence(blockSize * 4)); // a little more than the capture
        // Runs once the whole passage has been fed and before this function first pumps messages,
        // so an edit made here falls between the capture and the result.
        if (whileWorking)
            whileWorking();
        // Up to 400 s for the work. When the time runs out the state returned is still listening
        // or working, so the caller's check on it fails and the test does not hang.
        const auto deadline = juce::Time::getMillisecondCounter() + 400000u;
        while ((controller.state.load() == AssistantController::State::working ||
                controller.state.load() == AssistantController::State::listening) &&
               juce::Time::getMillisecondCounter() < deadline)
            pumpMessages(50);
        return controller.state.load();
    }

    // The passage through the live processor after the fade, as the render hears it: a second of
    // silence first, the output advanced by the reported latency.
    juce::AudioBuffer<float> playAgain(const juce::AudioBuffer<float>& passage)
    {
        // Read before anything is played, since playing uses the fade up. With an untouched 2 s
        // fade at 48 kHz, 96000 samples of fade and 48000 more of silence go first, and none of
        // the passage is measured while still being faded in.
        const int fade = processor.assistFadeSamplesLeft.load();
        play(silence(fade + (int)sampleRate));
        // Asked for only now, because the proposal may have changed the latency. The padding of
        // the same length pushes the end of the passage out of the processor: with a latency of
        // 100, output samples 100 up to the passage length + 99 are kept.
        const int latency = processor.getLatencySamples();
        juce::AudioBuffer<float> padded(2, passage.getNumSamples() + latency);
        padded.clear();
        for (int c = 0; c < 2; ++c)
            padded.copyFrom(c, 0, passage, c, 0, passage.getNumSamples());
        const auto out = play(padded);
        juce::AudioBuffer<float> aligned(2, passage.getNumSamples());
        for (int c = 0; c < 2; ++c)
            aligned.copyFrom(c, 0, out, c, latency, passage.getNumSamples());
        return aligned;
    }

    static constexpr int blockSize = 512;
    double sampleRate;
    VorelundAudioProcessor processor;
};

struct Style
{
    const char* name;
    int value;
};
constexpr Style styles[] = {{"Clean", Assistant::Style::clean}, {"Analog", Assistant::Style::analog}};
} // namespace

TEST(AssistantEndToEnd, RealMixesReachTheirLoudnessThroughTheLiveProcessor)
{
    const auto tracks = testing_music::someTracks(3, 60.0);
    if (tracks.size() < 3)
        GTEST_SKIP() << "needs three tracks of the hyperrogue music and the Vorbis decoder";

    for (const auto& track : tracks)
        for (const auto& style : styles)
        {
            SCOPED_TRACE(track.name + " " + style.name);
            const auto passage = loudestPassage(track);
            Host host(track.sampleRate, 2, style.value);
            // Taken before the assistant starts. With the one edit added further down, this is
            // exactly what slot A must hold at the end: nothing of the proposal may have leaked
            // in, and the edit may not be lost.
            auto before = valuesOf(host.processor.apvts.copyState());

            // The user goes on working in slot A while the assistant works; that stays in A.
            const auto editInSlotA = [&] { setPlain(host.processor, "output_gain", -1.5f); };
            ASSERT_EQ(host.listenAndWork(passage, editInSlotA), AssistantController::State::done)
                << host.processor.assistantController->getStatusText();
            before["output_gain"] = -1.5f;
            const auto& controller = *host.processor.assistantController;
            const auto& outcome = controller.outcome;
            ASSERT_TRUE(outcome.ok);
            EXPECT_EQ(host.processor.currentABSlot.load(), 1);
            // The fade-in starts as far down as the passage is turned up, at most 24 dB.
            EXPECT_EQ(host.processor.assistFadeLength.load(), (int)(2.0 * track.sampleRate));
            // The engine aims 1 LU above the target setting. With a working target of -9, a
            // passage at -18 LUFS gives -9 and the fade starts at -9 dB; one at -40 gives -31 and
            // is held at -24 dB. Through the absolute value, a passage that is turned down also
            // starts below its final level.
            const float turnedUp = controller.inputLufs - (controller.settings.targetLufs + 1.0f);
            EXPECT_FLOAT_EQ(host.processor.assistFadeStartDb.load(), std::max(-24.0f, -std::abs(turnedUp)));
            EXPECT_EQ(valuesOf(host.processor.abSlots[0]), before);
            EXPECT_FALSE(outcome.explanation.isEmpty());
            EXPECT_EQ(controller.resultLufs.load(), outcome.finalLufs);

            const auto played = host.playAgain(passage);
            const auto m = measureIndependently(played, track.sampleRate);
            const double workingTarget = controller.settings.targetLufs + 1.0;
            // The live loudness may miss the target by 0.3 LU but the engine's own prediction by
            // only 0.1, since the offline render and the live processor should agree more closely
            // than the search hits its goal. The ceiling gets 0.3 dB for the differences between
            // true peak meters.
            EXPECT_NEAR(m.lufs, workingTarget, 0.3);
            EXPECT_NEAR(m.lufs, outcome.finalLufs, 0.1);
            EXPECT_LT(m.truePeakDb, controller.settings.ceilingDb + 0.3);
        }
}

TEST(AssistantEndToEnd, TheSameInputGivesTheSameOutcome)
{
    const auto tracks = testing_music::someTracks(1, 60.0);
    if (tracks.empty())
        GTEST_SKIP() << "needs the hyperrogue music and the Vorbis decoder";
    const auto passage = loudestPassage(tracks[0]);
    Assistant::Settings s;
    s.tonalBalance = 1;
    std::atomic<bool> cancel{false};
    // Two engines, so that nothing the first run has kept can feed the second. The comparisons
    // below are exact: a result that depends on timing or on uninitialised memory would show up in
    // the last digit.
    Assistant::Engine first(tracks[0].sampleRate), second(tracks[0].sampleRate);
    const auto a = first.run(passage, s, {}, cancel);
    const auto b = second.run(passage, s, {}, cancel);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.params, b.params);
    EXPECT_EQ(a.details, b.details);
    EXPECT_EQ(a.explanation, b.explanation);
    EXPECT_EQ(a.finalLufs, b.finalLufs);
}

TEST(AssistantEndToEnd, KeptModesAndOtherRates)
{
    const auto tracks = testing_music::someTracks(1, 60.0);
    if (tracks.empty())
        GTEST_SKIP() << "needs the hyperrogue music and the Vorbis decoder";
    const auto& track = tracks[0];
    const auto original = loudestPassage(track);

    struct Case
    {
        const char* name;
        double rate;
        Assistant::ParameterMap userSettings;
    };
    // The first two cases keep the track's rate and give the user a mode that must survive; the
    // last two change only the rate.
    const Case cases[] = {
        {"linear phase", track.sampleRate, {{"processing_mode", 2.0f}}},
        {"oversampling 4x", track.sampleRate, {{"oversampling_mode", 2.0f}}},
        {"44.1 kHz", 44100.0, {}},
        {"96 kHz", 96000.0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::AudioBuffer<float> passage = original;
        if (c.rate != track.sampleRate)
        {
            // Input samples used per output sample: from 48 to 96 kHz the ratio is 0.5, and 720000
            // samples become 1440000.
            const double ratio = track.sampleRate / c.rate;
            const int n = (int)(original.getNumSamples() / ratio);
            passage.setSize(2, n);
            for (int ch = 0; ch < 2; ++ch)
            {
                // A fresh interpolator for each channel, because it remembers its last input
                // samples and would carry the left channel's end into the right one's start.
                juce::LagrangeInterpolator resampler;
                resampler.process(ratio, original.getReadPointer(ch), passage.getWritePointer(ch), n);
            }
        }
        Host host(c.rate, 4, Assistant::Style::clean, c.userSettings);
        ASSERT_EQ(host.listenAndWork(passage), AssistantController::State::done)
            << host.processor.assistantController->getStatusText();
        const auto& outcome = host.processor.assistantController->outcome;
        // By now the proposal is the live state, so this reads the user's modes from the
        // assistant's settings and not from the ones the host began with.
        for (const auto& [id, value] : c.userSettings)
            EXPECT_EQ(statefixtures::plain(host.processor, id), value) << id;
        const auto m = measureIndependently(host.playAgain(passage), c.rate);
        EXPECT_NEAR(m.lufs, outcome.finalLufs, 0.1);
        // The working target as a plain number, not derived from the settings as in the first
        // test, so a changed default is noticed here.
        EXPECT_NEAR(m.lufs, -9.0, 0.3);
    }
}

TEST(AssistantEndToEnd, ASilentPassageFailsAndLeavesTheSlotsAlone)
{
    Host host(48000.0, 2, Assistant::Style::clean);
    juce::AudioBuffer<float> hiss(2, (int)(48000.0 * passageSeconds));
    // The fixed seed gives the same hiss in every run. The signal is not digital zero, so the
    // assistant has to recognise silence by its level.
    juce::Random random(7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < hiss.getNumSamples(); ++i)
            hiss.setSample(c, i, 3.0e-4f * (random.nextFloat() - 0.5f)); // about -80 dBFS
    // Gives slot B known contents before the run; without them the comparison at the end could not
    // tell an untouched slot from a rewritten one.
    host.processor.storeABSlot(1);
    const auto slotB = valuesOf(host.processor.abSlots[1]);

    EXPECT_EQ(host.listenAndWork(hiss), AssistantController::State::failed);
    EXPECT_TRUE(host.processor.assistantController->getStatusText().contains("silent"));
    EXPECT_EQ(host.processor.currentABSlot.load(), 0);
    EXPECT_EQ(valuesOf(host.processor.abSlots[1]), slotB);
    // No fade may be pending either, or the user's own sound would dip after a run that changed
    // nothing.
    EXPECT_EQ(host.processor.assistFadeSamplesLeft.load(), 0);
}
