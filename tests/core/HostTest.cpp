// The plug-in as a VST3 host sees it: the test host loads the built bundle in a child process, and
// what it reports is compared with the plug-in code linked into this test.
#include "core/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
// Both paths are macros that the build must define. The bundle is passed to the host as an
// argument and is never loaded into this process.
const juce::String hostPath{VORELUND_TEST_HOST};
const juce::String bundlePath{VORELUND_TEST_BUNDLE};

struct HostRun
{
    // Stays -1 when the child can't be started or had to be killed. The tests expect 0, 1 or 2, so
    // neither case can pass for a finished run.
    int exitCode = -1;
    juce::String output; // stdout and stderr, so that a failed run shows the host's or a sanitiser's report
};

// Runs the host to its end and returns its exit code with everything it printed. The output is
// read before the exit code is asked for, because a child that fills its pipe blocks until
// somebody reads. If the child can't be started, the result has exit code -1 and no text.
HostRun runHost(const juce::StringArray& arguments)
{
    juce::StringArray command{hostPath};
    command.addArray(arguments);
    juce::ChildProcess child;
    HostRun run;
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    // A host that hangs is ended, so that the test fails soon with what the host printed so far.
    constexpr int longestRunMs = 180000;
    juce::WaitableEvent outputEnded;
    std::atomic<bool> ended{false};
    // Reading the output blocks for as long as the child keeps its pipe open, so the time limit
    // needs a second thread. It sleeps until the output has ended or 180 s have passed, and in the
    // second case kills the child, which lets the read return.
    std::thread watchdog(
        [&]
        {
            if (!outputEnded.wait(longestRunMs))
            {
                ended = true;
                child.kill();
            }
        });
    run.output = child.readAllProcessOutput();
    // Wakes the watchdog early on a normal run; without it the join would last the full 180 s.
    // After the join only this thread touches `child`, and `ended` has its final value for the
    // reading phase.
    outputEnded.signal();
    watchdog.join();
    // A child may close its output and still be running, so its exit gets a time limit of its own.
    // It is skipped when the watchdog has already killed the child.
    if (!ended && !child.waitForProcessToFinish(longestRunMs))
    {
        ended = true;
        child.kill();
    }
    // The framework reads a killed child's exit code as 0.
    run.exitCode = ended ? -1 : (int)child.getExitCode();
    if (ended)
        run.output << "\n(the host was ended after " << longestRunMs / 1000 << " s)\n";
    return run;
}

// Tab-separated records whose first field is `kind`.
std::vector<juce::StringArray> recordsOf(const juce::String& output, const juce::String& kind)
{
    std::vector<juce::StringArray> records;
    // The empty quote set makes quotation marks ordinary characters, so only tabs split a line. A
    // blank line gives no fields, and `fields[0]` is then an empty string that matches no kind.
    for (const auto& line : juce::StringArray::fromLines(output))
        if (auto fields = juce::StringArray::fromTokens(line, "\t", ""); fields[0] == kind)
            records.push_back(fields);
    return records;
}

// The second field of the first record of that kind, or an empty string when there is none, so a
// record the host left out shows up as a failed comparison.
juce::String valueOf(const juce::String& output, const juce::String& kind)
{
    const auto records = recordsOf(output, kind);
    return records.empty() ? juce::String() : records.front()[1];
}

// A folder for one test's files, removed afterwards.
struct Scratch
{
    // Picks a name not yet in use, so files from an earlier run can't be mistaken for this run's.
    // The destructor also runs when an ASSERT leaves the test early. Don't copy a Scratch: the
    // copy's destructor would delete the folder still in use.
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("vtonic-host-test", "", false);
    Scratch() { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }
    juce::String path(const char* name) const { return folder.getChildFile(name).getFullPathName(); }
};

// Writes 32-bit samples, which JUCE's WAV writer stores as floats, so the file adds no rounding to
// the comparison. The file must not exist yet, since FileOutputStream appends. The header is
// completed when the writer is destroyed on return, before a host is started on the file.
void writeWav(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate)
{
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream(file);
    const std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream, sampleRate, (unsigned)samples.getNumChannels(), 32, {}, 0));
    // A failed ASSERT leaves only this function; the calling test goes on, with its failure
    // recorded.
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples());
}

// A file that is missing or unreadable gives a buffer with no channels, which the caller's check
// of the channel count catches.
juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> samples((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&samples, 0, samples.getNumSamples(), 0, true, true);
    return samples;
}

// The current text of every parameter that `info` lists, by index.
juce::StringArray currentTexts(const juce::String& infoOutput)
{
    juce::StringArray texts;
    // Field 10 is the current text; the `expected` record in the parameter list test shows the
    // whole field order. The host's two extra parameters are included, at the end.
    for (const auto& fields : recordsOf(infoOutput, "parameter"))
        texts.add(fields[10]);
    return texts;
}

// The host runs once for the suite and its report is shared, while each test gets a fresh
// processor to compare with. A failed run is not noticed here, so each test checks `info.exitCode`
// before it reads the output.
class HostInfo : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { info = runHost({"info", bundlePath}); }
    static HostRun info;
    VorelundAudioProcessor processor;
};
HostRun HostInfo::info;
} // namespace

TEST_F(HostInfo, ShowsOneEqEffectAndTheLatencyOfTheProcessor)
{
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(valueOf(info.output, "name"), "Vorelund Tonic");
    EXPECT_EQ(valueOf(info.output, "vendor"), "Vorelund Studio");
    EXPECT_EQ(valueOf(info.output, "category"), "Fx|EQ");
    EXPECT_EQ(valueOf(info.output, "version"), "2.0.0");

    // The latency is read after preparing and one silent block, so a value set in either step is
    // included.
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock(block, midi);
    EXPECT_EQ(valueOf(info.output, "latency"), juce::String(processor.getLatencySamples()));
}

TEST_F(HostInfo, ListsEveryParameterOfTheLayoutInOrderWithItsNameStepsAndTexts)
{
    ASSERT_EQ(info.exitCode, 0) << info.output;
    const auto hosted = recordsOf(info.output, "parameter");
    const auto& parameters = processor.getParameters();
    // The framework's VST3 wrapper adds a bypass and a program parameter after the plug-in's own.
    ASSERT_EQ((int)hosted.size(), parameters.size() + 2);

    juce::StringArray mismatches;
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[i]);
        ASSERT_NE(parameter, nullptr);
        const auto textAt = [parameter](float value) { return parameter->getText(value, 1024); };
        // One record in the host's own field order, compared as exact text. "%.9g" has enough
        // digits to tell any two floats apart: a default of 0.1f becomes 0.100000001. The
        // default's text appears twice because field 9 is the text at the default and field 10 the
        // current one, and this run was given no state, program or parameter.
        const juce::StringArray expected{
            "parameter",
            juce::String(i),
            juce::String(juce::VST3ClientExtensions::convertJuceParameterId(parameter->paramID, true)),
            parameter->getName(1024),
            juce::String::formatted("%.9g", parameter->getDefaultValue()),
            parameter->isDiscrete() ? juce::String(parameter->getNumSteps()) : juce::String("continuous"),
            textAt(0.0f),
            textAt(0.5f),
            textAt(1.0f),
            textAt(parameter->getDefaultValue()),
            textAt(parameter->getDefaultValue()),
            parameter->isAutomatable() ? "automatable" : "-"};
        if (hosted[(size_t)i] != expected)
            mismatches.add(parameter->paramID + ": host sees '" + hosted[(size_t)i].joinIntoString("|") +
                           "', the layout has '" + expected.joinIntoString("|") + "'");
    }
    EXPECT_TRUE(mismatches.isEmpty()) << mismatches.size() << " differ, first:\n"
                                      << mismatches.joinIntoString("\n", 0, 5);

    // The wrapper's bypass sits at index size() and its program parameter at size() + 1. For the
    // program, field 5 is the number of steps, and fields 6 and 8 are the texts at 0 and 1, so
    // they name the first and the last program.
    const auto& bypass = hosted[(size_t)parameters.size()];
    EXPECT_EQ(bypass[3], "Bypass");
    EXPECT_EQ(bypass[11], "automatable,bypass");
    const auto& program = hosted[(size_t)parameters.size() + 1];
    EXPECT_EQ(program[3], "Program");
    EXPECT_EQ(program[5], "9");
    EXPECT_EQ(program[6], "No preset");
    EXPECT_EQ(program[8], processor.getProgramName(8));
}

TEST_F(HostInfo, ListsNineProgramsAndAcceptsStereoOrFourInputChannels)
{
    ASSERT_EQ(info.exitCode, 0) << info.output;
    const auto programs = recordsOf(info.output, "program");
    ASSERT_EQ(programs.size(), 9u);
    EXPECT_EQ(programs[0][2], "No preset");
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(programs[(size_t)i][2], processor.getProgramName(i)) << "program " << i;

    // A VST3 host may also switch the input bus off; the framework's wrapper then feeds silence.
    std::map<juce::String, juce::String> layouts;
    for (const auto& fields : recordsOf(info.output, "layout"))
        layouts[fields[1]] = fields[2];
    const std::map<juce::String, juce::String> expected{
        {"stereo>stereo", "accepted"}, {"quad>stereo", "accepted"}, {"mono>stereo", "refused"},
        {"5.1>stereo", "refused"},     {"stereo>mono", "refused"},  {"stereo>quad", "refused"}};
    // `layouts[layout]` gives an empty string for a layout the host didn't print, which matches
    // neither verdict and so fails.
    for (const auto& [layout, verdict] : expected)
        EXPECT_EQ(layouts[layout], verdict) << layout;
}

TEST(HostPrograms, EachProgramGivesTheHostTheParametersItGivesInProcess)
{
    // Program 0 is "No preset", so the loop covers the eight presets, each in a new host process
    // and a new processor so that nothing carries over from the one before.
    for (int program = 1; program < 9; ++program)
    {
        const auto run = runHost({"info", bundlePath, "--program", juce::String(program)});
        ASSERT_EQ(run.exitCode, 0) << run.output;

        VorelundAudioProcessor processor;
        processor.setCurrentProgram(program);
        juce::StringArray expected;
        for (auto* parameter : processor.getParameters())
            expected.add(parameter->getText(parameter->getValue(), 1024));
        auto hosted = currentTexts(run.output);
        hosted.removeRange(expected.size(), 2); // bypass and program
        EXPECT_EQ(hosted, expected) << "program " << program << " " << processor.getProgramName(program);
    }
}

TEST(HostRender, SineComesOutAsItWentInWithTheLatencyRemoved)
{
    struct Case
    {
        int channels; // 4: the last two are the sidechain, which must not reach the output
        double sampleRate;
        int blockSize;
    };
    // The lengths are 12013 and 11038 samples, so the last block is partial: 237 of 512 in the
    // first case and 12 of 37 in the second.
    for (const auto& c : {Case{2, 48000.0, 512}, Case{4, 44100.0, 37}})
    {
        Scratch scratch;
        // Different signals per channel, and a length that is no multiple of the block size.
        juce::AudioBuffer<float> input(c.channels, (int)(c.sampleRate / 4) + 13);
        juce::Random random(7);
        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int channel = 0; channel < c.channels; ++channel)
                input.setSample(channel, i,
                                channel < 2 ? 0.5f * (float)std::sin(0.13 * (channel + 1) * i)
                                            : random.nextFloat() - 0.5f);
        writeWav(juce::File(scratch.path("in.wav")), input, c.sampleRate);

        const auto run = runHost({"render", bundlePath, "--in", scratch.path("in.wav"), "--block",
                                  juce::String(c.blockSize), "--out", scratch.path("out.wav")});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto output = readWav(juce::File(scratch.path("out.wav")));
        ASSERT_EQ(output.getNumChannels(), 2);
        ASSERT_EQ(output.getNumSamples(), input.getNumSamples());

        // Unity-gain filters may round; a sample of delay would differ by up to 0.06.
        float worst = 0.0f;
        // The limit also catches small gain errors: 0.001 dB on a peak of 0.5 is about 5.8e-5,
        // well above 1.0e-5. The two channels have different frequencies, so swapping them fails
        // too.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < output.getNumSamples(); ++i)
                worst = std::max(worst, std::abs(output.getSample(channel, i) - input.getSample(channel, i)));
        EXPECT_LE(worst, 1.0e-5f) << c.channels << " channels at " << c.sampleRate << " Hz, blocks of "
                                  << c.blockSize;
    }
}

// One host process sets three parameters and saves its state, then a second one loads it, so the
// values can only have come through state.bin. The parameters are given by id with a number, by id
// with a choice's name, and by display name; "Band 4 Freq" is `band3_freq`, as the ids count from
// 0.
TEST(HostRender, SavedStateComesBackOnTheMessageThreadOrAnother)
{
    for (const bool fromThread : {false, true})
    {
        Scratch scratch;
        juce::StringArray render{"render",       bundlePath,
                                 "--seconds",    "0.1",
                                 "--param",      "output_gain=-6.5",
                                 "--param",      "processing_mode=Linear Phase",
                                 "--param",      "Band 4 Freq=1234.5",
                                 "--out",        scratch.path("out.wav"),
                                 "--save-state", scratch.path("state.bin")};
        juce::StringArray info{"info", bundlePath, "--state", scratch.path("state.bin")};
        if (fromThread)
        {
            render.add("--state-from-thread");
            info.add("--state-from-thread");
        }
        const auto saved = runHost(render);
        ASSERT_EQ(saved.exitCode, 0) << saved.output;
        const auto restored = runHost(info);
        ASSERT_EQ(restored.exitCode, 0) << restored.output;

        // This processor never receives the state; it only turns ids into indices. These fit
        // `texts` because the host lists the plug-in's own parameters first.
        VorelundAudioProcessor processor;
        const auto texts = currentTexts(restored.output);
        for (const auto& [id, text] : {std::pair<const char*, const char*>{"output_gain", "-6.5"},
                                       {"processing_mode", "Linear Phase"},
                                       {"band3_freq", "1234.5"}})
        {
            const int index = processor.apvts.getParameter(id)->getParameterIndex();
            EXPECT_EQ(texts[index], text) << id << (fromThread ? " from a thread" : "");
        }
    }
}

TEST(HostErrors, BadBundleFileOptionOrValueGivesOneLineAndFailure)
{
    Scratch scratch;
    juce::File(scratch.path("junk.wav")).replaceWithText("not audio");
    const auto out = scratch.path("out.wav");
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
    };
    // In these cases exit code 1 goes with a well-formed command whose bundle, file, parameter or
    // program can't be used, and 2 with a command line that is itself wrong: an unknown option, a
    // bad option value, no `--out`, or `--seed` given to `render`. A program of 9 is one past the
    // last, and an output gain of 99 is refused, not clamped.
    const Case cases[] = {
        {{"info", scratch.path("Missing.vst3")}, 1},
        {{"info", scratch.folder.getFullPathName()}, 1},
        {{"render", bundlePath, "--in", scratch.path("junk.wav"), "--out", out}, 1},
        {{"render", bundlePath, "--state", scratch.path("junk.wav"), "--out", out}, 1},
        {{"render", bundlePath, "--param", "no_such_parameter=1", "--out", out}, 1},
        {{"render", bundlePath, "--param", "output_gain=99", "--out", out}, 1},
        {{"render", bundlePath, "--param", "processing_mode=3", "--out", out}, 1},
        {{"render", bundlePath, "--program", "9", "--out", out}, 1},
        {{"render", bundlePath, "--frobnicate", "--out", out}, 2},
        {{"render", bundlePath, "--signal", "square", "--out", out}, 2},
        {{"render", bundlePath}, 2},
        {{"stress", bundlePath, "--seed", "-1"}, 2},
        {{"stress", bundlePath, "--pace", "fast"}, 2},
        {{"stress", bundlePath, "--editors", "3"}, 2},
        {{"render", bundlePath, "--seed", "1", "--out", out}, 2},
    };
    for (const auto& c : cases)
    {
        const auto run = runHost(c.arguments);
        const auto lines = juce::StringArray::fromLines(run.output.trimEnd());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.joinIntoString(" ");
        // The output holds stdout and stderr together, so anything printed beside the error
        // message fails here. With no output at all, `lines[0]` is an empty string and the next
        // check fails without reading out of bounds.
        EXPECT_EQ(lines.size(), 1) << run.output;
        EXPECT_TRUE(lines[0].startsWith("vtonic-host: ")) << run.output;
        // All cases share `out` and nothing deletes it between them, so a file written by one case
        // makes the later ones fail as well; look at the first failure.
        EXPECT_FALSE(juce::File(out).exists()) << c.arguments.joinIntoString(" ");
    }
}

#if JUCE_LINUX
TEST(HostPlay, WithoutADisplayRendersAndPrintsTheLevelsBeforeAndAfter)
{
    // The child inherits this environment. The variable stays unset for the tests that run later
    // in this process.
    unsetenv("DISPLAY");
    const auto run = runHost({"play", bundlePath, "--signal", "sine:1000", "--seconds", "0.5"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto lines = juce::StringArray::fromLines(run.output);
    const auto rmsOf = [&lines](const char* label)
    {
        for (const auto& line : lines)
            if (line.startsWith(label))
                return line.fromFirstOccurrenceOf(" L ", false, false).trim().getFloatValue();
        // Far from any real level, so a missing "input" line fails the first check below. The
        // second check alone would not notice if both lines were missing, as it would compare 1000
        // with 1000.
        return 1000.0f;
    };
    // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2) = 0.3536, which is -9.03 dB.
    EXPECT_NEAR(rmsOf("input"), -9.03f, 0.01f) << run.output; // a sine at -6 dBFS peak
    EXPECT_NEAR(rmsOf("output"), rmsOf("input"), 0.1f) << run.output;
}
#endif
