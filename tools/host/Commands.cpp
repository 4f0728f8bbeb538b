/*
 * Carries out the command named in the parsed options and turns its outcome into text and an exit
 * status. Render and play first make or read an AudioClip, then load the plug-in to suit it, and
 * report levels before and after; info goes the same way with a silent block. The clip has to come
 * first because loadFor takes the sample rate and channel count from it. Helpers hand back a
 * juce::Result or a null pointer with an error text, which the run functions turn into one stderr
 * line and status 1.
 */
#include "Commands.h"

#include "Audio.h"
#include "HostedPlugin.h"
#include "MessageThread.h"
#include "PlayWindow.h"
#include "Render.h"
#include "Stress.h"

#include <cstdio>

namespace
{
// Must agree with the 48000.0 that checkCombination in Options.cpp assumes when --rate is absent,
// and with the default stated in usageText.
constexpr double defaultSampleRate = 48000.0;
constexpr double defaultSeconds = 2.0;

// Returns the exit status so that a caller can end with it directly. Line breaks become spaces,
// because a message may include text from the plug-in or the framework and an error has to stay on
// one line.
int fail(const juce::String& message)
{
    std::fprintf(stderr, "vtonic-host: %s\n", message.replaceCharacters("\r\n", "  ").toRawUTF8());
    return 1;
}

void print(const juce::String& text)
{
    std::fputs(text.toRawUTF8(), stdout);
    std::fflush(stdout);
}

// One tab-separated record; fields never hold a tab or a line break of their own.
juce::String record(std::initializer_list<juce::String> fields)
{
    juce::StringArray cleaned;
    // replaceCharacters maps by position, so the second string needs one space for each of the
    // three characters in the first.
    for (const auto& field : fields)
        cleaned.add(field.replaceCharacters("\t\r\n", "   "));
    return cleaned.joinIntoString("\t") + "\n";
}

juce::Result loadInput(const Options& options, AudioClip& clip)
{
    // An absent --seconds is passed on as absent for a file, so no default length cuts it, while a
    // generated signal falls back to defaultSeconds.
    if (options.inputFile)
        return readAudioFile(*options.inputFile, options.seconds, clip);
    clip =
        generateSignal(options.signal.value_or(SignalSpec{}), options.sampleRate.value_or(defaultSampleRate),
                       options.seconds.value_or(defaultSeconds));
    return juce::Result::ok();
}

// Loads the plug-in for the clip's rate and channels and applies the command line's set-up.
std::unique_ptr<HostedPlugin> loadFor(const Options& options, const AudioClip& clip, juce::String& error)
{
    auto hosted = HostedPlugin::load(options.bundle, clip.sampleRate, options.blockSize, error);
    if (hosted == nullptr)
        return {};
    // The bus layout is settled before configure, so state, program and parameters reach the
    // plug-in in the layout it will process with. An early return from here on destroys hosted,
    // which retires the instance.
    if (const auto result = hosted->useInputChannels(clip.samples.getNumChannels()); result.failed())
    {
        error = result.getErrorMessage();
        return {};
    }
    if (const auto result = hosted->configure(options); result.failed())
    {
        error = result.getErrorMessage();
        return {};
    }
    return hosted;
}

// Reads or makes the command's clip, then loads the plug-in for it.
std::unique_ptr<HostedPlugin> loadWithInput(const Options& options, AudioClip& clip, juce::String& error)
{
    if (const auto result = loadInput(options, clip); result.failed())
    {
        error = result.getErrorMessage();
        return {};
    }
    return loadFor(options, clip, error);
}

juce::String describeInputAndOutput(const AudioClip& clip, const Rendered& rendered)
{
    return "input   " + describeLevels(clip.samples) + "\noutput  " + describeLevels(rendered.output) + "\n";
}

juce::String describeLayouts(juce::AudioPluginInstance& plugin)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set input, output;
    };
    const Case cases[] = {
        {"stereo>stereo", Set::stereo(), Set::stereo()},
        {"quad>stereo", Set::quadraphonic(), Set::stereo()},
        {"mono>stereo", Set::mono(), Set::stereo()},
        {"disabled>stereo", Set::disabled(), Set::stereo()},
        {"5.1>stereo", Set::create5point1(), Set::stereo()},
        {"stereo>mono", Set::stereo(), Set::mono()},
        {"stereo>quad", Set::stereo(), Set::quadraphonic()},
    };
    juce::String text;
    for (const auto& c : cases)
    {
        // Read afresh for each case, so that one case's change to bus 0 does not carry over. The
        // plug-in is only asked about the layout and keeps its own.
        auto layout = plugin.getBusesLayout();
        // Without a bus on both sides getReference(0) would have no element to refer to, so such a
        // plug-in is listed as refused throughout.
        bool accepted = !layout.inputBuses.isEmpty() && !layout.outputBuses.isEmpty();
        if (accepted)
        {
            layout.inputBuses.getReference(0) = c.input;
            layout.outputBuses.getReference(0) = c.output;
            accepted = plugin.checkBusesLayoutSupported(layout);
        }
        text += record({"layout", c.name, accepted ? "accepted" : "refused"});
    }
    return text;
}

juce::String describeParameters(juce::AudioPluginInstance& plugin)
{
    // These column names must keep the order and number of the fields in the record below.
    juce::String text = "# parameter\tindex\tvst3 id\tname\tdefault\tsteps\ttext at 0\ttext at 0.5\ttext at 1"
                        "\tdefault text\tcurrent text\tflags\n";
    for (auto* parameter : plugin.getParameters())
    {
        const int steps = parameter->getNumSteps();
        // The opposite of isStepped in HostedPlugin.cpp: 2 steps print as 2, while 1 step or the
        // framework's default count prints as continuous.
        const bool continuous = steps <= 1 || steps >= juce::AudioProcessor::getDefaultNumParameterSteps();
        const auto textAt = [parameter](float value) { return parameter->getText(value, 1024); };
        juce::StringArray flags;
        if (parameter->isAutomatable())
            flags.add("automatable");
        if (parameter == plugin.getBypassParameter())
            flags.add("bypass");
        // Nine significant digits tell any two floats apart, so the default can be read back
        // exactly.
        text += record(
            {"parameter", juce::String(parameter->getParameterIndex()), HostedPlugin::vst3IdOf(*parameter),
             parameter->getName(1024), juce::String::formatted("%.9g", parameter->getDefaultValue()),
             continuous ? juce::String("continuous") : juce::String(steps), textAt(0.0f), textAt(0.5f),
             textAt(1.0f), textAt(parameter->getDefaultValue()), textAt(parameter->getValue()),
             flags.isEmpty() ? juce::String("-") : flags.joinIntoString(",")});
    }
    return text;
}

int runInfo(const Options& options)
{
    AudioClip silence;
    silence.sampleRate = options.sampleRate.value_or(defaultSampleRate);
    // setSize leaves new samples undefined, so clear has to follow.
    silence.samples.setSize(2, options.blockSize);
    silence.samples.clear();

    juce::String error;
    auto hosted = loadFor(options, silence, error);
    if (hosted == nullptr)
        return fail(error);

    // A host learns the latency once the plug-in has been set up and has processed.
    Rendered ignored;
    if (const auto result = renderOffline(*hosted, silence, options.blockSize, ignored); result.failed())
        return fail(result.getErrorMessage());

    juce::String text;
    // The whole report is gathered in one trip to the message thread. onMessageThread waits for
    // the call to finish, so capturing locals by reference holds.
    onMessageThread(
        [&]
        {
            auto& plugin = hosted->instance();
            const auto& description = hosted->description();
            text += record({"name", description.name});
            text += record({"vendor", description.manufacturerName});
            text += record({"category", description.category});
            text += record({"version", description.version});
            text += record({"latency", juce::String(ignored.latencySamples)});
            text += describeLayouts(plugin);
            for (int i = 0; i < plugin.getNumPrograms(); ++i)
                text += record({"program", juce::String(i), plugin.getProgramName(i)});
            text += describeParameters(plugin);
        });
    print(text);
    return 0;
}

int runRender(const Options& options)
{
    AudioClip clip;
    juce::String error;
    auto hosted = loadWithInput(options, clip, error);
    if (hosted == nullptr)
        return fail(error);

    Rendered rendered;
    if (const auto result = renderOffline(*hosted, clip, options.blockSize, rendered); result.failed())
        return fail(result.getErrorMessage());
    // outputFile can be dereferenced because checkCombination refuses a render without --out. The
    // state is saved after the WAV file, so a failure there still leaves the WAV behind.
    if (const auto result = writeWavFile(*options.outputFile, rendered.output, clip.sampleRate);
        result.failed())
        return fail(result.getErrorMessage());
    if (options.saveStateFile)
        if (const auto result = hosted->saveState(*options.saveStateFile, options.stateFromThread);
            result.failed())
            return fail(result.getErrorMessage());

    print("rendered " + clip.description + " through " + hosted->description().name + ", latency " +
          juce::String(rendered.latencySamples) + " samples removed, into " +
          options.outputFile->getFullPathName() + "\n" + describeInputAndOutput(clip, rendered));
    return 0;
}

int runPlay(const Options& options)
{
    AudioClip clip;
    juce::String error;
    auto hosted = loadWithInput(options, clip, error);
    if (hosted == nullptr)
        return fail(error);

    juce::String whyNot;
    // On false, whyNot holds the reason, and the same plug-in and clip go through renderOffline;
    // the status is still 0 if that works.
    if (playWithEditor(*hosted, clip, whyNot))
        return 0;

    print(whyNot + ": rendering " + clip.description + " through " + hosted->description().name +
          " instead\n");
    Rendered rendered;
    if (const auto result = renderOffline(*hosted, clip, options.blockSize, rendered); result.failed())
        return fail(result.getErrorMessage());
    print("latency " + juce::String(rendered.latencySamples) + " samples\n" +
          describeInputAndOutput(clip, rendered));
    return 0;
}
} // namespace

int runCommand(const Options& options)
{
    // Help does nothing here, as HostApplication answers it before it starts a command thread.
    switch (options.command)
    {
    case Command::info:
        return runInfo(options);
    case Command::render:
        return runRender(options);
    case Command::play:
        return runPlay(options);
    case Command::stress:
        return runStress(options);
    case Command::help:
        break;
    }
    return 0;
}
