/*
 * Turns the command line into a checked Options value or a single error text. parseArguments reads
 * the command and the bundle path first, then looks each option up in a table that says whether it
 * takes a value and which commands allow it, and hands the value to apply for checking and
 * storing. Rules that involve several options wait for checkCombination at the end, since options
 * may come in any order. Parsing stops at the first error, and the options gathered so far are
 * then incomplete. parseNumber also serves HostedPlugin.cpp, which reads parameter texts with it.
 */
#include "Options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
// One bit for each command, so that a table entry can name several: render is 2 and play is 4, and
// an option for both holds 6.
enum Use : unsigned
{
    forInfo = 1,
    forRender = 2,
    forPlay = 4,
    forStress = 8,
    // Leaves out forStress, so options marked forAll, such as --rate and --block, are refused
    // after stress.
    forAll = forInfo | forRender | forPlay
};

struct OptionInfo
{
    const char* name;
    bool takesValue;
    unsigned commands;
};

// A new option needs a row here, a branch in apply and a line in usageText. A row without a branch
// would be accepted and have no effect, because apply returns an empty error for a name it does
// not match.
constexpr OptionInfo optionTable[] = {
    {"--in", true, forRender | forPlay},
    {"--signal", true, forRender | forPlay},
    {"--seconds", true, forRender | forPlay | forStress},
    {"--rate", true, forAll},
    {"--block", true, forAll},
    {"--state", true, forAll},
    {"--program", true, forAll},
    {"--param", true, forAll},
    {"--state-from-thread", false, forAll},
    {"--out", true, forRender},
    {"--save-state", true, forRender},
    {"--seed", true, forStress},
    {"--pace", true, forStress},
    {"--editors", true, forStress},
    {"--stall-seconds", true, forStress},
};

// Help has no bit, so no option could match it; parseArguments returns before it would ask.
unsigned useOf(Command command)
{
    switch (command)
    {
    case Command::info:
        return forInfo;
    case Command::render:
        return forRender;
    case Command::play:
        return forPlay;
    case Command::stress:
        return forStress;
    case Command::help:
        break;
    }
    return 0;
}

// A relative path counts from the working directory, while getChildFile takes an absolute path as
// it is.
juce::File fileArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

std::optional<SignalSpec> parseSignal(const juce::String& text)
{
    const auto kind = text.upToFirstOccurrenceOf(":", false, false);
    const auto argument = text.fromFirstOccurrenceOf(":", false, false);
    SignalSpec spec;
    if (kind == "sine")
    {
        // The colon tells "sine", which keeps the frequency a fresh SignalSpec holds, from
        // "sine:", whose empty argument is refused. "sine:440" sets 440, and "sine:0" is refused.
        if (text.containsChar(':'))
        {
            const auto hz = parseNumber(argument);
            if (!hz || *hz <= 0.0)
                return std::nullopt;
            spec.frequencyHz = *hz;
        }
        return spec;
    }
    // Compares the whole text rather than kind, so "noise:5" falls through to the refusal at the
    // end; sweep works the same way.
    if (text == "noise")
    {
        spec.kind = SignalSpec::Kind::noise;
        return spec;
    }
    if (text == "sweep")
    {
        spec.kind = SignalSpec::Kind::sweep;
        return spec;
    }
    return std::nullopt;
}

// Stores one option's value; returns an error text, or an empty one when the value is good.
juce::String apply(const juce::String& name, const juce::String& value, Options& options)
{
    if (name == "--in")
        options.inputFile = fileArgument(value);
    else if (name == "--signal")
    {
        options.signal = parseSignal(value);
        if (!options.signal)
            return "bad signal '" + value + "' (sine, sine:HZ, noise or sweep)";
    }
    else if (name == "--seconds")
    {
        // The value is stored before it is checked, so options.seconds may hold a bad one when an
        // error is returned. The test for an absent number has to come before the dereferences.
        options.seconds = parseNumber(value);
        if (!options.seconds || *options.seconds <= 0.0 || *options.seconds > 3600.0)
            return "bad length '" + value + "' (seconds, above 0 and at most 3600)";
    }
    else if (name == "--rate")
    {
        options.sampleRate = parseNumber(value);
        if (!options.sampleRate || *options.sampleRate < 8000.0 || *options.sampleRate > 768000.0)
            return "bad sample rate '" + value + "' (8000 to 768000 Hz)";
    }
    else if (name == "--block")
    {
        // The range is checked before the cast, since converting a double that does not fit an int
        // is undefined. The floor test refuses 512.5 instead of cutting it to 512. The other
        // whole-number options follow the same pattern.
        const auto block = parseNumber(value);
        if (!block || *block != std::floor(*block) || *block < 1.0 || *block > 65536.0)
            return "bad block size '" + value + "' (1 to 65536 samples)";
        options.blockSize = (int)*block;
    }
    else if (name == "--program")
    {
        const auto program = parseNumber(value);
        if (!program || *program != std::floor(*program) || *program < 0.0 || *program > 100000.0)
            return "bad program '" + value + "' (a number from 0)";
        options.program = (int)*program;
    }
    else if (name == "--param")
    {
        // The split is at the first equals sign, so the value may contain one but the id may not:
        // "a=b=c" gives the id "a" and the value "b=c". "=3" is refused for its missing id, while
        // "a=" passes with an empty value that normalisedValueFor judges later. Repeated settings
        // are all kept in order; for the other options the last value wins.
        if (!value.containsChar('=') || value.startsWithChar('='))
            return "bad parameter setting '" + value + "' (ID=VALUE)";
        options.parameters.push_back(
            {value.upToFirstOccurrenceOf("=", false, false), value.fromFirstOccurrenceOf("=", false, false)});
    }
    else if (name == "--seed")
    {
        // Whole numbers up to 2^53, so that every seed survives the trip through a double.
        const auto seed = parseNumber(value);
        if (!seed || *seed != std::floor(*seed) || *seed < 0.0 || *seed > 9007199254740992.0)
            return "bad seed '" + value + "' (a whole number from 0)";
        options.seed = (juce::uint64)*seed;
    }
    else if (name == "--pace")
    {
        const auto pace = parseNumber(value);
        if (!pace || *pace < 0.0 || *pace > 1000.0)
            return "bad pace '" + value + "' (0 to 1000 times real time; 0 is as fast as it goes)";
        options.pace = *pace;
    }
    else if (name == "--editors")
    {
        const auto editors = parseNumber(value);
        if (!editors || *editors != std::floor(*editors) || *editors < 0.0 || *editors > 2.0)
            return "bad editor count '" + value + "' (0, 1 or 2)";
        options.editors = (int)*editors;
    }
    else if (name == "--stall-seconds")
    {
        const auto seconds = parseNumber(value);
        if (!seconds || *seconds < 1.0 || *seconds > 3600.0)
            return "bad stall limit '" + value + "' (1 to 3600 seconds)";
        options.stallSeconds = *seconds;
    }
    else if (name == "--state")
        options.stateFile = fileArgument(value);
    else if (name == "--state-from-thread")
        options.stateFromThread = true;
    else if (name == "--out")
        options.outputFile = fileArgument(value);
    else if (name == "--save-state")
        options.saveStateFile = fileArgument(value);
    return {};
}

juce::String checkCombination(const Options& options)
{
    if (options.inputFile && options.signal)
        return "--in and --signal exclude each other";
    if (options.inputFile && options.sampleRate)
        return "--rate applies to generated signals; a file plays at its own rate";
    // The input is held in memory, one buffer of at most 2^31 samples per channel.
    if (options.seconds.value_or(0.0) * options.sampleRate.value_or(48000.0) > 2.0e9)
        return "a generated signal that long does not fit in memory; use fewer seconds or a lower rate";
    // runRender dereferences outputFile without a test of its own and relies on this one.
    if (options.command == Command::render && !options.outputFile)
        return "render needs --out FILE";
    return {};
}
} // namespace

std::optional<double> parseNumber(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;
    // start and end point into trimmed, which therefore has to live until the checks below are
    // done.
    const char* start = trimmed.toRawUTF8();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    // The whole text must be a number: "12 Hz" stops at the space and is refused. isfinite turns
    // away "inf", "nan" and values too large for a double, such as "1e999". A NaN would otherwise
    // pass range tests like those in apply, because every ordered comparison with it is false.
    if (end == start || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

ParsedArguments parseArguments(const juce::StringArray& arguments)
{
    ParsedArguments parsed;
    auto& options = parsed.options;
    if (arguments.isEmpty())
    {
        parsed.error = "no command given; try 'vtonic-host help'";
        return parsed;
    }

    const auto& command = arguments[0];
    // Leaves the command as a fresh Options has it; HostApplication prints the usage text when it
    // finds Command::help there. Further arguments are ignored.
    if (command == "help" || command == "--help" || command == "-h")
        return parsed;
    if (command == "info")
        options.command = Command::info;
    else if (command == "render")
        options.command = Command::render;
    else if (command == "play")
        options.command = Command::play;
    else if (command == "stress")
        options.command = Command::stress;
    else
    {
        parsed.error = "unknown command '" + command + "'; try 'vtonic-host help'";
        return parsed;
    }

    // An option in place of the path counts as a missing path, so "render --out x.wav" gets this
    // message instead of a search for a bundle called "--out".
    if (arguments.size() < 2 || arguments[1].startsWith("--"))
    {
        parsed.error = command + " needs the path of a VST3 bundle";
        return parsed;
    }
    options.bundle = fileArgument(arguments[1]);

    for (int i = 2; i < arguments.size(); ++i)
    {
        // The reference is bound to the option's own element, so name still means the option after
        // ++i has moved on to its value.
        const auto& name = arguments[i];
        const auto* option = std::find_if(std::begin(optionTable), std::end(optionTable),
                                          [&](const OptionInfo& o) { return name == o.name; });
        if (option == std::end(optionTable))
        {
            parsed.error = "unknown option '" + name + "'";
            return parsed;
        }
        // For render with --seed this is 8 & 2, which is 0, so the option is refused.
        if ((option->commands & useOf(options.command)) == 0)
        {
            parsed.error = command + " does not take " + name;
            return parsed;
        }
        juce::String value;
        if (option->takesValue)
        {
            // The next argument is taken whatever it looks like, so a value may start with dashes.
            // Advancing i also keeps the loop from reading the value as an option.
            if (++i == arguments.size())
            {
                parsed.error = name + " needs a value";
                return parsed;
            }
            value = arguments[i];
        }
        parsed.error = apply(name, value, options);
        if (parsed.error.isNotEmpty())
            return parsed;
    }
    parsed.error = checkCombination(options);
    return parsed;
}

juce::String usageText()
{
    // Printed exactly as it stands, line breaks and indents included; a closing parenthesis
    // directly followed by a double quote would end the literal early. The defaults and limits are
    // plain text here, so a change to apply, optionTable or the constants in Commands.cpp has to
    // be repeated by hand.
    return R"(usage: vtonic-host <command> <bundle> [options]

Loads a plug-in bundle through its VST3 interface and drives it the way a host does: it is created,
set up and shown on the message thread and processes on a thread of its own.

commands:
  info <bundle>      name, vendor, category, version, latency, bus layouts, programs and every
                     parameter, one record a line, tab-separated (the '#' line names the columns)
  render <bundle>    renders the input through the plug-in into a 32-bit float WAV file with the
                     reported latency removed, and prints the levels before and after
  play <bundle>      shows the editor and plays the input in a loop on the default audio device;
                     with no display or no audio device it renders the input instead and prints
                     the levels before and after
  stress <bundle>    two instances at once for a bounded time, each processing blocks of random
                     length (none at times) with random automation of every parameter on a thread
                     of its own, while another thread saves and restores states (its own, the
                     other's, damaged ones), changes programs, prepares it again at other rates,
                     block sizes and channel counts, and opens, clicks through and closes its
                     editor; the first instance's assistant is started from its window. The
                     boosts that act on the whole spectrum stay within 48 dB in sum. Fails on a
                     sample that is not finite or above +120 dBFS (and says what that moment's
                     settings give when held), a thread that makes no progress for 20 s, or an
                     assistant that never runs. Needs a display (Xvfb will do) with the X test
                     extension; the editor may store its settings, so give it a HOME of its own.
  help               this text

input (render, play):
  --in FILE            a WAV or AIFF file with 1, 2 or 4 channels; a mono file feeds both inputs,
                       channels 3 and 4 of a four-channel file feed the sidechain
  --signal KIND        a generated signal at -6 dBFS peak: sine (1000 Hz), sine:HZ, noise (white),
                       or sweep (20 Hz to 20 kHz, logarithmic); the default is sine
  --seconds N          the length of a generated signal (default 2), or the most of a file to use;
                       for stress, how long to run (default 60)
  --rate HZ            the sample rate of a generated signal (default 48000)
  --block N            samples per processing block (default 512; the last block may be shorter)

plug-in set-up (all commands), applied in this order:
  --state FILE         restores a state that --save-state wrote
  --program N          selects program N (0 is the first; info lists them)
  --param ID=VALUE     sets a parameter; repeat it for more. ID is the plug-in's identifier
                       (output_gain), the VST3 parameter id, or the name that info lists. VALUE is
                       written as the parameter shows it ("-3.5", "1000", "Linear Phase", "On")
                       and converted by the plug-in; a choice or a switch also takes its index
                       (0, 1, ...). A value that would show differently (outside the range, off
                       the parameter's steps, not one of its choices) is refused.
  --state-from-thread  restores and saves the state on the command's thread instead of the message
                       thread, as some hosts do

stress:
  --seed N             the seed of every random choice (default 1); a failure names it
  --pace X             the audio at X times real time (default 1, as a host's callback); 0 runs
                       it as fast as it goes
  --editors N          at most N editors open at once, 0 to 2 (default 2); the assistant's start
                       opens one even at 0
  --stall-seconds N    how long a thread may make no progress before the run counts as hung
                       (default 20); a sanitiser's slower build may need more

output (render):
  --out FILE           the WAV file to write (required)
  --save-state FILE    writes the plug-in's state, as this host stores it, after rendering

Exit status: 0 on success; 1 when the bundle, a file, a program or a parameter is bad, or the
plug-in misbehaves; 2 for a bad command line; 3 when a stress run stalls. Errors are one line on
stderr.
)";
}
